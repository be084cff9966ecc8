// The `region` directives that live outside tcl/areaCmd.cpp (particles and
// shapes in regionParticles.cpp, thresholds of photos in
// regionThreshold.cpp, morphology in regionMorphology.cpp) and what they
// need of it. Every directive runs with the live-region lock held and gets
// the whole command line (objv[1] is the directive).
#ifndef REGIONDIRECTIVES_H
#define REGIONDIRECTIVES_H

#include <tcl.h>

#include <vector>

#include "base/region.h"
#include "owned.h"

namespace areacmd {

// The live region a handle word names; else an error REGION HANDLE UNKNOWN
// (or Tcl's integer message) and TCL_ERROR.
int GetRegion(Tcl_Interp *interp, Tcl_Obj *word, Base_Region **regionPtr);

// The region library ran out of memory: "not enough memory for region",
// REGION MEMORY, and TCL_ERROR.
int NoMemory(Tcl_Interp *interp);

// Makes the region live and returns its handle as a new object.
Tcl_Obj *AdoptRegion(toolkit::RegionPtr region);

// Makes every region live, or none: when memory runs out part-way, those
// made live are forgotten again and bad_alloc propagates with `regions`
// still owning all of them. Returns the handles as a new list.
Tcl_Obj *AdoptRegions(std::vector<toolkit::RegionPtr> &regions);

int ParticlesDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int FillHolesDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int ShapeDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int ThresholdDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int LevelDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
// erode, dilate, open and close (tcl/regionMorphology.cpp).
int MorphologyDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

}  // namespace areacmd

#endif
