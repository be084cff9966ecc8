// Typed images as the Tcl side sees them: one registry of named images per
// interpreter (the `typedimage` command), and the file, photo and display
// operations its subcommands run. Each operation checks its words, sets a
// result or an error with its code (class TYPEDIMAGE) and returns a Tcl
// status; nothing here throws.
#ifndef TYPEDIMAGE_H
#define TYPEDIMAGE_H

#include <cstdint>
#include <memory>
#include <string>

#include <tcl.h>

#include "base/typedImage.h"

namespace typedimage {

using ImagePtr = std::unique_ptr<base::TypedImage>;

// The typed image named `name` in the interpreter, or null.
const base::TypedImage *Find(Tcl_Interp *interp, const char *name);

// Names `image` `name` (null or empty: a new name typedN), replacing the
// image of an existing typed image of that name; the result is the name.
// Fails when the name is a command that is not a typed image.
int Store(Tcl_Interp *interp, const char *name, ImagePtr image);

// A new zeroed image, or an error: the size out of range, over the memory
// limit, or no memory.
int Allocate(Tcl_Interp *interp, int width, int height, int channels, base::SampleType type,
             ImagePtr *image);

// What a raw file holds: rows top first, channels interleaved.
struct RawLayout {
    base::SampleType type = base::SampleType::U8;
    bool bigEndian = false;
    std::uint64_t offset = 0;  // bytes before the first sample
    int width = 0;
    int height = 0;
    int channels = 1;
};

// Which page of a TIFF file, which part of it, and whether colours come
// converted or as the samples stored (palette indices, ink values, L*a*b*).
struct TiffPart {
    int index = 0;
    bool from = false;
    int x = 0, y = 0, width = 0, height = 0;
    bool storedSamples = false;
};

// How a TIFF file is written.
struct TiffWriting {
    bool deflate = false;
    bool predictor = false;
};

// The format a file's first bytes name: "tiff" (TIFF or BigTIFF, either
// byte order) or "sgi" (the magic number and a header the SGI library
// reads); empty when they name neither (raw files say nothing of
// themselves).
int DetectFormat(Tcl_Interp *interp, Tcl_Obj *file, std::string *format);
// Reads a raw file whose length must be exactly offset + its samples.
int ReadRaw(Tcl_Interp *interp, Tcl_Obj *file, const RawLayout &layout, ImagePtr *image);
// Reads an SGI image file (1 or 2 bytes per sample: uint8 or uint16).
int ReadSgi(Tcl_Interp *interp, Tcl_Obj *file, ImagePtr *image);
// Copies a photo's red, green and blue (uint8, 3 channels); needs Tk.
int CopyPhoto(Tcl_Interp *interp, Tcl_Obj *photo, ImagePtr *image);
// Reads a TIFF page, or a part of it, through the toolkit's TIFF decoder.
int ReadTiff(Tcl_Interp *interp, Tcl_Obj *file, const TiffPart &part, ImagePtr *image);
// Writes a one-page TIFF in the image's own sample type.
int WriteTiff(Tcl_Interp *interp, Tcl_Obj *file, const base::TypedImage &image,
              const TiffWriting &writing);
// Writes the samples as they are, in the byte order asked for.
int WriteRaw(Tcl_Interp *interp, Tcl_Obj *file, const base::TypedImage &image, bool bigEndian);

// `IMAGE render photo ?option value ...?`: objv[0] is the photo name.
int Render(Tcl_Interp *interp, const base::TypedImage &image, int objc, Tcl_Obj *const objv[]);

}  // namespace typedimage

#endif
