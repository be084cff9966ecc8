// Row access: one row of one channel between a caller's array of xsize
// 16-bit samples and the file, verbatim or run-length encoded.
//
// Rows read from run-length files are located through the row tables alone,
// so tables listing rows out of file order, or several rows sharing one
// encoding, read correctly. A stored row is only a claim: its length is
// checked against the scratch buffer and its codes against the row width
// before anything is written.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "sgiInternal.h"

namespace {

bool IsReading(const ImageHandle *image)
{
    return (image->flags & IMG_READING) != 0;
}

bool IsWriting(const ImageHandle *image)
{
    return (image->flags & IMG_WRITING) != 0;
}

// A file of dim 1 has one row and dim 2 one channel: other numbers name them.
void NormaliseRow(const ImageHandle *image, unsigned &y, unsigned &z)
{
    if (image->dim <= 2) {
        z = 0;
    }
    if (image->dim <= 1) {
        y = 0;
    }
}

// Table index of row (y, z); -1 for a dim the format does not have.
long TableIndex(const ImageHandle *image, unsigned y, unsigned z)
{
    switch (image->dim) {
    case 1:
        return 0;
    case 2:
        return static_cast<long>(y);
    case 3:
        return static_cast<long>(y) + static_cast<long>(z) * image->ysize;
    default:
        return -1;
    }
}

void TrackRange(ImageHandle *image, std::uint32_t low, std::uint32_t high)
{
    image->pixmin = std::min(image->pixmin, low);
    image->pixmax = std::max(image->pixmax, high);
}

// A plain loop rather than std::minmax_element, whose branches keep the
// compiler from vectorising it.
void TrackSamples(ImageHandle *image, const std::uint16_t *samples)
{
    const unsigned xsize = image->xsize;
    if (xsize == 0) {
        return;
    }
    std::uint16_t low = 0xFFFF;
    std::uint16_t high = 0;
    for (unsigned i = 0; i < xsize; ++i) {
        low = std::min(low, samples[i]);
        high = std::max(high, samples[i]);
    }
    TrackRange(image, low, high);
}

bool WriteStored(ImageHandle *image, const void *bytes, std::size_t count)
{
    if (img_write(image, bytes, static_cast<int>(count)) != static_cast<int>(count)) {
        i_errhdlr("putrow: error on write of row\n");
        return false;
    }
    return true;
}

bool PutVerbatim1(ImageHandle *image, const std::uint16_t *samples, unsigned y, unsigned z)
{
    unsigned char *stored = image->tmpbuf;
    const unsigned xsize = image->xsize;  // a local: the stores below may alias the handle
    unsigned low = 0xff;
    unsigned high = 0;
    for (unsigned i = 0; i < xsize; ++i) {
        const unsigned byte = samples[i] & 0xffu;
        stored[i] = static_cast<unsigned char>(byte);
        low = std::min(low, byte);
        high = std::max(high, byte);
    }
    if (image->xsize > 0) {
        TrackRange(image, low, high);
    }
    if (img_seek(image, y, z) < 0) {
        return false;
    }
    return WriteStored(image, stored, image->xsize);
}

// 2-byte samples go out in the file's byte order; the conversion happens in
// the scratch buffer so that the caller's samples are never touched.
bool PutVerbatim2(ImageHandle *image, const std::uint16_t *samples, unsigned y, unsigned z)
{
    TrackSamples(image, samples);
    if (img_seek(image, y, z) < 0) {
        return false;
    }
    const std::size_t bytes = std::size_t{image->xsize} * 2;
    const void *source = samples;
    if (image->swapped) {
        std::memcpy(image->tmpbuf, samples, bytes);
        cvtshorts(reinterpret_cast<std::uint16_t *>(image->tmpbuf),
                  static_cast<std::int32_t>(bytes));
        source = image->tmpbuf;
    }
    return WriteStored(image, source, bytes);
}

bool PutRunLength(ImageHandle *image, const std::uint16_t *samples, unsigned y, unsigned z, int bpp)
{
    TrackSamples(image, samples);
    const int units = img_rle_compact(samples, 2, image->tmpbuf, bpp, image->xsize);
    const std::size_t bytes = static_cast<std::size_t>(units) * bpp;
    if (std::uint64_t{image->dataend} + bytes >= sgi::UNKNOWN_POSITION) {
        i_errhdlr("putrow: run-length data would pass the 4 GiB that offsets reach\n");
        return false;
    }
    img_setrowsize(image, static_cast<std::int32_t>(bytes), y, z);
    if (img_seek(image, y, z) < 0) {
        return false;
    }
    if (bpp == 2 && image->swapped) {
        cvtshorts(reinterpret_cast<std::uint16_t *>(image->tmpbuf),
                  static_cast<std::int32_t>(bytes));
    }
    return WriteStored(image, image->tmpbuf, bytes);
}

// Rows come from the handle's read-ahead blocks, so rows read in file order
// (or several channels read in turn) cost no system call of their own.
bool ReadStored(ImageHandle *image, std::uint64_t offset, void *buffer, std::size_t count)
{
    if (!sgi::ReadAheadOf(*image).Copy(*image, offset, count,
                                       static_cast<unsigned char *>(buffer))) {
        i_errhdlr("getrow: error on read of row\n");
        return false;
    }
    return true;
}

bool GetVerbatim1(ImageHandle *image, std::uint64_t offset, std::uint16_t *samples)
{
    if (!ReadStored(image, offset, image->tmpbuf, image->xsize)) {
        return false;
    }
    const unsigned char *stored = image->tmpbuf;
    const unsigned xsize = image->xsize;  // a local: the stores below may alias the handle
    for (unsigned i = 0; i < xsize; ++i) {
        samples[i] = stored[i];
    }
    return true;
}

bool GetVerbatim2(ImageHandle *image, std::uint64_t offset, std::uint16_t *samples)
{
    const std::size_t bytes = std::size_t{image->xsize} * 2;
    if (!ReadStored(image, offset, samples, bytes)) {
        return false;
    }
    if (image->swapped) {
        cvtshorts(samples, static_cast<std::int32_t>(bytes));
    }
    return true;
}

bool GetRunLength(ImageHandle *image, std::uint64_t offset, std::uint16_t *samples, int bpp)
{
    const std::int32_t length = img_getrowsize(image);
    if (length == -1) {
        return false;  // never written: not an error of the file
    }
    if (length < 0 || static_cast<std::size_t>(length) > sgi::RowBufferBytes(image->xsize)) {
        i_errhdlr("getrow: run-length row of %d bytes does not fit a row of %u samples\n",
                  static_cast<int>(length), static_cast<unsigned>(image->xsize));
        return false;
    }
    if (!ReadStored(image, offset, image->tmpbuf, static_cast<std::size_t>(length))) {
        return false;
    }
    if (bpp == 2 && image->swapped) {
        cvtshorts(reinterpret_cast<std::uint16_t *>(image->tmpbuf), length);
    }
    const sgi::RleResult result = sgi::RleExpandBounded(
        image->tmpbuf, static_cast<std::size_t>(length), bpp, samples, image->xsize);
    switch (result.status) {
    case sgi::RleStatus::Ok:
        return true;
    case sgi::RleStatus::Overflow:
        i_errhdlr("getrow: run-length row describes more than %u samples\n",
                  static_cast<unsigned>(image->xsize));
        return false;
    case sgi::RleStatus::Unterminated:
        i_errhdlr("getrow: run-length row ends without a terminator\n");
        return false;
    }
    return false;
}

}  // namespace

