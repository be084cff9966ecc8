// Images by name for the commands of libareaCmd.
#include "imageSource.h"

#include "tclResult.h"
#include "tkOptional.h"
#include "typedImage.h"

// Fills `source` from the interpreter's typed image of that name, else, when Tk is loaded, from a
// Tk photo whose pixel block is viewed as three channels.
int areacmd::FindImage(Tcl_Interp *interp, const char *codeClass, Tcl_Obj *name,
                       ImageSource *source)
{
    if (const base::TypedImage *image = typedimage::Find(interp, Tcl_GetString(name))) {
        source->typed = image;
        source->view = base::ViewOf(*image);
        source->channels = image->Channels();
        return TCL_OK;
    }
    // Without Tk, no photo lookup is tried, so a name with no typed image fails here.
    if (!tkoptional::HaveTk(interp)) {
        return toolkit::Fail(interp, {codeClass, "IMAGE", "UNKNOWN"}, "no typed image named \"",
                             Tcl_GetString(name), "\" (photos need Tk)");
    }
    Tk_PhotoHandle photo = nullptr;
    if (tkoptional::FindPhoto(interp, codeClass, name, &photo) != TCL_OK) {
        return TCL_ERROR;
    }
    source->photo = true;
    // The block is filled before PhotoView, which builds the view over its pixels.
    Tk_PhotoGetImage(photo, &source->block);
    source->view = tkoptional::PhotoView(source->block);
    source->channels = 3;
    return TCL_OK;
}
