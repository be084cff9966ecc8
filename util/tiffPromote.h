// TIFF colour promotion: one row of grey, RGB or palette samples (1, 2, 4, 8
// or 16 bits, one or more samples per pixel) to 3-byte red, green, blue
// pixels, and the colormap normalisation a palette image needs first. Pure
// functions over memory, shared by the "tiff" reader and its fuzz target.
#ifndef TIFFPROMOTE_H
#define TIFFPROMOTE_H

#include <cstdint>
#include <vector>

/*
 * checkcmap --
 *     Tells a colormap of 16-bit entries, as the standard has them, from one
 *     whose writer stored 8-bit values: any entry of 256 or more means 16.
 *     An 8-bit map is reported on the standard error stream.
 * Results:
 *     16 or 8.
 */
int checkcmap(int n, const std::uint16_t *red, const std::uint16_t *green,
              const std::uint16_t *blue);

// Brings a colormap to 8-bit entries in place: a 16-bit one (by checkcmap)
// is scaled to 0..255 rounding to nearest, except that one whose entries are
// all 8-bit values shifted up (v << 8, so 0xFF00 is 255) gives its high
// bytes; an 8-bit one is left as it is.
void NormaliseColormap(std::vector<std::uint16_t> &red, std::vector<std::uint16_t> &green,
                       std::vector<std::uint16_t> &blue);

// One 16-bit colormap entry scaled to 8 bits, rounding to nearest.
constexpr std::uint16_t ScaleColormapEntry(std::uint16_t entry)
{
    return static_cast<std::uint16_t>((entry * 255u + 32767u) / 65535u);
}

// The largest sample value, 2^bits - 1, kept in 8 bits (255 for 8 bits and
// wider).
std::uint8_t MaxVal(unsigned bits);

/*
 * TIFFPromoteTo24 --
 *     Turns one row of `count` TIFF pixels into 3-byte red, green, blue
 *     pixels. Grey zero-is-white is complemented, sub-byte samples are
 *     stretched to 0..255, 16-bit samples keep their most significant byte,
 *     palette indices go through the colormap (whose entries are already
 *     8-bit), samples beyond those used are skipped. The row must hold
 *     `count` pixels of max(spp, 3 for RGB) samples.
 * Results:
 *     0; -1 (nothing written) for a sample width other than 1, 2, 4, 8, 16,
 *     which the packing rule cannot express, or a palette of 16 bits.
 */
int TIFFPromoteTo24(const unsigned char *src, unsigned char *dst, int count, std::uint16_t bits,
                    std::uint16_t spp, std::uint16_t photometric, const std::uint16_t *red,
                    const std::uint16_t *green, const std::uint16_t *blue, std::uint8_t maxval);

#endif
