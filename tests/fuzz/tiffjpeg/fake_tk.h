#ifndef FUZZ_FAKE_TK_H
#define FUZZ_FAKE_TK_H
#include <algorithm>
#include <cstddef>
#include <unistd.h>
#include <tk.h>
Tcl_Interp *FuzzInterp();
void FuzzFormat(Tk_PhotoImageFormat &format, const unsigned char *data, size_t size);
#endif
