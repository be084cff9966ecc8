/* Creates the Tcl interpreter for the fuzz targets and fills the stub table
 * that the code under test calls through. Compiled without the stub macros:
 * the interpreter comes from the real library, and Tcl_InitStubs is the stub
 * library's own function (the header maps the name to a package check when
 * stubs are off). Aborts when the stubs cannot be had. */
#include <stdlib.h>

#include <tcl.h>

#undef Tcl_InitStubs
extern const char *Tcl_InitStubs(Tcl_Interp *interp, const char *version, int exact);

Tcl_Interp *FuzzBootTcl(void)
{
    Tcl_FindExecutable(NULL);
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (Tcl_InitStubs(interp, "8.6", 0) == NULL) {
        abort();
    }
    return interp;
}
