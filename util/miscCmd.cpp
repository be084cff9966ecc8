// libmiscCmd: general-purpose script commands. This file holds the package
// entry and the result helpers that the command families share; the
// families live in miscSort.cpp (`sort`), miscRan.cpp (`ran` and its C
// function), miscBinary.cpp (four-byte values on channels, the guarded
// memory peek, makesafe, MEM_BLOCKS) and miscChannel.cpp (readWrite and
// spliceChannels).

#include <cstdio>

#include <tcl.h>

#include "miscPackage.h"
#include "tclResult.h"
#include "toolkit_export.h"

namespace misccmd {

Tcl_Channel LookUpChannel(Tcl_Interp *interp, Tcl_Obj *name)
{
    Tcl_Channel channel = Tcl_GetChannel(interp, Tcl_GetString(name), nullptr);
    if (channel == nullptr) {
        toolkit::Fail(interp, {"MISC", "CHANNEL", "UNKNOWN"}, "invalid channel number");
    }
    return channel;
}

int SetRealResult(Tcl_Interp *interp, double value)
{
    char text[TCL_DOUBLE_SPACE];
    std::snprintf(text, sizeof text, "%g", value);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
    return TCL_OK;
}

}  // namespace misccmd

extern "C" TOOLKIT_EXPORT int Misccmd_Init(Tcl_Interp *interp)
{
    using namespace misccmd;
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "sort", SortCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "ran", RanCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "makesafe", MakeSafeCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "deref", DerefCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "MEM_BLOCKS", MemBlocksCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "readInt", ReadIntCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "writeInt", WriteIntCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "readFloat", ReadFloatCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "readWrite", ReadWriteCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "spliceChannels", SpliceCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "miscCmd", "1");
}
