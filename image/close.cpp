// Closing a handle: a writing handle stores its final header (and, for
// run-length files, its row tables) before the handle is released.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sgiInternal.h"

namespace {

// The descriptor already stands at offset 0 (iclose put it there).
bool WriteHeaderRecord(ImageHandle *image)
{
    unsigned char record[sgi::HEADER_RECORD_BYTES];
    sgi::EncodeHeaderRecord(*image, record);
    return img_write(image, record, sizeof record) == static_cast<int>(sizeof record);
}

// Writes one row table in the file's byte order, converting a piece at a
// time in a copy, so that a failed write leaves the handle's table as it was.
bool WriteTable(ImageHandle *image, const void *table, std::size_t entries)
{
    constexpr std::size_t PIECE_ENTRIES = 4096;
    std::uint32_t piece[PIECE_ENTRIES];
    const auto *source = static_cast<const unsigned char *>(table);
    for (std::size_t done = 0; done < entries;) {
        const std::size_t n = std::min(PIECE_ENTRIES, entries - done);
        std::memcpy(piece, source + done * 4, n * 4);
        if (image->swapped) {
            sgi::SwapLongs(piece, n);
        }
        if (img_write(image, piece, static_cast<int>(n * 4)) != static_cast<int>(n * 4)) {
            return false;
        }
        done += n;
    }
    return true;
}

bool WriteBack(ImageHandle *image)
{
    if (!WriteHeaderRecord(image)) {
        i_errhdlr("iclose: error on write of image header\n");
        return false;
    }
    if (IMG_STORAGE(image->type) != IMG_STORAGE_RLE) {
        return true;
    }
    const std::size_t entries = std::size_t{image->ysize} * image->zsize;
    img_optseek(image, sgi::DATA_START);
    if (!WriteTable(image, image->rowstart, entries)) {
        i_errhdlr("iclose: error on write of rowstart\n");
        return false;
    }
    if (!WriteTable(image, image->rowsize, entries)) {
        i_errhdlr("iclose: error on write of rowsize\n");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int iclose(ImageHandle *image)
{
    if (image == nullptr) {
        return -1;  // the usual sequel of a failed open: nothing to release
    }
    iflush(image);
    img_optseek(image, 0);
    if ((image->flags & IMG_WRITING) && !WriteBack(image)) {
        return -1;
    }
    // A handle of isopen reads the caller's source and has no descriptor.
    const int result = image->fd >= 0 ? ::close(image->fd) : 0;
    sgi::DeleteHandle(image);
    if (result != 0) {
        i_errhdlr("iclose: error on close of file\n");
    }
    return result;
}

}  // extern "C"
