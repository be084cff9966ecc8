// The "tiff" photo format: reads grey, RGB and palette TIFF files (strips or
// tiles, 1 to 16 bits per sample) through libtiff and writes uncompressed
// 8-bit RGB. Tk's channel only serves to look at the byte-order mark; libtiff
// opens the file again by name, because it needs to seek and map it.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>
#include <tk.h>

#include "picFmt.h"
#include "tclResult.h"

namespace {

using toolkit::AppendResult;

// Strip reading hands Tk loads of at least this many bytes of RGB data.
constexpr std::int64_t TIFF_LOAD_BYTES = 10000;
// Bytes per strip that the writer aims at.
constexpr std::int64_t TIFF_WRITE_STRIP_BYTES = 8192;
// The largest tile or strip buffer we allocate on a file's word. Tile and
// strip sizes are claims of the file; real ones are far smaller.
constexpr std::int64_t TIFF_MAX_BUFFER = std::int64_t{1} << 28;
// Widths beyond this are refused: a row of RGB must fit a Tk block's int
// pitch and the buffer limit above.
constexpr std::int64_t TIFF_MAX_WIDTH = TIFF_MAX_BUFFER / 3;

struct TiffCloser {
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

using Bytes = std::vector<unsigned char>;

// A file name as the system knows it: Tcl's "~user" and volume rules
// applied, as Tk applied them when it opened the channel.
class NativeName {
public:
    NativeName(Tcl_Interp *interp, const char *name)
    {
        Tcl_DStringInit(&buffer_);
        native_ = Tcl_TranslateFileName(interp, name, &buffer_);
    }
    ~NativeName() { Tcl_DStringFree(&buffer_); }
    NativeName(const NativeName &) = delete;
    NativeName &operator=(const NativeName &) = delete;

