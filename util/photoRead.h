// The shape every photo reader of libpicFmt follows, as Tk's own ppm reader
// does: one header check that match and read share, clip the request to the
// file, expand the photo, then fill and put the rows in loads of one size.
//
//     match: not the format's signature        -> return 0
//            the header check refuses the file -> return photoread::MatchRefused(w, h)
//            otherwise                         -> the header's size
//     read:  photoread::Request request{destX, destY, width, height, srcX, srcY};
//            ... the same header check; a refusal: return photoread::Refuse(...) ...
//            if (const std::optional<int> ended = photoread::ClipToFile(
//                    interp, CLASS, WHAT, fileName, fileWidth, fileHeight, request)) {
//                return *ended;
//            }
//            return photoread::PutRows(interp, CLASS, WHAT, fileName, photo, request, layout,
//                                      fill);
//
// Tk throws away whatever a match says and, for `image create -file` and
// `configure -file`, sizes the photo to the matched size before the read
// runs. So a match that refuses a header it recognises reports the smallest
// size Tk takes (1 x 1): Tk allocates nothing worth the name and calls the
// read, which refuses the file again with the reason and its error code.
// That signal must never end in a successful read: the read refuses every
// file its match refuses, whatever region it is asked for. A read whose
// checks depend on the region (TIFF checks only the strips a region needs)
// runs the match's whole-page check as well when the request is the one Tk
// makes after the signal (AnswersMatchSignal).
// Everything that depends on the header is checked before PutRows, which
// fills its first load before it expands the photo and gives the photo back
// its size when it fails after growing it.
#ifndef PHOTOREAD_H
#define PHOTOREAD_H

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tk.h>

#include "tclChannel.h"
#include "tclResult.h"

namespace photoread {

// Rows go to the photo in loads of at least this many bytes (whole rows):
// large enough that Tk's per-put work is spread thin, small enough to stay in
// the cache between the decoder and Tk.
constexpr std::int64_t LOAD_BYTES = 128 * 1024;

// What Tk asks a file-read procedure for: the region of the file that starts
// at (srcX, srcY), width by height pixels, to be put at (destX, destY).
struct Request {
    int destX;
    int destY;
    int width;
    int height;
    int srcX;
    int srcY;
};

// How a format lays out one load in the buffer PutRows hands to its fill:
// row r of the load starts at r * pitch, the region's first pixel of a row at
// `firstPixel` bytes into it (0 when the fill stores only the region's
// columns), pixels are `pixelSize` bytes apart, and `offset` gives the
// positions of red, green, blue and alpha in a pixel. An alpha offset of
// pixelSize or more means opaque, as Tk reads it.
struct Layout {
    int pixelSize;
    std::int64_t pitch;
    std::int64_t firstPixel;
    int offset[4];
};

// The layout of an opaque image whose pixels hold `channels` samples: one
// channel is grey, two give red from the first and green and blue from the
// second, three or more red, green, blue from the first three.
inline Layout OpaqueLayout(int channels, std::int64_t pitch, std::int64_t firstPixel = 0)
{
    Layout layout{channels, pitch, firstPixel, {0, 0, 0, channels}};
    layout.offset[1] = channels >= 2 ? 1 : 0;
    layout.offset[2] = channels >= 3 ? 2 : layout.offset[1];
    return layout;
}

// The reader's messages about a file: `error reading <what> "NAME": REASON`,
// where <what> is "image file", "TIFF image file" or "JPEG file", with the
// error code `code` ({"JPEG", "READ", "TRUNCATED"}: format, kind, detail).
inline int ReadError(Tcl_Interp *interp, toolkit::ErrorCode code, const char *what,
                     const char *fileName, std::string_view reason)
{
    return toolkit::Fail(interp, code, "error reading ", what, " \"", fileName, "\": ", reason);
}

// Why a header check refuses a file: the last word of the error code
// (after the format's class and READ) and the reason for the message.
struct Refusal {
    const char *detail;
    std::string reason;
};

// Fails the read with a header check's refusal: code {codeClass READ detail}.
inline int Refuse(Tcl_Interp *interp, const char *codeClass, const char *what, const char *fileName,
                  const Refusal &refusal)
{
    return ReadError(interp, {codeClass, "READ", refusal.detail}, what, fileName, refusal.reason);
}

// What a match reports for a file whose signature is its format's but whose
// header the read refuses: the smallest size Tk takes, so that Tk calls the
// read, which gives the reason (see the top of this file).
inline int MatchRefused(int *widthPtr, int *heightPtr)
{
    *widthPtr = 1;
    *heightPtr = 1;
    return 1;
}

// Whether Tk may be asking for what a refused match reported: the 1 x 1
// region at the file's origin (Tk asks for the matched size, or a -from
// inside it).
inline bool AnswersMatchSignal(const Request &request)
{
    return request.srcX == 0 && request.srcY == 0 && request.width <= 1 && request.height <= 1;
}

// The most pixels one image may have: a decompression-bomb limit, checked
// against the size a header claims (the whole image, whatever region is
// read) before anything is allocated or the photo grows. Scripts change it
// with picFmt::pixelLimit; 0 switches the check off.
inline std::atomic<std::int64_t> pixelLimit{std::int64_t{1} << 29};

inline std::int64_t PixelLimit()
{
    return pixelLimit.load(std::memory_order_relaxed);
}

inline void SetPixelLimit(std::int64_t pixels)
{
    pixelLimit.store(pixels, std::memory_order_relaxed);
}

// picFmt::pixelLimit ?pixels?: returns the pixel limit, after setting it
// to `pixels` (0 switches the check off) when that is given.
inline int PixelLimitCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 2) {
        return toolkit::Fail(interp, {"TCL", "WRONGARGS"}, "usage: picFmt::pixelLimit ?pixels?");
    }
    if (objc == 2) {
        Tcl_WideInt pixels = 0;
        if (Tcl_GetWideIntFromObj(interp, objv[1], &pixels) != TCL_OK) {
            return TCL_ERROR;
        }
        if (pixels < 0) {
            return toolkit::Fail(interp, {"PICFMT", "PIXELLIMIT", "NEGATIVE"},
                                 "the pixel limit must be 0 (no limit) or more");
        }
        SetPixelLimit(pixels);
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(PixelLimit()));
    return TCL_OK;
}

