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
#include "tiffSink.h"

namespace {

using tiffhandle::WriteSink;
using Bytes = std::vector<unsigned char>;

// Bytes per strip that the writer aims at.
constexpr std::int64_t TIFF_WRITE_STRIP_BYTES = 8192;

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
        return toolkit::Fail(interp, {"TIFF", "WRITE", "EMPTY"}, "cannot write \"", fileName,
                             "\": a TIFF image needs at least one pixel");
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
        return tiffhandle::FailWriting(interp, fileName, sink, messages);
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
        return tiffhandle::FailWriting(interp, fileName, sink, messages);
    }
    Tcl_SetErrno(0);
    if (!TIFFFlush(tif.get())) {
        return tiffhandle::FailWriting(interp, fileName, sink, messages);
    }
    tif.reset();
    if (!sink.Close()) {
        return tiffhandle::FailWriting(interp, fileName, sink, messages);
    }
    return TCL_OK;
}
