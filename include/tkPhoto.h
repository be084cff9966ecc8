// Finding a Tk photo by name, for every package that takes photo names
// (measurement, typed images, the viewer's renderer). Tk's stubs must be
// initialised.
#ifndef TKPHOTO_H
#define TKPHOTO_H

#include <tk.h>

#include "tclResult.h"

namespace toolkit {

// The photo named `name`: TCL_OK with *photo set, or `no photo named
// "NAME"` with the code {codeClass PHOTO UNKNOWN}.
inline int FindPhoto(Tcl_Interp *interp, const char *codeClass, Tcl_Obj *name,
                     Tk_PhotoHandle *photo)
{
    *photo = Tk_FindPhoto(interp, Tcl_GetString(name));
    if (*photo == nullptr) {
        return Fail(interp, {codeClass, "PHOTO", "UNKNOWN"}, "no photo named \"",
                    Tcl_GetString(name), "\"");
    }
    return TCL_OK;
}

}  // namespace toolkit

#endif
