// libviewerRender: the `zoomPhoto` command, which draws a window's worth of
// a photo at any zoom factor into another photo, and `zoomThreshold`, the
// same with the pixels of a value range tinted (the threshold tool).
//
//     zoomPhoto dst src x y zoom width height
//     zoomThreshold dst src x y zoom width height low high ?-channel c? ?-colour {r g b a}?
//
// Tk's `photo copy` zooms and subsamples by whole factors only, and applies
// the subsample before the zoom, so a factor such as 7/16 would show one
// column in sixteen, each seven times. Here every destination pixel takes
// the nearest source pixel: the work and the memory follow the window, not
// the source image.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <tk.h>

#include "base/grey.h"
#include "tclResult.h"
#include "tkPhoto.h"
#include "toolkit_export.h"

namespace {

using toolkit::Fail;
using toolkit::GuardMemory;

constexpr const char *USAGE = "usage: zoomPhoto dst src x y zoom width height";
// Larger than any screen; bounds the destination's memory.
constexpr int MAX_SIDE = 32768;

int GetSide(Tcl_Interp *interp, Tcl_Obj *word, int *side)
{
    if (Tcl_GetIntFromObj(interp, word, side) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*side < 0 || *side > MAX_SIDE) {
        return Fail(interp, {"VIEWER", "ZOOM", "SIZE"}, "bad size \"", Tcl_GetString(word),
                    "\": must be 0 to 32768");
    }
    return TCL_OK;
}

// For each destination position along one axis, the source index whose
// pixel it shows: the pixel under the destination pixel's centre, clamped
// to the source so that a rounding at the edge never reads outside it.
std::vector<int64_t> SourceIndices(double origin, double zoom, int count, int sourceSize)
{
    std::vector<int64_t> indices(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double at = std::floor(origin + (i + 0.5) / zoom);
        indices[static_cast<size_t>(i)] =
            static_cast<int64_t>(std::clamp(at, 0.0, static_cast<double>(sourceSize - 1)));
    }
    return indices;
}

// Fills `dst` (width x height, opaque red, green and blue) with the source
// pixel under each destination pixel's centre, each written by
// paint(sourcePixel, source, out).
template <typename Paint>
int RenderWith(Tcl_Interp *interp, Tk_PhotoHandle dst, Tk_PhotoHandle src, double x, double y,
               double zoom, int width, int height, Paint paint)
{
    Tk_PhotoImageBlock source;
    Tk_PhotoGetImage(src, &source);
    if (source.width <= 0 || source.height <= 0 || width == 0 || height == 0) {
        Tk_PhotoBlank(dst);
        return Tk_PhotoSetSize(interp, dst, width, height);
    }
    const std::vector<int64_t> columns = SourceIndices(x, zoom, width, source.width);
    const std::vector<int64_t> rows = SourceIndices(y, zoom, height, source.height);
    constexpr int OUT_PIXEL = 3;
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) *
                                      OUT_PIXEL);
    unsigned char *out = pixels.data();
    const int64_t step = source.pixelSize;
    for (const int64_t row : rows) {
        const unsigned char *line = source.pixelPtr + row * source.pitch;
        for (const int64_t column : columns) {
            paint(line + column * step, source, out);
            out += OUT_PIXEL;
        }
    }
    Tk_PhotoImageBlock block{};
    block.pixelPtr = pixels.data();
    block.width = width;
    block.height = height;
    block.pitch = width * OUT_PIXEL;
    block.pixelSize = OUT_PIXEL;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    // No alpha: the view is opaque. (A photo with transparent pixels costs
    // Tk a clip region of every opaque run, which for a speckled threshold
    // takes seconds.)
    block.offset[3] = OUT_PIXEL;
    if (Tk_PhotoSetSize(interp, dst, width, height) != TCL_OK) {
        return TCL_ERROR;
    }
    return Tk_PhotoPutBlock(interp, dst, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET);
}

int Render(Tcl_Interp *interp, Tk_PhotoHandle dst, Tk_PhotoHandle src, double x, double y,
           double zoom, int width, int height)
{
    return RenderWith(
        interp, dst, src, x, y, zoom, width, height,
        [](const unsigned char *pixel, const Tk_PhotoImageBlock &source, unsigned char *out) {
            out[0] = pixel[source.offset[0]];
            out[1] = pixel[source.offset[1]];
            out[2] = pixel[source.offset[2]];
        });
}

// ---------------------------------------------------------------------------
// zoomThreshold: the view as zoomPhoto draws it, with the pixels whose
// value lies in [low, high] tinted: the threshold tool's overlay, a
// window's worth like the view itself, so that moving a slider costs the
// window and not the image.

constexpr const char *THRESHOLD_USAGE =
    "usage: zoomThreshold dst src x y zoom width height low high ?-channel "
    "red|green|blue|grey? ?-colour {r g b a}?";
constexpr int GREY = -1;

struct Overlay {
    double low = 0;
    double high = 255;
    int channel = GREY;
    std::array<unsigned char, 4> colour{255, 0, 0, 128};
};

// The value a pixel is compared with: one channel, or the grey level
// rounded as `region threshold` rounds it, so that the overlay shows
// exactly the pixels the region will hold.
int ValueOf(const unsigned char *pixel, const Tk_PhotoImageBlock &block, int channel)
{
    if (channel != GREY) {
        return pixel[block.offset[channel]];
    }
    return static_cast<int>(
        base::GreyLevel(pixel[block.offset[0]], pixel[block.offset[1]], pixel[block.offset[2]]));
}

