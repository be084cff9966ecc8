// The "tiff" photo format's file-write procedure (tiffWrite.cpp); the format
// record in formatTiff.cpp points at it.
#ifndef TIFFWRITE_H
#define TIFFWRITE_H

#include <tk.h>

int FileWriteTIFF(Tcl_Interp *interp, const char *fileName, Tcl_Obj *format,
                  Tk_PhotoImageBlock *blockPtr);

#endif
