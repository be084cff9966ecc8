// The images that libareaCmd's commands read by name (`region threshold`
// and `level`, `measure`): a typed image of the interpreter, seen in its own
// sample type, else a Tk photo, seen as three 8-bit channels. Typed images
// are looked for first; photos need Tk in the interpreter.
#ifndef IMAGESOURCE_H
#define IMAGESOURCE_H

#include <tcl.h>
#include <tk.h>

#include "base/typedImage.h"

namespace areacmd {

struct ImageSource {
    const base::TypedImage *typed = nullptr;  // the typed image, else a photo
    base::ImageView view;                     // up to four channels; a typed image's first four
    int channels = 0;                         // the image's own channel count
    bool photo = false;
    Tk_PhotoImageBlock block{};  // photos: Tk's pixels, which the view shows
};

// The image named `name`. Errors carry `codeClass` first: without Tk and
// with no typed image of that name, `no typed image named "NAME" (photos
// need Tk)` ({codeClass IMAGE UNKNOWN}); with Tk, `no photo named "NAME"`
// ({codeClass PHOTO UNKNOWN}).
int FindImage(Tcl_Interp *interp, const char *codeClass, Tcl_Obj *name, ImageSource *source);

}  // namespace areacmd

#endif
