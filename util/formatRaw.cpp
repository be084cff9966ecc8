// The "raw" photo format: headerless rows of interleaved 8-bit samples. The
// file says nothing about itself, so width, height and channel count come
// from the format string ("raw 320 240 3"), and detection without -format
// never picks this format.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tk.h>

#include "owned.h"
#include "photoRead.h"
#include "picFmt.h"
#include "tclResult.h"

namespace {

// Conversions for writing go through a buffer of about this size.
constexpr std::size_t RAW_WRITE_LOAD_BYTES = 1 << 20;

// What a format string's numbers came to: how many were stored, and
// whether scanning stopped at a number outside the range of int.
struct Scanned {
    int stored = 0;
    bool outOfRange = false;
};

// Scans `text` the way sscanf scans it with the pattern "raw" followed by
// `skipped` suppressed "%*d" and then up to `wanted` "%d" conversions, each
// directive preceded by a blank in the pattern, storing the values in
// `out`. Unlike sscanf it stops at a number outside the range of int and
// says so, instead of storing an unspecified value.
Scanned ScanRawFormat(const char *text, int skipped, std::span<int> wanted)
{
    Scanned scanned;
    if (text == nullptr || text[0] != 'r' || text[1] != 'a' || text[2] != 'w') {
        return scanned;
    }
    const char *p = text + 3;
    auto scanInt = [&p, &scanned]() -> std::optional<int> {
        while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
            ++p;
        }
        const char *q = p;
        bool negative = false;
        if (*q == '+' || *q == '-') {
            negative = (*q == '-');
            ++q;
        }
        if (*q < '0' || *q > '9') {
            return std::nullopt;
        }
        std::int64_t value = 0;
        for (; *q >= '0' && *q <= '9'; ++q) {
            value = value * 10 + (*q - '0');
            if (value > std::int64_t{INT_MAX} + 1) {
                scanned.outOfRange = true;
                return std::nullopt;
            }
        }
        value = negative ? -value : value;
        if (value > INT_MAX || value < INT_MIN) {
            scanned.outOfRange = true;
            return std::nullopt;
        }
        p = q;
        return static_cast<int>(value);
    };
    for (int i = 0; i < skipped; ++i) {
        if (!scanInt()) {
            return scanned;
        }
    }
    for (int &slot : wanted) {
        std::optional<int> value = scanInt();
        if (!value) {
            break;
        }
        slot = *value;
        ++scanned.stored;
    }
    return scanned;
}

const char *FormatText(Tcl_Obj *format)
{
    return format ? Tcl_GetString(format) : nullptr;
}

// Where a file read reports: "error reading image file", code RAW READ ...
constexpr const char *READ_WHAT = "image file";
constexpr const char *CODE_CLASS = "RAW";

// A format string that names no image: code {RAW FORMAT detail}, message
// `bad raw format "TEXT": REASON`.
struct FormatRefusal {
    const char *detail;
    const char *reason;
};

// The image a format string for reading describes; nothing but `refused`
// when it describes none.
struct RawImage {
    int width = 0;
    int height = 0;
    int channels = 3;
    std::optional<FormatRefusal> refused;
};

// Reads width, height and channel count (3 unless all three are given)
// from a format string, as match and read both take them.
RawImage ParseReadFormat(const char *text)
{
    int dims[3] = {0, 0, 3};
    const Scanned scanned = ScanRawFormat(text, 0, dims);
    RawImage image{dims[0], dims[1], scanned.stored < 3 ? 3 : dims[2], std::nullopt};
    if (scanned.outOfRange) {
        image.refused = FormatRefusal{"RANGE", "a number is beyond the range of int"};
    } else if (scanned.stored < 2 || image.width <= 0 || image.height <= 0 || image.channels <= 0) {
        image.refused = FormatRefusal{"SIZE", "width, height and channel count must be positive"};
    } else if (std::int64_t{image.width} * image.channels > INT64_MAX / image.height) {
        image.refused = FormatRefusal{"SIZE", "the image is larger than any file"};
    }
    return image;
}

std::int64_t ImageBytes(const RawImage &image)
{
    return std::int64_t{image.width} * image.channels * image.height;
}

// The header check that match and read share, for a well-formed format
// string: the pixel limit, and a file (of `fileLength` bytes, -1 when the
// channel cannot seek) that holds the whole image.
std::optional<photoread::Refusal> CheckImage(const RawImage &image, std::int64_t fileLength)
{
    if (std::optional<photoread::Refusal> limit =
            photoread::PixelLimitRefusal(image.width, image.height)) {
        return limit;
    }
    if (fileLength >= 0 && fileLength < ImageBytes(image)) {
        return photoread::Refusal{"TRUNCATED", "not enough data"};
    }
    return std::nullopt;
}

