// TIFF colour promotion (see tiffPromote.h).

#include "tiffPromote.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include <tiffio.h>

// Turns a row of TIFF samples into 8-bit RGB triples, three bytes per pixel, and prepares palette
// colormaps for that. TIFFPromoteTo24 chooses a path by bit width: PromoteBits unpacks 1-, 2- and
// 4-bit samples through SampleFetcher, and PromoteBytes handles 8-bit samples and the high byte of
// 16-bit ones. Palette pixels index red, green and blue maps whose entries must already fit in a
// byte, so NormaliseColormap should run on a map before it is passed in. checkcmap reports 16 when
// any of the first n entries is 256 or more; otherwise it prints a warning to stderr and reports
// 8.
int checkcmap(int n, const std::uint16_t *red, const std::uint16_t *green,
              const std::uint16_t *blue)
{
    for (int i = 0; i < n; ++i) {
        if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256) {
            return 16;
        }
    }
    std::fputs("Warning, assuming 8-bit colormap.\n", stderr);
    return 8;
}

// All three maps are read through red.size(), so green and blue need at least as many entries. A
// map that already fits in 8 bits is left unchanged.
void NormaliseColormap(std::vector<std::uint16_t> &red, std::vector<std::uint16_t> &green,
                       std::vector<std::uint16_t> &blue)
{
    if (checkcmap(static_cast<int>(red.size()), red.data(), green.data(), blue.data()) != 16) {
        return;
    }
    // Many writers store 8-bit values shifted up (v << 8). Scaling those by
    // 255 / 65535 would lower the upper half by one (0xFF00 is 254.0 of 255),
    // so a map whose entries are all multiples of 256 gives its high bytes.
    bool shifted = true;
    // A single entry with a non-zero low byte in any of the three maps sends every map to
    // ScaleColormapEntry. For example, 0x1234 means 0x1200 is scaled too, not shifted to 0x12.
    for (const auto *map : {&red, &green, &blue}) {
        shifted = shifted && std::all_of(map->begin(), map->end(),
                                         [](std::uint16_t entry) { return (entry & 0xFF) == 0; });
    }
    for (auto *map : {&red, &green, &blue}) {
        for (auto &entry : *map) {
            entry = shifted ? static_cast<std::uint16_t>(entry >> 8) : ScaleColormapEntry(entry);
        }
    }
}

// bits is capped at 16 before shifting, and the result is cut to a byte. For example, 4 gives 15,
// while 8 and 16 both give 255.
std::uint8_t MaxVal(unsigned bits)
{
    return static_cast<std::uint8_t>((1u << std::min(bits, 16u)) - 1);
}

namespace {

// Sample fetching for widths below 8 bits: samples are packed most
// significant bit first and the bit position carries over between pixels.
class SampleFetcher {
public:
    // position_ starts at 8, so the first Advance stays on the first byte. With 2-bit samples the
    // shifts run 6, 4, 2, 0, and the next sample moves to the following byte at 6.
    SampleFetcher(const unsigned char *row, unsigned bits, unsigned maxval)
        : byte_(row), bits_(bits), maxval_(maxval)
    {}
    unsigned Raw()
    {
        Advance();
        return (static_cast<unsigned>(*byte_) >> position_) & maxval_;
    }
    unsigned Stretched()
    {
        const unsigned raw = Raw();
        if (maxval_ == 255) {
            return raw;
        }
        // Scales to 0..255 by integer division. For example, a 4-bit raw value 10 gives 10*255/15
        // = 170.
        return maxval_ == 0 ? 0 : raw * 255 / maxval_;
    }
    void Skip(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            Advance();
        }
    }

private:
    void Advance()
    {
        if (position_ == 0) {
            ++byte_;
            position_ = 8;
        }
        position_ -= bits_;
    }
    const unsigned char *byte_;
    unsigned bits_;
    unsigned maxval_;
    unsigned position_ = 8;
};