// Whether a width by height image (as a header claims it) is within the
// pixel limit.
inline bool WithinPixelLimit(std::int64_t width, std::int64_t height)
{
    const std::int64_t limit = PixelLimit();
    return limit <= 0 || (width > 0 && height > 0 && width <= limit / height);
}

// The header checks' refusal of an image beyond the pixel limit (code
// detail LIMIT); nothing when it is within.
inline std::optional<Refusal> PixelLimitRefusal(std::int64_t width, std::int64_t height)
{
    if (WithinPixelLimit(width, height)) {
        return std::nullopt;
    }
    return Refusal{"LIMIT", "an image of " + std::to_string(width) + " x " +
                                std::to_string(height) + " pixels is beyond the pixel limit of " +
                                std::to_string(PixelLimit())};
}

// Clips the request to a file of fileWidth by fileHeight pixels (sizes as the
// header claims them, 64-bit so that no claim can wrap) and checks that the
// destination stays within the photo sizes Tk can address. Returns nothing
// when `request` now names a non-empty region inside the file, whose rows are
// to be read; otherwise the read ends here with the code returned: TCL_OK
// when nothing of the file is asked for (the photo stays as it was),
// TCL_ERROR with the message set (code {codeClass READ DESTINATION}) when
// the destination lies beyond int.
inline std::optional<int> ClipToFile(Tcl_Interp *interp, const char *codeClass, const char *what,
                                     const char *fileName, std::int64_t fileWidth,
                                     std::int64_t fileHeight, Request &request)
{
    if (request.srcX < 0 || request.srcY < 0 || request.srcX >= fileWidth ||
        request.srcY >= fileHeight || request.width <= 0 || request.height <= 0) {
        return TCL_OK;
    }
    request.width =
        static_cast<int>(std::min<std::int64_t>(request.width, fileWidth - request.srcX));
    request.height =
        static_cast<int>(std::min<std::int64_t>(request.height, fileHeight - request.srcY));
    if (request.destX < 0 || request.destY < 0 ||
        std::int64_t{request.destX} + request.width > INT_MAX ||
        std::int64_t{request.destY} + request.height > INT_MAX) {
        return ReadError(interp, {codeClass, "READ", "DESTINATION"}, what, fileName,
                         "destination lies beyond the largest photo size");
    }
    return std::nullopt;
}

// Rows of `pitch` bytes in one load of a region `height` rows high: enough
// to reach LOAD_BYTES, at least one, at most the region.
inline int RowsPerLoad(std::int64_t pitch, int height)
{
    return static_cast<int>(std::clamp<std::int64_t>(
        (LOAD_BYTES + pitch - 1) / std::max<std::int64_t>(pitch, 1), 1, std::max(height, 1)));
}

using toolkit::ChannelLength;