    const char *get() const { return native_; }

private:
    Tcl_DString buffer_;
    const char *native_;
};

/*
 * checkcmap --
 *     Tells a colormap of 16-bit entries, as the standard has them, from one
 *     whose writer stored 8-bit values: any entry of 256 or more means 16.
 */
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

// Brings a colormap to 8-bit entries in place: a 16-bit one (by checkcmap)
// is scaled by 255 / 65535, an 8-bit one is left as it is.
void NormaliseColormap(std::vector<std::uint16_t> &red, std::vector<std::uint16_t> &green,
                       std::vector<std::uint16_t> &blue)
{
    if (checkcmap(static_cast<int>(red.size()), red.data(), green.data(), blue.data()) != 16) {
        return;
    }
    for (auto *map : {&red, &green, &blue}) {
        for (auto &entry : *map) {
            entry = static_cast<std::uint16_t>(entry * 255u / 65535u);
        }
    }
}

// The largest sample value, 2^bits - 1, kept in 8 bits (255 for 8 bits and
// wider).
std::uint8_t MaxVal(unsigned bits)
{
    return static_cast<std::uint8_t>((1u << std::min(bits, 16u)) - 1);
}

// Sample fetching for widths below 8 bits: samples are packed most
// significant bit first and the bit position carries over between pixels.
class SampleFetcher {
public:
    SampleFetcher(const unsigned char *row, unsigned bits, unsigned maxval)
        : byte_(row), bits_(bits), maxval_(maxval)
    {
    }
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

void PromoteBits(const unsigned char *src, unsigned char *dst, int count, unsigned bits,
                 unsigned spp, unsigned photometric, const std::uint16_t *red,
                 const std::uint16_t *green, const std::uint16_t *blue, unsigned maxval)
{
    SampleFetcher fetch(src, bits, maxval);
    for (int i = 0; i < count; ++i) {
        switch (photometric) {
        case PHOTOMETRIC_MINISBLACK: {
            const auto v = static_cast<unsigned char>(fetch.Stretched());
            dst[0] = dst[1] = dst[2] = v;
            fetch.Skip(spp - 1);
            break;
        }
        case PHOTOMETRIC_MINISWHITE: {
            const auto v = static_cast<unsigned char>(255 - fetch.Stretched());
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
    const unsigned high = (bytes == 2 && std::endian::native == std::endian::little) ? 1 : 0;
    src += high;
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: {
        const unsigned char flip = photometric == PHOTOMETRIC_MINISWHITE ? 255 : 0;
        for (int i = 0; i < count; ++i, src += step, dst += 3) {
            dst[0] = dst[1] = dst[2] = static_cast<unsigned char>(*src ^ flip);
        }
        break;
    }
    case PHOTOMETRIC_RGB:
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

/*
 * TIFFPromoteTo24 --
 *     Turns one row of `count` TIFF pixels into 3-byte red, green, blue
 *     pixels. Grey zero-is-white is complemented, sub-byte samples are
 *     stretched to 0..255, palette indices go through the colormap (whose
 *     entries are already 8-bit), samples beyond those used are skipped.
 *     The row must hold `count` pixels of max(spp, 3 for RGB) samples.
 * Results:
 *     0; -1 (nothing written) for a sample width other than 1, 2, 4, 8, 16,
 *     which the packing rule cannot express, or a palette of 16 bits.
 */
int TIFFPromoteTo24(const unsigned char *src, unsigned char *dst, int count, std::uint16_t bits,
                    std::uint16_t spp, std::uint16_t photometric, const std::uint16_t *red,
                    const std::uint16_t *green, const std::uint16_t *blue, std::uint8_t maxval)
{
    if (count <= 0) {
        return 0;
    }
    if (spp == 0) {
        spp = 1;
    }
    if (photometric == PHOTOMETRIC_RGB && spp < 3) {
        spp = 3;
    }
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

/*
 * ReadTIFFHeader --
 *     Checks the byte-order mark through Tk's channel, then opens the file by
 *     name with libtiff. The first probe switches libtiff's warnings off for
 *     the rest of the process.
 * Results:
 *     The open handle and the image's size, or null.
 */
TiffHandle ReadTIFFHeader(Tcl_Channel chan, const char *fileName, std::uint32_t *widthPtr,
                          std::uint32_t *heightPtr)
{
    unsigned char mark[2];
    if (Tcl_Read(chan, reinterpret_cast<char *>(mark), 2) != 2) {
        return nullptr;
    }
    if (!((mark[0] == 'M' && mark[1] == 'M') || (mark[0] == 'I' && mark[1] == 'I'))) {
        return nullptr;
    }
    TIFFSetWarningHandler(nullptr);

    NativeName native(nullptr, fileName);
    TIFF *tif = native.get() ? TIFFOpen(native.get(), "r") : nullptr;
    if (tif == nullptr) {
        std::fputs("Put TCL warning here -- TIFF open failed\n", stderr);
        return nullptr;
    }
    *widthPtr = 0;
    *heightPtr = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, widthPtr);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, heightPtr);
    return TiffHandle(tif);
}

// libtiff's decoders leave errno alone; a stale value would give a
// misleading reason.
void ClearErrno()
{
    Tcl_SetErrno(0);
}

// Appends `before`, the file name and the system's reason for the failure
// of a libtiff call; one that set no errno is reported as an I/O error.
int PosixFailure(Tcl_Interp *interp, const char *before, const char *fileName)
{
    if (Tcl_GetErrno() == 0) {
        Tcl_SetErrno(EIO);
    }
    AppendResult(interp, before, fileName, "\": ", Tcl_PosixError(interp));
    return TCL_ERROR;
}

int ClampToInt(std::uint32_t value)
{
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

int FileMatchTIFF(Tcl_Channel chan, const char *fileName, Tcl_Obj *, int *widthPtr,
                  int *heightPtr, Tcl_Interp *)
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!ReadTIFFHeader(chan, fileName, &width, &height)) {
        return 0;
    }
    *widthPtr = ClampToInt(width);
    *heightPtr = ClampToInt(height);
    return 1;
}

// What the reader knows about the open file, after the fields are checked.
struct TiffLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 1;
    std::uint16_t spp = 1;
    std::uint16_t photometric = 0;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint8_t maxval = 1;
    // 8-bit colormap for palette images (2^bits entries each).
    std::vector<std::uint16_t> red, green, blue;
};

// A region of the file's image and where it goes in the photo.
struct Region {
    int srcX, srcY, width, height, destX, destY;
};

class TiffReader {
public:
    TiffReader(Tcl_Interp *interp, const char *fileName, Tk_PhotoHandle photo)
        : interp_(interp), fileName_(fileName), photo_(photo)
    {
    }

    int Read(Tcl_Channel chan, Region region);

private:
    int Fail(const char *message)
    {
        AppendResult(interp_, message);
        return TCL_ERROR;
    }
    int FailFile(const char *before, const char *after)
    {
        AppendResult(interp_, before, fileName_, after);
        return TCL_ERROR;
    }
    int CheckFields();
    int CheckSampleLayout();
    int FetchColormap();
    int ReadStrips(const Region &region);
    int ReadTiles(const Region &region);
    int Put(const Tk_PhotoImageBlock &block, int x, int y);
    int Promote(const unsigned char *src, unsigned char *dst, int count, unsigned spp) const
    {
        return TIFFPromoteTo24(src, dst, count, layout_.bits, static_cast<std::uint16_t>(spp),
                               layout_.photometric, layout_.red.data(), layout_.green.data(),
                               layout_.blue.data(), layout_.maxval);
    }
    // Whether the samples of a pixel lie in separate planes.
    bool Separate() const
    {
        return layout_.planar == PLANARCONFIG_SEPARATE && layout_.spp > 1;
    }
    // Sample planes to read for one pixel when planes are stored apart: the
    // first for grey and palette, three for RGB.
    unsigned PlanesNeeded() const
    {
        return Separate() && layout_.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    }
    // Samples per pixel of the rows handed to the promotion.
    unsigned RowSamples() const { return Separate() ? PlanesNeeded() : layout_.spp; }

    Tcl_Interp *interp_;
    const char *fileName_;
    Tk_PhotoHandle photo_;
    TiffHandle tif_;
    TiffLayout layout_;
};

int TiffReader::Put(const Tk_PhotoImageBlock &block, int x, int y)
{
    auto copy = block;
    return Tk_PhotoPutBlock(interp_, photo_, &copy, x, y, block.width, block.height,
                            TK_PHOTO_COMPOSITE_SET);
}

int TiffReader::FetchColormap()
{
    std::uint16_t *red = nullptr;
    std::uint16_t *green = nullptr;
    std::uint16_t *blue = nullptr;
    if (!TIFFGetField(tif_.get(), TIFFTAG_COLORMAP, &red, &green, &blue)) {
        return Fail("Missing required \"Colormap\" tag");
    }
    const int n = 1 << layout_.bits;
    layout_.red.assign(red, red + n);
    layout_.green.assign(green, green + n);
    layout_.blue.assign(blue, blue + n);
    NormaliseColormap(layout_.red, layout_.green, layout_.blue);
    return TCL_OK;
}

// Refuses what the promotion would misread: sample widths it cannot unpack,
// non-integer samples, RGB without three samples, sub-byte RGB planes.
int TiffReader::CheckSampleLayout()
{
    const unsigned bits = layout_.bits;
    const bool wholeBytes = bits == 8 || (bits == 16 && layout_.photometric != PHOTOMETRIC_PALETTE);
    if (!(bits == 1 || bits == 2 || bits == 4 || wholeBytes)) {
        const std::string count = std::to_string(bits);
        return FailFile("TIFF image file \"",
                        ("\" has " + count +
                         " bits per sample: only 1, 2, 4 and 8, and 16 for grey and RGB, "
                         "can be read")
                            .c_str());
    }
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif_.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID) {
        return FailFile("TIFF image file \"",
                        "\" has signed or floating-point samples, which cannot be read");
    }
    if (layout_.photometric == PHOTOMETRIC_RGB && layout_.spp < 3) {
        return FailFile("TIFF image file \"",
                        "\" is RGB with fewer than three samples per pixel");
    }
    if (PlanesNeeded() > 1 && bits < 8) {
        return FailFile("TIFF image file \"",
                        "\" has RGB in separate planes of fewer than 8 bits, which cannot be read");
    }
    return TCL_OK;
}

int TiffReader::CheckFields()
{
    TIFF *tif = tif_.get();
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout_.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout_.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout_.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &layout_.compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &layout_.photometric)) {
        return Fail("Could not find photometric tag");
    }
    if (layout_.spp == 0) {
        layout_.spp = 1;
    }
    layout_.maxval = MaxVal(layout_.bits);

