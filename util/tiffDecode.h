// The TIFF decoder: one reader of TIFF pages through libtiff, with two
// destinations, the 8-bit "tiff" photo format (formatTiff.cpp) and typed
// sample images (base::TypedImage) that keep the samples as stored. It needs
// Tcl (channels, results) and libtiff, never Tk, so that packages loaded
// into plain tclsh can read and write full-precision images.
//
// Typed reading:
//
//     tiffdecode::Options options;              // page 0, whole image
//     options.from = tiffdecode::Region{x, y, w, h};
//     std::optional<base::TypedImage> image =
//         tiffdecode::ReadTypedFile(interp, "scan.tif", options);
//     if (!image) return TCL_ERROR;             // message and -errorCode set
//
// Every failure sets the interpreter result and -errorCode (TIFF READ ...,
// TIFF WRITE ..., POSIX ... for system errors) and returns nothing or
// TCL_ERROR; no C++ exception leaves these functions.
#ifndef TIFFDECODE_H
#define TIFFDECODE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tcl.h>
#include <tiffio.h>

#include "base/typedImage.h"
#include "tiffHandle.h"

namespace tiffdecode {

// A rectangle of the page in pixels, (x, y) its top left corner.
struct Region {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What a typed read gives of samples that stand for colours: converted
// (palette indices through the colormap, CMYK, CIELab and YCbCr to RGB or
// RGBA) or as stored (indices, ink values, L*a*b*).
enum class Samples { Converted, Stored };

struct Options {
    int index = 0;               // page (directory), counting from 0
    std::optional<Region> from;  // clipped to the page; empty after clipping is an error
    Samples samples = Samples::Converted;
};

// What a page holds and what a typed read of it gives, from its header
// alone (nothing is decoded).
struct PageInfo {
    int pages = 0;  // pages (directories) in the file
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;                              // of the typed image a read gives
    base::SampleType type = base::SampleType::U8;  // of the typed image a read gives
    int bitsPerSample = 0;
    int samplesPerPixel = 0;
    int sampleFormat = SAMPLEFORMAT_UINT;  // 1 unsigned, 2 signed, 3 float
    int photometric = 0;
    int compression = COMPRESSION_NONE;
    bool tiled = false;
    bool planar = false;  // samples in separate planes
    bool rgba = false;    // decoded through libtiff's RGBA interface: 8-bit RGBA
};

// The page's header, checked as a typed read checks it. Nothing on failure,
// with the interpreter's result and -errorCode set.
std::optional<PageInfo> Inspect(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName,
                                int index, Samples samples = Samples::Converted);
std::optional<PageInfo> InspectFile(Tcl_Interp *interp, const char *fileName, int index,
                                    Samples samples = Samples::Converted);

// Reads a page, or the region `from` of it, into a typed image (see
// doc/format-tiff.md for the sample types). `chan` is read from its start
// and must be seekable and in binary mode (as Tk's channels for photo
// formats are); the ...File form opens and closes the file itself.
std::optional<base::TypedImage> ReadTyped(Tcl_Interp *interp, Tcl_Channel chan,
                                          const char *fileName, const Options &options);
std::optional<base::TypedImage> ReadTypedFile(Tcl_Interp *interp, const char *fileName,
                                              const Options &options);

enum class Compression { Uncompressed, Deflate };

struct WriteOptions {
    Compression compression = Compression::Uncompressed;
    bool predictor = false;  // horizontal (integers) or floating-point (floats) differencing
};

// Writes the image as a one-page TIFF in its own sample type (SampleFormat
// set, channels beyond three or beyond one grey as extra samples).
int WriteTyped(Tcl_Interp *interp, const char *fileName, const base::TypedImage &image,
               const WriteOptions &options = {});

// ---------------------------------------------------------------------------
// The decoder itself, as the photo format and the typed reader share it.

// Why a file is refused: the words of the error code after "TIFF" and the
// whole message. A system error carries its errno: the message is then
// followed by the system's reason, with Tcl's POSIX code.
struct Refusal {
    const char *kind = "READ";  // READ, FORMAT, WRITE
    const char *detail = "";    // TRUNCATED, UNSUPPORTED, ...; "" for none
    std::string message;
    int posixError = 0;
};

// Sets the interpreter's result and -errorCode from a refusal.
int Report(Tcl_Interp *interp, const Refusal &refusal);

// Gathers one row of `width` pixels from separate sample planes (each
// starting at the row's first pixel) into interleaved samples of `bytes`
// bytes each.
void InterleaveBytes(std::span<const unsigned char *const> planes, std::uint32_t width,
                     unsigned bytes, unsigned char *out);

// Who the page is read for: the photo takes fewer sample layouts than the
// typed image (see CheckFields); a typed image gets colours converted as
// the photo does (palette through its colormap, CMYK and CIELab through
// libtiff's RGBA interface) or the samples as stored.
enum class Destination { Photo, Typed, Stored };

// How the pixels of a page are read.
enum class Path {
    Native,  // the samples as stored, strips or tiles
    Rgba,    // libtiff's RGBA interface, for colour models it converts
};

// What the decoder knows about a page once its header is checked.
struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 1;
    std::uint16_t spp = 1;
    std::uint16_t photometric = 0;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    Path path = Path::Native;
    std::uint32_t tileWidth = 0;  // 0 for a page in strips
    std::uint32_t tileLength = 0;
    std::uint32_t rowsPerStrip = 0;
    // Sample planes a row of the destination needs (1 unless the samples are
    // stored in separate planes).
    unsigned planesNeeded = 1;
    // Palette indices are mapped through the colormap (not for stored
    // samples), which is kept as stored (2^bits entries each).
    bool viaColormap = false;
    std::vector<std::uint16_t> red, green, blue;

