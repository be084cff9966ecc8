// libareaCmd: the `region` command. Scripts create regions, shape them from
// rectangles, dimensions or polygon coordinate lists, read their outlines
// back as coordinate lists and ask for area and containment. The regions
// themselves live in the region library (base/region.h).
//
// A handle is the region's address written as a decimal integer. Scripts
// can hand back any number, so the command keeps the set of regions it
// created and still holds: a number that names none of them is refused
// instead of being followed. Handles may pass between interpreters, so the
// set is process-wide, and a mutex makes each directive run alone. The
// library's other commands (measure) take handles through the same set and
// mutex (regionDirectives.h).

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <tcl.h>

#include "base/polygon.h"
#include "base/region.h"
#include "owned.h"
#include "packages.h"
#include "regionDirectives.h"
#include "tclResult.h"

namespace {

using areacmd::NoMemory;
using toolkit::Fail;
using toolkit::GuardMemory;

constexpr const char *NO_DIRECTIVE_USAGE =
    "usage: region create|free|handles|dims|rectangle|fromPolygon|polygon|polygons|area|"
    "contains|particles|fillHoles|shape|threshold|level|erode|dilate|open|close ?arg ...?";
constexpr const char *NO_MEMORY = "not enough memory for region";

// The most points `polygon` and `polygons` return. Each point becomes two
// integer objects and two list slots, about 110 bytes, so the limit keeps a
// result near 110 MB; a region drawn or computed from an image rarely has
// more than a few thousand corners, while a noise-like one can have millions
// and would otherwise exhaust memory, where Tcl aborts the process.
constexpr int64_t MAX_OUTLINE_POINTS = 1000000;

using toolkit::PolygonListPtr;
using toolkit::PolygonPtr;
using toolkit::RegionPtr;

// The regions that `create` and `fromPolygon` handed out and `free` has not
// released, shared by every interpreter of the process.
class LiveRegions {
public:
    static LiveRegions &Instance()
    {
        static LiveRegions live;
        return live;
    }
    std::mutex &Lock() { return mutex_; }
    bool Holds(const Base_Region *region) const { return regions_.contains(region); }
    // Takes the region over; on bad_alloc the region is released.
    Base_Region *Adopt(RegionPtr region)
    {
        regions_.insert(region.get());
        return region.release();
    }
    void Forget(const Base_Region *region) { regions_.erase(region); }
    const std::unordered_set<const Base_Region *> &All() const { return regions_; }
    // All of them, or none on bad_alloc; the caller still owns them then.
    void AdoptAll(const std::vector<RegionPtr> &regions)
    {
        std::size_t taken = 0;
        try {
            for (; taken < regions.size(); ++taken) {
                regions_.insert(regions[taken].get());
            }
        } catch (const std::bad_alloc &) {
            for (std::size_t i = 0; i < taken; ++i) {
                regions_.erase(regions[i].get());
            }
            throw;
        }
    }

private:
    std::mutex mutex_;
    std::unordered_set<const Base_Region *> regions_;
};

Tcl_WideInt HandleOf(const Base_Region *region)
{
    return static_cast<Tcl_WideInt>(reinterpret_cast<intptr_t>(region));
}

Tcl_Obj *HandleObj(const Base_Region *region)
{
    return Tcl_NewWideIntObj(HandleOf(region));
}

void SetHandleResult(Tcl_Interp *interp, const Base_Region *region)
{
    Tcl_SetObjResult(interp, HandleObj(region));
}

// Parses a handle and finds its live region. Handles are addresses, wider
// than Tcl_GetInt's 32 bits on this platform. A word that is no integer
// (an image name in the region's place) names no region either.
int GetRegion(Tcl_Interp *interp, Tcl_Obj *word, Base_Region **regionPtr)
{
    Tcl_WideInt handle = 0;
    const bool number = Tcl_GetWideIntFromObj(nullptr, word, &handle) == TCL_OK;
    auto *region = reinterpret_cast<Base_Region *>(static_cast<intptr_t>(handle));
    if (!number || !LiveRegions::Instance().Holds(region)) {
        return Fail(interp, {"REGION", "HANDLE", "UNKNOWN"}, "no region with handle \"",
                    Tcl_GetString(word), "\"");
    }
    *regionPtr = region;
    return TCL_OK;
}

// The live regions' handles, ascending: what a script has not freed (the
// test harness's leak guard reads it).
int HandlesDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const[])
{
    if (objc != 2) {
        return Fail(interp, {"REGION", "USAGE"}, "usage: region handles");
    }
    const auto &live = LiveRegions::Instance().All();
    std::vector<Tcl_WideInt> handles;
    handles.reserve(live.size());
    for (const Base_Region *region : live) {
        handles.push_back(HandleOf(region));
    }
    std::sort(handles.begin(), handles.end());
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const Tcl_WideInt handle : handles) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(handle));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

