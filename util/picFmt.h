// Photo format records of libpicFmt. Each record is handed to Tk by its
// registration command (formatRaw, formatTiff, formatJpeg, formatSgi) or,
// for TIFF, by the Tiff_Init load entry.
#ifndef PICFMT_H
#define PICFMT_H

#include <tk.h>

#include "toolkit_export.h"

extern "C" {
TOOLKIT_EXPORT extern Tk_PhotoImageFormat FormatRaw;
TOOLKIT_EXPORT extern Tk_PhotoImageFormat FormatTiff;
TOOLKIT_EXPORT extern Tk_PhotoImageFormat FormatJpeg;
TOOLKIT_EXPORT extern Tk_PhotoImageFormat FormatSgi;
}

#endif
