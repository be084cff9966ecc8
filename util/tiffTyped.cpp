// Typed reading of TIFF pages (see tiffDecode.h): the decoder's rows, as
// libtiff delivers them, unpacked into the narrowest sample type that holds
// them exactly.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "owned.h"
#include "tclResult.h"
#include "tiffDecode.h"

namespace tiffdecode {
namespace {

// An IEEE half-precision float (16-bit floating-point samples) widened.
float HalfToFloat(std::uint16_t half)
{
    // The half's 16 bits split into a sign (bit 15), a 5-bit exponent and a 10-bit mantissa; for
    // example 0x3C00 has exponent 15 and mantissa 0, which the normal branch below turns into
    // 0x400 × 2^(15−25) = 1.0.
    const unsigned sign = half >> 15;
    const unsigned exponent = (half >> 10) & 0x1F;
    const unsigned mantissa = half & 0x3FF;
    float value = 0;
    // Exponent 0 is zero or a subnormal: the mantissa counts units of 2^-24 with no implicit
    // leading bit.
    if (exponent == 0) {
        value = std::ldexp(static_cast<float>(mantissa), -24);
    } else if (exponent == 31) {
        // Exponent 31 is infinity when the mantissa is zero, otherwise NaN; the NaN's payload is
        // not carried over.
        value = mantissa == 0 ? INFINITY : NAN;
    } else {
        // Normal numbers get the implicit bit 0x400 back and are scaled by 2^(exponent − 15 bias −
        // 10 mantissa bits).
        value = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    }
    // The sign is applied last, so 0x8000 widens to negative zero.
    return sign ? -value : value;
}

// How the samples of one plane's row are stored.
struct SampleCoding {
    // Width of one sample in bits, as stored.
    unsigned bits;
    // True for two's-complement integers; the sign is then extended from the top stored bit.
    bool isSigned;
    // True for IEEE floats: 16-bit samples are halves and 32-bit ones are floats.
    bool isFloat;
};

// Sample k of a row whose samples are `bits` wide: whole-byte widths in the
// host's byte order (libtiff swaps them), other widths packed most
// significant bit first.
template <typename T>
T LoadSample(const unsigned char *row, std::size_t k, const SampleCoding &coding)
{
    // Whole-byte widths are read with memcpy, so the row needs no particular alignment; 24-bit and
    // packed widths fall through to the code after the switch.
    switch (coding.bits) {
    case 8:
        if (coding.isSigned) {
            return static_cast<T>(static_cast<std::int8_t>(row[k]));
        }
        return static_cast<T>(row[k]);
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, row + 2 * k, 2);
        if (coding.isFloat) {
            return static_cast<T>(HalfToFloat(v));
        }
        return coding.isSigned ? static_cast<T>(static_cast<std::int16_t>(v)) : static_cast<T>(v);
    }
    case 32: {
        if (coding.isFloat) {
            float f;
            std::memcpy(&f, row + 4 * k, 4);
            return static_cast<T>(f);
        }
        std::uint32_t v;
        std::memcpy(&v, row + 4 * k, 4);
        return coding.isSigned ? static_cast<T>(static_cast<std::int32_t>(v)) : static_cast<T>(v);
    }
    // A 64-bit sample is read as a double.
    case 64: {
        double d;
        std::memcpy(&d, row + 8 * k, 8);
        return static_cast<T>(d);
    }
    default:
        break;
    }
    // 24-bit and packed samples are assembled into v here, then sign-extended if signed.
    std::uint32_t v = 0;
    if (coding.bits == 24) {
        const unsigned char *p = row + 3 * k;
        // 24-bit samples are three bytes in host order, so on a little-endian host the first byte
        // is the least significant.
        v = std::endian::native == std::endian::little
                ? p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16)
                : p[2] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[0]} << 16);
    } else {
        // Bit offset of sample k in the row. For 4-bit samples and k = 3: bit 12, so p is row + 1,
        // shift 4, one byte is read, used is 8, and v is the low nibble of row[1].
        const std::uint64_t bit = std::uint64_t{k} * coding.bits;
        const unsigned char *p = row + bit / 8;
        const unsigned shift = static_cast<unsigned>(bit % 8);
        std::uint64_t window = 0;
        // The window holds, most significant first, just the bytes the sample touches; with a
        // shift of at most 7 it stays within 64 bits for any width the loaded value can hold.
        for (unsigned i = 0; i < (shift + coding.bits + 7) / 8; ++i) {
            window = (window << 8) | p[i];
        }
        const unsigned used = (shift + coding.bits + 7) / 8 * 8;
        v = static_cast<std::uint32_t>((window >> (used - shift - coding.bits)) &
                                       ((std::uint64_t{1} << coding.bits) - 1));
    }
    // A set top bit means a negative value: subtracting 2^bits sign-extends it, so a 4-bit 0xE
    // becomes −2.
    if (coding.isSigned && (v >> (coding.bits - 1)) != 0) {
        return static_cast<T>(static_cast<std::int64_t>(v) - (std::int64_t{1} << coding.bits));
    }
    return static_cast<T>(v);
}

