// The one way the toolkit's Tcl commands, photo formats and library bindings
// fail: message and -errorCode are set together, at the failure site, so
// that they cannot drift apart and a script can switch on the code.
//
//     return toolkit::Fail(interp, {"TIFF", "READ", "TRUNCATED"},
//                          "error reading TIFF image file \"", name, "\": ", reason);
//
// Codes follow Tcl's convention: upper-case words, most general first (the
// package or format, then the kind of failure, then details). Where a Tcl or
// Tk call has already set result and code (Tcl_GetIntFromObj,
// Tk_PhotoExpand, Tcl_OpenFileChannel), return TCL_ERROR and let it speak.
#ifndef TCLRESULT_H
#define TCLRESULT_H

#include <cerrno>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>

#include <tcl.h>

namespace toolkit {

// The words of an error code, most general first.
using ErrorCode = std::initializer_list<std::string_view>;

// Sets `message` as the interpreter result and `code` as its -errorCode;
// returns TCL_ERROR so that a check reads `return SetError(...)`.
inline int SetError(Tcl_Interp *interp, ErrorCode code, Tcl_Obj *message)
{
    Tcl_Obj *codeList = Tcl_NewListObj(0, nullptr);
    for (const std::string_view word : code) {
        Tcl_ListObjAppendElement(nullptr, codeList,
                                 Tcl_NewStringObj(word.data(), static_cast<int>(word.size())));
    }
    Tcl_SetObjResult(interp, message);
    Tcl_SetObjErrorCode(interp, codeList);
    return TCL_ERROR;
}

// The message is the pieces (C strings, std::string or std::string_view)
// joined as they stand; the result is replaced, never appended to.
template <typename... Pieces>
inline int Fail(Tcl_Interp *interp, ErrorCode code, const Pieces &...pieces)
{
    std::string message;
    (message.append(std::string_view(pieces)), ...);
    return SetError(interp, code,
                    Tcl_NewStringObj(message.data(), static_cast<int>(message.size())));
}

// A failed system call: the message is the pieces followed by the system's
// reason for `error` ("...: no such file or directory", Tcl's wording), and
// the code is Tcl's own `POSIX ENOENT {no such file or directory}`.
template <typename... Pieces>
inline int FailPosix(Tcl_Interp *interp, int error, const Pieces &...pieces)
{
    const int saved = Tcl_GetErrno();
    Tcl_SetErrno(error);
    const char *reason = Tcl_PosixError(interp);  // sets the POSIX error code
    Tcl_SetErrno(saved);
    std::string message;
    (message.append(std::string_view(pieces)), ...);
    message.append(reason);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.data(), static_cast<int>(message.size())));
    return TCL_ERROR;
}

// Runs a command's body and turns running out of memory into `message` with
// the code `code` followed by MEMORY: no C++ exception may cross into Tcl.
template <typename Body>
inline int GuardMemory(Tcl_Interp *interp, std::string_view codeClass, const char *message,
                       Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return Fail(interp, {codeClass, "MEMORY"}, message);
    }
}

}  // namespace toolkit

#endif
