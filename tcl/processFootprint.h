// What `process median|minimum|maximum|variance` and `process morphology`
// share: the source and the footprint options -radius, -shape, -edge and
// -cval.
#ifndef PROCESS_FOOTPRINT_H
#define PROCESS_FOOTPRINT_H

#include <vector>

#include "base/processMorphology.h"
#include "process.h"
#include "tclResult.h"

namespace process {

// The largest radius a footprint may have: (2 r + 1)^2 samples of a
// neighbourhood stay below 2^22, and a working row below 2 r + width.
constexpr int MAX_FOOTPRINT_RADIUS = 1000;

struct FootprintRequest {
    Source source;
    base::Neighbourhood neighbourhood;
    Output output;
};

// Parses `process OP SRC -radius R ?-shape S? ?-edge E? ?-cval V?` and the
// output options, with `extra` options of the operation. `shapes` lists
// the shape words allowed, in base::Footprint order.
inline int ParseFootprintRequest(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                                 const char *const shapes[], bool allowType,
                                 std::vector<Option> extra, const char *usage,
                                 FootprintRequest *request)
{
    if (objc < 3) {
        return toolkit::Fail(interp, {CODE, "USAGE"}, usage);
    }
    if (GetSource(interp, objv[2], &request->source) != TCL_OK) {
        return TCL_ERROR;
    }
    base::Neighbourhood &neighbourhood = request->neighbourhood;
    bool haveRadius = false;
    extra.push_back({"-radius", [&](Tcl_Obj *value) {
                         haveRadius = true;
                         return GetRadius(interp, value, MAX_FOOTPRINT_RADIUS,
                                          &neighbourhood.radius);
                     }});
    extra.push_back({"-shape", [&](Tcl_Obj *value) {
                         int index = 0;
                         if (GetWord(interp, value, "shape", shapes, &index) != TCL_OK) {
                             return TCL_ERROR;
                         }
                         neighbourhood.shape = static_cast<base::Footprint>(index);
                         return TCL_OK;
                     }});
    extra.push_back(
        {"-edge", [&](Tcl_Obj *value) { return GetEdge(interp, value, &neighbourhood.edge); }});
    extra.push_back({"-cval", [&](Tcl_Obj *value) {
                         if (Tcl_GetDoubleFromObj(nullptr, value, &neighbourhood.cval) != TCL_OK) {
                             return toolkit::Fail(interp, {CODE, "VALUE", "CVAL"}, "bad cval \"",
                                                  Tcl_GetString(value), "\": must be a number");
                         }
                         return TCL_OK;
                     }});
    if (ParseOptions(interp, objc, objv, 3, extra, &request->output, allowType, usage) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!haveRadius) {
        return toolkit::Fail(interp, {CODE, "USAGE"}, usage);
    }
    return TCL_OK;
}

}  // namespace process

#endif
