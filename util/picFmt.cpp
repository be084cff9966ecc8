// Package entry of libpicFmt: the registration commands of the photo
// formats and image_notify, which runs a script whenever a photo changes.

#include <cstdlib>
#include <cstring>

#include <tk.h>

#include "picFmt.h"
#include "tclResult.h"

namespace {

// One per successful image_notify; it lives as long as the process, like the
// image instance whose client data it is.
struct NotifyRecord {
    Tcl_Interp *interp;
    char *script;
};

// Evaluates the record's script with the changed area appended. Tk calls this
// in the middle of the operation that changed the photo (a read, a put) and
// while an image or the whole interpreter is torn down, so the caller's
// interpreter state is saved around the evaluation and a dying interpreter
// is left alone.
void changeProc(ClientData clientData, int x, int y, int width, int height,
                int /*imageWidth*/, int /*imageHeight*/)
{
    auto *record = static_cast<NotifyRecord *>(clientData);
    Tcl_Interp *interp = record->interp;
    if (Tcl_InterpDeleted(interp)) {
        return;
    }
    Tcl_Preserve(interp);
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);

    Tcl_Obj *command = Tcl_NewStringObj(record->script, -1);
    Tcl_IncrRefCount(command);
    Tcl_AppendPrintfToObj(command, " %d %d %d %d", x, y, width, height);
    if (Tcl_EvalObjEx(interp, command, 0) != TCL_OK && !Tcl_InterpDeleted(interp)) {
        Tcl_Eval(interp, "tkerror {image notification failure}");
    }
    Tcl_DecrRefCount(command);

    Tcl_RestoreInterpState(interp, saved);
    Tcl_Release(interp);
}

int ImageNotifyCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 4) {
        return toolkit::Fail(interp, "usage: image_notify image widget proc");
    }
    Tk_Window mainWindow = Tk_MainWindow(interp);
    Tk_Window window =
        mainWindow ? Tk_NameToWindow(interp, Tcl_GetString(objv[2]), mainWindow) : nullptr;
    if (window == nullptr) {
        return toolkit::Fail(interp, "bad window path");
    }

    auto *record = static_cast<NotifyRecord *>(std::malloc(sizeof(NotifyRecord)));
    char *script = strdup(Tcl_GetString(objv[3]));
    if (record == nullptr || script == nullptr) {
        std::free(record);
        std::free(script);
        return toolkit::Fail(interp, "not enough memory for image notification");
    }
    record->interp = interp;
    record->script = script;

    if (Tk_GetImage(interp, window, Tcl_GetString(objv[1]), changeProc, record) == nullptr) {
        std::free(record->script);
        std::free(record);
        return TCL_ERROR;
    }
    return TCL_OK;
}

int Register(Tk_PhotoImageFormat &format)
{
    Tk_CreatePhotoImageFormat(&format);
    return TCL_OK;
}

int FormatRawCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]) { return Register(FormatRaw); }
int FormatTiffCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]) { return Register(FormatTiff); }
int FormatJpegCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]) { return Register(FormatJpeg); }
int FormatSgiCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]) { return Register(FormatSgi); }

bool InitStubs(Tcl_Interp *interp)
{
    return Tcl_InitStubs(interp, "8.6", 0) != nullptr && Tk_InitStubs(interp, "8.6", 0) != nullptr;
}

}  // namespace

extern "C" {

TOOLKIT_EXPORT int Picfmt_Init(Tcl_Interp *interp)
{
    if (!InitStubs(interp)) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "image_notify", ImageNotifyCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "formatRaw", FormatRawCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "formatTiff", FormatTiffCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "formatJpeg", FormatJpegCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "formatSgi", FormatSgiCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "picFmt", "1");
}

// Second load entry (`load libpicFmt.so Tiff`): registers the TIFF format
// alone, without commands or a package.
TOOLKIT_EXPORT int Tiff_Init(Tcl_Interp *interp)
{
    if (!InitStubs(interp)) {
        return TCL_ERROR;
    }
    return Register(FormatTiff);
}

}  // extern "C"