// The view with the selected pixels tinted: colour blended over them with
// opacity a / 255.
int RenderThreshold(Tcl_Interp *interp, Tk_PhotoHandle dst, Tk_PhotoHandle src, double x, double y,
                    double zoom, int width, int height, const Overlay &overlay)
{
    // One decision per value: a lookup table of the 256 values.
    std::array<bool, 256> selected{};
    for (int v = 0; v < 256; ++v) {
        selected[static_cast<size_t>(v)] = overlay.low <= v && v <= overlay.high;
    }
    const int alpha = overlay.colour[3];
    return RenderWith(
        interp, dst, src, x, y, zoom, width, height,
        [&](const unsigned char *pixel, const Tk_PhotoImageBlock &source, unsigned char *out) {
            const bool tint =
                selected[static_cast<size_t>(ValueOf(pixel, source, overlay.channel))];
            for (size_t c = 0; c < 3; ++c) {
                const int v = pixel[source.offset[c]];
                out[c] = static_cast<unsigned char>(
                    tint ? (v * (255 - alpha) + overlay.colour[c] * alpha + 127) / 255 : v);
            }
        });
}

int GetColour(Tcl_Interp *interp, Tcl_Obj *word, std::array<unsigned char, 4> *colour)
{
    int count = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_ListObjGetElements(interp, word, &count, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    std::array<int, 4> values{};
    bool good = count == 4;
    for (int i = 0; good && i < count; ++i) {
        if (Tcl_GetIntFromObj(interp, items[i], &values[static_cast<size_t>(i)]) != TCL_OK) {
            return TCL_ERROR;
        }
        good = values[static_cast<size_t>(i)] >= 0 && values[static_cast<size_t>(i)] <= 255;
    }
    if (!good) {
        return Fail(interp, {"VIEWER", "OVERLAY", "COLOUR"}, "bad colour \"", Tcl_GetString(word),
                    "\": must be {r g b a}, each 0 to 255");
    }
    std::transform(values.begin(), values.end(), colour->begin(),
                   [](int v) { return static_cast<unsigned char>(v); });
    return TCL_OK;
}

int GetOverlayOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Overlay *overlay)
{
    static const char *const options[] = {"-channel", "-colour", nullptr};
    static const char *const channels[] = {"red", "green", "blue", "grey", nullptr};
    for (int i = 0; i < objc; i += 2) {
        int option = 0;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "option", 0, &option) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            return Fail(interp, {"VIEWER", "USAGE"}, THRESHOLD_USAGE);
        }
        if (option == 1) {
            if (GetColour(interp, objv[i + 1], &overlay->colour) != TCL_OK) {
                return TCL_ERROR;
            }
            continue;
        }
        int channel = 0;
        if (Tcl_GetIndexFromObj(interp, objv[i + 1], channels, "channel", 0, &channel) != TCL_OK) {
            return TCL_ERROR;
        }
        overlay->channel = channel == 3 ? GREY : channel;
    }
    return TCL_OK;
}

// The words both commands share: dst src x y zoom width height.
struct ViewWords {
    Tk_PhotoHandle dst = nullptr;
    Tk_PhotoHandle src = nullptr;
    double x = 0;
    double y = 0;
    double zoom = 0;
    int width = 0;
    int height = 0;
};

int GetViewWords(Tcl_Interp *interp, const char *command, Tcl_Obj *const objv[], ViewWords *view)
{
    if (toolkit::FindPhoto(interp, "VIEWER", objv[1], &view->dst) != TCL_OK ||
        toolkit::FindPhoto(interp, "VIEWER", objv[2], &view->src) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, objv[3], &view->x) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, objv[4], &view->y) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, objv[5], &view->zoom) != TCL_OK ||
        GetSide(interp, objv[6], &view->width) != TCL_OK ||
        GetSide(interp, objv[7], &view->height) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!(view->zoom > 0 && std::isfinite(view->zoom)) || !std::isfinite(view->x) ||
        !std::isfinite(view->y)) {
        return Fail(interp, {"VIEWER", "ZOOM", "FACTOR"}, "bad zoom \"", Tcl_GetString(objv[5]),
                    "\" or origin: must be finite, the zoom above 0");
    }
    if (view->dst == view->src) {
        return Fail(interp, {"VIEWER", "ZOOM", "SAME"}, command, ": dst and src must differ");
    }
    return TCL_OK;
}

int ZoomThresholdCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 10) {
        return Fail(interp, {"VIEWER", "USAGE"}, THRESHOLD_USAGE);
    }
    ViewWords view;
    Overlay overlay;
    if (GetViewWords(interp, "zoomThreshold", objv, &view) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, objv[8], &overlay.low) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, objv[9], &overlay.high) != TCL_OK ||
        GetOverlayOptions(interp, objc - 10, objv + 10, &overlay) != TCL_OK) {
        return TCL_ERROR;
    }
    return GuardMemory(interp, "VIEWER", "not enough memory for the view", [&] {
        return RenderThreshold(interp, view.dst, view.src, view.x, view.y, view.zoom, view.width,
                               view.height, overlay);
    });
}

int ZoomPhotoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 8) {
        return Fail(interp, {"VIEWER", "USAGE"}, USAGE);
    }
    ViewWords view;
    if (GetViewWords(interp, "zoomPhoto", objv, &view) != TCL_OK) {
        return TCL_ERROR;
    }
    return GuardMemory(interp, "VIEWER", "not enough memory for the view", [&] {
        return Render(interp, view.dst, view.src, view.x, view.y, view.zoom, view.width,
                      view.height);
    });
}

}  // namespace

extern "C" TOOLKIT_EXPORT int Viewerrender_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr || Tk_InitStubs(interp, "8.6", 0) == nullptr) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "zoomPhoto", ZoomPhotoCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "zoomThreshold", ZoomThresholdCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "viewerRender", "1");
}
