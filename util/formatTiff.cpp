// The "tiff" photo format: reads TIFF files through libtiff, from the channel
// Tk opened (so a file inside a Tcl virtual file system reads too), and
// writes uncompressed 8-bit RGB (tiffWrite.cpp).
//
// Grey, RGB and palette images (1 to 16 bits, strips or tiles, interleaved
// or separate planes) are promoted to RGB here (tiffPromote.cpp); every other
// photometric interpretation libtiff can decode (CMYK, CIELab, YCbCr, LogLuv,
// ...) goes through libtiff's RGBA interface. The format string may name a
// page: `tiff -index N`, counting from 0.
//
// Every size that depends only on the header, and the claim that the file
// holds the data the region needs, is checked before the photo grows: a
// refused file leaves the photo as it was.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <tiffio.h>
#include <tk.h>

#include "photoRead.h"
#include "picFmt.h"
#include "tclResult.h"
#include "tiffHandle.h"
#include "tiffPromote.h"
#include "tiffWrite.h"

namespace {

using toolkit::AppendResult;
using Bytes = std::vector<unsigned char>;

constexpr const char *WHAT = "TIFF image file";
// Widths beyond this are refused: a row of RGB must fit a Tk block's int
// pitch and libtiff's allocation cap.
constexpr std::int64_t TIFF_MAX_WIDTH = tiffhandle::MAX_ALLOC / 4;
// Tcl's buffer for the channel while a file is read.
constexpr int READ_BUFFER_BYTES = 1 << 16;
// The most a read holds of decoded tiles or RGBA rows at once.
constexpr std::int64_t TIFF_MAX_BAND = tiffhandle::MAX_ALLOC;

// Reads for libtiff straight from the channel Tk opened. The channel belongs
// to Tk: nothing closes it here, and it is never mapped.
//
// libtiff seeks before every strip and tile, mostly to where it already is.
// Tcl drops its input buffer on every seek, so a seek to the current place
// is left out: strips stored one after the other then stream through Tcl's
// buffer.
class ChannelSource {
public:
    explicit ChannelSource(Tcl_Channel chan) : chan_(chan) {}

    tmsize_t Read(void *data, tmsize_t size)
    {
        tmsize_t done = 0;
        while (done < size) {
            const int piece = static_cast<int>(std::min<tmsize_t>(size - done, INT_MAX));
            const int got = Tcl_Read(chan_, static_cast<char *>(data) + done, piece);
            if (got < 0) {
                position_ = -1;
                return -1;
            }
            if (got == 0) {
                break;
            }
            done += got;
        }
        if (position_ >= 0) {
            position_ += done;
        }
        return done;
    }

    toff_t Seek(toff_t offset, int whence)
    {
        if (offset > static_cast<toff_t>(LLONG_MAX)) {
            return static_cast<toff_t>(-1);
        }
        const auto target = static_cast<Tcl_WideInt>(offset);
        if (whence == SEEK_SET && target == position_) {
            return offset;
        }
        position_ = Tcl_Seek(chan_, target, whence);
        return position_ < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(position_);
    }

