// Small helpers shared by the Tcl packages for composing results.
#ifndef TCLRESULT_H
#define TCLRESULT_H

#include <new>

#include <tcl.h>

namespace toolkit {

// Tcl_AppendResult with its terminating null pointer supplied.
template <typename... Pieces>
inline void AppendResult(Tcl_Interp *interp, Pieces... pieces)
{
    Tcl_AppendResult(interp, static_cast<const char *>(pieces)..., static_cast<char *>(nullptr));
}

// Sets a fixed message as the interpreter result.
inline int Fail(Tcl_Interp *interp, const char *message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
    return TCL_ERROR;
}

// Runs a command's body and turns running out of memory into the message:
// no C++ exception may cross into Tcl.
template <typename Body>
inline int GuardMemory(Tcl_Interp *interp, const char *message, Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return Fail(interp, message);
    }
}

}  // namespace toolkit

#endif
