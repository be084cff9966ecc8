// Typed images from and to TIFF files, through the TIFF decoder that the
// "tiff" photo format uses (util/tiffDecode.h): one decoder, two
// destinations. The decoder sets message and error code (TIFF READ ...,
// TIFF WRITE ...) itself.

#include "tiffDecode.h"
#include "typedImage.h"

namespace typedimage {

int ReadTiff(Tcl_Interp *interp, Tcl_Obj *file, const TiffPart &part, ImagePtr *image)
{
    tiffdecode::Options options;
    options.index = part.index;
    options.samples =
        part.storedSamples ? tiffdecode::Samples::Stored : tiffdecode::Samples::Converted;
    if (part.from) {
        options.from = tiffdecode::Region{part.x, part.y, part.width, part.height};
    }
    std::optional<base::TypedImage> read =
        tiffdecode::ReadTypedFile(interp, Tcl_GetString(file), options);
    if (!read) {
        return TCL_ERROR;
    }
    *image = std::make_unique<base::TypedImage>(std::move(*read));
    return TCL_OK;
}

int WriteTiff(Tcl_Interp *interp, Tcl_Obj *file, const base::TypedImage &image,
              const TiffWriting &writing)
{
    tiffdecode::WriteOptions options;
    options.compression =
        writing.deflate ? tiffdecode::Compression::Deflate : tiffdecode::Compression::Uncompressed;
    options.predictor = writing.predictor;
    return tiffdecode::WriteTyped(interp, Tcl_GetString(file), image, options);
}

}  // namespace typedimage