// Copies `width` pixels of one stored row (samples `stride` apart per
// pixel, starting at sample `first`) into channels of the image's row.
template <typename T>
void UnpackPlane(const unsigned char *src, std::size_t first, unsigned stride, unsigned count,
                 const SampleCoding &coding, T *dst, unsigned channels, int width)
{
    // When the stored width equals T's size and each pixel holds exactly the image's channels, the
    // row is copied verbatim; halves are excluded because each must be widened to float. `first`
    // counts samples, hence the scaling by sizeof(T).
    if (sizeof(T) * 8 == coding.bits && stride == channels && count == channels &&
        !(coding.isFloat && coding.bits == 16)) {
        std::memcpy(dst, src + first * sizeof(T), sizeof(T) * channels * width);
        return;
    }
    // Otherwise each pixel's `count` samples fill channels 0 to count−1 of its destination pixel;
    // a separate plane passes count 1 and a destination already offset to its channel.
    for (int x = 0; x < width; ++x) {
        const std::size_t k = first + std::size_t(x) * stride;
        for (unsigned c = 0; c < count; ++c) {
            dst[std::size_t(x) * channels + c] = LoadSample<T>(src, k + c, coding);
        }
    }
}

// Palette indices through the stored colormap: 8-bit entries where every
// entry is below 256 (a writer's shortcut), 16-bit otherwise, as stored.
template <typename T>
void MapPalette(const unsigned char *src, std::size_t first, unsigned stride,
                const SampleCoding &coding, const Layout &layout, T *dst, int width)
{
    // An index beyond the map is clamped to the last entry, so it never reads past the colormap.
    const std::size_t entries = layout.red.size();
    for (int x = 0; x < width; ++x) {
        const auto index = std::min<std::size_t>(
            LoadSample<std::uint32_t>(src, first + std::size_t(x) * stride, coding), entries - 1);
        // The destination holds three channels per pixel; entry values are cast to T without
        // rescaling.
        dst[3 * x] = static_cast<T>(layout.red[index]);
        dst[3 * x + 1] = static_cast<T>(layout.green[index]);
        dst[3 * x + 2] = static_cast<T>(layout.blue[index]);
    }
}

// Only Samples::Stored decodes to the stored destination; every other choice is typed.
Destination DestinationOf(Samples samples)
{
    return samples == Samples::Stored ? Destination::Stored : Destination::Typed;
}

// Reports the refusal and yields no image, so callers can return its result directly.
std::optional<base::TypedImage> Refused(Tcl_Interp *interp, const Refusal &refusal)
{
    Report(interp, refusal);
    return std::nullopt;
}

