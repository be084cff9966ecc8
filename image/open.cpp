// Opening and creating images, the buffer allocator, byte-order conversion
// and the process-wide error handler.
//
// Files are created big-endian on every host, since every other reader of
// the format refuses anything else: on a little-endian host a writing
// handle is marked `swapped`, and the transfers convert on the way out.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "sgiInternal.h"

namespace {

constexpr std::size_t MESSAGE_BYTES = 2048;

void (*errorHandler)(const char *) = nullptr;

// Owns what a half-done open has acquired, so that every failure path
// releases it: the record, its buffers and tables, and a descriptor that
// the open created itself (never one the caller handed in).
struct PartialHandle {
    ImageHandle *image = nullptr;
    int ownedFd = -1;

    ~PartialHandle()
    {
        sgi::DeleteHandle(image);
        if (ownedFd >= 0) {
            ::close(ownedFd);
        }
    }
    ImageHandle *Release()
    {
        ImageHandle *done = image;
        image = nullptr;
        ownedFd = -1;
        return done;
    }
};

struct CreationArgs {
    unsigned type, dim, xsize, ysize, zsize;
};

CreationArgs TakeCreationArgs(va_list args)
{
    CreationArgs c;
    c.type = va_arg(args, unsigned);
    c.dim = va_arg(args, unsigned);
    c.xsize = va_arg(args, unsigned);
    c.ysize = va_arg(args, unsigned);
    c.zsize = va_arg(args, unsigned);
    return c;
}

constexpr unsigned LARGEST_SIZE = 0xffff;  // the header's size fields are 16-bit

bool StorableType(unsigned type)
{
    return type == IMG_VERBATIM(1) || type == IMG_VERBATIM(2) || type == IMG_RLE(1) ||
           type == IMG_RLE(2);
}

// Refuses, before any file is created, what the header cannot record: a
// type no reader understands, or a size that 16 bits would silently cut.
// Sizes that dim makes the header ignore are not looked at.
bool CheckCreationArgs(const CreationArgs &c)
{
    if (!StorableType(c.type)) {
        i_errhdlr("iopen: bad image type %x\n", c.type);
        return false;
    }
    const unsigned ysize = c.dim > 1 ? c.ysize : 1;
    const unsigned zsize = c.dim > 2 ? c.zsize : 1;
    if (c.xsize > LARGEST_SIZE || ysize > LARGEST_SIZE || zsize > LARGEST_SIZE) {
        i_errhdlr("iopen: image size %u x %u x %u too large, 65535 at most\n", c.xsize, ysize,
                  zsize);
        return false;
    }
    return true;
}

// Header of a new image. dim is derived from the sizes, not taken from the
// argument, so that it always describes what the file holds.
void FillNewHeader(ImageHandle &image, const CreationArgs &c)
{
    image.magic = IMAGIC;
    image.type = static_cast<std::uint16_t>(c.type);
    image.xsize = static_cast<std::uint16_t>(c.xsize);
    image.ysize = c.dim > 1 ? static_cast<std::uint16_t>(c.ysize) : 1;
    image.zsize = c.dim > 2 ? static_cast<std::uint16_t>(c.zsize) : 1;
    image.dim = image.zsize != 1 ? 3 : (image.ysize != 1 ? 2 : 1);
    image.pixmin = sgi::INITIAL_PIXMIN;
    image.pixmax = 0;
    isetname(&image, "no name");
    image.wasted = 0;
    image.colormap = 0;
    image.swapped = sgi::HOST_IS_LITTLE_ENDIAN ? 1 : 0;
}

bool CreateImage(PartialHandle &partial, int fd, const char *file, const CreationArgs &c)
{
    ImageHandle &image = *partial.image;
    if (!CheckCreationArgs(c)) {
        return false;
    }
    if (file != nullptr) {
        fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        partial.ownedFd = fd;
    }
    if (fd < 0) {
        if (file != nullptr) {
            i_errhdlr("iopen: can't open output file %s\n", file);
        } else {
            i_errhdlr("iopen: can't open output file (descriptor %d)\n", fd);
        }
        return false;
    }
    FillNewHeader(image, c);
    unsigned char record[sgi::HEADER_RECORD_BYTES];
    sgi::EncodeHeaderRecord(image, record);
    if (sgi::WriteFully(fd, record, sizeof record) != static_cast<long>(sizeof record)) {
        i_errhdlr("iopen: error on write of image header\n");
        return false;
    }
    image.fd = fd;
    return true;
}

bool OpenExisting(PartialHandle &partial, int fd, const char *file, const ImageSource *source)
{
    ImageHandle &image = *partial.image;
    if (file != nullptr) {
        fd = ::open(file, O_RDONLY);
        partial.ownedFd = fd;
    }
    image.fd = fd;
    if (source != nullptr) {
        sgi::UseSource(image, *source);
        if (!sgi::SeekInput(image, 0)) {
            i_errhdlr("iopen: error on read of image header\n");
            return false;
        }
    } else if (fd < 0) {
        return false;
    }
    unsigned char record[sgi::HEADER_RECORD_BYTES];
    if (sgi::ReadInput(image, record, sizeof record) != static_cast<long>(sizeof record)) {
        i_errhdlr("iopen: error on read of image header\n");
        return false;
    }
    std::memcpy(&image, record, sgi::HEADER_FIELD_BYTES);
    const std::uint16_t asRead = image.magic;
    image.swapped = 0;
    if (static_cast<std::uint16_t>((asRead >> 8) | (asRead << 8)) == IMAGIC) {
        image.swapped = 1;
        cvtimage(&image);
    }
    if (image.magic != IMAGIC) {
        i_errhdlr("iopen: bad magic in image file %x\n", static_cast<unsigned>(asRead));
        return false;
    }
    return true;
}

// Reads one row table of `entries` 4-byte values into `table` (which the
// handle then owns, also after a failure) and converts it when the file's
// byte order is not the host's. The table grows with the data that actually
// arrives (doubling, from one chunk on), so a header claiming billions of
// rows in a small file costs no more memory than twice what the file holds.
template <typename Entry>
bool ReadTable(ImageHandle &image, std::size_t entries, Entry *&table)
{
    static_assert(sizeof(Entry) == 4);
    constexpr std::size_t CHUNK_ENTRIES = 16384;
    std::size_t have = 0;
    do {
        const std::size_t want = std::min(std::max(CHUNK_ENTRIES, have), entries - have);
        void *grown = std::realloc(table, std::max<std::size_t>((have + want) * 4, 1));
        if (grown == nullptr) {
            return false;
        }
        table = static_cast<Entry *>(grown);
        if (sgi::ReadInput(image, table + have, want * 4) != static_cast<long>(want * 4)) {
            return false;
        }
        have += want;
    } while (have < entries);
    if (image.swapped != 0) {
        sgi::SwapLongs(reinterpret_cast<std::uint32_t *>(table), entries);
    }
    return true;
}

bool SetUpRowTables(ImageHandle &image, bool creating)
{
    const std::uint64_t entries = std::uint64_t{image.ysize} * image.zsize;
    const std::uint64_t tableBytes = entries * 4;
    if (creating && sgi::DATA_START + 2 * tableBytes > sgi::UNKNOWN_POSITION) {
        // The format's offsets are 32-bit: rows after such tables could not
        // be addressed.
        i_errhdlr("iopen: error on table alloc\n");
        return false;
    }
    image.dataend = static_cast<std::uint32_t>(sgi::DATA_START + 2 * tableBytes);  // writing only
    const std::size_t bytes = tableBytes > 0 ? static_cast<std::size_t>(tableBytes) : 1;

    if (creating) {
        image.rowstart = static_cast<std::uint32_t *>(std::calloc(1, bytes));
        image.rowsize = static_cast<std::int32_t *>(std::malloc(bytes));
        if (image.rowstart == nullptr || image.rowsize == nullptr) {
            i_errhdlr("iopen: error on table alloc\n");
            return false;
        }
        for (std::uint64_t i = 0; i < entries; ++i) {
            image.rowsize[i] = -1;
        }
        return true;
    }

    if (!sgi::SeekInput(image, sgi::DATA_START)) {
        i_errhdlr("iopen: error on read of rowstart\n");
        return false;
    }
    const auto count = static_cast<std::size_t>(entries);
    if (!ReadTable(image, count, image.rowstart)) {
        i_errhdlr("iopen: error on read of rowstart\n");
        return false;
    }
    if (!ReadTable(image, count, image.rowsize)) {
        i_errhdlr("iopen: error on read of rowsize\n");
        return false;
    }
    return true;
}

// `args` holds the creation arguments; isopen, which only reads, has none.
ImageHandle *OpenImage(int fd, const char *file, const ImageSource *source, const char *mode,
                       va_list *args)
{
    PartialHandle partial;
    partial.image = sgi::NewHandle();
    if (partial.image == nullptr) {
        i_errhdlr("iopen: error on image struct alloc\n");
        return nullptr;
    }
    ImageHandle &image = *partial.image;
    image.fd = -1;

    if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w')) {
        i_errhdlr("iopen: bad mode %s\n", mode != nullptr ? mode : "(none)");
        return nullptr;
    }
    if (mode[1] == '+') {
        i_errhdlr("iopen: read/write mode not supported\n");
        return nullptr;
    }
    const bool creating = mode[0] == 'w';
    if (creating) {
        if (args == nullptr || !CreateImage(partial, fd, file, TakeCreationArgs(*args))) {
            return nullptr;
        }
    } else if (!OpenExisting(partial, fd, file, source)) {
        return nullptr;
    }
    image.flags = creating ? IMG_WRITING : IMG_READING;

