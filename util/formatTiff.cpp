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
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <tiffio.h>
#include <tk.h>

#include "photoRead.h"
#include "picFmt.h"
#include "tclResult.h"
#include "tiffDecode.h"
#include "tiffPromote.h"
#include "tiffWrite.h"

namespace {

using tiffdecode::Refusal;

constexpr const char *WHAT = "TIFF image file";
// Tcl's buffer for the channel while a file is read.
constexpr int READ_BUFFER_BYTES = 1 << 16;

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

/*
 * CheckHeader --
 *     The check that the match and the read share: the page's fields as the
 *     photo takes them, and the pixel limit on the size the header claims.
 * Results:
 *     Nothing when the header passes, else why it is refused.
 */
std::optional<Refusal> CheckHeader(tiffdecode::Page &page, int index)
{
    if (auto refused = page.Open(index, tiffdecode::Destination::Photo)) {
        return refused;
    }
    const tiffdecode::Layout &layout = page.Shape();
    if (auto limit = photoread::PixelLimitRefusal(layout.width, layout.height)) {
        return Refusal{"READ", limit->detail,
                       std::string("error reading TIFF image file \"") + page.FileName() +
                           "\": " + limit->reason};
    }
    return std::nullopt;
}

tiffdecode::Region WholePage(const tiffdecode::Layout &layout)
{
    return {0, 0, static_cast<int>(layout.width), static_cast<int>(layout.height)};
}

/*
 * CheckStoredPage --
 *     The match's check of the page's stored data, which the read repeats
 *     when Tk may be acting on the match's 1 x 1 signal: the sum of the
 *     stored data (a damaged strip that a -from region avoids refuses
 *     nothing) and the first strip of codecs without a bound.
 * Results:
 *     Nothing when the page passes; else why not, in the words of the
 *     first strip or tile at fault where one is.
 */
std::optional<Refusal> CheckStoredPage(tiffdecode::Page &page)
{
    const tiffdecode::Region whole = WholePage(page.Shape());
    std::optional<Refusal> refused = page.CheckRegion(whole, true);
    // Stored data too short as a sum is too short in some strip or tile,
    // which the check of each names before it would probe anything.
    if (refused && std::strcmp(refused->detail, "TRUNCATED") == 0) {
        if (std::optional<Refusal> strile = page.CheckRegion(whole)) {
            return strile;
        }
    }
    return refused;
}

/*
 * FileMatchTIFF --
 *     A byte-order mark, a file libtiff opens and a header that passes the
 *     read's own check: the page's size. Tk grows a new photo to the size
 *     the match reports before the read runs, so a page the read would
 *     refuse on its header (or on stored data too short for the whole page,
 *     or a first strip that does not decode) is reported as 1 x 1: Tk then
 *     calls the read, which refuses it with the reason and error code.
 */
int FileMatchTIFF(Tcl_Channel chan, const char *fileName, Tcl_Obj *format, int *widthPtr,
                  int *heightPtr, Tcl_Interp *)
{
    // A malformed index is the read's to report, as Tk's own multi-image
    // formats do: a match of 0 would only say the data was not recognised.
    int index = 0;
    PageIndex(format, index);
    try {
        tiffdecode::Page page(chan, fileName);
        std::optional<Refusal> refused = CheckHeader(page, index);
        if (refused && page.Tiff() == nullptr) {
            if (std::strcmp(refused->detail, "SIGNATURE") != 0) {
                std::fputs("Put TCL warning here -- TIFF open failed\n", stderr);
            }
            return 0;
        }
        if (!refused) {
            refused = CheckStoredPage(page);
        }
        if (refused) {
            return photoread::MatchRefused(widthPtr, heightPtr);
        }
        *widthPtr = static_cast<int>(page.Shape().width);
        *heightPtr = static_cast<int>(page.Shape().height);
        return 1;
    } catch (const std::bad_alloc &) {
        return photoread::MatchRefused(widthPtr, heightPtr);
    }
}

class TiffReader {
public:
    TiffReader(Tcl_Interp *interp, tiffdecode::Page &page, Tk_PhotoHandle photo,
               const photoread::Request &request)
        : interp_(interp), page_(page), layout_(page.Shape()), photo_(photo), request_(request)
    {}

    int ReadNative();
    int ReadRgba();

private:
    void Promote(const unsigned char *src, unsigned char *dst, int count) const
    {
        TIFFPromoteTo24(src, dst, count, layout_.bits, static_cast<std::uint16_t>(RowSamples()),
                        layout_.photometric, red_.data(), green_.data(), blue_.data(),
                        MaxVal(layout_.bits));
    }
    // Samples per pixel of the rows handed to the promotion.
    unsigned RowSamples() const { return layout_.Separate() ? layout_.planesNeeded : layout_.spp; }
    tiffdecode::Region Region() const
    {
        return {request_.srcX, request_.srcY, request_.width, request_.height};
    }

