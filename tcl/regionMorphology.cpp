// `region erode|dilate|open|close r radius ?-shape disk|square|diamond?`:
// binary morphology of a region into a new region (base/processRegion.h).

#include <cstring>
#include <string>

#include <tcl.h>

#include "base/processRegion.h"
#include "regionDirectives.h"
#include "tclResult.h"

namespace {

using toolkit::Fail;

// Larger elements are no longer morphology of objects but of the whole
// domain, and their cost grows with the radius.
constexpr int MAX_RADIUS = 10000;

// Maps a shape word to `base::Footprint` by its index in `shapes`, so disk, square, diamond must
// keep the enum's order. With `TCL_EXACT`, abbreviations such as "sq" are rejected.
int GetFootprint(Tcl_Interp *interp, Tcl_Obj *word, base::Footprint *footprint)
{
    static const char *const shapes[] = {"disk", "square", "diamond", nullptr};
    int index = 0;
    if (Tcl_GetIndexFromObj(interp, word, shapes, "shape", TCL_EXACT, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    *footprint = static_cast<base::Footprint>(index);
    return TCL_OK;
}

}  // namespace

// `objv[1]` is the directive name. Four words means "region dilate r 3"; six adds a `-shape` pair,
// as in "region dilate r 3 -shape square".
int areacmd::MorphologyDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    const char *name = Tcl_GetString(objv[1]);
    const std::string usage =
        std::string("usage: region ") + name + " r radius ?-shape disk|square|diamond?";
    if (objc != 4 && objc != 6) {
        return Fail(interp, {"REGION", "USAGE"}, usage);
    }
    Base_Region *region = nullptr;
    int radius = 0;
    if (GetRegion(interp, objv[2], &region) != TCL_OK) {
        return TCL_ERROR;
    }
    // With a null interp Tcl's integer message is dropped, so a non-integer and an out-of-range
    // value both get the same message; 0 and `MAX_RADIUS` themselves are accepted.
    if (Tcl_GetIntFromObj(nullptr, objv[3], &radius) != TCL_OK || radius < 0 ||
        radius > MAX_RADIUS) {
        return Fail(interp, {"REGION", "ARGUMENT", "RADIUS"}, "bad radius \"",
                    Tcl_GetString(objv[3]), "\": must be an integer from 0 to ",
                    std::to_string(MAX_RADIUS));
    }
    // Disk when no `-shape` is given.
    base::Footprint footprint = base::Footprint::Disk;
    if (objc == 6) {
        if (std::strcmp(Tcl_GetString(objv[4]), "-shape") != 0) {
            return Fail(interp, {"REGION", "USAGE"}, usage);
        }
        if (GetFootprint(interp, objv[5], &footprint) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    // The directive name picks the operation by its index here, so this order must match
    // `base::RegionMorphology`; a name matching none leaves Erode.
    static const char *const operations[] = {"erode", "dilate", "open", "close"};
    auto operation = base::RegionMorphology::Erode;
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(name, operations[i]) == 0) {
            operation = static_cast<base::RegionMorphology>(i);
        }
    }
    // The result is a new live region with its own handle.
    Tcl_SetObjResult(interp, AdoptRegion(base::MorphRegion(*region, operation, radius, footprint)));
    return TCL_OK;
}