// The photo's size before a read grows it, to be given back when the read
// fails. Tk_PhotoSetSize is `configure -width -height`: it pins the size,
// so the dimensions the read grew are unpinned afterwards. A dimension the
// read did not grow is left pinned only when it refused to grow (a -width
// or -height the script set); one that was 0 can only come back as 1, as
// no call of Tk's shrinks a photo to nothing.
class PhotoSize {
public:
    explicit PhotoSize(Tk_PhotoHandle photo) : photo_(photo)
    {
        Tk_PhotoGetSize(photo, &width_, &height_);
    }

    // Remembers the size the read asked for, to tell a pinned dimension.
    void Asked(int width, int height)
    {
        askedWidth_ = width;
        askedHeight_ = height;
    }

    void Restore() const
    {
        int width = 0;
        int height = 0;
        Tk_PhotoGetSize(photo_, &width, &height);
        if (width == width_ && height == height_) {
            return;
        }
        const bool widthPinned = askedWidth_ > width_ && width == width_;
        const bool heightPinned = askedHeight_ > height_ && height == height_;
        Tk_PhotoSetSize(nullptr, photo_, std::max(width_, 1), std::max(height_, 1));
        Tk_PhotoSetSize(nullptr, photo_, widthPinned ? width_ : 0, heightPinned ? height_ : 0);
    }

private:
    Tk_PhotoHandle photo_;
    int width_ = 0;
    int height_ = 0;
    int askedWidth_ = 0;
    int askedHeight_ = 0;
};

// Fills and puts the request's rows, load by load, top row first, the
// photo expanded to hold the request once the first load is filled. The
// fill is called as
//     int fill(unsigned char *load, int first, int rows, int &complete)
// to store rows first .. first+rows-1 of the region (0 is the region's top
// row) at load, load + pitch, ... . It returns TCL_OK, or TCL_ERROR with its
// message set and `complete` (preset to rows) lowered to the number of rows
// from the top of the load that are good. A failure in the first load
// leaves the photo as it was; in a later load, the good rows are put before
// the error is returned, and the photo then gets back the size it had
// before the read (rows that fall inside it stay). Sizes are checked here,
// once for all formats; codes {codeClass READ ROWS} and {codeClass MEMORY}.
template <typename Fill>
int PutRows(Tcl_Interp *interp, const char *codeClass, const char *what, const char *fileName,
            Tk_PhotoHandle photo, const Request &request, const Layout &layout, Fill &&fill)
{
    const std::int64_t used = layout.firstPixel + std::int64_t{request.width} * layout.pixelSize;
    if (layout.pitch <= 0 || layout.pitch > INT_MAX || used > layout.pitch) {
        return ReadError(interp, {codeClass, "READ", "ROWS"}, what, fileName,
                         "rows too large to read");
    }
    const int rowsPerLoad = RowsPerLoad(layout.pitch, request.height);

    std::vector<unsigned char> buffer;
    try {
        buffer.resize(static_cast<std::size_t>(layout.pitch) * rowsPerLoad);
    } catch (const std::bad_alloc &) {
        return ReadError(interp, {codeClass, "MEMORY"}, what, fileName,
                         "not enough memory for the rows");
    }
    Tk_PhotoImageBlock block;
    block.pixelPtr = buffer.data() + layout.firstPixel;
    block.width = request.width;
    block.pitch = static_cast<int>(layout.pitch);
    block.pixelSize = layout.pixelSize;
    for (int i = 0; i < 4; ++i) {
        block.offset[i] = layout.offset[i];
    }

    // The first load is decoded before the photo grows: a file whose data
    // gives out that early costs no photo-sized memory and leaves the photo
    // as it was.
    PhotoSize before(photo);
    before.Asked(request.destX + request.width, request.destY + request.height);
    for (int first = 0; first < request.height; first += rowsPerLoad) {
        const int rows = std::min(rowsPerLoad, request.height - first);
        int complete = rows;
        const int filled = fill(buffer.data(), first, rows, complete);
        if (first == 0 &&
            (filled != TCL_OK || Tk_PhotoExpand(interp, photo, request.destX + request.width,
                                                request.destY + request.height) != TCL_OK)) {
            return TCL_ERROR;
        }
        complete = filled == TCL_OK ? rows : std::clamp(complete, 0, rows);
        if (complete > 0) {
            block.height = complete;
            if (Tk_PhotoPutBlock(interp, photo, &block, request.destX, request.destY + first,
                                 request.width, complete, TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
                before.Restore();
                return TCL_ERROR;
            }
        }
        if (filled != TCL_OK) {
            before.Restore();
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

}  // namespace photoread

#endif
