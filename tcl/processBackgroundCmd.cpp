// `process background source -radius R ?-light 0|1? ?-method ball|paraboloid?
// ?-show result|background?`: background subtraction by a rolling ball or
// a sliding paraboloid (base/processBackground.cpp).

#include "base/processBackground.h"
#include "process.h"
#include "tclResult.h"

namespace process {
namespace {

// Shown both for fewer than three words and when no -radius is given, since the radius has no
// default.
constexpr const char *USAGE =
    "usage: process background source -radius radius ?-light boolean? "
    "?-method ball|paraboloid? ?-show result|background? ?-into name? ?-within region?";

// Reads the source before any option, so an unknown image fails first. The option lambdas fill
// `background` and `radius`, and each channel then goes through SubtractBackground into a result
// of the source's own sample type.
int Background(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const methods[] = {"ball", "paraboloid", nullptr};
    static const char *const shows[] = {"result", "background", nullptr};
    if (objc < 3) {
        return toolkit::Fail(interp, {CODE, "USAGE"}, USAGE);
    }
    Source source;
    if (GetSource(interp, objv[2], &source) != TCL_OK) {
        return TCL_ERROR;
    }
    base::BackgroundOptions background;
    // -1 marks -radius as not given. GetRadius only accepts 0 to MAX_BACKGROUND_RADIUS, so a value
    // still negative after parsing means the option was missing.
    int radius = -1;
    const Option options[] = {
        {"-radius",
         [&](Tcl_Obj *v) { return GetRadius(interp, v, base::MAX_BACKGROUND_RADIUS, &radius); }},
        {"-light",
         [&](Tcl_Obj *v) {
             int light = 0;
             if (Tcl_GetBooleanFromObj(nullptr, v, &light) != TCL_OK) {
                 return toolkit::Fail(interp, {CODE, "VALUE", "LIGHT"}, "bad light \"",
                                      Tcl_GetString(v), "\": must be a boolean");
             }
             background.light = light != 0;
             return TCL_OK;
         }},
        {"-method",
         [&](Tcl_Obj *v) {
             int method = 0;
             const int code = GetWord(interp, v, "method", methods, &method);
             // The table position becomes the enumerator, so the order of `methods` must follow
             // base::BackgroundMethod. On a bad word the cast still runs, but the parse stops with
             // the error, so that value is never used.
             background.method = static_cast<base::BackgroundMethod>(method);
             return code;
         }},
        {"-show", [&](Tcl_Obj *v) {
             int show = 0;
             const int code = GetWord(interp, v, "show", shows, &show);
             // Only the second word, background, sets showBackground; result leaves it false.
             background.showBackground = show == 1;
             return code;
         }}};
    Output output;
    // false: -type is not offered here, so the result keeps the source's sample type.
    if (ParseOptions(interp, objc, objv, 3, options, &output, false, USAGE) != TCL_OK) {
        return TCL_ERROR;
    }
    if (radius < 0) {
        return toolkit::Fail(interp, {CODE, "USAGE"}, USAGE);
    }
    background.radius = radius;
    return RunPerChannel(interp, source, source.type, output,
                         [&](const base::ImageView &channel, const base::Plane &plane) {
                             base::SubtractBackground(channel, background, plane);
                         });
}

// Built during static initialisation, so "background" is in the operation map before `process` is
// first called.
const Registration registration{"background", Background};

}  // namespace
}  // namespace process
