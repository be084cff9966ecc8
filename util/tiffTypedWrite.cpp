// Writing typed images as TIFF (see tiffDecode.h): the samples in their own
// type, one strip of about 64 KiB after another, uncompressed or Deflate,
// with the horizontal or floating-point predictor on request.

#include <algorithm>
#include <cerrno>
#include <new>

#include "tclResult.h"
#include "tiffDecode.h"
#include "tiffSink.h"

namespace tiffdecode {
namespace {

// Target size of one uncompressed strip; rows per strip are derived from it.
constexpr std::int64_t STRIP_BYTES = 64 * 1024;

std::uint16_t SampleFormatOf(base::SampleType type)
{
    // Float types get IEEEFP, I8, I16 and I32 get INT, and every other type UINT.
    if (base::IsFloat(type)) {
        return SAMPLEFORMAT_IEEEFP;
    }
    switch (type) {
    case base::SampleType::I8:
    case base::SampleType::I16:
    case base::SampleType::I32:
        return SAMPLEFORMAT_INT;
    default:
        return SAMPLEFORMAT_UINT;
    }
}

// One or two channels are grey (the second an extra sample), three or more
// RGB with the rest as extra samples of no stated meaning.
void SetFields(TIFF *tif, const base::TypedImage &image, const WriteOptions &options)
{
    const auto channels = static_cast<std::uint16_t>(image.Channels());
    // Rows per strip are 64 KiB over the row's bytes, clamped to between 1 and the height: 1000
    // RGB pixels of 16 bits make 6000-byte rows, so 10 rows a strip; a row over 64 KiB gets strips
    // of one row.
    const auto rowsPerStrip = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
        STRIP_BYTES / static_cast<std::int64_t>(image.RowBytes()), 1, image.Height()));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.Width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.Height()));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE,
                 static_cast<std::uint16_t>(8 * base::SampleBytes(image.Type())));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SampleFormatOf(image.Type()));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const bool rgb = channels >= 3;
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    // Channels beyond the colour ones become extra samples: four channels are RGB and one
    // unspecified extra sample.
    const int extra = channels - (rgb ? 3 : 1);
    if (extra > 0) {
        std::vector<std::uint16_t> kinds(static_cast<std::size_t>(extra), EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extra), kinds.data());
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (options.compression == Compression::Deflate) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        // The predictor is set only with Deflate: floating-point for float samples, horizontal for
        // integers.
        if (options.predictor) {
            TIFFSetField(
                tif, TIFFTAG_PREDICTOR,
                base::IsFloat(image.Type()) ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
        }
    } else {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    }
}

// Strips are written whole, from a copy (libtiff's encoders may change the
// buffer they are given, and the image is const).
bool WriteStrips(TIFF *tif, const base::TypedImage &image)
{
    std::uint32_t rowsPerStrip = 1;
    // Reads back the value SetFields stored; 1 stays if the field cannot be read.
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // The buffer holds one full strip; the last strip may use less of it.
    std::vector<std::byte> strip(image.RowBytes() * rowsPerStrip);
    const auto bytes = image.Bytes();
    std::uint32_t index = 0;
    for (std::int64_t top = 0; top < image.Height(); top += rowsPerStrip, ++index) {
        const std::int64_t rows = std::min<std::int64_t>(rowsPerStrip, image.Height() - top);
        const std::size_t size = image.RowBytes() * static_cast<std::size_t>(rows);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(image.RowBytes() * top), size,
                    strip.begin());
        // A negative result is libtiff's failure; the strip index counts from 0.
        if (TIFFWriteEncodedStrip(tif, index, strip.data(), static_cast<tmsize_t>(size)) < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

int WriteTyped(Tcl_Interp *interp, const char *fileName, const base::TypedImage &image,
               const WriteOptions &options)
{
    // Opened for reading as well as writing, since the sink's Read reads back from the channel.
    Tcl_Channel chan = Tcl_OpenFileChannel(interp, fileName, "w+", 0666);
    if (chan == nullptr) {
        return TCL_ERROR;
    }
    try {
        // The sink owns the channel from here, closing it on every exit, including exceptions.
        tiffhandle::WriteSink sink(chan);
        tiffhandle::Messages messages(fileName);
        // errno is cleared so that FailWriting's fallback to Tcl's errno reflects this write.
        Tcl_SetErrno(0);
        tiffhandle::Handle tif = tiffhandle::Open(fileName, "w", sink, messages);
        if (!tif) {
            return tiffhandle::FailWriting(interp, fileName, sink, messages);
        }
        SetFields(tif.get(), image, options);
        if (!WriteStrips(tif.get(), image) || !TIFFFlush(tif.get())) {
            return tiffhandle::FailWriting(interp, fileName, sink, messages);
        }
        // The handle is released before the sink closes; Close then flushes the buffer and closes
        // the channel, reporting either failure.
        tif.reset();
        if (!sink.Close()) {
            return tiffhandle::FailWriting(interp, fileName, sink, messages);
        }
        return TCL_OK;
    } catch (const std::bad_alloc &) {
        // Out of memory is reported as WRITE MEMORY; the sink's destructor has closed the channel
        // during unwinding.
        return toolkit::Fail(interp, {"TIFF", "WRITE", "MEMORY"},
                             "not enough memory to write TIFF file \"", fileName, "\"");
    }
}

}  // namespace tiffdecode
