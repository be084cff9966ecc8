/* The SGI image file library: reads and writes SGI image files, verbatim or
 * run-length encoded, one row or one sample at a time.
 *
 * Samples are always handed over as unsigned 16-bit values, whatever their
 * width (1 or 2 bytes) in the file. Files created here are big-endian, as
 * every other reader of the format expects; files of either byte order are
 * read. Failures are reported through one process-wide handler (i_seterror);
 * without one, a failure prints its message and ends the process.
 *
 * Usable from C and C++. */
#ifndef SGIIMAGE_H
#define SGIIMAGE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define SGI_EXPORT __attribute__((visibility("default")))
#else
#define SGI_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define IMAGIC 0732 /* 474: the magic number of every SGI image file */

/* Values of `type`: storage in the high byte, bytes per sample in the low.
 * The four types the library reads and writes are IMG_VERBATIM(1),
 * IMG_VERBATIM(2), IMG_RLE(1) and IMG_RLE(2). */
#define IMG_STORAGE_VERBATIM 0x0000
#define IMG_STORAGE_RLE 0x0100
#define IMG_VERBATIM(bpp) (IMG_STORAGE_VERBATIM | (bpp))
#define IMG_RLE(bpp) (IMG_STORAGE_RLE | (bpp))
#define IMG_STORAGE(type) ((type)&0xff00)
#define IMG_BPP(type) ((type)&0x00ff)

/* Bits of `flags`. */
#define IMG_READING 0x01
#define IMG_WRITING 0x02
#define IMG_EOF 0x10
#define IMG_ERROR 0x20

/* An open image. The fields up to `colormap` are the file header exactly as
 * it lies in the file (108 bytes, host order while the handle is open); the
 * rest is working state of the handle. Only the library allocates handles,
 * and it keeps private state after these fields: never allocate, copy or
 * embed an ImageHandle, use the pointers that the open calls return. */
typedef struct ImageHandle {
    uint16_t magic;    /* IMAGIC */
    uint16_t type;     /* storage | bytes per sample */
    uint16_t dim;      /* 1 one row, 2 one channel, 3 several channels */
    uint16_t xsize;    /* samples per row */
    uint16_t ysize;    /* rows per channel */
    uint16_t zsize;    /* channels */
    uint32_t pixmin;   /* smallest sample written */
    uint32_t pixmax;   /* largest sample written */
    uint32_t wasted;   /* bytes of abandoned run-length encodings */
    char name[80];     /* zero-padded, not always terminated */
    uint32_t colormap; /* stored, never interpreted */

    int32_t fd;            /* the file descriptor, owned by the handle */
    uint16_t flags;        /* IMG_READING or IMG_WRITING, plus IMG_EOF, IMG_ERROR */
    int16_t swapped;       /* 1 when the file's byte order is not the host's */
    uint16_t cury;         /* current row */
    uint16_t curz;         /* current channel */
    int32_t bufleft;       /* samples left in the pixel buffer (signed: getpix
                              counts below zero to notice an empty buffer) */
    uint16_t *bufptr;      /* next sample in the pixel buffer */
    uint16_t *pixbuf;      /* pixel buffer of getpix and putpix */
    unsigned char *tmpbuf; /* one row in its stored form */
    uint32_t filepos;      /* where the descriptor stands; all ones if unknown */
    uint32_t dataend;      /* run-length writing: where the next row goes */
    uint32_t *rowstart;    /* run-length: offset of each row's encoding */
    int32_t *rowsize;      /* run-length: its length in bytes, -1 if never written */
} ImageHandle;

/* What the first bytes of a file say about it, as img_examine reads them. */
typedef struct ImageInfo {
    unsigned type; /* storage | bytes per sample, for IMG_STORAGE and IMG_BPP */
    unsigned dim;  /* the header's fields, in host order */
    unsigned xsize;
    unsigned ysize;
    unsigned zsize;
    unsigned rows;     /* rows per channel: 1 when dim is 1, else ysize */
    unsigned channels; /* 1 when dim is 1 or 2, else zsize */
    int swapped;       /* 1 when the file's byte order is not the host's */
    /* The bytes the file must hold for the header to be true: the 512-byte
     * header area and every row (verbatim) or both row tables (run-length). */
    uint64_t filebytes;
} ImageInfo;

