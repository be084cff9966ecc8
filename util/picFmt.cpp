// Package entry of libpicFmt: the registration commands of the photo
// formats, and image_notify (imageNotify.cpp), which runs a script whenever
// a photo changes. Registration cannot fail: Tk takes any record.

#include <tk.h>

#include "imageNotify.h"
#include "photoRead.h"
#include "picFmt.h"

namespace {

// Registration ------------------------------------------------------------

int Register(Tk_PhotoImageFormat &format)
{
    Tk_CreatePhotoImageFormat(&format);
    return TCL_OK;
}

int FormatRawCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[])
{
    return Register(FormatRaw);
}
int FormatTiffCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[])
{
    return Register(FormatTiff);
}
int FormatJpegCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[])
{
    return Register(FormatJpeg);
}
int FormatSgiCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[])
{
    return Register(FormatSgi);
}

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
    Tcl_CreateObjCommand(interp, "image_notify", picfmt::ImageNotifyCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "formatRaw", FormatRawCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "formatTiff", FormatTiffCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "formatJpeg", FormatJpegCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "formatSgi", FormatSgiCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "picFmt::pixelLimit", photoread::PixelLimitCmd, nullptr, nullptr);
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
