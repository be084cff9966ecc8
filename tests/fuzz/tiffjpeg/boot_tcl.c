/* Creates the Tcl interpreter for the fuzz targets. Compiled without the
 * stub macros: it calls the real library, which then fills the stub table
 * that the format code uses. */
#include <tcl.h>

Tcl_Interp *FuzzBootTcl(void)
{
    Tcl_FindExecutable(NULL);
    return Tcl_CreateInterp();
}
