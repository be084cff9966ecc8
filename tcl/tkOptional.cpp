// Tk, when the interpreter has it.
#include "tkOptional.h"

#include "tclResult.h"
#include "tkPhoto.h"

namespace tkoptional {

bool HaveTk(Tcl_Interp *interp)
{
    if (Tcl_PkgPresent(interp, "Tk", "8.6", 0) == nullptr) {
        // Tcl_PkgPresent leaves an error message in the interpreter result when Tk is absent, so
        // it is cleared here and a later error or result starts clean.
        Tcl_ResetResult(interp);
        return false;
    }
    // Tk's stubs are initialised on every call that finds Tk, and a null return counts the same as
    // no Tk.
    return Tk_InitStubs(interp, "8.6", 0) != nullptr;
}

int FindPhoto(Tcl_Interp *interp, const char *codeClass, Tcl_Obj *name, Tk_PhotoHandle *photo)
{
    // Without Tk the error is given here, with code {CLASS PHOTO NOTK}, because calling any Tk
    // routine needs the stubs HaveTk sets up.
    if (!HaveTk(interp)) {
        return toolkit::Fail(interp, {codeClass, "PHOTO", "NOTK"},
                             "photos need Tk: no photo named \"", Tcl_GetString(name), "\"");
    }
    return toolkit::FindPhoto(interp, codeClass, name, photo);
}

base::ImageView PhotoView(const Tk_PhotoImageBlock &block)
{
    base::ImageView view;
    view.origin = reinterpret_cast<const std::byte *>(block.pixelPtr);
    // A block with no pixels gives a 0 x 0 view, so that no reader steps from its null origin.
    view.width = block.pixelPtr == nullptr ? 0 : block.width;
    view.height = block.pixelPtr == nullptr ? 0 : block.height;
    view.channels = 3;
    view.type = base::SampleType::U8;
    // Strides and channel offsets are copied as the block gives them, so any pixel layout a photo
    // uses reads correctly; only offsets 0 to 2 are taken.
    view.pixelStride = block.pixelSize;
    view.rowStride = block.pitch;
    for (int c = 0; c < 3; ++c) {
        view.channelOffset[c] = block.offset[c];
    }
    return view;
}

}  // namespace tkoptional