    switch (layout_.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB:
        break;
    case PHOTOMETRIC_PALETTE:
        if (CheckSampleLayout() != TCL_OK) {
            return TCL_ERROR;
        }
        return FetchColormap();
    case PHOTOMETRIC_YCBCR:
        // libtiff's JPEG codec converts to RGB itself; other YCbCr files
        // would need subsampling undone here.
        if (layout_.compression == COMPRESSION_JPEG &&
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) {
            layout_.photometric = PHOTOMETRIC_RGB;
            break;
        }
        return Fail("Unknown photometric type");
    default:
        return Fail("Unknown photometric type");
    }
    return CheckSampleLayout();
}

// A block of 3-byte red, green, blue pixels rows `pitch` bytes apart; the
// alpha offset lies beyond the pixel, as TIFF images are read opaque.
Tk_PhotoImageBlock RgbBlock(std::int64_t pitch)
{
    Tk_PhotoImageBlock block{};
    block.pitch = static_cast<int>(pitch);
    block.pixelSize = 3;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    return block;
}

// Gathers one row of `width` pixels, starting `at` bytes into each plane's
// buffer, from separate sample planes into interleaved samples of `bytes`
// bytes each.
void InterleavePlanes(const std::vector<Bytes> &planes, std::size_t at, std::uint32_t width,
                      unsigned bytes, unsigned char *out)
{
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::size_t offset = at + std::size_t{x} * bytes;
        for (const Bytes &plane : planes) {
            for (unsigned b = 0; b < bytes; ++b) {
                *out++ = plane[offset + b];
            }
        }
    }
}