/* Examines the first `count` bytes of a file (the fields take 12) without
 * opening anything, so that a caller can check a header against its own
 * limits and the file's length before it opens the image. Returns 0 when
 * the bytes do not begin with the magic number in either byte order; 1 for
 * a header whose rows the library reads (one of the four types, dim 1 to 3,
 * every size above 0), with `info` filled; -1 for one it cannot read (or
 * fewer than 12 bytes), with `info` filled as far as the bytes go. Reports
 * nothing through the handler. */
SGI_EXPORT int img_examine(const void *bytes, size_t count, ImageInfo *info);

/* Reading through the caller's own input (a Tcl channel, memory, ...)
 * instead of a descriptor. `read` returns the bytes it moved to `buffer`
 * (fewer than `count` only at the end of the input) or -1; `seek` moves to
 * an absolute offset and returns 0, or -1 when it cannot. The image starts
 * at offset 0. */
typedef struct ImageSource {
    void *data; /* passed to both */
    long (*read)(void *data, void *buffer, size_t count);
    int (*seek)(void *data, uint64_t offset);
} ImageSource;

/* Opening and closing. For mode "w" the trailing arguments are type, dim,
 * xsize, ysize and zsize (unsigned int each); for "r" they are omitted.
 * Creating refuses a type other than the four above and sizes above 65535.
 * iclose(NULL) returns -1. */
SGI_EXPORT ImageHandle *iopen(const char *file, const char *mode, ...);
SGI_EXPORT ImageHandle *fiopen(int fd, const char *mode, ...);
SGI_EXPORT ImageHandle *imgopen(int fd, const char *file, const char *mode, ...);
/* Opens an image for reading through `source`, which the handle uses (and
 * never closes) until iclose; mode must be "r". The handle's fd is -1. */
SGI_EXPORT ImageHandle *isopen(const ImageSource *source, const char *mode);
SGI_EXPORT int iclose(ImageHandle *image);
SGI_EXPORT void isetname(ImageHandle *image, const char *name);
SGI_EXPORT void isetcolormap(ImageHandle *image, int32_t colormap);
SGI_EXPORT uint16_t *ibufalloc(ImageHandle *image);

/* Positioned input and output through the handle's position cache. */
SGI_EXPORT long img_optseek(ImageHandle *image, uint32_t offset); /* -1 on failure */
SGI_EXPORT int img_read(ImageHandle *image, void *buffer, int count);
SGI_EXPORT int img_write(ImageHandle *image, const void *buffer, int count);

/* Byte order. Counts are in bytes. */
SGI_EXPORT uint32_t reverse(uint32_t value);
SGI_EXPORT void cvtshorts(uint16_t *buffer, int32_t bytes);
SGI_EXPORT void cvtlongs(uint32_t *buffer, int32_t bytes);
SGI_EXPORT void cvtimage(ImageHandle *image);

/* Messages: printf-style format with up to four arguments. */
SGI_EXPORT void i_errhdlr(const char *format, ...);
SGI_EXPORT void i_seterror(void (*handler)(const char *message));

/* Row access: buffers of xsize samples. */
SGI_EXPORT int getrow(ImageHandle *image, uint16_t *buffer, unsigned int y, unsigned int z);
SGI_EXPORT int putrow(ImageHandle *image, const uint16_t *buffer, unsigned int y, unsigned int z);
SGI_EXPORT long img_seek(ImageHandle *image, unsigned int y, unsigned int z);
SGI_EXPORT int img_badrow(ImageHandle *image, unsigned int y, unsigned int z);
SGI_EXPORT int32_t img_getrowsize(ImageHandle *image);
SGI_EXPORT void img_setrowsize(ImageHandle *image, int32_t length, unsigned int y, unsigned int z);

/* The run-length codec. Widths are 1 or 2 bytes; img_rle_compact returns
 * the number of code units written, terminator included. */
SGI_EXPORT int img_rle_compact(const void *samples, int sampleWidth, void *codes, int codeWidth,
                               int count);
SGI_EXPORT void img_rle_expand(const void *codes, int codeWidth, void *samples, int sampleWidth);

/* Sample-at-a-time access in file order. */
SGI_EXPORT int getpix(ImageHandle *image);
SGI_EXPORT int putpix(ImageHandle *image, unsigned int sample);
SGI_EXPORT int ifilbuf(ImageHandle *image);
SGI_EXPORT int iflsbuf(ImageHandle *image, unsigned int sample);
SGI_EXPORT int iflush(ImageHandle *image);

#ifdef __cplusplus
}
#endif

#endif
