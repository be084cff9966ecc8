// `process median|minimum|maximum|variance SRC -radius R ?option value
// ...?`: rank and moment filters over a disk or square footprint.
#include "base/processRank.h"
#include "processFootprint.h"

namespace process {
namespace {

// No diamond here, unlike `process morphology`, so `-shape diamond` is rejected for the rank
// filters.
const char *const SHAPES[] = {"disk", "square", nullptr};

using Kernel = void (*)(const base::ImageView &, const base::Plane &, const base::Neighbourhood &);

// Shared by the four rank commands; `kernel` does the filtering and `variance` alone decides
// whether `-type` is accepted and how the output type is chosen.
int RankFilter(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kernel kernel, bool variance)
{
    // `objv[1]` is the subcommand word, so `process median` gets "usage: process median source
    // -radius r ...", and only `variance` gets the `?-type type?` suffix.
    const std::string usage = std::string("usage: process ") + Tcl_GetString(objv[1]) +
                              " source -radius r ?-shape disk|square? ?-edge mode? ?-cval v? "
                              "?-into image? ?-within region?" +
                              (variance ? " ?-type type?" : "");
    FootprintRequest request;
    if (ParseFootprintRequest(interp, objc, objv, SHAPES, variance, {}, usage.c_str(), &request) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    // Variance takes `-type` when given, else `base::VarianceType` of the source type; the other
    // filters always keep the source type.
    const base::SampleType type =
        variance ? request.output.type.value_or(base::VarianceType(request.source.type))
                 : request.source.type;
    return RunPerChannel(interp, request.source, type, request.output,
                         [&](const base::ImageView &channel, const base::Plane &plane) {
                             kernel(channel, plane, request.neighbourhood);
                         });
}

int Median(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return RankFilter(interp, objc, objv, base::MedianFilter, false);
}
int Minimum(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // Minimum and maximum over the footprint are exactly flat erosion and dilation, so those
    // kernels are reused.
    return RankFilter(interp, objc, objv, base::FlatErode, false);
}
int Maximum(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return RankFilter(interp, objc, objv, base::FlatDilate, false);
}
int Variance(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return RankFilter(interp, objc, objv, base::VarianceFilter, true);
}

const Registration median{"median", Median};
const Registration minimum{"minimum", Minimum};
const Registration maximum{"maximum", Maximum};
const Registration variance{"variance", Variance};

}  // namespace
}  // namespace process