// Rows in each strip of the file, at most the image height; a file without
// the field, or with 0, has the whole image in one strip.
std::uint32_t StripRows(TIFF *tif, std::uint32_t height)
{
    std::uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    return rowsPerStrip == 0 ? height : std::min(rowsPerStrip, height);
}

// Rows of a file whose samples are interleaved, read with TIFFReadScanline.
// Compressed strips can only be decoded from their first row, so a jump
// forward reads and drops the rows before it.
class ScanlineSource {
public:
    // `randomAccess`: any row can be read directly (uncompressed strips).
    ScanlineSource(TIFF *tif, std::uint32_t height, std::size_t lineSize, bool randomAccess)
        : tif_(tif), line_(lineSize), rowsPerStrip_(StripRows(tif, height)),
          randomAccess_(randomAccess)
    {
    }

    // The row's bytes, or null when libtiff fails.
    const unsigned char *Row(std::uint32_t row)
    {
        if (!randomAccess_ && row != next_ && rowsPerStrip_ > 0) {
            std::uint32_t first = row - row % rowsPerStrip_;
            if (next_ > first && next_ < row) {
                first = next_;
            }
            for (std::uint32_t r = first; r < row; ++r) {
                if (!ReadLine(r)) {
                    return nullptr;
                }
            }
        }
        return ReadLine(row) ? line_.data() : nullptr;
    }

private:
    bool ReadLine(std::uint32_t row)
    {
        ClearErrno();
        if (TIFFReadScanline(tif_, line_.data(), row, 0) < 0) {
            return false;
        }
        next_ = row + 1;
        return true;
    }

    TIFF *tif_;
    Bytes line_;
    std::uint32_t rowsPerStrip_;
    std::uint32_t next_ = 0;
    bool randomAccess_;
};

// Rows of a file whose samples lie in separate planes: each plane's strips
// are decoded whole (any compression allows that) and the needed planes are
// interleaved into one row.
class PlaneSource {
public:
    PlaneSource(TIFF *tif, std::uint32_t height, unsigned planes, unsigned bytesPerSample,
                std::uint32_t width, std::size_t stripSize)
        : tif_(tif), planes_(planes), bytes_(bytesPerSample), width_(width),
          planeRow_(static_cast<std::size_t>(TIFFScanlineSize(tif))),
          rowsPerStrip_(StripRows(tif, height)), strip_(planes, Bytes(stripSize)),
          current_(planes, UINT32_MAX)
    {
        if (planes > 1) {
            row_.resize(static_cast<std::size_t>(width) * planes * bytesPerSample);
        }
    }

    const unsigned char *Row(std::uint32_t row)
    {
        const std::size_t within = static_cast<std::size_t>(row % rowsPerStrip_) * planeRow_;
        for (unsigned p = 0; p < planes_; ++p) {
            const std::uint32_t strip = TIFFComputeStrip(tif_, row, static_cast<std::uint16_t>(p));
            if (strip != current_[p]) {
                current_[p] = UINT32_MAX;
                ClearErrno();
                const tmsize_t got = TIFFReadEncodedStrip(tif_, strip, strip_[p].data(),
                                                          static_cast<tmsize_t>(strip_[p].size()));
                if (got < 0 || static_cast<std::size_t>(got) < within + planeRow_) {
                    return nullptr;
                }
                current_[p] = strip;
            }
        }
        if (planes_ == 1) {
            return strip_[0].data() + within;
        }
        InterleavePlanes(strip_, within, width_, bytes_, row_.data());
        return row_.data();
    }

private:
    TIFF *tif_;
    unsigned planes_;
    unsigned bytes_;
    std::uint32_t width_;
    std::size_t planeRow_;
    std::uint32_t rowsPerStrip_;
    std::vector<Bytes> strip_;
    std::vector<std::uint32_t> current_;
    Bytes row_;
};