int BadFormat(Tcl_Interp *interp, const char *text, const FormatRefusal &refusal)
{
    return toolkit::Fail(interp, {CODE_CLASS, "FORMAT", refusal.detail}, "bad raw format \"",
                         text ? text : "", "\": ", refusal.reason);
}

// Without a format string raw never claims a file. A string that starts
// with "raw" is the signature: one the read refuses gives Tk the smallest
// size, so that the read reports why.
int FileMatch(Tcl_Channel chan, const char *, Tcl_Obj *format, int *widthPtr, int *heightPtr,
              Tcl_Interp *)
{
    const char *text = FormatText(format);
    if (text == nullptr || std::strncmp(text, "raw", 3) != 0) {
        return 0;
    }
    const RawImage image = ParseReadFormat(text);
    if (image.refused || CheckImage(image, photoread::ChannelLength(chan))) {
        return photoread::MatchRefused(widthPtr, heightPtr);
    }
    *widthPtr = image.width;
    *heightPtr = image.height;
    return 1;
}

// Rows whose gap between the region's columns (the bytes of a row left
// out) is at most this are read whole: copying that many bytes costs about
// what a seek and a read per row cost. Also the piece in which a channel
// that cannot seek is skipped.
constexpr std::int64_t RAW_SKIP_BYTES = 32768;

// Reads the region's bytes of a raw file from a channel that stood at the
// file's first byte: whole rows in one read each load where the region
// spans most of a row, otherwise only the region's columns of each row,
// skipping the rest. Memory follows the region, never the file's width.
class RawRows {
public:
    RawRows(Tcl_Channel chan, std::int64_t fileWidth, int channels,
            const photoread::Request &request)
        : chan_(chan),
          filePitch_(fileWidth * channels),
          columnsAt_(std::int64_t{request.srcX} * channels),
          regionBytes_(std::int64_t{request.width} * channels),
          firstRow_(request.srcY),
          wholeRows_(filePitch_ - regionBytes_ <= std::max(regionBytes_, RAW_SKIP_BYTES)),
          channels_(channels)
    {}

    // Whole rows keep the file's pitch, with the region `columnsAt_` bytes
    // into each; narrow reads store just the region's columns.
    photoread::Layout Layout() const
    {
        return wholeRows_ ? photoread::OpaqueLayout(channels_, filePitch_, columnsAt_)
                          : photoread::OpaqueLayout(channels_, regionBytes_);
    }

    // Reads rows first .. first+count-1 of the region into `load` and
    // returns how many of them arrived whole.
    int Fill(unsigned char *load, int first, int count)
    {
        const std::int64_t row = firstRow_ + first;
        if (wholeRows_) {
            if (!SkipTo(row * filePitch_)) {
                return 0;
            }
            return static_cast<int>(Read(load, count * filePitch_) / filePitch_);
        }
        for (int i = 0; i < count; ++i) {
            if (!SkipTo((row + i) * filePitch_ + columnsAt_) ||
                Read(load + i * regionBytes_, regionBytes_) != regionBytes_) {
                return i;
            }
        }
        return count;
    }

    // Whether the last read came up short because the file ended (else
    // the system said why, in errno).
    bool Ended() const { return ended_; }

private:
    // Reads straight from the channel's driver into `into` (the channel is
    // Tk's own, binary, with nothing stacked on it): a load costs one system
    // call, not one per channel buffer, and no copy through the buffers.
    std::int64_t Read(unsigned char *into, std::int64_t bytes)
    {
        std::int64_t got = 0;
        while (got < bytes) {
            const int piece = Tcl_ReadRaw(chan_, reinterpret_cast<char *>(into + got),
                                          static_cast<int>(bytes - got));
            if (piece <= 0) {
                ended_ = piece == 0;
                break;
            }
            got += piece;
        }
        position_ += got;
        return got;
    }

    // Moves on to byte `offset` of the file, never behind the bytes already
    // passed (rows are read in order): a seek, or on a channel that cannot
    // seek (a pipe) a read of the bytes in between.
    bool SkipTo(std::int64_t offset)
    {
        const std::int64_t gap = offset - position_;
        if (gap == 0) {
            return true;
        }
        if (Tcl_Seek(chan_, gap, SEEK_CUR) >= 0) {
            position_ = offset;
            return true;
        }
        std::vector<unsigned char> discard(RAW_SKIP_BYTES);
        while (position_ < offset) {
            const std::int64_t piece = std::min<std::int64_t>(offset - position_, discard.size());
            if (Read(discard.data(), piece) != piece) {
                return false;
            }
        }
        return true;
    }