    // The file's length, found once; the channel is left where it was.
    toff_t Size()
    {
        if (size_ < 0) {
            const Tcl_WideInt here = Tcl_Tell(chan_);
            const std::int64_t rest = photoread::ChannelLength(chan_);
            position_ = rest < 0 ? -1 : here;
            size_ = rest < 0 ? 0 : here + rest;
        }
        return static_cast<toff_t>(size_);
    }

private:
    Tcl_Channel chan_;
    Tcl_WideInt size_ = -1;
    Tcl_WideInt position_ = -1;  // where the channel is, -1 when unknown
};

/*
 * ReadTIFFHeader --
 *     Checks the byte-order mark, then opens the file with libtiff over the
 *     same channel, from its start. The first probe switches libtiff's
 *     process-wide warnings off for good; this handle's errors go to
 *     `messages`.
 * Results:
 *     The open handle, or null.
 */
tiffhandle::Handle ReadTIFFHeader(Tcl_Channel chan, ChannelSource &source, const char *fileName,
                                  tiffhandle::Messages &messages)
{
    unsigned char mark[2];
    if (Tcl_Read(chan, reinterpret_cast<char *>(mark), 2) != 2) {
        return nullptr;
    }
    if (!((mark[0] == 'M' && mark[1] == 'M') || (mark[0] == 'I' && mark[1] == 'I'))) {
        return nullptr;
    }
    TIFFSetWarningHandler(nullptr);
    if (Tcl_Seek(chan, 0, SEEK_SET) < 0) {
        return nullptr;
    }
    tiffhandle::Handle tif = tiffhandle::Open(fileName, "r", source, messages);
    if (!tif) {
        std::fputs("Put TCL warning here -- TIFF open failed\n", stderr);
    }
    return tif;
}

// The page the format string asks for: `-index N` among its words, N from 0;
// without it, page 0. Other words are not looked at, and a format string that
// is no list names no page.
enum class PageWord { Page, Malformed };

PageWord PageIndex(Tcl_Obj *format, int &index)
{
    index = 0;
    int count = 0;
    Tcl_Obj **words = nullptr;
    if (format == nullptr || Tcl_ListObjGetElements(nullptr, format, &count, &words) != TCL_OK) {
        return PageWord::Page;
    }
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(Tcl_GetString(words[i]), "-index") != 0) {
            continue;
        }
        if (i + 1 >= count || Tcl_GetIntFromObj(nullptr, words[i + 1], &index) != TCL_OK ||
            index < 0) {
            index = 0;
            return PageWord::Malformed;
        }
        ++i;
    }
    return PageWord::Page;
}

// Makes page `index` the current directory.
bool SelectPage(TIFF *tif, int index)
{
    return index == 0 || TIFFSetDirectory(tif, static_cast<tdir_t>(index)) != 0;
}