// Reads the region in loads of whole rows, each at least TIFF_LOAD_BYTES of
// RGB data, promoted and put into the photo with one block per load.
int TiffReader::ReadStrips(const Region &region)
{
    const std::int64_t rgbRow = std::int64_t{layout_.width} * 3;
    std::int64_t rowsPerLoad = (rgbRow + TIFF_LOAD_BYTES - 1) / rgbRow;
    rowsPerLoad = std::clamp<std::int64_t>(rowsPerLoad, 1, region.height);

    Bytes rgb(static_cast<std::size_t>(rowsPerLoad * rgbRow));
    Tk_PhotoImageBlock block = RgbBlock(rgbRow);
    block.pixelPtr = rgb.data() + static_cast<std::size_t>(region.srcX) * 3;
    block.width = region.width;

    const bool separate = Separate();
    std::unique_ptr<ScanlineSource> lines;
    std::unique_ptr<PlaneSource> planes;
    if (separate) {
        const tmsize_t stripSize = TIFFStripSize(tif_.get());
        if (stripSize <= 0 || stripSize > TIFF_MAX_BUFFER) {
            return FailFile("TIFF image file \"", "\" has strips too large to read");
        }
        planes = std::make_unique<PlaneSource>(tif_.get(), layout_.height, PlanesNeeded(),
                                               layout_.bits / 8u, layout_.width,
                                               static_cast<std::size_t>(stripSize));
    } else {
        const tmsize_t lineSize = TIFFScanlineSize(tif_.get());
        if (lineSize <= 0 || lineSize > TIFF_MAX_BUFFER) {
            return FailFile("TIFF image file \"", "\" has rows too large to read");
        }
        lines = std::make_unique<ScanlineSource>(tif_.get(), layout_.height,
                                                 static_cast<std::size_t>(lineSize),
                                                 layout_.compression == COMPRESSION_NONE);
    }

    const unsigned rowSamples = RowSamples();
    auto row = static_cast<std::uint32_t>(region.srcY);
    int remaining = region.height;
    int y = region.destY;
    while (remaining > 0) {
        const int rows = static_cast<int>(std::min<std::int64_t>(remaining, rowsPerLoad));
        for (int i = 0; i < rows; ++i, ++row) {
            const unsigned char *src = separate ? planes->Row(row) : lines->Row(row);
            if (src == nullptr) {
                return PosixFailure(interp_, "error reading TIFF image file \"", fileName_);
            }
            Promote(src, rgb.data() + static_cast<std::size_t>(i) * rgbRow,
                    static_cast<int>(layout_.width), rowSamples);
        }
        block.height = rows;
        if (Put(block, region.destX, y) != TCL_OK) {
            return TCL_ERROR;
        }
        remaining -= rows;
        y += rows;
    }
    return TCL_OK;
}