    Tcl_Channel chan_;
    std::int64_t filePitch_;
    std::int64_t columnsAt_;
    std::int64_t regionBytes_;
    std::int64_t firstRow_;
    bool wholeRows_;
    int channels_;
    std::int64_t position_ = 0;  // bytes of the file passed so far
    bool ended_ = false;
};

int FileRead(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName, Tcl_Obj *format,
             Tk_PhotoHandle photo, int destX, int destY, int width, int height, int srcX, int srcY)
{
    const char *text = FormatText(format);
    const RawImage image = ParseReadFormat(text);
    if (image.refused) {
        return BadFormat(interp, text, *image.refused);
    }
    if (const std::optional<photoread::Refusal> refused =
            CheckImage(image, photoread::ChannelLength(chan))) {
        return photoread::Refuse(interp, CODE_CLASS, READ_WHAT, fileName, *refused);
    }

    photoread::Request request{destX, destY, width, height, srcX, srcY};
    if (const std::optional<int> ended = photoread::ClipToFile(
            interp, CODE_CLASS, READ_WHAT, fileName, image.width, image.height, request)) {
        return *ended;
    }
    RawRows rows(chan, image.width, image.channels, request);
    return photoread::PutRows(
        interp, CODE_CLASS, READ_WHAT, fileName, photo, request, rows.Layout(),
        [&](unsigned char *load, int first, int count, int &complete) {
            complete = rows.Fill(load, first, count);
            if (complete == count) {
                return TCL_OK;
            }
            if (rows.Ended()) {
                return photoread::ReadError(interp, {CODE_CLASS, "READ", "TRUNCATED"}, READ_WHAT,
                                            fileName, "not enough data");
            }
            return toolkit::FailPosix(interp, Tcl_GetErrno(), "error reading ", READ_WHAT, " \"",
                                      fileName, "\": ");
        });
}

// The destination of a write: a channel the script already has open (left
// open), or a file this write opened and must close on every path.
class Destination {
public:
    Destination(Tcl_Interp *interp, const char *name)
    {
        chan_ = Tcl_GetChannel(interp, name, nullptr);
        if (chan_ != nullptr) {
            return;
        }
        Tcl_ResetResult(interp);
        owned_.reset(Tcl_OpenFileChannel(interp, name, "w", 0666));
        chan_ = owned_.get();
    }

    Tcl_Channel channel() const { return chan_; }

    // Writes all `count` bytes. A file this write opened holds nothing in
    // Tcl's buffers, so the bytes go straight to the descriptor instead of
    // being copied through them; a script's channel keeps its buffering.
    bool Write(const unsigned char *bytes, std::size_t count)
    {
        while (count > 0) {
            const int piece = static_cast<int>(std::min<std::size_t>(count, 1 << 30));
            const char *data = reinterpret_cast<const char *>(bytes);
            const int done =
                owned_ ? Tcl_WriteRaw(chan_, data, piece) : Tcl_Write(chan_, data, piece);
            if (done <= 0 || (!owned_ && done != piece)) {
                return false;
            }
            bytes += done;
            count -= static_cast<std::size_t>(done);
        }
        return true;
    }

    // Closes a channel this write opened; false (with errno set) when the
    // close fails, which is often where a full disk shows.
    bool Finish() { return !owned_ || Tcl_Close(nullptr, owned_.release()) == TCL_OK; }

private:
    Tcl_Channel chan_ = nullptr;
    toolkit::ChannelPtr owned_;  // the file this write opened
};

unsigned char GreyOf(const unsigned char *pixel, const int offset[4])
{
    const double r = pixel[offset[0]];
    const double g = pixel[offset[1]];
    const double b = pixel[offset[2]];
    return static_cast<unsigned char>(0.11 * b + (0.3 * r + 0.59 * g));
}

// Writes the block's rows as they lie, one write when the rows are
// contiguous.
bool WriteSamplesAsTheyLie(Destination &out, const Tk_PhotoImageBlock &block)
{
    const std::size_t rowBytes = static_cast<std::size_t>(block.width) * block.pixelSize;
    if (static_cast<std::size_t>(block.pitch) == rowBytes) {
        return out.Write(block.pixelPtr, rowBytes * block.height);
    }
    for (int row = 0; row < block.height; ++row) {
        if (!out.Write(block.pixelPtr + static_cast<std::size_t>(row) * block.pitch, rowBytes)) {
            return false;
        }
    }
    return true;
}