// The typed image of the region, made before any row is decoded; its size
// was checked against the memory limit by the image itself.
std::optional<base::TypedImage> MakeImage(Tcl_Interp *interp, const Page &page,
                                          const Region &region)
{
    // Channels and sample type come from the page, so the image matches what the readers below
    // write into it.
    const PageInfo info = page.Info();
    try {
        // ImageTooLarge is refused as READ LIMIT and invalid_argument as READ SIZE, both naming
        // the file.
        return base::TypedImage(region.width, region.height, info.channels, info.type);
    } catch (const base::ImageTooLarge &error) {
        return Refused(interp, Refusal{"READ", "LIMIT",
                                       "error reading TIFF image file \"" +
                                           std::string(page.FileName()) + "\": " + error.what()});
    } catch (const std::invalid_argument &error) {
        return Refused(interp, Refusal{"READ", "SIZE",
                                       "error reading TIFF image file \"" +
                                           std::string(page.FileName()) + "\": " + error.what()});
    }
}

// Whether the region's rows are whole strips stored exactly as the image
// holds them: each strip can then be decoded straight into the image.
bool StripsAsStored(const Page &page, const Region &region, const base::TypedImage &image)
{
    // The region must be stripped, contiguous, without a colormap and full width, with stored
    // samples of exactly the image's width and count (halves excluded). It must start on a strip
    // boundary and end on one or at the image's bottom: with 16 rows per strip and height 100, y =
    // 32 and height 68 qualify.
    const Layout &layout = page.Shape();
    const std::uint32_t rows = layout.rowsPerStrip;
    // Computed in 64 bits so that y + height cannot overflow.
    const std::int64_t bottom = std::int64_t{region.y} + region.height;
    return layout.tileWidth == 0 && !layout.Separate() && !layout.viaColormap && region.x == 0 &&
           static_cast<std::uint32_t>(region.width) == layout.width &&
           layout.bits == 8 * base::SampleBytes(image.Type()) &&
           !(layout.sampleFormat == SAMPLEFORMAT_IEEEFP && layout.bits == 16) &&
           layout.spp == image.Channels() && region.y % rows == 0 &&
           (bottom % rows == 0 || bottom == layout.height);
}

std::optional<base::TypedImage> ReadWholeStrips(Tcl_Interp *interp, Page &page,
                                                const Region &region, base::TypedImage &image)
{
    TIFF *tif = page.Tiff();
    const std::uint32_t rowsPerStrip = page.Shape().rowsPerStrip;
    // One strip per step; the last may be short: with 16 rows per strip and a height of 40, the
    // steps read 16, 16 and 8 rows.
    for (int y = 0; y < region.height; y += static_cast<int>(rowsPerStrip)) {
        const int rows = std::min(static_cast<int>(rowsPerStrip), region.height - y);
        // The strip is decoded straight into the image's rows, and anything other than exactly
        // this many bytes is a failure.
        const auto size = static_cast<tmsize_t>(image.RowBytes() * static_cast<std::size_t>(rows));
        // Sample 0 suffices because the strips are contiguous, never separate planes.
        const std::uint32_t strip =
            TIFFComputeStrip(tif, static_cast<std::uint32_t>(region.y + y), 0);
        // errno is cleared so that any value it holds after the read comes from this strip.
        Tcl_SetErrno(0);
        if (TIFFReadEncodedStrip(tif, strip, image.RowBytesAt(y).data(), size) != size ||
            page.DataRanOut()) {
            return Refused(interp, page.DecodeFailure("error reading TIFF image file \""));
        }
    }
    // The image is moved into the result, leaving the caller's object moved-from.
    return std::move(image);
}

