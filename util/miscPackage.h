// What the modules of libmiscCmd share: the command procedures that the
// package entry creates, and the few helpers more than one command
// family uses. Private to the package.
#ifndef MISCPACKAGE_H
#define MISCPACKAGE_H

#include <tcl.h>

namespace misccmd {

// miscSort.cpp
Tcl_ObjCmdProc SortCmd;
// miscRan.cpp
Tcl_ObjCmdProc RanCmd;
// miscBinary.cpp
Tcl_ObjCmdProc MakeSafeCmd;
Tcl_ObjCmdProc DerefCmd;
Tcl_ObjCmdProc MemBlocksCmd;
Tcl_ObjCmdProc ReadIntCmd;
Tcl_ObjCmdProc WriteIntCmd;
Tcl_ObjCmdProc ReadFloatCmd;
// miscChannel.cpp
Tcl_ObjCmdProc ReadWriteCmd;
Tcl_ObjCmdProc SpliceCmd;

// The channel of that name, or null with "invalid channel number" as the
// result (the package's message replaces Tcl's).
Tcl_Channel LookUpChannel(Tcl_Interp *interp, Tcl_Obj *name);

// Sets `value` printed with "%g", as the C library prints it (six
// significant digits).
int SetRealResult(Tcl_Interp *interp, double value);

}  // namespace misccmd

#endif
