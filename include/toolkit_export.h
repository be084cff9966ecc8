// Visibility of the symbols that Tcl's load command and C callers look up.
// Packages are built with hidden visibility; everything else stays private.
#ifndef TOOLKIT_EXPORT_H
#define TOOLKIT_EXPORT_H

#define TOOLKIT_EXPORT __attribute__((visibility("default")))

#endif