// Converts one row of `width` pixels to red, green, blue or grey bytes.
// The 4-byte red, green, blue, alpha pixels that Tk hands over for opaque
// photos take a path of their own: each pixel is copied as one 4-byte word
// and the output advances by 3, so the alpha byte is overwritten by the next
// pixel (the buffer keeps one spare byte for the last one).
unsigned char *ConvertRow(const Tk_PhotoImageBlock &block, const unsigned char *src, int channels,
                          unsigned char *dst)
{
    const bool packedRgba = block.pixelSize == 4 && block.offset[0] == 0 && block.offset[1] == 1 &&
                            block.offset[2] == 2;
    if (channels == 3 && packedRgba) {
        for (int x = 0; x < block.width; ++x, src += 4, dst += 3) {
            std::memcpy(dst, src, 4);
        }
        return dst;
    }
    if (channels == 3) {
        for (int x = 0; x < block.width; ++x, src += block.pixelSize, dst += 3) {
            dst[0] = src[block.offset[0]];
            dst[1] = src[block.offset[1]];
            dst[2] = src[block.offset[2]];
        }
        return dst;
    }
    for (int x = 0; x < block.width; ++x, src += block.pixelSize) {
        *dst++ = GreyOf(src, block.offset);
    }
    return dst;
}

// Converts the block to `channels` (1: grey, 3: red, green, blue) bytes per
// pixel, a load of rows at a time.
bool WriteConverted(Destination &destination, const Tk_PhotoImageBlock &block, int channels)
{
    const std::size_t outRow = static_cast<std::size_t>(block.width) * channels;
    const std::size_t rowsPerLoad =
        std::max<std::size_t>(1, static_cast<std::size_t>(RAW_WRITE_LOAD_BYTES) / outRow);
    std::vector<unsigned char> out(outRow * std::min<std::size_t>(rowsPerLoad, block.height) + 1);

    for (int row = 0; row < block.height;) {
        const int rows = static_cast<int>(std::min<std::size_t>(rowsPerLoad, block.height - row));
        unsigned char *dst = out.data();
        for (int r = 0; r < rows; ++r) {
            dst =
                ConvertRow(block, block.pixelPtr + static_cast<std::size_t>(row + r) * block.pitch,
                           channels, dst);
        }
        if (!destination.Write(out.data(), outRow * rows)) {
            return false;
        }
        row += rows;
    }
    return true;
}

// The channel count a write's format string asks for (3 unless it gives a
// third number) when this block can be written with it.
std::optional<int> WriteChannels(Tcl_Interp *interp, Tcl_Obj *format,
                                 const Tk_PhotoImageBlock &block)
{
    const char *text = FormatText(format);
    int channels = 3;
    const Scanned scanned = ScanRawFormat(text, 2, std::span<int>(&channels, 1));
    if (scanned.outOfRange) {
        BadFormat(interp, text, {"RANGE", "a number is beyond the range of int"});
        return std::nullopt;
    }
    if (scanned.stored < 1) {
        channels = 3;
    }
    if (channels != block.pixelSize && channels != 1 && channels != 3) {
        toolkit::Fail(interp, {CODE_CLASS, "WRITE", "CHANNELS"},
                      "cannot do that channel conversion");
        return std::nullopt;
    }
    return channels;
}

// The format is checked before the destination is opened, so that a
// write refused for its format leaves an existing file as it was.
int FileWrite(Tcl_Interp *interp, const char *fileName, Tcl_Obj *format,
              Tk_PhotoImageBlock *blockPtr)
{
    const Tk_PhotoImageBlock &block = *blockPtr;
    const std::optional<int> channels = WriteChannels(interp, format, block);
    if (!channels) {
        return TCL_ERROR;
    }
    Destination destination(interp, fileName);
    if (destination.channel() == nullptr) {
        return TCL_ERROR;
    }

    const bool empty = block.pixelPtr == nullptr || block.width <= 0 || block.height <= 0;
    bool written = true;
    try {
        if (empty) {
            written = true;
        } else if (*channels == block.pixelSize) {
            written = WriteSamplesAsTheyLie(destination, block);
        } else {
            written = WriteConverted(destination, block, *channels);
        }
    } catch (const std::bad_alloc &) {
        Tcl_SetErrno(ENOMEM);
        written = false;
    }
    if (!written || !destination.Finish()) {
        return toolkit::FailPosix(interp, Tcl_GetErrno(), "error writing \"", fileName, "\": ");
    }
    return TCL_OK;
}

}  // namespace

extern "C" {

TOOLKIT_EXPORT Tk_PhotoImageFormat FormatRaw = {
    const_cast<char *>("raw"),  // name
    FileMatch,                  // fileMatchProc
    nullptr,                    // stringMatchProc: no string data
    FileRead,                   // fileReadProc
    nullptr,                    // stringReadProc
    FileWrite,                  // fileWriteProc
    nullptr,                    // stringWriteProc
    nullptr,                    // nextPtr
};

}  // extern "C"