std::optional<base::TypedImage> ReadNative(Tcl_Interp *interp, Page &page, const Region &region,
                                           base::TypedImage &image)
{
    if (StripsAsStored(page, region, image)) {
        return ReadWholeStrips(interp, page, region, image);
    }
    const Layout &layout = page.Shape();
    // `first` skips, in samples, from the column the reader's rows start at to the region's left
    // edge.
    RowReader rows(page, region);
    const unsigned planes = layout.planesNeeded;
    const SampleCoding coding{layout.bits, layout.sampleFormat == SAMPLEFORMAT_INT,
                              layout.sampleFormat == SAMPLEFORMAT_IEEEFP};
    // Separate planes hold one sample per pixel each; a contiguous row holds spp samples per
    // pixel.
    const unsigned stride = layout.Separate() ? 1 : layout.spp;
    const std::size_t first = std::size_t(region.x - rows.FirstColumn()) * stride;
    // One row pointer per plane, filled by rows.Row for each line.
    std::vector<const unsigned char *> pointers(planes);
    const auto channels = static_cast<unsigned>(image.Channels());
    for (int y = 0; y < region.height; ++y) {
        if (!rows.Row(static_cast<std::uint32_t>(region.y + y), pointers)) {
            return Refused(interp, rows.Failure());
        }
        // The lambda is instantiated for the image's sample type, so T matches the destination
        // row.
        base::VisitSampleType(image.Type(), [&]<typename T>() {
            T *dst = image.Row<T>(y).data();
            // A palette row is a single plane of indices, each expanded to three channels.
            if (layout.viaColormap) {
                MapPalette(pointers[0], first, stride, coding, layout, dst, region.width);
                return;
            }
            // A single contiguous plane fills all the image's channels per pixel; stored samples
            // past them are skipped by the stride.
            if (planes == 1) {
                UnpackPlane(pointers[0], first, stride, channels, coding, dst, channels,
                            region.width);
                return;
            }
            // Plane p fills channel p, stepping by the image's channel count.
            for (unsigned p = 0; p < planes; ++p) {
                UnpackPlane(pointers[p], first, 1, 1, coding, dst + p, channels, region.width);
            }
        });
    }
    return std::move(image);
}

// libtiff's words hold red, green, blue, alpha from the low byte up.
std::optional<base::TypedImage> ReadRgba(Tcl_Interp *interp, Page &page, const Region &region,
                                         base::TypedImage &image)
{
    RgbaReader reader(page, region);
    // Begin can refuse before any row is produced.
    if (auto refused = reader.Begin()) {
        return Refused(interp, *refused);
    }
    for (int y = 0; y < region.height; ++y) {
        // A null row means the reader failed; its failure explains why.
        const std::uint32_t *words = reader.Row(static_cast<std::uint32_t>(region.y + y));
        if (words == nullptr) {
            return Refused(interp, reader.Failure());
        }
        std::uint8_t *dst = image.Row<std::uint8_t>(y).data();
        // Four bytes are written per pixel, one per channel.
        for (int x = 0; x < region.width; ++x, dst += 4) {
            const std::uint32_t w = words[x];
            dst[0] = static_cast<std::uint8_t>(w);
            dst[1] = static_cast<std::uint8_t>(w >> 8);
            dst[2] = static_cast<std::uint8_t>(w >> 16);
            dst[3] = static_cast<std::uint8_t>(w >> 24);
        }
    }
    return std::move(image);
}