int ClampToInt(std::uint32_t value)
{
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

int FileMatchTIFF(Tcl_Channel chan, const char *fileName, Tcl_Obj *format, int *widthPtr,
                  int *heightPtr, Tcl_Interp *)
{
    // A malformed index is the read's to report, as Tk's own multi-image
    // formats do: a match of 0 would only say the data was not recognised.
    int index = 0;
    PageIndex(format, index);
    ChannelSource source(chan);
    tiffhandle::Messages messages(fileName);
    tiffhandle::Handle tif = ReadTIFFHeader(chan, source, fileName, messages);
    if (!tif) {
        return 0;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // A page past the end is still this format's file: the read says which
    // pages there are (Tk takes the size 0 as 1).
    if (SelectPage(tif.get(), index)) {
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    }
    *widthPtr = ClampToInt(width);
    *heightPtr = ClampToInt(height);
    return 1;
}

// How the pixels of the page are read.
enum class Path {
    Strips,  // grey, RGB, palette in strips: promoted here
    Tiles,   // the same in tiles
    Rgba,    // any other photometric interpretation: libtiff's RGBA interface
};

// What the reader knows about the page, after the fields are checked.
struct TiffLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 1;
    std::uint16_t spp = 1;
    std::uint16_t photometric = 0;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint8_t maxval = 1;
    Path path = Path::Strips;
    std::uint32_t tileWidth = 0;  // 0 for a page in strips
    std::uint32_t tileLength = 0;
    // 8-bit colormap for palette images (2^bits entries each).
    std::vector<std::uint16_t> red, green, blue;
};

// The most a byte of stored data can decode to under a compression scheme
// whose expansion is bounded (run lengths, LZW's 12-bit codes, Deflate's
// 258-byte matches), with room to spare; 0 where no useful bound is known.
std::int64_t MaxExpansion(std::uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 128;
    case COMPRESSION_LZW:
        return 4096;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
        return 2048;
    default:
        return 0;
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

// Gathers one row of `width` pixels, starting `at` bytes into each plane's
// buffer, from separate sample planes into interleaved samples of `bytes`
// bytes each.
template <typename Planes>
void InterleavePlanes(const Planes &planes, std::size_t at, std::uint32_t width, unsigned bytes,
                      unsigned char *out)
{
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::size_t offset = at + std::size_t{x} * bytes;
        for (const auto &plane : planes) {
            for (unsigned b = 0; b < bytes; ++b) {
                *out++ = plane.data()[offset + b];
            }
        }
    }
}

// Rows of a file whose samples are interleaved, read with TIFFReadScanline.
// Compressed strips can only be decoded from their first row, so a jump
// forward reads and drops the rows before it.
class ScanlineSource {
public:
    // `randomAccess`: any row can be read directly (uncompressed strips).
    ScanlineSource(TIFF *tif, std::uint32_t height, std::size_t lineSize, bool randomAccess)
        : tif_(tif),
          line_(lineSize),
          rowsPerStrip_(StripRows(tif, height)),
          randomAccess_(randomAccess)
    {}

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
        : tif_(tif),
          planes_(planes),
          bytes_(bytesPerSample),
          width_(width),
          planeRow_(static_cast<std::size_t>(TIFFScanlineSize(tif))),
          rowsPerStrip_(StripRows(tif, height)),
          strip_(planes, Bytes(stripSize)),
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

// A buffer that libtiff fills before anything reads it: left uninitialised,
// so that a large one costs no pass over memory before the decoder's own.
class RawBuffer {
public:
    explicit RawBuffer(std::size_t size)
        : bytes_(std::make_unique_for_overwrite<unsigned char[]>(size))
    {}
    unsigned char *data() { return bytes_.get(); }
    const unsigned char *data() const { return bytes_.get(); }

private:
    std::unique_ptr<unsigned char[]> bytes_;
};

// The tiles of one row of tiles that the region touches, decoded once and
// kept while the loads take their rows.
struct TileBand {
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
    std::uint32_t firstColumn = 0;  // image column of the first tile's left edge
    std::uint32_t columns = 0;      // tiles across the region
    std::size_t tileRowSize = 0;
    std::int64_t top = -1;                      // image row of the band's top, -1 for none yet
    std::vector<std::vector<RawBuffer>> tiles;  // [column][plane]
    Bytes interleaved;
};

// libtiff's RGBA decoder and the rows it last decoded: the region's columns
// of one strip or row of tiles (fewer rows where those would be too large).
struct RgbaBand {
    RgbaBand() { std::memset(&image, 0, sizeof image); }
    ~RgbaBand()
    {
        if (begun) {
            TIFFRGBAImageEnd(&image);
        }
    }
    RgbaBand(const RgbaBand &) = delete;
    RgbaBand &operator=(const RgbaBand &) = delete;

    TIFFRGBAImage image;
    bool begun = false;
    std::uint32_t rows = 0;  // rows per band
    std::int64_t top = -1;
    std::vector<std::uint32_t> raster;
};

class TiffReader {
public:
    TiffReader(Tcl_Interp *interp, const char *fileName, Tk_PhotoHandle photo,
               ChannelSource &source)
        : interp_(interp), fileName_(fileName), photo_(photo), source_(source), messages_(fileName)
    {}

    int Read(Tcl_Channel chan, Tcl_Obj *format, photoread::Request request);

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
    int Refuse(const std::string &reason)
    {
        return photoread::ReadError(interp_, WHAT, fileName_, reason.c_str());
    }
    // A libtiff call failed: its own text where it gave one, otherwise the
    // system's reason after `before` and the file name.
    int LibtiffFailure(const char *before);
    int OpenPage(Tcl_Channel chan, Tcl_Obj *format);
    int CheckFields();
    int CheckNativeFields();
    int CheckSampleLayout();
    int FetchColormap();
    int CheckStoredData(const photoread::Request &request);
    int CheckStrile(std::uint32_t strile, const char *kind, std::uint64_t decoded);
    int ReadStrips(const photoread::Request &request);
    int ReadTiles(const photoread::Request &request);
    int ReadRgba(const photoread::Request &request);
    int LoadTileBand(TileBand &band, std::int64_t top);
    void Promote(const unsigned char *src, unsigned char *dst, int count) const
    {
        TIFFPromoteTo24(src, dst, count, layout_.bits, static_cast<std::uint16_t>(RowSamples()),
                        layout_.photometric, layout_.red.data(), layout_.green.data(),
                        layout_.blue.data(), layout_.maxval);
    }
    // Whether the samples of a pixel lie in separate planes.
    bool Separate() const { return layout_.planar == PLANARCONFIG_SEPARATE && layout_.spp > 1; }
    // Sample planes to read for one pixel when planes are stored apart: the
    // first for grey and palette, three for RGB; all of them for libtiff's
    // RGBA decoder.
    unsigned PlanesNeeded() const
    {
        if (!Separate()) {
            return 1;
        }
        if (layout_.path == Path::Rgba) {
            return layout_.spp;
        }
        return layout_.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    }
    // Samples per pixel of the rows handed to the promotion.
    unsigned RowSamples() const { return Separate() ? PlanesNeeded() : layout_.spp; }

    Tcl_Interp *interp_;
    const char *fileName_;
    Tk_PhotoHandle photo_;
    ChannelSource &source_;
    tiffhandle::Messages messages_;
    tiffhandle::Handle tif_;
    TiffLayout layout_;
};

int TiffReader::LibtiffFailure(const char *before)
{
    if (messages_.HasError()) {
        return Refuse(messages_.Error());
    }
    if (Tcl_GetErrno() == 0) {
        Tcl_SetErrno(EIO);
    }
    AppendResult(interp_, before, fileName_, "\": ", Tcl_PosixError(interp_));
    return TCL_ERROR;
}

// Opens the file over the channel and makes the page the format string
// names the current one.
int TiffReader::OpenPage(Tcl_Channel chan, Tcl_Obj *format)
{
    int index = 0;
    if (PageIndex(format, index) != PageWord::Page) {
        AppendResult(interp_, "bad format \"", Tcl_GetString(format),
                     "\": -index needs a page number of 0 or more");
        return TCL_ERROR;
    }
    tif_ = ReadTIFFHeader(chan, source_, fileName_, messages_);
    if (!tif_) {
        if (messages_.HasError()) {
            return Refuse(messages_.Error());
        }
        return FailFile("couldn't read TIFF header from file \"", "\"");
    }
    if (SelectPage(tif_.get(), index)) {
        return TCL_OK;
    }
    const tdir_t pages = TIFFNumberOfDirectories(tif_.get());
    if (static_cast<tdir_t>(index) < pages && messages_.HasError()) {
        return Refuse(messages_.Error());
    }
    return Refuse("there is no page " + std::to_string(index) + ": the file has " +
                  std::to_string(pages) + (pages == 1 ? " page" : " pages"));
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
        return FailFile("TIFF image file \"", "\" is RGB with fewer than three samples per pixel");
    }
    if (PlanesNeeded() > 1 && bits < 8) {
        return FailFile("TIFF image file \"",
                        "\" has RGB in separate planes of fewer than 8 bits, which cannot be read");
    }
    return TCL_OK;
}

// Sizes of the buffers the promotion path needs, all header claims.
int TiffReader::CheckNativeFields()
{
    TIFF *tif = tif_.get();
    if (!TIFFIsTiled(tif)) {
        const tmsize_t size = Separate() ? TIFFStripSize(tif) : TIFFScanlineSize(tif);
        if (size <= 0 || size > tiffhandle::MAX_ALLOC) {
            return FailFile("TIFF image file \"", "\" has rows too large to read");
        }
        return TCL_OK;
    }
    const std::uint32_t tileWidth = layout_.tileWidth;
    const std::uint32_t tileLength = layout_.tileLength;
    const tmsize_t tileSize = TIFFTileSize(tif);
    if (tileWidth == 0 || tileLength == 0 || tileSize <= 0 || TIFFTileRowSize(tif) <= 0 ||
        tileWidth > TIFF_MAX_WIDTH || tileSize > tiffhandle::MAX_ALLOC ||
        std::int64_t{tileWidth} * tileLength * 3 > tiffhandle::MAX_ALLOC) {
        return FailFile("TIFF image file \"", "\" has tiles too large to read");
    }
    return TCL_OK;
}

int TiffReader::CheckFields()
{
    TIFF *tif = tif_.get();
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout_.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout_.height);
    if (layout_.width == 0 || layout_.height == 0) {
        return FailFile("TIFF image file \"", "\" has dimension(s) <= 0");
    }
    if (layout_.width > TIFF_MAX_WIDTH || layout_.height > INT_MAX) {
        return FailFile("TIFF image file \"", "\" is too large to read");
    }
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
    layout_.path = Path::Strips;
    if (TIFFIsTiled(tif)) {
        layout_.path = Path::Tiles;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &layout_.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &layout_.tileLength);
    }

    switch (layout_.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB:
        break;
    case PHOTOMETRIC_PALETTE:
        if (CheckSampleLayout() != TCL_OK || CheckNativeFields() != TCL_OK) {
            return TCL_ERROR;
        }
        return FetchColormap();
    case PHOTOMETRIC_YCBCR:
        // libtiff's JPEG codec converts to RGB itself, faster than the RGBA
        // interface would.
        if (layout_.compression == COMPRESSION_JPEG && !Separate() &&
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) {
            layout_.photometric = PHOTOMETRIC_RGB;
            break;
        }
        [[fallthrough]];
    default: {
        char reason[1024] = "";
        if (!TIFFRGBAImageOK(tif, reason)) {
            return Refuse("photometric interpretation " + std::to_string(layout_.photometric) +
                          " is not supported");
        }
        layout_.path = Path::Rgba;
        return TCL_OK;
    }
    }
    if (CheckSampleLayout() != TCL_OK) {
        return TCL_ERROR;
    }
    return CheckNativeFields();
}

