// The "sgi" photo format. Its procedures are not written yet: until then the
// record is registered with no procedures, and Tk passes it over.

#include "picFmt.h"

extern "C" {

TOOLKIT_EXPORT Tk_PhotoImageFormat FormatSgi = {
    const_cast<char *>("sgi"),  // name
    nullptr,                   // fileMatchProc
    nullptr,                   // stringMatchProc
    nullptr,                   // fileReadProc
    nullptr,                   // stringReadProc
    nullptr,                   // fileWriteProc
    nullptr,                   // stringWriteProc
    nullptr,                   // nextPtr
};

}  // extern "C"
