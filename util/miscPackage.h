// What the modules of libmiscCmd share: the command procedures that the
// package entry creates, and the few result helpers more than one command
// family uses. Private to the package.
#ifndef MISCPACKAGE_H
#define MISCPACKAGE_H

#include <initializer_list>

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

// The package's one way to report a failed system call: the pieces followed
// by the system's text for `error`, with the matching POSIX error code.
int FailWithPosixError(Tcl_Interp *interp, int error, std::initializer_list<const char *> pieces);

// Sets `value` printed with "%g", as the C library prints it (six
// significant digits).
int SetRealResult(Tcl_Interp *interp, double value);

}  // namespace misccmd

#endif
