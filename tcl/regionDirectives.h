// The `region` directives that live outside tcl/areaCmd.cpp (particles and
// shapes in regionParticles.cpp, thresholds of photos in
// regionThreshold.cpp) and what they need of it. Every directive runs with
// the live-region lock held and gets the whole command line (objv[1] is the
// directive).
#ifndef REGIONDIRECTIVES_H
#define REGIONDIRECTIVES_H

#include <tcl.h>

#include "base/region.h"
#include "owned.h"

namespace areacmd {

// The live region a handle word names; else an error REGION HANDLE UNKNOWN
// (or Tcl's integer message) and TCL_ERROR.
int GetRegion(Tcl_Interp *interp, Tcl_Obj *word, Base_Region **regionPtr);

// Makes the region live and returns its handle as a new object.
Tcl_Obj *AdoptRegion(toolkit::RegionPtr region);

int ParticlesDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int FillHolesDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int ShapeDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int ThresholdDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int LevelDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

}  // namespace areacmd

#endif