// Reads the tiles that overlap the region, one at a time, and puts the part
// of each that lies inside it.
int TiffReader::ReadTiles(const Region &region)
{
    TIFF *tif = tif_.get();
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
    const tmsize_t tileSize = TIFFTileSize(tif);
    const tmsize_t tileRowSize = TIFFTileRowSize(tif);
    if (tileWidth == 0 || tileLength == 0 || tileSize <= 0 || tileRowSize <= 0 ||
        tileWidth > TIFF_MAX_WIDTH || tileSize > TIFF_MAX_BUFFER ||
        std::int64_t{tileWidth} * tileLength * 3 > TIFF_MAX_BUFFER) {
        return FailFile("TIFF image file \"", "\" has tiles too large to read");
    }

    const unsigned planes = PlanesNeeded();
    const unsigned bytesPerSample = layout_.bits / 8u;
    std::vector<Bytes> tile(planes, Bytes(static_cast<std::size_t>(tileSize)));
    Bytes interleaved(planes > 1 ? std::size_t{tileWidth} * planes * bytesPerSample : 0);
    const std::int64_t rgbPitch = std::int64_t{tileWidth} * 3;
    Bytes rgb(static_cast<std::size_t>(rgbPitch * tileLength));
    const unsigned rowSamples = RowSamples();

    Tk_PhotoImageBlock block = RgbBlock(rgbPitch);

    const std::int64_t right = std::int64_t{region.srcX} + region.width;
    const std::int64_t bottom = std::int64_t{region.srcY} + region.height;
    for (std::int64_t ty = region.srcY - region.srcY % tileLength; ty < bottom; ty += tileLength) {
        const std::int64_t r0 = std::max<std::int64_t>(ty, region.srcY) - ty;
        const std::int64_t r1 = std::min<std::int64_t>(ty + tileLength, bottom) - ty;
        for (std::int64_t tx = region.srcX - region.srcX % tileWidth; tx < right;
             tx += tileWidth) {
            for (unsigned p = 0; p < planes; ++p) {
                ClearErrno();
                if (TIFFReadTile(tif, tile[p].data(), static_cast<std::uint32_t>(tx),
                                 static_cast<std::uint32_t>(ty), 0,
                                 static_cast<std::uint16_t>(p)) < 0) {
                    return PosixFailure(interp_, "error reading TIFF tile \"", fileName_);
                }
            }
            for (std::int64_t r = r0; r < r1; ++r) {
                const std::size_t at = static_cast<std::size_t>(r * tileRowSize);
                const unsigned char *src = tile[0].data() + at;
                if (planes > 1) {
                    InterleavePlanes(tile, at, tileWidth, bytesPerSample, interleaved.data());
                    src = interleaved.data();
                }
                Promote(src, rgb.data() + static_cast<std::size_t>(r * rgbPitch),
                        static_cast<int>(tileWidth), rowSamples);
            }
            const std::int64_t c0 = std::max<std::int64_t>(tx, region.srcX) - tx;
            const std::int64_t c1 = std::min<std::int64_t>(tx + tileWidth, right) - tx;
            block.pixelPtr = rgb.data() + static_cast<std::size_t>(r0 * rgbPitch + c0 * 3);
            block.width = static_cast<int>(c1 - c0);
            block.height = static_cast<int>(r1 - r0);
            if (Put(block, static_cast<int>(region.destX + tx + c0 - region.srcX),
                    static_cast<int>(region.destY + ty + r0 - region.srcY)) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    return TCL_OK;
}

int TiffReader::Read(Tcl_Channel chan, Region region)
{
    tif_ = ReadTIFFHeader(chan, fileName_, &layout_.width, &layout_.height);
    if (!tif_) {
        return FailFile("couldn't read TIFF header from file \"", "\"");
    }
    if (layout_.width == 0 || layout_.height == 0) {
        return FailFile("TIFF image file \"", "\" has dimension(s) <= 0");
    }
    if (layout_.width > TIFF_MAX_WIDTH || layout_.height > INT_MAX) {
        return FailFile("TIFF image file \"", "\" is too large to read");
    }
    if (CheckFields() != TCL_OK) {
        return TCL_ERROR;
    }

    const auto fileWidth = static_cast<int>(layout_.width);
    const auto fileHeight = static_cast<int>(layout_.height);
    if (region.srcX < 0 || region.srcY < 0 || region.srcX >= fileWidth ||
        region.srcY >= fileHeight) {
        return TCL_OK;
    }
    region.width = std::min(region.width, fileWidth - region.srcX);
    region.height = std::min(region.height, fileHeight - region.srcY);
    if (region.width <= 0 || region.height <= 0) {
        return TCL_OK;
    }
    if (Tk_PhotoExpand(interp_, photo_, region.destX + region.width,
                       region.destY + region.height) != TCL_OK) {
        return TCL_ERROR;
    }
    return TIFFIsTiled(tif_.get()) ? ReadTiles(region) : ReadStrips(region);
}

int FileReadTIFF(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName, Tcl_Obj *,
                 Tk_PhotoHandle photo, int destX, int destY, int width, int height, int srcX,
                 int srcY)
{
    try {
        TiffReader reader(interp, fileName, photo);
        return reader.Read(chan, Region{srcX, srcY, width, height, destX, destY});
    } catch (const std::bad_alloc &) {
        Tcl_ResetResult(interp);
        AppendResult(interp, "not enough memory to read TIFF image file \"", fileName, "\"");
        return TCL_ERROR;
    }
}

// Writer ---------------------------------------------------------------

// The file a TIFF is written to. libtiff writes every strip with a system
// call of its own and seeks to the end of the file before each strip; this
// sink gathers consecutive writes in a buffer and turns such seeks into
// bookkeeping, so a large image takes a few large writes. Nothing is lost
// silently: Flush and Close report failures with errno set.
class WriteSink {
public:
    explicit WriteSink(int fd) : fd_(fd) {}
    ~WriteSink() { Close(); }
    WriteSink(const WriteSink &) = delete;
    WriteSink &operator=(const WriteSink &) = delete;

    tmsize_t Write(const void *data, tmsize_t size)
    {
        if (size < 0) {
            return -1;
        }
        if (pos_ != start_ + buffer_.size()) {
            if (!Flush()) {
                return -1;
            }
            start_ = pos_;
        }
        const auto *bytes = static_cast<const unsigned char *>(data);
        buffer_.insert(buffer_.end(), bytes, bytes + size);
        pos_ += static_cast<std::uint64_t>(size);
        end_ = std::max(end_, pos_);
        if (buffer_.size() >= WRITE_BUFFER_BYTES && !Flush()) {
            return -1;
        }
        return size;
    }

    tmsize_t Read(void *data, tmsize_t size)
    {
        if (!Flush()) {
            return -1;
        }
        const ssize_t got = pread(fd_, data, static_cast<std::size_t>(size),
                                  static_cast<off_t>(pos_));
        if (got > 0) {
            pos_ += static_cast<std::uint64_t>(got);
        }
        return got;
    }

    toff_t Seek(toff_t offset, int whence)
    {
        std::uint64_t base = 0;
        if (whence == SEEK_CUR) {
            base = pos_;
        } else if (whence == SEEK_END) {
            base = end_;
        }
        pos_ = base + offset;
        return pos_;
    }

    toff_t Size() const { return end_; }

    // Writes what the buffer holds; false with errno set on failure.
    bool Flush()
    {
        std::size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t put = pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                                       static_cast<off_t>(start_ + done));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            done += static_cast<std::size_t>(put);
        }
        start_ += buffer_.size();
        buffer_.clear();
        return true;
    }

    // Flushes and closes the file; false with errno set on failure.
    bool Close()
    {
        if (fd_ < 0) {
            return true;
        }
        const bool flushed = Flush();
        const int savedErrno = errno;
        const bool closed = close(fd_) == 0;
        fd_ = -1;
        if (!flushed) {
            errno = savedErrno;
        }
        return flushed && closed;
    }

private:
    static constexpr std::size_t WRITE_BUFFER_BYTES = std::size_t{1} << 20;
    int fd_;
    Bytes buffer_;
    std::uint64_t start_ = 0;  // file offset of the buffer's first byte
    std::uint64_t pos_ = 0;    // where libtiff believes it is
    std::uint64_t end_ = 0;    // size of the file as written so far
};

tmsize_t SinkRead(thandle_t h, void *data, tmsize_t size)
{
    return static_cast<WriteSink *>(h)->Read(data, size);
}
tmsize_t SinkWrite(thandle_t h, void *data, tmsize_t size)
{
    return static_cast<WriteSink *>(h)->Write(data, size);
}
toff_t SinkSeek(thandle_t h, toff_t offset, int whence)
{
    return static_cast<WriteSink *>(h)->Seek(offset, whence);
}
int SinkClose(thandle_t)
{
    // The sink is closed by its owner, which checks the result.
    return 0;
}
toff_t SinkSize(thandle_t h)
{
    return static_cast<WriteSink *>(h)->Size();
}
int SinkMap(thandle_t, void **, toff_t *)
{
    return 0;
}
void SinkUnmap(thandle_t, void *, toff_t) {}

void SetWriteFields(TIFF *tif, const Tk_PhotoImageBlock &block)
{
    const auto width = static_cast<std::uint32_t>(block.width);
    std::uint32_t rowsPerStrip = 1;
    if (width > 0) {
        rowsPerStrip = static_cast<std::uint32_t>(TIFF_WRITE_STRIP_BYTES) / (3u * width);
    }
    rowsPerStrip = std::max<std::uint32_t>(rowsPerStrip, 1);

    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(block.height));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
}

