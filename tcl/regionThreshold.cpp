// `region threshold` and `region level` on typed images (in their own sample
// type) and Tk photos (the block viewed as three 8-bit channels), handed to
// the region library's thresholds (base/threshold.h). The package loads
// without Tk; Tk's stubs are taken up only when a photo is asked for and Tk
// is present.

#include <cmath>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include <tcl.h>
#include <tk.h>

#include "base/threshold.h"
#include "imageSource.h"
#include "options.h"
#include "regionDirectives.h"
#include "tclResult.h"

namespace {

using toolkit::Fail;

constexpr const char *THRESHOLD_USAGE =
    "usage: region threshold image low high ?-channel red|green|blue|grey|N? ?-within r?";
constexpr const char *LEVEL_USAGE =
    "usage: region level image otsu|isodata|triangle|li|percentile ?-channel "
    "red|green|blue|grey|N? "
    "?-percent p? ?-within r?";

// The image named `name` as a view.
int GetImageView(Tcl_Interp *interp, Tcl_Obj *name, base::ImageView *view)
{
    areacmd::ImageSource source;
    if (areacmd::FindImage(interp, "REGION", name, &source) != TCL_OK) {
        return TCL_ERROR;
    }
    *view = source.view;
    return TCL_OK;
}

// -channel: red, green, blue or grey, or a channel number of a typed image
// (0 to 3; the library refuses one the image lacks).
int GetChannel(Tcl_Interp *interp, Tcl_Obj *word, int *channel)
{
    static const char *const names[] = {"red", "green", "blue", "grey", nullptr};
    int index = 0;
    if (Tcl_GetIntFromObj(nullptr, word, &index) == TCL_OK && index >= 0 &&
        index < base::ImageView::MAX_CHANNELS) {
        *channel = index;
        return TCL_OK;
    }
    if (Tcl_GetIndexFromObj(interp, word, names, "channel", TCL_EXACT, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    *channel = index == 3 ? base::GREY : index;
    return TCL_OK;
}

struct Source {
    int channel = base::GREY;
    double percent = 50.0;
    Base_Region *within = nullptr;
};

// -channel, -within and (for `level`) -percent, in pairs from objv[first].
int GetSource(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first, bool percentAllowed,
              const char *usage, Source *source)
{
    static const char *const names[] = {"-channel", "-within", "-percent", nullptr};
    return toolkit::ParseOptions(
        interp, objc, objv, first, names, "REGION", usage, [&](int option, Tcl_Obj *value) {
            if (option == 0) {
                return GetChannel(interp, value, &source->channel);
            }
            if (option == 1) {
                return areacmd::GetRegion(interp, value, &source->within);
            }
            if (!percentAllowed) {
                return Fail(interp, {"REGION", "USAGE"}, usage);
            }
            if (Tcl_GetDoubleFromObj(interp, value, &source->percent) != TCL_OK) {
                return TCL_ERROR;
            }
            if (!(source->percent >= 0 && source->percent <= 100)) {
                return Fail(interp, {"REGION", "ARGUMENT", "PERCENT"},
                            "percent must lie in 0 to 100, not ", Tcl_GetString(value));
            }
            return TCL_OK;
        });
}

// The channel a source names on this view: the grey level of a one-channel
// image is its value; otherwise the channel must exist.
int CheckChannel(Tcl_Interp *interp, const base::ImageView &view, Source *source)
{
    if (source->channel == base::GREY && view.channels == 1) {
        source->channel = 0;
    }
    const bool present =
        source->channel == base::GREY ? view.channels >= 3 : source->channel < view.channels;
    if (!present) {
        return Fail(interp, {"REGION", "ARGUMENT", "CHANNEL"}, "the image has ",
                    std::to_string(view.channels), " channels: no ",
                    source->channel == base::GREY ? std::string("grey level")
                                                  : "channel " + std::to_string(source->channel));
    }
    return TCL_OK;
}

int GetMethod(Tcl_Interp *interp, Tcl_Obj *word, base::ThresholdMethod *method)
{
    const std::optional<base::ThresholdMethod> parsed =
        base::ParseThresholdMethod(Tcl_GetString(word));
    if (!parsed) {
        return Fail(interp, {"REGION", "ARGUMENT", "METHOD"}, "unknown threshold method \"",
                    Tcl_GetString(word), "\": must be otsu, isodata, triangle, li or percentile");
    }
    *method = *parsed;
    return TCL_OK;
}

}  // namespace

int areacmd::ThresholdDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 5) {
        return Fail(interp, {"REGION", "USAGE"}, THRESHOLD_USAGE);
    }
    double low = 0, high = 0;
    base::ImageView view;
    Source source;
    if (Tcl_GetDoubleFromObj(interp, objv[3], &low) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, objv[4], &high) != TCL_OK) {
        return TCL_ERROR;
    }
    if (low > high) {
        return Fail(interp, {"REGION", "ARGUMENT", "RANGE"}, "bad range: low ",
                    Tcl_GetString(objv[3]), " above high ", Tcl_GetString(objv[4]));
    }
    if (GetSource(interp, objc, objv, 5, false, THRESHOLD_USAGE, &source) != TCL_OK ||
        GetImageView(interp, objv[2], &view) != TCL_OK ||
        CheckChannel(interp, view, &source) != TCL_OK) {
        return TCL_ERROR;
    }
    toolkit::RegionPtr region =
        base::ThresholdRegion(view, source.channel, low, high, source.within);
    Tcl_SetObjResult(interp, AdoptRegion(std::move(region)));
    return TCL_OK;
}

int areacmd::LevelDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 4) {
        return Fail(interp, {"REGION", "USAGE"}, LEVEL_USAGE);
    }
    base::ThresholdMethod method{};
    base::ImageView view;
    Source source;
    if (GetMethod(interp, objv[3], &method) != TCL_OK ||
        GetSource(interp, objc, objv, 4, true, LEVEL_USAGE, &source) != TCL_OK ||
        GetImageView(interp, objv[2], &view) != TCL_OK ||
        CheckChannel(interp, view, &source) != TCL_OK) {
        return TCL_ERROR;
    }
    const double level =
        base::AutoThreshold(view, source.channel, method, source.percent, source.within);
    // No pixel to count: an empty result rather than NaN.
    Tcl_SetObjResult(interp, std::isnan(level) ? Tcl_NewObj() : Tcl_NewDoubleObj(level));
    return TCL_OK;
}