// One strip or tile the region needs: its stored bytes must start inside the
// file, and there must be enough of them for the `decoded` bytes it claims,
// as far as its compression bounds that.
int TiffReader::CheckStrile(std::uint32_t strile, const char *kind, std::uint64_t decoded)
{
    TIFF *tif = tif_.get();
    const std::uint64_t fileSize = source_.Size();
    const std::uint64_t offset = TIFFGetStrileOffset(tif, strile);
    const std::uint64_t count = TIFFGetStrileByteCount(tif, strile);
    const std::string name = std::string(kind) + " " + std::to_string(strile);
    if (count == 0) {
        return Refuse(name + " has no data");
    }
    if (offset >= fileSize) {
        return Refuse(name + " lies beyond the end of the file");
    }
    const std::uint64_t stored = std::min(count, fileSize - offset);
    const std::int64_t expansion = MaxExpansion(layout_.compression);
    if (expansion > 0 &&
        stored < (decoded + expansion - 1) / static_cast<std::uint64_t>(expansion)) {
        return Refuse(name + " holds " + std::to_string(stored) + " bytes, too few for the " +
                      std::to_string(decoded) + " bytes of samples it claims");
    }
    return TCL_OK;
}

// Every strip or tile the region needs is checked before the photo grows, so
// that a few bytes claiming a huge image are refused at once.
int TiffReader::CheckStoredData(const photoread::Request &request)
{
    TIFF *tif = tif_.get();
    const unsigned planes = PlanesNeeded();
    const std::int64_t bottom = std::int64_t{request.srcY} + request.height;
    if (TIFFIsTiled(tif)) {
        const std::uint32_t tileWidth = layout_.tileWidth;
        const std::uint32_t tileLength = layout_.tileLength;
        if (tileWidth == 0 || tileLength == 0) {
            return FailFile("TIFF image file \"", "\" has tiles too large to read");
        }
        const std::uint64_t decoded = static_cast<std::uint64_t>(TIFFTileSize64(tif));
        const std::int64_t right = std::int64_t{request.srcX} + request.width;
        for (std::int64_t y = request.srcY - request.srcY % tileLength; y < bottom;
             y += tileLength) {
            for (std::int64_t x = request.srcX - request.srcX % tileWidth; x < right;
                 x += tileWidth) {
                for (unsigned p = 0; p < planes; ++p) {
                    const std::uint32_t tile = TIFFComputeTile(tif, static_cast<std::uint32_t>(x),
                                                               static_cast<std::uint32_t>(y), 0,
                                                               static_cast<std::uint16_t>(p));
                    if (CheckStrile(tile, "tile", decoded) != TCL_OK) {
                        return TCL_ERROR;
                    }
                }
            }
        }
        return TCL_OK;
    }
    const std::uint32_t rowsPerStrip = StripRows(tif, layout_.height);
    for (std::int64_t y = request.srcY - request.srcY % rowsPerStrip; y < bottom;
         y += rowsPerStrip) {
        const auto rows = static_cast<std::uint32_t>(
            std::min<std::int64_t>(rowsPerStrip, std::int64_t{layout_.height} - y));
        const std::uint64_t decoded = TIFFVStripSize64(tif, rows);
        for (unsigned p = 0; p < planes; ++p) {
            const std::uint32_t strip =
                TIFFComputeStrip(tif, static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(p));
            if (CheckStrile(strip, "strip", decoded) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    return TCL_OK;
}

// Whole rows of the file are promoted into each load; the block starts at
// the region's first column.
int TiffReader::ReadStrips(const photoread::Request &request)
{
    const std::int64_t rgbRow = std::int64_t{layout_.width} * 3;
    const photoread::Layout loadLayout =
        photoread::OpaqueLayout(3, rgbRow, std::int64_t{request.srcX} * 3);

    std::optional<ScanlineSource> lines;
    std::optional<PlaneSource> planes;
    if (Separate()) {
        planes.emplace(tif_.get(), layout_.height, PlanesNeeded(), layout_.bits / 8u, layout_.width,
                       static_cast<std::size_t>(TIFFStripSize(tif_.get())));
    } else {
        lines.emplace(tif_.get(), layout_.height,
                      static_cast<std::size_t>(TIFFScanlineSize(tif_.get())),
                      layout_.compression == COMPRESSION_NONE);
    }
    auto fill = [&](unsigned char *load, int first, int rows, int &complete) {
        for (int i = 0; i < rows; ++i) {
            const auto row = static_cast<std::uint32_t>(request.srcY + first + i);
            Tcl_SetErrno(0);
            const unsigned char *src = planes ? planes->Row(row) : lines->Row(row);
            if (src == nullptr) {
                complete = i;
                return LibtiffFailure("error reading TIFF image file \"");
            }
            Promote(src, load + i * rgbRow, static_cast<int>(layout_.width));
        }
        return TCL_OK;
    };
    return photoread::PutRows(interp_, WHAT, fileName_, photo_, request, loadLayout, fill);
}

// Decodes the tiles of the row of tiles whose top is image row `top`.
int TiffReader::LoadTileBand(TileBand &band, std::int64_t top)
{
    band.top = -1;
    for (std::uint32_t c = 0; c < band.columns; ++c) {
        const std::uint32_t x = band.firstColumn + c * band.tileWidth;
        for (std::size_t p = 0; p < band.tiles[c].size(); ++p) {
            Tcl_SetErrno(0);
            if (TIFFReadTile(tif_.get(), band.tiles[c][p].data(), x,
                             static_cast<std::uint32_t>(top), 0,
                             static_cast<std::uint16_t>(p)) < 0) {
                return LibtiffFailure("error reading TIFF tile \"");
            }
        }
    }
    band.top = top;
    return TCL_OK;
}

// The tiles the region touches are decoded one row of tiles at a time; each
// load promotes its rows straight from them, whole tiles wide, and the block
// starts at the region's first column.
int TiffReader::ReadTiles(const photoread::Request &request)
{
    TIFF *tif = tif_.get();
    TileBand band;
    band.tileWidth = layout_.tileWidth;
    band.tileLength = layout_.tileLength;
    band.tileRowSize = static_cast<std::size_t>(TIFFTileRowSize(tif));
    band.firstColumn = static_cast<std::uint32_t>(request.srcX) -
                       static_cast<std::uint32_t>(request.srcX) % band.tileWidth;
    const std::int64_t right = std::int64_t{request.srcX} + request.width;
    band.columns = static_cast<std::uint32_t>((right - band.firstColumn + band.tileWidth - 1) /
                                              band.tileWidth);
    const unsigned planes = PlanesNeeded();
    const auto tileSize = static_cast<std::int64_t>(TIFFTileSize(tif));
    const std::int64_t rgbRow = std::int64_t{band.columns} * band.tileWidth * 3;
    if (tileSize * band.columns * planes > TIFF_MAX_BAND || rgbRow > INT_MAX) {
        return Refuse("the region's tiles are too large to hold at once");
    }
    band.tiles.resize(band.columns);
    for (auto &column : band.tiles) {
        for (unsigned p = 0; p < planes; ++p) {
            column.emplace_back(static_cast<std::size_t>(tileSize));
        }
    }
    if (planes > 1) {
        band.interleaved.resize(std::size_t{band.tileWidth} * planes * (layout_.bits / 8u));
    }
    const photoread::Layout loadLayout =
        photoread::OpaqueLayout(3, rgbRow, (std::int64_t{request.srcX} - band.firstColumn) * 3);

    auto fill = [&](unsigned char *load, int first, int rows, int &complete) {
        for (int i = 0; i < rows; ++i) {
            const std::int64_t row = std::int64_t{request.srcY} + first + i;
            const std::int64_t top = row - row % band.tileLength;
            if (top != band.top && LoadTileBand(band, top) != TCL_OK) {
                complete = i;
                return TCL_ERROR;
            }
            const std::size_t at = static_cast<std::size_t>(row - top) * band.tileRowSize;
            unsigned char *dst = load + i * rgbRow;
            for (std::uint32_t c = 0; c < band.columns;
                 ++c, dst += std::size_t{band.tileWidth} * 3) {
                const unsigned char *src = band.tiles[c][0].data() + at;
                if (planes > 1) {
                    InterleavePlanes(band.tiles[c], at, band.tileWidth, layout_.bits / 8u,
                                     band.interleaved.data());
                    src = band.interleaved.data();
                }
                Promote(src, dst, static_cast<int>(band.tileWidth));
            }
        }
        return TCL_OK;
    };
    return photoread::PutRows(interp_, WHAT, fileName_, photo_, request, loadLayout, fill);
}

// libtiff's RGBA words hold red, green, blue and alpha from the low byte up;
// the block takes red, green and blue from where they lie in memory. Alpha
// is premultiplied by libtiff and left out: photos are read opaque.
photoread::Layout RgbaLayout(std::int64_t pitch)
{
    if constexpr (std::endian::native == std::endian::little) {
        return photoread::Layout{4, pitch, 0, {0, 1, 2, 4}};
    } else {
        return photoread::Layout{4, pitch, 0, {3, 2, 1, 4}};
    }
}

// Photometric interpretations the promotion does not handle, decoded by
// libtiff's RGBA interface a band at a time: the region's columns of one
// strip or row of tiles, rows in stored order (the decoder is asked for the
// file's own orientation, so nothing is flipped).
int TiffReader::ReadRgba(const photoread::Request &request)
{
    TIFF *tif = tif_.get();
    RgbaBand band;
    char reason[1024] = "";
    if (!TIFFRGBAImageBegin(&band.image, tif, 1, reason)) {
        return Refuse(messages_.HasError() ? messages_.Error() : std::string(reason));
    }
    band.begun = true;
    band.image.req_orientation = band.image.orientation;

    const std::uint32_t bandRows =
        TIFFIsTiled(tif) ? layout_.tileLength : StripRows(tif, layout_.height);
    const std::int64_t rowBytes = std::int64_t{request.width} * 4;
    band.rows = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
        std::min<std::int64_t>(bandRows, TIFF_MAX_BAND / rowBytes), 1, layout_.height));
    band.raster.resize(std::size_t{band.rows} * static_cast<std::size_t>(request.width));

    auto fill = [&](unsigned char *load, int first, int rows, int &complete) {
        for (int i = 0; i < rows; ++i) {
            const std::int64_t row = std::int64_t{request.srcY} + first + i;
            const std::int64_t top = row - row % band.rows;
            if (top != band.top) {
                band.top = -1;
                band.image.row_offset = static_cast<int>(top);
                band.image.col_offset = request.srcX;
                const auto rowsHere = static_cast<std::uint32_t>(
                    std::min<std::int64_t>(band.rows, std::int64_t{layout_.height} - top));
                Tcl_SetErrno(0);
                if (!TIFFRGBAImageGet(&band.image, band.raster.data(),
                                      static_cast<std::uint32_t>(request.width), rowsHere)) {
                    complete = i;
                    return LibtiffFailure("error reading TIFF image file \"");
                }
                band.top = top;
            }
            std::memcpy(load + i * rowBytes,
                        band.raster.data() + static_cast<std::size_t>(row - top) * request.width,
                        static_cast<std::size_t>(rowBytes));
        }
        return TCL_OK;
    };
    return photoread::PutRows(interp_, WHAT, fileName_, photo_, request, RgbaLayout(rowBytes),
                              fill);
}

int TiffReader::Read(Tcl_Channel chan, Tcl_Obj *format, photoread::Request request)
{
    if (OpenPage(chan, format) != TCL_OK || CheckFields() != TCL_OK) {
        return TCL_ERROR;
    }
    if (const std::optional<int> ended = photoread::ClipToFile(
            interp_, WHAT, fileName_, layout_.width, layout_.height, request)) {
        return *ended;
    }
    if (CheckStoredData(request) != TCL_OK) {
        return TCL_ERROR;
    }
    // What libtiff said while the page was opened and checked is no reason
    // for a failure still to come.
    messages_.Clear();
    switch (layout_.path) {
    case Path::Strips:
        return ReadStrips(request);
    case Path::Tiles:
        return ReadTiles(request);
    case Path::Rgba:
        return ReadRgba(request);
    }
    return TCL_OK;
}

int FileReadTIFF(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName, Tcl_Obj *format,
                 Tk_PhotoHandle photo, int destX, int destY, int width, int height, int srcX,
                 int srcY)
{
    // Strips and tiles are read whole; fewer, larger reads of the file.
    Tcl_SetChannelBufferSize(chan, READ_BUFFER_BYTES);
    try {
        ChannelSource source(chan);
        TiffReader reader(interp, fileName, photo, source);
        return reader.Read(chan, format,
                           photoread::Request{destX, destY, width, height, srcX, srcY});
    } catch (const std::bad_alloc &) {
        Tcl_ResetResult(interp);
        AppendResult(interp, "not enough memory to read TIFF image file \"", fileName, "\"");
        return TCL_ERROR;
    }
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