bool IsPackedRGB(const Tk_PhotoImageBlock &block)
{
    return block.offset[1] - block.offset[0] == 1 && block.offset[2] - block.offset[0] == 2 &&
           block.pixelSize == 3 && 3 * block.width == block.pitch;
}

// Rows already laid out as the file wants them go to libtiff as they are,
// each announced on the standard error stream.
bool WriteDirect(TIFF *tif, const Tk_PhotoImageBlock &block)
{
    for (int line = 0; line < block.height; ++line) {
        std::fprintf(stderr, "line %d\n", line);
        unsigned char *row = block.pixelPtr + block.offset[0] +
                             static_cast<std::size_t>(line) * 3 * block.width;
        if (TIFFWriteScanline(tif, row, static_cast<std::uint32_t>(line), 0) < 0) {
            return false;
        }
    }
    return true;
}

// Any other block (Tk 8.6 hands 4-byte pixels, grey blocks, -from regions):
// each row is gathered into red, green, blue through the block's offsets.
// An alpha byte is not written.
bool WriteConverted(TIFF *tif, const Tk_PhotoImageBlock &block)
{
    Bytes row(static_cast<std::size_t>(block.width) * 3);
    const int green = block.offset[1] - block.offset[0];
    const int blue = block.offset[2] - block.offset[0];
    for (int line = 0; line < block.height; ++line) {
        const unsigned char *src =
            block.pixelPtr + block.offset[0] + static_cast<std::size_t>(line) * block.pitch;
        unsigned char *dst = row.data();
        if (block.pixelSize == 4 && green == 1 && blue == 2) {
            // Tk 8.6's usual block: a loop the compiler can widen.
            for (int x = 0; x < block.width; ++x, src += 4, dst += 3) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            }
        } else {
            for (int x = 0; x < block.width; ++x, src += block.pixelSize, dst += 3) {
                dst[0] = src[0];
                dst[1] = src[green];
                dst[2] = src[blue];
            }
        }
        if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(line), 0) < 0) {
            return false;
        }
    }
    return true;
}