    bool Separate() const { return planar == PLANARCONFIG_SEPARATE && spp > 1; }
};

// Reads the page's file through a Tcl channel from its start. The channel
// belongs to the caller; it is never mapped or closed here.
class ChannelSource {
public:
    explicit ChannelSource(Tcl_Channel chan) : chan_(chan) {}
    tmsize_t Read(void *data, tmsize_t size);
    toff_t Seek(toff_t offset, int whence);
    toff_t Size();

    // While libtiff walks from directory to directory it reads a few bytes
    // after each seek, and Tcl refills its whole buffer after every seek:
    // reads then go straight to the channel's driver instead.
    class Direct {
    public:
        explicit Direct(ChannelSource &source) : source_(source) { source_.direct_ = true; }
        ~Direct() { source_.direct_ = false; }
        Direct(const Direct &) = delete;
        Direct &operator=(const Direct &) = delete;

    private:
        ChannelSource &source_;
    };

private:
    Tcl_Channel chan_;
    bool direct_ = false;
    Tcl_WideInt size_ = -1;
    Tcl_WideInt position_ = -1;  // where the channel is, -1 when unknown
};

class RowReader;

// An open page whose header has been checked. The photo's match and read,
// and the typed reader, go through the same steps:
//     Open -> CheckRegion (stored data, first strip of codecs without a
//     bound) -> rows through a RowReader.
class Page {
public:
    Page(Tcl_Channel chan, const char *fileName);
    ~Page();
    Page(const Page &) = delete;
    Page &operator=(const Page &) = delete;

    // Opens the file, selects page `index` and checks its header for
    // `destination`: every field, size and limit that the header alone
    // decides. The refusal on failure.
    std::optional<Refusal> Open(int index, Destination destination);

    // The stored data of the region (its strips or tiles, as far as their
    // compression bounds them), and for compressions that nothing bounds,
    // the first strip or tile decoded. `wholeBytes`: only the sum of the
    // stored data must be able to hold the region (the match's check, which
    // must not refuse a page whose damaged parts a region read avoids).
    std::optional<Refusal> CheckRegion(const Region &region, bool wholeBytes = false);

    // A libtiff call failed: libtiff's text where it gave one, otherwise the
    // channel's system error after `before` and the file name.
    Refusal DecodeFailure(const char *before) const;
    // Whether a decoder said it ran out of data and filled in the rest.
    bool DataRanOut() const;

    const Layout &Shape() const { return layout_; }
    // The page's header as PageInfo holds it, pages left at 0: counting
    // them walks every directory of the file, which reading one page never
    // needs.
    PageInfo Info() const;
    int CountPages();
    TIFF *Tiff() const { return tif_.get(); }
    const char *FileName() const { return fileName_; }
    // Forgets what libtiff has said so far (warnings while opening are no
    // reason for a failure that comes later).
    void ClearMessages();

private:
    bool SelectPage(int index);
    std::optional<Refusal> CheckFields(Destination destination);
    std::optional<Refusal> CheckTypedSamples();
    std::optional<Refusal> CheckPhotoSamples();
    std::optional<Refusal> CheckBuffers();
    std::optional<Refusal> FetchColormap();
    std::optional<Refusal> CheckStrile(std::uint32_t strile, const char *kind,
                                       std::uint64_t decoded);
    std::optional<Refusal> ProbeFirst(const Region &region);
    Refusal Refuse(const char *detail, const std::string &reason) const;
    Refusal RefuseImage(const char *detail, const std::string &what) const;

    Tcl_Channel chan_;
    const char *fileName_;
    ChannelSource source_;
    tiffhandle::Messages messages_;
    tiffhandle::Handle tif_;
    Layout layout_;
};

// The decoded rows of a region of a native page, top to bottom: for each
// plane needed, a run of libtiff's decoded samples (packed as stored, in the
// host's byte order) that starts at image column FirstColumn() and covers
// the region's columns.
class RowReader {
public:
    RowReader(Page &page, const Region &region);
    ~RowReader();
    RowReader(const RowReader &) = delete;
    RowReader &operator=(const RowReader &) = delete;

    // Rows must be asked for in increasing order. False when libtiff fails:
    // Failure() then says why.
    bool Row(std::uint32_t row, std::span<const unsigned char *> planes);
    std::uint32_t FirstColumn() const;
    Refusal Failure() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// libtiff's RGBA decoding of a region, a band of rows at a time: each row
// as the region's pixels in libtiff's 32-bit words (red in the low byte).
class RgbaReader {
public:
    RgbaReader(Page &page, const Region &region);
    ~RgbaReader();
    RgbaReader(const RgbaReader &) = delete;
    RgbaReader &operator=(const RgbaReader &) = delete;

    std::optional<Refusal> Begin();
    const std::uint32_t *Row(std::uint32_t row);  // null on failure
    Refusal Failure() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tiffdecode

#endif