// Grey and palette pixels use one sample and skip spp-1; RGB uses three and skips the rest.
// Palette indices come from Raw, not Stretched, so they address the map directly. An unknown
// photometric skips the pixel without advancing dst.
void PromoteBits(const unsigned char *src, unsigned char *dst, int count, unsigned bits,
                 unsigned spp, unsigned photometric, const std::uint16_t *red,
                 const std::uint16_t *green, const std::uint16_t *blue, unsigned maxval)
{
    SampleFetcher fetch(src, bits, maxval);
    for (int i = 0; i < count; ++i) {
        switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE: {
            const unsigned level = fetch.Stretched();
            const auto v = static_cast<unsigned char>(
                photometric == PHOTOMETRIC_MINISWHITE ? 255 - level : level);
            dst[0] = dst[1] = dst[2] = v;
            fetch.Skip(spp - 1);
            break;
        }
        case PHOTOMETRIC_RGB:
            dst[0] = static_cast<unsigned char>(fetch.Stretched());
            dst[1] = static_cast<unsigned char>(fetch.Stretched());
            dst[2] = static_cast<unsigned char>(fetch.Stretched());
            fetch.Skip(spp > 3 ? spp - 3 : 0);
            break;
        case PHOTOMETRIC_PALETTE: {
            const unsigned index = fetch.Raw();
            dst[0] = static_cast<unsigned char>(red[index]);
            dst[1] = static_cast<unsigned char>(green[index]);
            dst[2] = static_cast<unsigned char>(blue[index]);
            fetch.Skip(spp - 1);
            break;
        }
        default:
            std::fputs("TIFFPromoteTo24() error: Should not get here!!\n", stderr);
            continue;
        }
        dst += 3;
    }
}

// Whole-byte samples: 8 bits, or 16 bits reduced to their most significant
// byte (libtiff hands them over in the host's byte order). Same rules as
// PromoteBits, without the bit bookkeeping.
void PromoteBytes(const unsigned char *src, unsigned char *dst, int count, unsigned bytes,
                  unsigned spp, unsigned photometric, const std::uint16_t *red,
                  const std::uint16_t *green, const std::uint16_t *blue)
{
    const std::size_t step = std::size_t{bytes} * spp;
    // libtiff delivers 16-bit samples in host order, so on a little-endian host the most
    // significant byte is the second of each pair.
    const unsigned high = (bytes == 2 && std::endian::native == std::endian::little) ? 1 : 0;
    src += high;
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: {
        // XOR with 255 equals 255 - v for a byte, which inverts min-is-white grey.
        const unsigned char flip = photometric == PHOTOMETRIC_MINISWHITE ? 255 : 0;
        for (int i = 0; i < count; ++i, src += step, dst += 3) {
            dst[0] = dst[1] = dst[2] = static_cast<unsigned char>(*src ^ flip);
        }
        break;
    }
    case PHOTOMETRIC_RGB:
        // step is 3 only for 8-bit samples with exactly three per pixel, so the row is already RGB
        // and can be copied whole.
        if (step == 3) {
            std::memcpy(dst, src, static_cast<std::size_t>(count) * 3);
            break;
        }
        for (int i = 0; i < count; ++i, src += step, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[bytes];
            dst[2] = src[2 * bytes];
        }
        break;
    case PHOTOMETRIC_PALETTE:
        for (int i = 0; i < count; ++i, src += step, dst += 3) {
            // Here *src is always a one-byte index, because TIFFPromoteTo24 returns -1 for 16-bit
            // palette samples before reaching this path.
            dst[0] = static_cast<unsigned char>(red[*src]);
            dst[1] = static_cast<unsigned char>(green[*src]);
            dst[2] = static_cast<unsigned char>(blue[*src]);
        }
        break;
    default:
        for (int i = 0; i < count; ++i) {
            std::fputs("TIFFPromoteTo24() error: Should not get here!!\n", stderr);
        }
    }
}

}  // namespace

int TIFFPromoteTo24(const unsigned char *src, unsigned char *dst, int count, std::uint16_t bits,
                    std::uint16_t spp, std::uint16_t photometric, const std::uint16_t *red,
                    const std::uint16_t *green, const std::uint16_t *blue, std::uint8_t maxval)
{
    // A count of zero or less returns 0 without writing to dst.
    if (count <= 0) {
        return 0;
    }
    if (spp == 0) {
        spp = 1;
    }
    // An RGB page claiming fewer than three samples is read as three per pixel.
    if (photometric == PHOTOMETRIC_RGB && spp < 3) {
        spp = 3;
    }
    // Returns 0 for widths 1, 2, 4, 8 and 16 (except 16-bit palette), and -1 for any other width.
    // maxval is used only on the sub-byte path.
    switch (bits) {
    case 1:
    case 2:
    case 4:
        PromoteBits(src, dst, count, bits, spp, photometric, red, green, blue, maxval);
        return 0;
    case 8:
        PromoteBytes(src, dst, count, 1, spp, photometric, red, green, blue);
        return 0;
    case 16:
        if (photometric == PHOTOMETRIC_PALETTE) {
            return -1;
        }
        PromoteBytes(src, dst, count, 2, spp, photometric, red, green, blue);
        return 0;
    default:
        return -1;
    }
}
