// The load entry of libareaCmd: registers the library's other packages as
// static packages, then initialises areaCmd. A package added to the
// library is one more line in COMPANIONS (and its name in
// tcl/CMakeLists.txt's ALSO, which writes the package index).

#include <tcl.h>

#include "packages.h"
#include "toolkit_export.h"

namespace {

struct Companion {
    const char *prefix;  // the entry's name without _Init, as `load {} Prefix` takes it
    Tcl_PackageInitProc *init;
};

constexpr Companion COMPANIONS[] = {
    {"Measurecmd", Measurecmd_Init},
    {"Typedimage", Typedimage_Init},
    {"Process", Process_Init},
};

}  // namespace

extern "C" TOOLKIT_EXPORT int Areacmd_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) {
        return TCL_ERROR;
    }
    // tcl.h hides Tcl_StaticPackage from stubs-built extensions (it is
    // meant for applications), but the stub table has it; registering the
    // same entry again, from another interpreter, is ignored by Tcl.
    for (const Companion &companion : COMPANIONS) {
        tclStubsPtr->tcl_StaticPackage(nullptr, companion.prefix, companion.init, nullptr);
    }
    return areacmd::InitRegionPackage(interp);
}
