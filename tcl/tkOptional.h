// Tk for the packages that work without it: measurement and typed images
// take photos only when the interpreter has Tk, and initialise Tk's stubs
// the first time they need them. Nothing Tk may be called before
// HaveTk(interp) said yes.
#ifndef TKOPTIONAL_H
#define TKOPTIONAL_H

#include <tk.h>

#include "base/typedImage.h"

namespace tkoptional {

// Whether Tk is loaded in the interpreter (its stubs then ready to use).
bool HaveTk(Tcl_Interp *interp);

// The photo named `name`: TCL_OK with *photo set, or an error: `no photo
// named "NAME"` (code {CLASS PHOTO UNKNOWN}), or, without Tk, `photos need
// Tk: no photo named "NAME"` (code {CLASS PHOTO NOTK}).
int FindPhoto(Tcl_Interp *interp, const char *codeClass, Tcl_Obj *name, Tk_PhotoHandle *photo);

// A photo's pixels as a view of three 8-bit channels: red, green and blue
// at the block's offsets (no pixels for a photo without any).
base::ImageView PhotoView(const Tk_PhotoImageBlock &block);

}  // namespace tkoptional

#endif