std::optional<base::TypedImage> ReadPage(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName,
                                         const Options &options)
{
    // A negative page number is refused before the file is opened.
    if (options.index < 0) {
        return Refused(interp, Refusal{"READ", "PAGE",
                                       "error reading TIFF image file \"" + std::string(fileName) +
                                           "\": page numbers count from 0"});
    }
    Page page(chan, fileName);
    if (auto refused = page.Open(options.index, DestinationOf(options.samples))) {
        return Refused(interp, *refused);
    }
    const Layout &layout = page.Shape();
    // Without `from`, the region is the whole image.
    Region region{0, 0, static_cast<int>(layout.width), static_cast<int>(layout.height)};
    if (options.from) {
        const Region &from = *options.from;
        // The region's right and bottom are clipped to the image, in 64 bits to avoid overflow;
        // with width 100, x = 90 and width 20 gives right 100 and a region 10 wide.
        const std::int64_t right =
            std::min<std::int64_t>(std::int64_t{from.x} + from.width, layout.width);
        const std::int64_t bottom =
            std::min<std::int64_t>(std::int64_t{from.y} + from.height, layout.height);
        // Refused: a negative origin, an empty size, or an origin at or beyond the image's right
        // or bottom edge.
        if (from.x < 0 || from.y < 0 || from.width <= 0 || from.height <= 0 || right <= from.x ||
            bottom <= from.y) {
            return Refused(interp,
                           Refusal{"READ", "REGION",
                                   "error reading TIFF image file \"" + std::string(fileName) +
                                       "\": the region lies outside the image"});
        }
        region = Region{from.x, from.y, static_cast<int>(right - from.x),
                        static_cast<int>(bottom - from.y)};
    }
    if (auto refused = page.CheckRegion(region)) {
        return Refused(interp, *refused);
    }
    // The image is allocated before decoding; on failure MakeImage has already reported why.
    std::optional<base::TypedImage> image = MakeImage(interp, page, region);
    if (!image) {
        return std::nullopt;
    }
    page.ClearMessages();
    // The RGBA path goes through libtiff's packed words; every other path decodes the samples as
    // stored.
    return layout.path == Path::Rgba ? ReadRgba(interp, page, region, *image)
                                     : ReadNative(interp, page, region, *image);
}

// Runs `body` with the file opened as a Tcl channel, closed afterwards.
template <typename Body>
auto WithFile(Tcl_Interp *interp, const char *fileName, Body body) -> decltype(body(nullptr))
{
    // ChannelPtr closes the channel once the body returns; if opening fails, Tcl has set the error
    // and an empty result of the body's type is returned.
    const toolkit::ChannelPtr chan(Tcl_OpenFileChannel(interp, fileName, "r", 0));
    if (!chan) {
        return {};
    }
    // Binary translation keeps the bytes unaltered; reads go through a 64 KiB channel buffer.
    Tcl_SetChannelOption(nullptr, chan.get(), "-translation", "binary");
    Tcl_SetChannelBufferSize(chan.get(), 1 << 16);
    return body(chan.get());
}

}  // namespace

std::optional<PageInfo> Inspect(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName,
                                int index, Samples samples)
{
    // Running out of memory anywhere while opening or counting pages is reported as READ MEMORY.
    try {
        Page page(chan, fileName);
        if (auto refused = page.Open(index, DestinationOf(samples))) {
            Report(interp, *refused);
            return std::nullopt;
        }
        PageInfo info = page.Info();
        // The page count is added to the page's own info.
        info.pages = page.CountPages();
        return info;
    } catch (const std::bad_alloc &) {
        toolkit::Fail(interp, {"TIFF", "READ", "MEMORY"}, "error reading TIFF image file \"",
                      fileName, "\": not enough memory");
        return std::nullopt;
    }
}

std::optional<PageInfo> InspectFile(Tcl_Interp *interp, const char *fileName, int index,
                                    Samples samples)
{
    return WithFile(interp, fileName, [&](Tcl_Channel chan) {
        return Inspect(interp, chan, fileName, index, samples);
    });
}

std::optional<base::TypedImage> ReadTyped(Tcl_Interp *interp, Tcl_Channel chan,
                                          const char *fileName, const Options &options)
{
    try {
        // Out-of-memory failures anywhere in the read become READ MEMORY rather than escaping to
        // Tcl.
        return ReadPage(interp, chan, fileName, options);
    } catch (const std::bad_alloc &) {
        toolkit::Fail(interp, {"TIFF", "READ", "MEMORY"}, "error reading TIFF image file \"",
                      fileName, "\": not enough memory");
        return std::nullopt;
    }
}

std::optional<base::TypedImage> ReadTypedFile(Tcl_Interp *interp, const char *fileName,
                                              const Options &options)
{
    return WithFile(interp, fileName,
                    [&](Tcl_Channel chan) { return ReadTyped(interp, chan, fileName, options); });
}

}  // namespace tiffdecode