// A coordinate word: truncated toward zero, and refused rather than wrapped
// when it does not fit a 16-bit point.
int GetCoordinate(Tcl_Interp *interp, Tcl_Obj *word, int16_t *coordPtr)
{
    double value = 0.0;
    if (Tcl_GetDoubleFromObj(interp, word, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    const double truncated = std::trunc(value);
    if (!(truncated >= BASE_COORD_MIN && truncated <= BASE_COORD_MAX)) {
        return Fail(interp, {"REGION", "POLYGON", "RANGE"}, "polygon coordinate \"",
                    Tcl_GetString(word), "\" outside -32768 to 32767");
    }
    *coordPtr = static_cast<int16_t>(truncated);
    return TCL_OK;
}

// Builds a polygon from a flat coordinate list x0 y0 x1 y1 ...
int GetPolygon(Tcl_Interp *interp, Tcl_Obj *coords, PolygonPtr &polygon)
{
    polygon.reset(Base_PolygonCreate());
    if (!polygon) {
        return NoMemory(interp);
    }
    int count = 0;
    Tcl_Obj **elements = nullptr;
    if (Tcl_ListObjGetElements(nullptr, coords, &count, &elements) != TCL_OK || count % 2 != 0) {
        return Fail(interp, {"REGION", "POLYGON", "FORMAT"}, "bad polygon specification");
    }
    for (int i = 0; i < count; i += 2) {
        Base_Point point{};
        if (GetCoordinate(interp, elements[i], &point.x) != TCL_OK ||
            GetCoordinate(interp, elements[i + 1], &point.y) != TCL_OK) {
            return TCL_ERROR;
        }
        if (!Base_PolygonAddPoint(polygon.get(), &point)) {
            return NoMemory(interp);
        }
    }
    return TCL_OK;
}

// The polygon's points as one flat list x0 y0 x1 y1 ...
Tcl_Obj *CoordinateList(const Base_Polygon *polygon)
{
    std::vector<Tcl_Obj *> values;
    values.reserve(2 * static_cast<size_t>(polygon->nPoints));
    for (int32_t i = 0; i < polygon->nPoints; ++i) {
        values.push_back(Tcl_NewIntObj(polygon->points[i].x));
        values.push_back(Tcl_NewIntObj(polygon->points[i].y));
    }
    return Tcl_NewListObj(static_cast<int>(values.size()), values.data());
}

// Refuses outlines of more than MAX_OUTLINE_POINTS points in all, before
// any object is built.
int CheckOutlineSize(Tcl_Interp *interp, int64_t points)
{
    if (points <= MAX_OUTLINE_POINTS) {
        return TCL_OK;
    }
    return Fail(interp, {"REGION", "OUTLINE", "TOOLARGE"},
                "outline too large: ", std::to_string(points), " points (limit ",
                std::to_string(MAX_OUTLINE_POINTS), ")");
}

int64_t OutlinePoints(Base_Polygon *const *polygons)
{
    int64_t points = 0;
    for (Base_Polygon *const *entry = polygons; *entry != nullptr; ++entry) {
        points += (*entry)->nPoints;
    }
    return points;
}

void ReturnPolygon(Tcl_Interp *interp, const Base_Polygon *polygon)
{
    Tcl_SetObjResult(interp, CoordinateList(polygon));
}

// A list with one coordinate list per polygon, up to the null entry.
void ReturnPolygons(Tcl_Interp *interp, Base_Polygon *const *polygons)
{
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    for (Base_Polygon *const *entry = polygons; *entry != nullptr; ++entry) {
        Tcl_ListObjAppendElement(nullptr, result, CoordinateList(*entry));
    }
    Tcl_SetObjResult(interp, result);
}

void SetIntsResult(Tcl_Interp *interp, std::initializer_list<int32_t> ints)
{
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    for (int32_t value : ints) {
        Tcl_ListObjAppendElement(nullptr, result, Tcl_NewIntObj(value));
    }
    Tcl_SetObjResult(interp, result);
}

// ---------------------------------------------------------------------------
// Directives. Each gets the whole command line (objv[0] is "region",
// objv[1] the directive).

using Directive = int (*)(Tcl_Interp *, int, Tcl_Obj *const[]);

int CreateDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const[])
{
    if (objc != 2) {
        return Fail(interp, {"REGION", "USAGE"}, "usage: region create");
    }
    RegionPtr region(Base_RegionCreate());
    if (!region) {
        return NoMemory(interp);
    }
    SetHandleResult(interp, LiveRegions::Instance().Adopt(std::move(region)));
    return TCL_OK;
}

int FreeDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        return Fail(interp, {"REGION", "USAGE"}, "usage: region free r");
    }
    Base_Region *region = nullptr;
    if (GetRegion(interp, objv[2], &region) != TCL_OK) {
        return TCL_ERROR;
    }
    LiveRegions::Instance().Forget(region);
    Base_RegionFree(region);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int DimsDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    constexpr const char *usage = "usage: region dims r width height";
    if (objc < 3) {
        return Fail(interp, {"REGION", "USAGE"}, usage);
    }
    Base_Region *region = nullptr;
    if (GetRegion(interp, objv[2], &region) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc != 3) {
        if (objc != 5) {
            return Fail(interp, {"REGION", "USAGE"}, usage);
        }
        int width = 0, height = 0;
        if (Tcl_GetIntFromObj(interp, objv[3], &width) != TCL_OK ||
            Tcl_GetIntFromObj(interp, objv[4], &height) != TCL_OK) {
            return TCL_ERROR;
        }
        if (!Base_RegionSetDims(region, width, height)) {
            return NoMemory(interp);
        }
    }
    SetIntsResult(interp, {region->width, region->height});
    return TCL_OK;
}

int RectangleDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        return Fail(interp, {"REGION", "USAGE"}, "usage: region rectangle r ?x y width height?");
    }
    Base_Region *region = nullptr;
    if (GetRegion(interp, objv[2], &region) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc != 3) {
        if (objc != 7) {
            return Fail(interp, {"REGION", "USAGE"}, "usage: region rectangle r x y width height");
        }
        int values[4] = {};
        for (int i = 0; i < 4; ++i) {
            if (Tcl_GetIntFromObj(interp, objv[3 + i], &values[i]) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        if (!Base_RegionRectangle(region, values[0], values[1], values[2], values[3])) {
            return NoMemory(interp);
        }
    }
    SetIntsResult(interp, {region->x, region->y, region->width, region->height});
    return TCL_OK;
}

int FromPolygonDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        return Fail(interp, {"REGION", "USAGE"}, "usage: region fromPolygon coords");
    }
    PolygonPtr polygon;
    if (GetPolygon(interp, objv[2], polygon) != TCL_OK) {
        return TCL_ERROR;
    }
    RegionPtr region(Base_RegionFromPolygon(polygon.get()));
    polygon.reset();
    if (!region) {
        return NoMemory(interp);
    }
    SetHandleResult(interp, LiveRegions::Instance().Adopt(std::move(region)));
    return TCL_OK;
}

int PolygonDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        return Fail(interp, {"REGION", "USAGE"}, "usage: region polygon r");
    }
    Base_Region *region = nullptr;
    if (GetRegion(interp, objv[2], &region) != TCL_OK) {
        return TCL_ERROR;
    }
    const PolygonPtr outline(Base_RegionPolygon(region));
    if (!outline) {
        return NoMemory(interp);
    }
    if (CheckOutlineSize(interp, outline->nPoints) != TCL_OK) {
        return TCL_ERROR;
    }
    ReturnPolygon(interp, outline.get());
    return TCL_OK;
}

int PolygonsDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        return Fail(interp, {"REGION", "USAGE"}, "usage: region polygons r");
    }
    Base_Region *region = nullptr;
    if (GetRegion(interp, objv[2], &region) != TCL_OK) {
        return TCL_ERROR;
    }
    const PolygonListPtr outlines(Base_RegionToPolygons(region));
    if (!outlines) {
        return NoMemory(interp);
    }
    if (CheckOutlineSize(interp, OutlinePoints(outlines.get())) != TCL_OK) {
        return TCL_ERROR;
    }
    ReturnPolygons(interp, outlines.get());
    return TCL_OK;
}

int AreaDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        return Fail(interp, {"REGION", "USAGE"}, "usage: region area r");
    }
    Base_Region *region = nullptr;
    if (GetRegion(interp, objv[2], &region) != TCL_OK) {
        return TCL_ERROR;
    }
    // Areas reach 65535 * 65535, beyond a 32-bit int.
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Base_RegionArea(region)));
    return TCL_OK;
}

int ContainsDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 5) {
        return Fail(interp, {"REGION", "USAGE"}, "usage: region contains r x y");
    }
    Base_Region *region = nullptr;
    int x = 0, y = 0;
    if (GetRegion(interp, objv[2], &region) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[3], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[4], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(Base_RegionContains(region, x, y)));
    return TCL_OK;
}

struct DirectiveEntry {
    const char *name;
    Directive run;
};

using areacmd::FillHolesDirective;
using areacmd::LevelDirective;
using areacmd::MorphologyDirective;
using areacmd::ParticlesDirective;
using areacmd::ShapeDirective;
using areacmd::ThresholdDirective;

// clang-format off
constexpr DirectiveEntry DIRECTIVES[] = {
    {"create", CreateDirective},
    {"free", FreeDirective},
    {"handles", HandlesDirective},
    {"dims", DimsDirective},
    {"rectangle", RectangleDirective},
    {"fromPolygon", FromPolygonDirective},
    {"polygon", PolygonDirective},
    {"polygons", PolygonsDirective},
    {"area", AreaDirective},
    {"contains", ContainsDirective},
    {"particles", ParticlesDirective},
    {"fillHoles", FillHolesDirective},
    {"shape", ShapeDirective},
    {"threshold", ThresholdDirective},
    {"level", LevelDirective},
    {"erode", MorphologyDirective},
    {"dilate", MorphologyDirective},
    {"open", MorphologyDirective},
    {"close", MorphologyDirective},
};
// clang-format on

int RegionCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        return Fail(interp, {"REGION", "USAGE"}, NO_DIRECTIVE_USAGE);
    }
    const char *name = Tcl_GetString(objv[1]);
    for (const DirectiveEntry &directive : DIRECTIVES) {
        if (std::strcmp(name, directive.name) == 0) {
            return GuardMemory(interp, "REGION", NO_MEMORY, [&] {
                const areacmd::RegionLock hold;
                return directive.run(interp, objc, objv);
            });
        }
    }
    return Fail(interp, {"REGION", "DIRECTIVE", "UNKNOWN"}, "unknown directive");
}

}  // namespace

int areacmd::GetRegion(Tcl_Interp *interp, Tcl_Obj *word, Base_Region **regionPtr)
{
    return ::GetRegion(interp, word, regionPtr);
}

Tcl_Obj *areacmd::AdoptRegion(toolkit::RegionPtr region)
{
    return HandleObj(LiveRegions::Instance().Adopt(std::move(region)));
}

namespace {

// Tcl ends the process when it cannot allocate an object, and a list that
// cannot grow drops what is appended. So the room the handles will take (an
// object and a list slot each, and an eighth more) is first taken from the
// system by an allocation that may fail, and given back for them.
bool RoomForHandles(std::size_t count)
{
    constexpr std::size_t PER_HANDLE = sizeof(Tcl_Obj) + sizeof(Tcl_Obj *);
    // A Tcl list holds fewer than INT_MAX bytes of slots.
    if (count >= INT_MAX / sizeof(Tcl_Obj *) - 64) {
        return false;
    }
    void *room = std::malloc(count * PER_HANDLE + count * PER_HANDLE / 8);
    std::free(room);
    return room != nullptr || count == 0;
}

}  // namespace

Tcl_Obj *areacmd::AdoptRegions(std::vector<toolkit::RegionPtr> &regions)
{
    LiveRegions::Instance().AdoptAll(regions);
    if (!RoomForHandles(regions.size())) {
        for (const toolkit::RegionPtr &region : regions) {
            LiveRegions::Instance().Forget(region.get());
        }
        throw std::bad_alloc();
    }
    // Made at its full length at once: appending then never reallocates.
    Tcl_Obj *handles = Tcl_NewListObj(static_cast<int>(regions.size()), nullptr);
    for (toolkit::RegionPtr &region : regions) {
        Tcl_ListObjAppendElement(nullptr, handles, HandleObj(region.release()));
    }
    return handles;
}

int areacmd::NoMemory(Tcl_Interp *interp)
{
    return Fail(interp, {"REGION", "MEMORY"}, NO_MEMORY);
}

areacmd::RegionLock::RegionLock()
{
    LiveRegions::Instance().Lock().lock();
}

areacmd::RegionLock::~RegionLock()
{
    LiveRegions::Instance().Lock().unlock();
}

int areacmd::InitRegionPackage(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "region", RegionCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "areaCmd", "1");
}
