/*
 * Declares the shared fuzz entry points: the lazily booted interpreter and the match-then-read
 * driver for one photo format.
 */
#ifndef FUZZ_FAKE_TK_H
#define FUZZ_FAKE_TK_H
#include <tk.h>
#include <unistd.h>
#include <algorithm>
#include <cstddef>
Tcl_Interp *FuzzInterp();
/* A null formatString passes no `-format` object to either match or read. */
void FuzzFormat(Tk_PhotoImageFormat &format, const unsigned char *data, size_t size,
                const char *formatString = nullptr);
#endif
