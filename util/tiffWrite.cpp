// Writing the "tiff" photo format: uncompressed 8-bit RGB through libtiff,
// one scanline at a time, into a file opened as a Tcl channel.

#include "tiffWrite.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include <tiffio.h>

#include "tclResult.h"
#include "tiffHandle.h"

namespace {

using toolkit::AppendResult;
using Bytes = std::vector<unsigned char>;

// Bytes per strip that the writer aims at.
constexpr std::int64_t TIFF_WRITE_STRIP_BYTES = 8192;

// The channel a TIFF is written to. libtiff writes every strip with a call
// of its own and seeks to the end of the file before each strip; this sink
// gathers consecutive writes in a buffer and turns such seeks into
// bookkeeping, so a large image takes a few large writes, which go past
// Tcl's buffers straight to the channel's driver. Nothing is lost silently:
// Flush and Close report failures with Tcl's errno set.
class WriteSink {
public:
    explicit WriteSink(Tcl_Channel chan) : chan_(chan) {}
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
        if (!Flush() || !SeekChannel(pos_)) {
            return -1;
        }
        tmsize_t done = 0;
        while (done < size) {
            const int piece = static_cast<int>(std::min<tmsize_t>(size - done, INT_MAX));
            const int got = Tcl_ReadRaw(chan_, static_cast<char *>(data) + done, piece);
            if (got < 0) {
                Failed();
                return -1;
            }
            if (got == 0) {
                break;
            }
            done += got;
        }
        pos_ += static_cast<std::uint64_t>(done);
        chanPos_ = pos_;
        return done;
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
        if (buffer_.empty()) {
            return true;
        }
        if (!SeekChannel(start_)) {
            return false;
        }
        std::size_t done = 0;
        while (done < buffer_.size()) {
            const int piece =
                static_cast<int>(std::min<std::size_t>(buffer_.size() - done, 1 << 30));
            const int put =
                Tcl_WriteRaw(chan_, reinterpret_cast<const char *>(buffer_.data() + done), piece);
            if (put <= 0) {
                chanPos_ = UINT64_MAX;
                return Failed();
            }
            done += static_cast<std::size_t>(put);
        }
        start_ += buffer_.size();
        chanPos_ = start_;
        buffer_.clear();
        return true;
    }

    // Flushes and closes the channel; false with errno set on failure.
    bool Close()
    {
        if (chan_ == nullptr) {
            return true;
        }
        const bool flushed = Flush();
        const int savedErrno = Tcl_GetErrno();
        const bool closed = Tcl_Close(nullptr, chan_) == TCL_OK;
        chan_ = nullptr;
        if (!flushed) {
            Tcl_SetErrno(savedErrno);
        } else if (!closed) {
            Failed();
        }
        return flushed && closed;
    }

    // The system's error number of the first failure of the channel, 0 when
    // none failed.
    int SystemError() const { return error_; }

private:
    bool Failed()
    {
        if (error_ == 0) {
            error_ = Tcl_GetErrno() != 0 ? Tcl_GetErrno() : EIO;
        }
        return false;
    }

    // Moves the channel to `offset` unless it is there already.
    bool SeekChannel(std::uint64_t offset)
    {
        if (chanPos_ == offset) {
            return true;
        }
        if (offset > static_cast<std::uint64_t>(LLONG_MAX) ||
            Tcl_Seek(chan_, static_cast<Tcl_WideInt>(offset), SEEK_SET) < 0) {
            chanPos_ = UINT64_MAX;
            return Failed();
        }
        chanPos_ = offset;
        return true;
    }

    static constexpr std::size_t WRITE_BUFFER_BYTES = std::size_t{1} << 20;
    Tcl_Channel chan_;
    Bytes buffer_;
    std::uint64_t start_ = 0;    // file offset of the buffer's first byte
    std::uint64_t pos_ = 0;      // where libtiff believes it is
    std::uint64_t end_ = 0;      // size of the file as written so far
    std::uint64_t chanPos_ = 0;  // where the channel is, UINT64_MAX when unknown
    int error_ = 0;
};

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
        unsigned char *row =
            block.pixelPtr + block.offset[0] + static_cast<std::size_t>(line) * 3 * block.width;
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

// Appends `error writing "NAME": ` and the reason: the system's where the
// channel failed (a full disk says so, not what libtiff made of it), else
// libtiff's own text where it gave one, else an I/O error.
int WriteFailure(Tcl_Interp *interp, const char *fileName, const WriteSink &sink,
                 const tiffhandle::Messages &messages)
{
    if (sink.SystemError() != 0) {
        Tcl_SetErrno(sink.SystemError());
    } else if (messages.HasError()) {
        AppendResult(interp, "error writing \"", fileName, "\": ", messages.Error().c_str());
        return TCL_ERROR;
    }
    if (Tcl_GetErrno() == 0) {
        Tcl_SetErrno(EIO);
    }
    AppendResult(interp, "error writing \"", fileName, "\": ", Tcl_PosixError(interp));
    return TCL_ERROR;
}

}  // namespace

/*
 * FileWriteTIFF --
 *     Writes the block as an uncompressed 8-bit RGB TIFF file. The file is
 *     opened as a Tcl channel, so an open failure carries Tcl's message and
 *     error code. libtiff writes the last strip and the directory only when
 *     flushed, and the sink holds data until it is closed, so both are
 *     checked: a full disk must not pass for success.
 */
int FileWriteTIFF(Tcl_Interp *interp, const char *fileName, Tcl_Obj *, Tk_PhotoImageBlock *blockPtr)
{
    const Tk_PhotoImageBlock &block = *blockPtr;
    if (block.pixelPtr == nullptr || block.width <= 0 || block.height <= 0) {
        // TIFF has no empty image: libtiff would write a directory without
        // strips that no reader opens.
        AppendResult(interp, "cannot write \"", fileName,
                     "\": a TIFF image needs at least one pixel");
        return TCL_ERROR;
    }
    Tcl_Channel chan = Tcl_OpenFileChannel(interp, fileName, "w+", 0666);
    if (chan == nullptr) {
        return TCL_ERROR;
    }
    WriteSink sink(chan);
    tiffhandle::Messages messages(fileName);
    Tcl_SetErrno(0);
    tiffhandle::Handle tif = tiffhandle::Open(fileName, "w", sink, messages);
    if (!tif) {
        return WriteFailure(interp, fileName, sink, messages);
    }
    std::fputs("Writing tiff file\n", stderr);
    SetWriteFields(tif.get(), block);
    std::fputs("Set fields\n", stderr);

    bool written = true;
    try {
        written =
            IsPackedRGB(block) ? WriteDirect(tif.get(), block) : WriteConverted(tif.get(), block);
    } catch (const std::bad_alloc &) {
        Tcl_SetErrno(ENOMEM);
        written = false;
    }
    if (!written) {
        return WriteFailure(interp, fileName, sink, messages);
    }
    Tcl_SetErrno(0);
    if (!TIFFFlush(tif.get())) {
        return WriteFailure(interp, fileName, sink, messages);
    }
    tif.reset();
    if (!sink.Close()) {
        return WriteFailure(interp, fileName, sink, messages);
    }
    return TCL_OK;
}
