// Subcommand dispatch shared by the commands of libareaCmd: the word after
// the command name picks one of `names` (matched exactly), whose function
// runs with the whole command line, running out of memory turned into an
// error of class `codeClass`.
#ifndef DISPATCH_H
#define DISPATCH_H

#include <tcl.h>

#include "tclResult.h"

namespace toolkit {

using Subcommand = int (*)(Tcl_Interp *, int, Tcl_Obj *const[]);

inline int Dispatch(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const char *const names[],
                    const Subcommand subcommands[], const char *codeClass, const char *usage,
                    const char *noMemory)
{
    if (objc < 2) {
        return Fail(interp, {codeClass, "USAGE"}, usage);
    }
    int index = 0;
    if (Tcl_GetIndexFromObj(interp, objv[1], names, "subcommand", TCL_EXACT, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    return GuardMemory(interp, codeClass, noMemory,
                       [&] { return subcommands[index](interp, objc, objv); });
}

}  // namespace toolkit

#endif
