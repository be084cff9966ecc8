// The packages of libareaCmd: areaCmd (the library's own load entry),
// measureCmd, typedImage and process, which live in the same file. Tcl loads a file
// under one entry only, so the library's entry (packages.cpp) registers the
// others as static packages before it initialises areaCmd; the package
// index then runs `load {} Measurecmd`. Each package's entry creates only
// its own commands and requires the packages it builds on with
// RequirePackage.
#ifndef PACKAGES_H
#define PACKAGES_H

#include <cctype>
#include <initializer_list>
#include <string>

#include <tcl.h>

extern "C" {
int Areacmd_Init(Tcl_Interp *interp);
int Measurecmd_Init(Tcl_Interp *interp);
int Typedimage_Init(Tcl_Interp *interp);
int Process_Init(Tcl_Interp *interp);
}

namespace areacmd {

// Creates the `region` command and provides package areaCmd (areaCmd.cpp).
int InitRegionPackage(Tcl_Interp *interp);

// Makes package `name` of this library (version 1) present in the
// interpreter: `load {} Name`, which finds the library already in the
// process (whichever interpreter loaded it) and runs the package's entry,
// as its index would, also where no index is on the auto_path.
inline int RequirePackage(Tcl_Interp *interp, const char *name)
{
    if (Tcl_PkgPresent(interp, name, "1", 0) != nullptr) {
        return TCL_OK;
    }
    Tcl_ResetResult(interp);
    std::string prefix = name;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto c = static_cast<unsigned char>(prefix[i]);
        prefix[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    Tcl_Obj *load[] = {Tcl_NewStringObj("load", -1), Tcl_NewObj(),
                       Tcl_NewStringObj(prefix.c_str(), -1)};
    for (Tcl_Obj *word : load) {
        Tcl_IncrRefCount(word);
    }
    const int status = Tcl_EvalObjv(interp, 3, load, TCL_EVAL_GLOBAL);
    for (Tcl_Obj *word : load) {
        Tcl_DecrRefCount(word);
    }
    return status;
}

// The entry of a package of this library that adds one command: Tcl's
// stubs, the packages it builds on (`builtOn`), then `command` and the
// package itself.
inline int InitCommandPackage(Tcl_Interp *interp, const char *package, const char *command,
                              Tcl_ObjCmdProc *proc, std::initializer_list<const char *> builtOn)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) {
        return TCL_ERROR;
    }
    for (const char *name : builtOn) {
        if (RequirePackage(interp, name) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_ResetResult(interp);
    Tcl_CreateObjCommand(interp, command, proc, nullptr, nullptr);
    return Tcl_PkgProvide(interp, package, "1");
}

}  // namespace areacmd

#endif