    if (IMG_STORAGE(image.type) == IMG_STORAGE_RLE && !SetUpRowTables(image, creating)) {
        return nullptr;
    }
    image.bufleft = 0;
    image.bufptr = nullptr;
    image.pixbuf = nullptr;
    image.tmpbuf = reinterpret_cast<unsigned char *>(ibufalloc(&image));
    if (image.tmpbuf == nullptr) {
        i_errhdlr("iopen: error on tmpbuf alloc %d\n", image.xsize);
        return nullptr;
    }
    image.cury = 0;
    image.curz = 0;
    image.filepos = sgi::DATA_START;
    if (creating) {
        ::lseek(image.fd, sgi::DATA_START, SEEK_SET);
    } else {
        sgi::SeekInput(image, sgi::DATA_START);
    }
    return partial.Release();
}

}  // namespace

namespace sgi {

void SwapLongs(std::uint32_t *values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = reverse(values[i]);
    }
}

void EncodeHeaderRecord(const ImageHandle &image, unsigned char (&record)[HEADER_RECORD_BYTES])
{
    ImageHandle fileOrder = image;
    if (image.swapped) {
        cvtimage(&fileOrder);
    }
    std::memset(record, 0, sizeof record);
    std::memcpy(record, &fileOrder, HEADER_FIELD_BYTES);
}

}  // namespace sgi