    Tcl_Interp *interp_;
    tiffdecode::Page &page_;
    const tiffdecode::Layout &layout_;
    Tk_PhotoHandle photo_;
    photoread::Request request_;
    // The colormap in 8-bit entries.
    std::vector<std::uint16_t> red_, green_, blue_;
};

// Rows of the file are promoted into each load from the first column the
// decoder gives (0 for strips, the first tile's left edge for tiles); the
// block starts at the region's first column.
int TiffReader::ReadNative()
{
    if (layout_.photometric == PHOTOMETRIC_PALETTE) {
        red_ = layout_.red;
        green_ = layout_.green;
        blue_ = layout_.blue;
        NormaliseColormap(red_, green_, blue_);
    }
    tiffdecode::RowReader rows(page_, Region());
    const std::int64_t first = rows.FirstColumn();
    std::int64_t span = layout_.width;
    if (layout_.tileWidth > 0) {
        const std::int64_t right = std::int64_t{request_.srcX} + request_.width;
        span = (right - first + layout_.tileWidth - 1) / layout_.tileWidth * layout_.tileWidth;
    }
    const std::int64_t rgbRow = span * 3;
    if (rgbRow > INT_MAX) {
        return tiffdecode::Report(
            interp_, Refusal{"READ", "SIZE",
                             std::string("error reading TIFF image file \"") + page_.FileName() +
                                 "\": the image has rows too large to read"});
    }
    const photoread::Layout loadLayout =
        photoread::OpaqueLayout(3, rgbRow, (request_.srcX - first) * 3);
    const unsigned planes = layout_.planesNeeded;
    std::vector<const unsigned char *> pointers(planes);
    std::vector<unsigned char> interleaved;
    if (planes > 1) {
        interleaved.resize(static_cast<std::size_t>(span) * planes * (layout_.bits / 8u));
    }
    auto fill = [&](unsigned char *load, int top, int count, int &complete) {
        for (int i = 0; i < count; ++i) {
            const auto row = static_cast<std::uint32_t>(request_.srcY + top + i);
            if (!rows.Row(row, pointers)) {
                complete = i;
                return tiffdecode::Report(interp_, rows.Failure());
            }
            const unsigned char *src = pointers[0];
            if (planes > 1) {
                tiffdecode::InterleaveBytes(pointers, static_cast<std::uint32_t>(span),
                                            layout_.bits / 8u, interleaved.data());
                src = interleaved.data();
            }
            Promote(src, load + i * rgbRow, static_cast<int>(span));
        }
        return TCL_OK;
    };
    return photoread::PutRows(interp_, "TIFF", WHAT, page_.FileName(), photo_, request_, loadLayout,
                              fill);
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
// libtiff's RGBA interface a band at a time.
int TiffReader::ReadRgba()
{
    tiffdecode::RgbaReader reader(page_, Region());
    if (auto refused = reader.Begin()) {
        return tiffdecode::Report(interp_, *refused);
    }
    const std::int64_t rowBytes = std::int64_t{request_.width} * 4;
    auto fill = [&](unsigned char *load, int top, int count, int &complete) {
        for (int i = 0; i < count; ++i) {
            const std::uint32_t *words =
                reader.Row(static_cast<std::uint32_t>(request_.srcY + top + i));
            if (words == nullptr) {
                complete = i;
                return tiffdecode::Report(interp_, reader.Failure());
            }
            std::memcpy(load + i * rowBytes, words, static_cast<std::size_t>(rowBytes));
        }
        return TCL_OK;
    };
    return photoread::PutRows(interp_, "TIFF", WHAT, page_.FileName(), photo_, request_,
                              RgbaLayout(rowBytes), fill);
}

int ReadPhoto(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName, Tcl_Obj *format,
              Tk_PhotoHandle photo, photoread::Request request)
{
    int index = 0;
    if (PageIndex(format, index) != PageWord::Page) {
        return toolkit::Fail(interp, {"TIFF", "FORMAT", "INDEX"}, "bad format \"",
                             Tcl_GetString(format), "\": -index needs a page number of 0 or more");
    }
    tiffdecode::Page page(chan, fileName);
    if (auto refused = CheckHeader(page, index)) {
        return tiffdecode::Report(interp, *refused);
    }
    const tiffdecode::Layout &layout = page.Shape();
    if (photoread::AnswersMatchSignal(request)) {
        if (auto refused = CheckStoredPage(page)) {
            return tiffdecode::Report(interp, *refused);
        }
    }
    if (const std::optional<int> ended = photoread::ClipToFile(
            interp, "TIFF", WHAT, fileName, layout.width, layout.height, request)) {
        return *ended;
    }
    const tiffdecode::Region region{request.srcX, request.srcY, request.width, request.height};
    if (auto refused = page.CheckRegion(region)) {
        return tiffdecode::Report(interp, *refused);
    }
    // What libtiff said while the page was opened and checked is no reason
    // for a failure still to come.
    page.ClearMessages();
    TiffReader reader(interp, page, photo, request);
    return layout.path == tiffdecode::Path::Rgba ? reader.ReadRgba() : reader.ReadNative();
}

int FileReadTIFF(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName, Tcl_Obj *format,
                 Tk_PhotoHandle photo, int destX, int destY, int width, int height, int srcX,
                 int srcY)
{
    // Strips and tiles are read whole; fewer, larger reads of the file.
    Tcl_SetChannelBufferSize(chan, READ_BUFFER_BYTES);
    try {
        return ReadPhoto(interp, chan, fileName, format, photo,
                         photoread::Request{destX, destY, width, height, srcX, srcY});
    } catch (const std::bad_alloc &) {
        return toolkit::Fail(interp, {"TIFF", "READ", "MEMORY"}, "error reading TIFF image file \"",
                             fileName, "\": not enough memory");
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
