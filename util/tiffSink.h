// The channel a TIFF is written to, as libtiff's client: shared by the
// photo writer (tiffWrite.cpp) and the typed writer (tiffTypedWrite.cpp).
#ifndef TIFFSINK_H
#define TIFFSINK_H

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include <tcl.h>
#include <tiffio.h>

#include "owned.h"
#include "tclResult.h"
#include "tiffHandle.h"

namespace tiffhandle {

// The channel a TIFF is written to. libtiff writes every strip with a call
// of its own and seeks to the end of the file before each strip; this sink
// gathers consecutive writes in a buffer and turns such seeks into
// bookkeeping, so a large image takes a few large writes, which go past
// Tcl's buffers straight to the channel's driver. Nothing is lost silently:
// Flush and Close report failures with Tcl's errno set.
class WriteSink {
public:
    // Takes over the channel, which Close (or the destructor) closes.
    explicit WriteSink(Tcl_Channel chan) : owned_(chan), chan_(chan) {}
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
        const bool closed = Tcl_Close(nullptr, owned_.release()) == TCL_OK;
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
    toolkit::ChannelPtr owned_;
    Tcl_Channel chan_;  // owned_'s channel until Close
    std::vector<unsigned char> buffer_;
    std::uint64_t start_ = 0;    // file offset of the buffer's first byte
    std::uint64_t pos_ = 0;      // where libtiff believes it is
    std::uint64_t end_ = 0;      // size of the file as written so far
    std::uint64_t chanPos_ = 0;  // where the channel is, UINT64_MAX when unknown
    int error_ = 0;
};

// `error writing "NAME": ` and the reason: the system's where the channel
// failed, else libtiff's own text, else an I/O error.
inline int FailWriting(Tcl_Interp *interp, const char *fileName, const WriteSink &sink,
                       const Messages &messages)
{
    if (sink.SystemError() == 0 && messages.HasError()) {
        return toolkit::Fail(interp, {"TIFF", "WRITE", "FAILED"}, "error writing \"", fileName,
                             "\": ", messages.Error());
    }
    const int error = sink.SystemError() != 0 ? sink.SystemError()
                      : Tcl_GetErrno() != 0   ? Tcl_GetErrno()
                                              : EIO;
    return toolkit::FailPosix(interp, error, "error writing \"", fileName, "\": ");
}

}  // namespace tiffhandle

#endif
