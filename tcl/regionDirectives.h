// The `region` directives that live outside tcl/areaCmd.cpp (particles and
// shapes in regionParticles.cpp, thresholds of photos in
// regionThreshold.cpp, morphology in regionMorphology.cpp) and what they
// and the library's other commands (measure, process) need of it: the live
// regions and their lock. Every directive runs with the lock held and gets
// the whole command line (objv[1] is the directive).
#ifndef REGIONDIRECTIVES_H
#define REGIONDIRECTIVES_H

#include <tcl.h>

#include <vector>

#include "base/region.h"
#include "owned.h"

namespace areacmd {

// Holds the lock every `region` directive runs under. A command outside
// `region` that reads live regions holds it from the lookup of a handle
// (GetRegion) until the last read of the region, so that no `region free`
// in another thread releases the region meanwhile. It is not recursive:
// evaluate no script while holding it.
class RegionLock {
public:
    RegionLock();
    ~RegionLock();
    RegionLock(const RegionLock &) = delete;
    RegionLock &operator=(const RegionLock &) = delete;
};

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
