// libviewerRender: the `zoomPhoto` command, which draws a window's worth of
// a photo at any zoom factor into another photo.
//
//     zoomPhoto dst src x y zoom width height
//
// Tk's `photo copy` zooms and subsamples by whole factors only, and applies
// the subsample before the zoom, so a factor such as 7/16 would show one
// column in sixteen, each seven times. Here every destination pixel takes
// the nearest source pixel: the work and the memory follow the window, not
// the source image.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <tk.h>

#include "tclResult.h"
#include "toolkit_export.h"

namespace {

using toolkit::Fail;
using toolkit::GuardMemory;

constexpr const char *USAGE = "usage: zoomPhoto dst src x y zoom width height";
// Larger than any screen; bounds the destination's memory.
constexpr int MAX_SIDE = 32768;

int FindPhoto(Tcl_Interp *interp, Tcl_Obj *name, Tk_PhotoHandle *photo)
{
    *photo = Tk_FindPhoto(interp, Tcl_GetString(name));
    if (*photo == nullptr) {
        return Fail(interp, {"VIEWER", "PHOTO", "UNKNOWN"}, "image \"", Tcl_GetString(name),
                    "\" doesn't exist or is not a photo image");
    }
    return TCL_OK;
}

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

int Render(Tcl_Interp *interp, Tk_PhotoHandle dst, Tk_PhotoHandle src, double x, double y,
           double zoom, int width, int height)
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
            const unsigned char *pixel = line + column * step;
            *out++ = pixel[source.offset[0]];
            *out++ = pixel[source.offset[1]];
            *out++ = pixel[source.offset[2]];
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
    block.offset[3] = OUT_PIXEL;  // no alpha: the view is opaque
    if (Tk_PhotoSetSize(interp, dst, width, height) != TCL_OK) {
        return TCL_ERROR;
    }
    return Tk_PhotoPutBlock(interp, dst, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET);
}

int ZoomPhotoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 8) {
        return Fail(interp, {"VIEWER", "USAGE"}, USAGE);
    }
    Tk_PhotoHandle dst = nullptr;
    Tk_PhotoHandle src = nullptr;
    double x = 0;
    double y = 0;
    double zoom = 0;
    int width = 0;
    int height = 0;
    if (FindPhoto(interp, objv[1], &dst) != TCL_OK || FindPhoto(interp, objv[2], &src) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, objv[3], &x) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, objv[4], &y) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, objv[5], &zoom) != TCL_OK ||
        GetSide(interp, objv[6], &width) != TCL_OK || GetSide(interp, objv[7], &height) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!(zoom > 0 && std::isfinite(zoom)) || !std::isfinite(x) || !std::isfinite(y)) {
        return Fail(interp, {"VIEWER", "ZOOM", "FACTOR"}, "bad zoom \"", Tcl_GetString(objv[5]),
                    "\" or origin: must be finite, the zoom above 0");
    }
    if (dst == src) {
        return Fail(interp, {"VIEWER", "ZOOM", "SAME"}, "zoomPhoto: dst and src must differ");
    }
    return GuardMemory(interp, "VIEWER", "not enough memory for the view",
                       [&] { return Render(interp, dst, src, x, y, zoom, width, height); });
}

}  // namespace

extern "C" TOOLKIT_EXPORT int Viewerrender_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr || Tk_InitStubs(interp, "8.6", 0) == nullptr) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "zoomPhoto", ZoomPhotoCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "viewerRender", "1");
}