/*
 * FileWriteTIFF --
 *     Writes the block as an uncompressed 8-bit RGB TIFF file. libtiff writes
 *     the last strip and the directory only when flushed, and the sink holds
 *     data until it is closed, so both are checked: a full disk must not
 *     pass for success.
 */
int FileWriteTIFF(Tcl_Interp *interp, const char *fileName, Tcl_Obj *,
                  Tk_PhotoImageBlock *blockPtr)
{
    const Tk_PhotoImageBlock &block = *blockPtr;
    if (block.pixelPtr == nullptr || block.width <= 0 || block.height <= 0) {
        // TIFF has no empty image: libtiff would write a directory without
        // strips that no reader opens.
        AppendResult(interp, "cannot write \"", fileName,
                     "\": a TIFF image needs at least one pixel");
        return TCL_ERROR;
    }
    NativeName native(interp, fileName);
    if (native.get() == nullptr) {
        return TCL_ERROR;
    }
    const int fd = open(native.get(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        AppendResult(interp, fileName, ": ", Tcl_PosixError(interp));
        return TCL_ERROR;
    }
    WriteSink sink(fd);
    ClearErrno();
    TiffHandle tif(TIFFClientOpen(fileName, "wb", &sink, SinkRead, SinkWrite, SinkSeek,
                                  SinkClose, SinkSize, SinkMap, SinkUnmap));
    if (!tif) {
        return PosixFailure(interp, "error writing \"", fileName);
    }
    std::fputs("Writing tiff file\n", stderr);
    SetWriteFields(tif.get(), block);
    std::fputs("Set fields\n", stderr);

    bool written = true;
    try {
        written = IsPackedRGB(block) ? WriteDirect(tif.get(), block)
                                     : WriteConverted(tif.get(), block);
    } catch (const std::bad_alloc &) {
        Tcl_SetErrno(ENOMEM);
        written = false;
    }
    if (!written) {
        return PosixFailure(interp, "error writing \"", fileName);
    }
    ClearErrno();
    if (!TIFFFlush(tif.get())) {
        return PosixFailure(interp, "error writing \"", fileName);
    }
    tif.reset();
    if (!sink.Close()) {
        return PosixFailure(interp, "error writing \"", fileName);
    }
    return TCL_OK;
}

}  // namespace

extern "C" {

TOOLKIT_EXPORT Tk_PhotoImageFormat FormatTiff = {
    const_cast<char *>("tiff"),  // name: lower case, the current interface
    FileMatchTIFF,               // fileMatchProc
    nullptr,                     // stringMatchProc: no string data
    FileReadTIFF,                // fileReadProc
    nullptr,                     // stringReadProc
    FileWriteTIFF,               // fileWriteProc
    nullptr,                     // stringWriteProc
    nullptr,                     // nextPtr
};

}  // extern "C"