extern "C" {

ImageHandle *imgopen(int fd, const char *file, const char *mode, ...)
{
    va_list args;
    va_start(args, mode);
    ImageHandle *image = OpenImage(fd, file, nullptr, mode, &args);
    va_end(args);
    return image;
}

ImageHandle *isopen(const ImageSource *source, const char *mode)
{
    if (source == nullptr || source->read == nullptr || source->seek == nullptr) {
        i_errhdlr("isopen: no source\n");
        return nullptr;
    }
    if (mode == nullptr || std::strcmp(mode, "r") != 0) {
        i_errhdlr("isopen: bad mode %s, only \"r\"\n", mode != nullptr ? mode : "(none)");
        return nullptr;
    }
    return OpenImage(-1, nullptr, source, mode, nullptr);
}

ImageHandle *iopen(const char *file, const char *mode, ...)
{
    va_list args;
    va_start(args, mode);
    ImageHandle *image = OpenImage(-1, file, nullptr, mode, &args);
    va_end(args);
    return image;
}

ImageHandle *fiopen(int fd, const char *mode, ...)
{
    va_list args;
    va_start(args, mode);
    ImageHandle *image = OpenImage(fd, nullptr, nullptr, mode, &args);
    va_end(args);
    return image;
}

std::uint16_t *ibufalloc(ImageHandle *image)
{
    return static_cast<std::uint16_t *>(std::malloc(sgi::RowBufferBytes(image->xsize)));
}

std::uint32_t reverse(std::uint32_t value)
{
    return ((value & 0xffu) << 24) | ((value & 0xff00u) << 8) | ((value >> 8) & 0xff00u) |
           (value >> 24);
}

void cvtshorts(std::uint16_t *buffer, std::int32_t bytes)
{
    for (std::int32_t i = 0; i < bytes / 2; ++i) {
        buffer[i] = static_cast<std::uint16_t>((buffer[i] >> 8) | (buffer[i] << 8));
    }
}

void cvtlongs(std::uint32_t *buffer, std::int32_t bytes)
{
    if (bytes > 0) {
        sgi::SwapLongs(buffer, static_cast<std::size_t>(bytes / 4));
    }
}

void cvtimage(ImageHandle *image)
{
    for (std::uint16_t *field :
         {&image->magic, &image->type, &image->dim, &image->xsize, &image->ysize, &image->zsize}) {
        cvtshorts(field, 2);
    }
    for (std::uint32_t *field :
         {&image->pixmin, &image->pixmax, &image->wasted, &image->colormap}) {
        cvtlongs(field, 4);
    }
}

void i_errhdlr(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    if (errorHandler != nullptr) {
        char message[MESSAGE_BYTES];
        std::vsnprintf(message, sizeof message, format, args);  // cuts, never overflows
        va_end(args);
        errorHandler(message);
        return;
    }
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::exit(1);
}

void i_seterror(void (*handler)(const char *message))
{
    errorHandler = handler;
}

}  // extern "C"
