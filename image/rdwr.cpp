// Positioned input and output. `filepos` caches where the descriptor stands,
// so that rows transferred in file order cost no seek at all.

#include <unistd.h>

#include <cerrno>

#include "sgiInternal.h"

namespace {

// Moves `count` bytes, retried where the system delivers less than asked
// without an error (pipes, signals); returns what was moved, or -1 if
// nothing could be.
template <typename Transfer>
long TransferAll(Transfer transfer, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = transfer(done, count - done);
        // An interrupted call has moved nothing and is simply tried again; any other error ends
        // the loop.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Bytes already moved are reported as a short count rather than hidden behind -1, so a
            // caller comparing the result with `count` sees the failure either way.
            return done > 0 ? static_cast<long>(done) : -1;
        }
        if (n == 0) {
            // A return of zero (end of input) would never advance `done`, so the loop stops with
            // the short count instead of spinning.
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

// Only a complete transfer advances the cached position: filepos 512 with 100 requested and 100
// moved becomes 612, while 60 moved, or a negative request answered with 0, leaves it unknown so
// the next img_optseek really seeks.
void Account(ImageHandle *image, int requested, long moved)
{
    if (moved == requested) {
        image->filepos += static_cast<std::uint32_t>(requested);
    } else {
        image->filepos = sgi::UNKNOWN_POSITION;
    }
}

}  // namespace

namespace sgi {

long ReadFully(int fd, void *buffer, std::size_t count)
{
    auto *bytes = static_cast<unsigned char *>(buffer);
    return TransferAll(
        [&](std::size_t done, std::size_t left) { return ::read(fd, bytes + done, left); }, count);
}

long ReadInput(ImageHandle &image, void *buffer, std::size_t count)
{
    const ImageSource &source = SourceOf(image);
    if (source.read == nullptr) {
        return ReadFully(image.fd, buffer, count);
    }
    auto *bytes = static_cast<unsigned char *>(buffer);
    return TransferAll(
        [&](std::size_t done, std::size_t left) {
            return source.read(source.data, bytes + done, left);
        },
        count);
}

bool SeekInput(ImageHandle &image, std::uint64_t offset)
{
    const ImageSource &source = SourceOf(image);
    if (source.read == nullptr) {
        return ::lseek(image.fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
    }
    // A caller's source reports a successful seek as 0.
    return source.seek(source.data, offset) == 0;
}

long WriteFully(int fd, const void *buffer, std::size_t count)
{
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    return TransferAll(
        [&](std::size_t done, std::size_t left) { return ::write(fd, bytes + done, left); }, count);
}

}  // namespace sgi

extern "C" {

long img_optseek(ImageHandle *image, std::uint32_t offset)
{
    // A request for the position already cached costs no call at all.
    if (offset == image->filepos) {
        return static_cast<long>(offset);
    }
    image->filepos = offset;
    if (!sgi::SeekInput(*image, offset)) {
        // A failed seek leaves the position unknown, so the value stored just before it is never
        // relied on.
        image->filepos = sgi::UNKNOWN_POSITION;
        return -1;
    }
    return static_cast<long>(offset);
}

int img_read(ImageHandle *image, void *buffer, int count)
{
    const long moved =
        count > 0 ? sgi::ReadInput(*image, buffer, static_cast<std::size_t>(count)) : 0;
    Account(image, count, moved);
    return static_cast<int>(moved);
}

int img_write(ImageHandle *image, const void *buffer, int count)
{
    // Writes always go to the descriptor; a caller's source is used only for input.
    const long moved =
        count > 0 ? sgi::WriteFully(image->fd, buffer, static_cast<std::size_t>(count)) : 0;
    Account(image, count, moved);
    return static_cast<int>(moved);
}

}  // extern "C"