namespace sgi {

long long LocateRow(ImageHandle &image, unsigned y, unsigned z)
{
    if (img_badrow(&image, y, z)) {
        i_errhdlr("img_seek: row number out of range\n");
        return -1;
    }
    image.cury = static_cast<std::uint16_t>(y);
    image.curz = static_cast<std::uint16_t>(z);
    const long index = TableIndex(&image, y, z);
    const bool verbatim = IMG_STORAGE(image.type) == IMG_STORAGE_VERBATIM;
    const bool runLength = IMG_STORAGE(image.type) == IMG_STORAGE_RLE;
    if (!verbatim && !runLength) {
        i_errhdlr("img_seek: weird image type\n");
        return -1;
    }
    if (index < 0) {
        i_errhdlr("img_seek: weird dim\n");
        return -1;
    }
    if (runLength) {
        return image.rowstart[index];
    }
    const std::uint64_t offset =
        DATA_START + static_cast<std::uint64_t>(index) * image.xsize * IMG_BPP(image.type);
    if (offset >= UNKNOWN_POSITION) {
        i_errhdlr("img_seek: row lies beyond the 4 GiB that offsets reach\n");
        return -1;
    }
    return static_cast<long long>(offset);
}

}  // namespace sgi

extern "C" {

int img_badrow(ImageHandle *image, unsigned y, unsigned z)
{
    return (y >= image->ysize || z >= image->zsize) ? 1 : 0;
}

long img_seek(ImageHandle *image, unsigned y, unsigned z)
{
    const long long offset = sgi::LocateRow(*image, y, z);
    return offset < 0 ? -1 : img_optseek(image, static_cast<std::uint32_t>(offset));
}

std::int32_t img_getrowsize(ImageHandle *image)
{
    const long index = TableIndex(image, image->cury, image->curz);
    return index < 0 ? -1 : image->rowsize[index];
}

void img_setrowsize(ImageHandle *image, std::int32_t length, unsigned y, unsigned z)
{
    const long index = TableIndex(image, y, z);
    if (img_badrow(image, y, z) || index < 0) {
        return;
    }
    image->rowstart[index] = image->dataend;
    if (image->rowsize[index] != -1) {
        image->wasted += static_cast<std::uint32_t>(image->rowsize[index]);
    }
    image->rowsize[index] = length;
    image->dataend += static_cast<std::uint32_t>(length);
}

int putrow(ImageHandle *image, const std::uint16_t *buffer, unsigned y, unsigned z)
{
    if (!IsWriting(image)) {
        return -1;
    }
    NormaliseRow(image, y, z);
    const int bpp = IMG_BPP(image->type);
    const unsigned storage = IMG_STORAGE(image->type);
    if (storage != IMG_STORAGE_VERBATIM && storage != IMG_STORAGE_RLE) {
        i_errhdlr("putrow: weird image type\n");
        return -1;
    }
    if (bpp != 1 && bpp != 2) {
        i_errhdlr("putrow: weird bpp\n");
        return -1;
    }
    bool written;
    if (storage == IMG_STORAGE_VERBATIM) {
        written = bpp == 1 ? PutVerbatim1(image, buffer, y, z) : PutVerbatim2(image, buffer, y, z);
    } else {
        written = PutRunLength(image, buffer, y, z, bpp);
    }
    return written ? image->xsize : -1;
}

int getrow(ImageHandle *image, std::uint16_t *buffer, unsigned y, unsigned z)
{
    if (!IsReading(image)) {
        return -1;
    }
    NormaliseRow(image, y, z);
    const long long offset = sgi::LocateRow(*image, y, z);
    if (offset < 0) {
        return -1;
    }
    const int bpp = IMG_BPP(image->type);
    if (bpp != 1 && bpp != 2) {
        i_errhdlr("getrow: weird bpp\n");
        return -1;
    }
    const auto at = static_cast<std::uint64_t>(offset);
    bool read;
    if (IMG_STORAGE(image->type) == IMG_STORAGE_VERBATIM) {
        read = bpp == 1 ? GetVerbatim1(image, at, buffer) : GetVerbatim2(image, at, buffer);
    } else {
        read = GetRunLength(image, at, buffer, bpp);
    }
    return read ? image->xsize : -1;
}

}  // extern "C"
