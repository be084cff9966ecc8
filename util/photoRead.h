// The shape every photo reader of libpicFmt follows, as Tk's own ppm reader
// does: parse and check the header, clip the request to the file, expand the
// photo, then fill and put the rows in loads of one common size.
//
//     photoread::Request request{destX, destY, width, height, srcX, srcY};
//     ... parse the header, check every size that depends on it ...
//     if (const std::optional<int> ended =
//             photoread::ClipToFile(interp, WHAT, fileName, fileWidth, fileHeight, request)) {
//         return *ended;
//     }
//     return photoread::PutRows(interp, WHAT, fileName, photo, request, layout, fill);
//
// A format supplies only the header parser and the fill. Everything that
// depends on the header is checked before PutRows, which allocates its load
// buffer before it expands the photo: a refused file or a buffer that cannot
// be had leaves the photo as it was. Rows put before a later failure stay.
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
#include <vector>

#include <tk.h>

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
// where <what> is "image file", "TIFF image file" or "JPEG file".
inline int ReadError(Tcl_Interp *interp, const char *what, const char *fileName, const char *reason)
{
    toolkit::AppendResult(interp, "error reading ", what, " \"", fileName, "\": ", reason);
    return TCL_ERROR;
}

// The most pixels one read may put into a photo: a decompression-bomb
// limit, checked against the size a header claims before anything is
// allocated or the photo grows. Scripts change it with the picFmt command
// that sets it; 0 switches the check off.
inline std::atomic<std::int64_t> pixelLimit{std::int64_t{1} << 29};

inline std::int64_t PixelLimit()
{
    return pixelLimit.load(std::memory_order_relaxed);
}

inline void SetPixelLimit(std::int64_t pixels)
{
    pixelLimit.store(pixels, std::memory_order_relaxed);
}

// Whether a width by height image (as a header claims it) is within the
// pixel limit; a match uses this alone, a read through CheckPixelLimit.
inline bool WithinPixelLimit(std::int64_t width, std::int64_t height)
{
    const std::int64_t limit = PixelLimit();
    return limit <= 0 || (width > 0 && height > 0 && width <= limit / height);
}

// Clips the request to a file of fileWidth by fileHeight pixels (sizes as the
// header claims them, 64-bit so that no claim can wrap) and checks that the
// destination stays within the photo sizes Tk can address. Returns nothing
// when `request` now names a non-empty region inside the file, whose rows are
// to be read; otherwise the read ends here with the code returned: TCL_OK
// when nothing of the file is asked for (the photo stays as it was),
// TCL_ERROR with the message set when the destination lies beyond int.
inline std::optional<int> ClipToFile(Tcl_Interp *interp, const char *what, const char *fileName,
                                     std::int64_t fileWidth, std::int64_t fileHeight,
                                     Request &request)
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
        return ReadError(interp, what, fileName, "destination lies beyond the largest photo size");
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

// The bytes from the channel's position to its end, the position left as
// it was; -1 when the channel cannot seek (a pipe, a socket), whose length
// nobody knows before reading it.
inline std::int64_t ChannelLength(Tcl_Channel chan)
{
    const Tcl_WideInt here = Tcl_Tell(chan);
    if (here < 0) {
        return -1;
    }
    const Tcl_WideInt end = Tcl_Seek(chan, 0, SEEK_END);
    if (Tcl_Seek(chan, here, SEEK_SET) < 0 || end < here) {
        return -1;
    }
    return end - here;
}

// Expands the photo to hold the request, then fills and puts its rows, load
// by load, top row first. The fill is called as
//     int fill(unsigned char *load, int first, int rows, int &complete)
// to store rows first .. first+rows-1 of the region (0 is the region's top
// row) at load, load + pitch, ... . It returns TCL_OK, or TCL_ERROR with its
// message set and `complete` (preset to rows) lowered to the number of rows
// from the top of the load that are good: those are put before the error is
// returned. Sizes are checked here, once for all formats.
template <typename Fill>
int PutRows(Tcl_Interp *interp, const char *what, const char *fileName, Tk_PhotoHandle photo,
            const Request &request, const Layout &layout, Fill &&fill)
{
    const std::int64_t used = layout.firstPixel + std::int64_t{request.width} * layout.pixelSize;
    if (layout.pitch <= 0 || layout.pitch > INT_MAX || used > layout.pitch) {
        return ReadError(interp, what, fileName, "rows too large to read");
    }
    const int rowsPerLoad = RowsPerLoad(layout.pitch, request.height);

    std::vector<unsigned char> buffer;
    try {
        buffer.resize(static_cast<std::size_t>(layout.pitch) * rowsPerLoad);
    } catch (const std::bad_alloc &) {
        return ReadError(interp, what, fileName, "not enough memory for the rows");
    }
    if (Tk_PhotoExpand(interp, photo, request.destX + request.width,
                       request.destY + request.height) != TCL_OK) {
        return TCL_ERROR;
    }

    Tk_PhotoImageBlock block;
    block.pixelPtr = buffer.data() + layout.firstPixel;
    block.width = request.width;
    block.pitch = static_cast<int>(layout.pitch);
    block.pixelSize = layout.pixelSize;
    for (int i = 0; i < 4; ++i) {
        block.offset[i] = layout.offset[i];
    }

    for (int first = 0; first < request.height; first += rowsPerLoad) {
        const int rows = std::min(rowsPerLoad, request.height - first);
        int complete = rows;
        const int filled = fill(buffer.data(), first, rows, complete);
        complete = filled == TCL_OK ? rows : std::clamp(complete, 0, rows);
        if (complete > 0) {
            block.height = complete;
            if (Tk_PhotoPutBlock(interp, photo, &block, request.destX, request.destY + first,
                                 request.width, complete, TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        if (filled != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

}  // namespace photoread

#endif
