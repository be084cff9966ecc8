// `process morphology SRC -op OP -radius R ?option value ...?`: flat grey
// erosion, dilation, opening, closing and top-hats.
#include "base/processMorphology.h"
#include "processFootprint.h"

namespace process {
namespace {

// Null-terminated word list for `-shape`.
const char *const SHAPES[] = {"disk", "square", "diamond", nullptr};
// The index `GetWord` stores from this list is cast straight to `base::MorphologyOp` in the kernel
// below, so the order erode, dilate, open, close, tophat, blackhat must match that enum's values 0
// to 5.
const char *const OPS[] = {"erode", "dilate", "open", "close", "tophat", "blackhat", nullptr};
constexpr const char *USAGE =
    "usage: process morphology source -op erode|dilate|open|close|tophat|blackhat -radius r "
    "?-shape disk|square|diamond? ?-edge mode? ?-cval v? ?-into image? ?-within region?";

int Morphology(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // -1 marks `-op` as never given; the parser treats `-op` like any other optional word, so the
    // check after parsing turns its absence into the usage error.
    int op = -1;
    std::vector<Option> options{
        {"-op", [&](Tcl_Obj *value) { return GetWord(interp, value, "op", OPS, &op); }}};
    FootprintRequest request;
    if (ParseFootprintRequest(interp, objc, objv, SHAPES, false, options, USAGE, &request) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    if (op < 0) {
        return toolkit::Fail(interp, {CODE, "USAGE"}, USAGE);
    }
    // The output keeps the source's sample type; `RunPerChannel` calls the kernel once per channel
    // with that channel's view and the output plane it writes.
    return RunPerChannel(interp, request.source, request.source.type, request.output,
                         [&](const base::ImageView &channel, const base::Plane &plane) {
                             base::Morphology(static_cast<base::MorphologyOp>(op), channel, plane,
                                              request.neighbourhood);
                         });
}

const Registration morphology{"morphology", Morphology};

}  // namespace
}  // namespace process
