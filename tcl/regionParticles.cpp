// `region particles`, `region fillHoles` and `region shape`: thin wrappers
// over the region library's labelling and shape measurements
// (base/regionLabel.h, base/regionShape.h).

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <optional>
#include <vector>

#include <tcl.h>

#include "base/process.h"
#include "base/processWatershed.h"
#include "base/regionLabel.h"
#include "base/regionShape.h"
#include "options.h"
#include "regionDirectives.h"
#include "tclResult.h"
#include "typedImage.h"

namespace {

using areacmd::NoMemory;
using toolkit::Fail;
using toolkit::RegionPtr;

constexpr const char *PARTICLES_USAGE =
    "usage: region particles r|labels ?-connectivity 4|8? ?-minarea n? ?-maxarea n? "
    "?-circularity {low high}? ?-exclude rect? ?-fill 0|1? ?-split 0|1? ?-h h?";
constexpr const char *FILL_USAGE = "usage: region fillHoles r ?-connectivity 4|8?";
constexpr const char *SHAPE_USAGE =
    "usage: region shape regions ?-connectivity 4|8? ?-clip rect? ?-header 0|1?";

// Holds a reference to a list being built, so that an error or a
// bad_alloc part-way releases it.
class ListBuilder {
public:
    // The list holds one reference of its own from construction to destruction; `Tcl_SetObjResult`
    // adds the interpreter's, so the result outlives this builder, while on an early return the
    // decrement frees the partial list.
    ListBuilder() : list_(Tcl_NewListObj(0, nullptr)) { Tcl_IncrRefCount(list_); }
    ~ListBuilder() { Tcl_DecrRefCount(list_); }
    ListBuilder(const ListBuilder &) = delete;
    ListBuilder &operator=(const ListBuilder &) = delete;
    // A null interp is passed because `list_` is never shared, so the append is not expected to
    // fail.
    void Append(Tcl_Obj *item) { Tcl_ListObjAppendElement(nullptr, list_, item); }
    int SetResult(Tcl_Interp *interp)
    {
        Tcl_SetObjResult(interp, list_);
        return TCL_OK;
    }

private:
    Tcl_Obj *list_;
};

// The region's particles, each owned on its own.
int TakeParticles(const Base_Region *region, int connectivity, std::vector<RegionPtr> *particles)
{
    size_t count = 0;
    // A null array is reported as `TCL_ERROR`, which the caller turns into the out-of-memory
    // error.
    Base_Region **list = Base_RegionParticles(region, connectivity, &count);
    if (list == nullptr) {
        return TCL_ERROR;
    }
    try {
        // Reserving first means the `emplace_back` calls below cannot reallocate, so ownership of
        // every region moves without a throw in between; if the reserve throws, the library frees
        // the regions and the array.
        particles->reserve(count);
    } catch (const std::bad_alloc &) {
        Base_RegionsFree(list);
        throw;
    }
    for (size_t i = 0; i < count; ++i) {
        particles->emplace_back(list[i]);
    }
    // Only the array is freed here; its regions are now owned by `particles`.
    std::free(list);
    return TCL_OK;
}

// x, y, width, height; from a list of four numbers, or of two (width and
// height at the origin).
struct Rectangle {
    // All zero when not set.
    int x = 0, y = 0, width = 0, height = 0;
};

int GetConnectivity(Tcl_Interp *interp, Tcl_Obj *word, int *connectivity)
{
    if (Tcl_GetIntFromObj(interp, word, connectivity) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*connectivity != 4 && *connectivity != 8) {
        return Fail(interp, {"REGION", "ARGUMENT", "CONNECTIVITY"},
                    "connectivity must be 4 or 8, not ", Tcl_GetString(word));
    }
    return TCL_OK;
}

int GetRectangle(Tcl_Interp *interp, Tcl_Obj *word, Rectangle *rect)
{
    int count = 0;
    Tcl_Obj **items = nullptr;
    // A null interp drops Tcl's list message in favour of this one. A two-item list {640 480}
    // becomes x 0, y 0, width 640, height 480.
    if (Tcl_ListObjGetElements(nullptr, word, &count, &items) != TCL_OK ||
        (count != 2 && count != 4)) {
        return Fail(interp, {"REGION", "ARGUMENT", "RECTANGLE"}, "bad rectangle \"",
                    Tcl_GetString(word), "\": must be {width height} or {x y width height}");
    }
    int values[4] = {};
    for (int i = 0; i < count; ++i) {
        if (Tcl_GetIntFromObj(interp, items[i], &values[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    *rect = count == 2 ? Rectangle{0, 0, values[0], values[1]}
                       : Rectangle{values[0], values[1], values[2], values[3]};
    return TCL_OK;
}

// Defaults: 8-connectivity, area unbounded, no circularity or border test, fill and split off.
struct ParticleFilter {
    int connectivity = 8;
    Tcl_WideInt minArea = 0;
    Tcl_WideInt maxArea = std::numeric_limits<Tcl_WideInt>::max();
    std::optional<std::pair<double, double>> circularity;
    std::optional<Rectangle> exclude;
    int fill = 0;
    int split = 0;
    // Height of the distance maxima, in pixels, that splits a particle; it is used only when
    // `split` is on.
    double h = 0.5;  // of the distance maxima that split a particle, in pixels
};

// True when the particle's bounding box reaches or passes any edge of `r`. The sums are taken in
// 64 bits so x + width cannot overflow. With `r` {0 0 100 100}, a particle at x 10 of width 90
// ends at 100 and counts as touching.
bool TouchesBorder(const Base_Region &p, const Rectangle &r)
{
    return p.x <= r.x || p.y <= r.y || int64_t{p.x} + p.width >= int64_t{r.x} + r.width ||
           int64_t{p.y} + p.height >= int64_t{r.y} + r.height;
}

// Both area bounds are inclusive, so `-minarea` above `-maxarea` keeps nothing. Circularity is
// 4πA/P². For example, A 100 and P 40 give about 0.785.
bool Keep(const Base_Region &particle, const ParticleFilter &filter)
{
    const int64_t area = Base_RegionArea(&particle);
    if (area < filter.minArea || area > filter.maxArea) {
        return false;
    }
    if (filter.exclude && TouchesBorder(particle, *filter.exclude)) {
        return false;
    }
    if (filter.circularity) {
        const double perimeter = Base_RegionPerimeter(&particle, filter.connectivity);
        if (perimeter < 0) {
            // A negative perimeter is the library's allocation failure, raised as `bad_alloc` for
            // the caller.
            throw std::bad_alloc();
        }
        const double c = 4 * std::numbers::pi * static_cast<double>(area) / (perimeter * perimeter);
        if (c < filter.circularity->first || c > filter.circularity->second) {
            return false;
        }
    }
    return true;
}

int GetSplitHeight(Tcl_Interp *interp, Tcl_Obj *word, double *h)
{
    // Rejects zero, negatives, infinities and NaN.
    if (Tcl_GetDoubleFromObj(nullptr, word, h) != TCL_OK || !std::isfinite(*h) || !(*h > 0)) {
        return Fail(interp, {"REGION", "ARGUMENT", "H"}, "bad h \"", Tcl_GetString(word),
                    "\": must be a finite number above 0");
    }
    return TCL_OK;
}

// A label image's labels, each one particle, in increasing order.
int TakeLabels(Tcl_Interp *interp, const base::TypedImage &labels,
               std::vector<RegionPtr> *particles)
{
    if (labels.Channels() != 1) {
        return Fail(interp, {"REGION", "ARGUMENT", "LABELS"},
                    "a label image must have one channel");
    }
    *particles = base::LabelRegions(base::ChannelView(labels, 0));
    return TCL_OK;
}

// The particle, or its pieces when it splits.
void AddSplit(RegionPtr particle, const ParticleFilter &filter, std::vector<RegionPtr> *out)
{
    std::vector<RegionPtr> pieces;
    if (filter.split) {
        pieces = base::SplitParticle(*particle, filter.h, filter.connectivity);
    }
    // Split off, or no split found, both keep the particle whole.
    if (pieces.empty()) {
        out->push_back(std::move(particle));
        return;
    }
    for (RegionPtr &piece : pieces) {
        out->push_back(std::move(piece));
    }
}

int GetParticleFilter(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], ParticleFilter *f)
{
    static const char *const names[] = {"-connectivity", "-minarea", "-maxarea",
                                        "-circularity",  "-exclude", "-fill",
                                        "-split",        "-h",       nullptr};
    // Options start after "region particles r"; `index` follows `names`, so the default case is
    // `-h`.
    return toolkit::ParseOptions(
        interp, objc, objv, 3, names, "REGION", PARTICLES_USAGE, [&](int index, Tcl_Obj *value) {
            switch (index) {
            case 0:
                return GetConnectivity(interp, value, &f->connectivity);
            case 1:
                return Tcl_GetWideIntFromObj(interp, value, &f->minArea);
            case 2:
                return Tcl_GetWideIntFromObj(interp, value, &f->maxArea);
            case 3: {
                double low = 0, high = 0;
                if (toolkit::GetRange(interp, value, {"REGION", "ARGUMENT", "RANGE"},
                                      {false, false}, &low, &high) != TCL_OK) {
                    return TCL_ERROR;
                }
                // A later `-circularity` replaces an earlier one, as each option here simply
                // overwrites.
                f->circularity.emplace(low, high);
                return TCL_OK;
            }
            case 4: {
                Rectangle r;
                if (GetRectangle(interp, value, &r) != TCL_OK) {
                    return TCL_ERROR;
                }
                f->exclude = r;
                return TCL_OK;
            }
            case 5:
                return Tcl_GetBooleanFromObj(interp, value, &f->fill);
            case 6:
                return Tcl_GetBooleanFromObj(interp, value, &f->split);
            default:
                return GetSplitHeight(interp, value, &f->h);
            }
        });
}

// ---------------------------------------------------------------------------
// The shape table

constexpr const char *SHAPE_COLUMNS[] = {
    "area",     "perimeter",  "centroidX",   "centroidY", "x",           "y",
    "width",    "height",     "major",       "minor",     "orientation", "feretMax",
    "feretMin", "feretAngle", "circularity", "solidity",
};

Tcl_Obj *ShapeRow(const Base_RegionShape &s)
{
    Tcl_Obj *values[] = {
        Tcl_NewWideIntObj(s.area),
        Tcl_NewDoubleObj(s.perimeter),
        Tcl_NewDoubleObj(s.centroidX),
        Tcl_NewDoubleObj(s.centroidY),
        Tcl_NewIntObj(s.x),
        Tcl_NewIntObj(s.y),
        Tcl_NewIntObj(s.width),
        Tcl_NewIntObj(s.height),
        Tcl_NewDoubleObj(s.major),
        Tcl_NewDoubleObj(s.minor),
        Tcl_NewDoubleObj(s.orientation),
        Tcl_NewDoubleObj(s.feretMax),
        Tcl_NewDoubleObj(s.feretMin),
        Tcl_NewDoubleObj(s.feretAngle),
        Tcl_NewDoubleObj(s.circularity),
        Tcl_NewDoubleObj(s.solidity),
    };
    // Sixteen values, one per entry of `SHAPE_COLUMNS`.
    return Tcl_NewListObj(static_cast<int>(std::size(values)), values);
}

Tcl_Obj *HeaderRow()
{
    Tcl_Obj *row = Tcl_NewListObj(0, nullptr);
    for (const char *name : SHAPE_COLUMNS) {
        Tcl_ListObjAppendElement(nullptr, row, Tcl_NewStringObj(name, -1));
    }
    return row;
}

// Measures the region, or the part of it inside `clip`.
bool MeasureOne(const Base_Region &region, int connectivity, const std::optional<Rectangle> &clip,
                Base_RegionShape *shape)
{
    if (!clip) {
        // The library reports success as 1; any other return counts as failure.
        return Base_RegionMeasure(&region, connectivity, shape) == 1;
    }
    // A null clip result also makes this false, which the caller reports as out of memory.
    const RegionPtr inside(Base_RegionClip(&region, clip->x, clip->y, clip->width, clip->height));
    return inside && Base_RegionMeasure(inside.get(), connectivity, shape) == 1;
}

}  // namespace

int areacmd::ParticlesDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        return Fail(interp, {"REGION", "USAGE"}, PARTICLES_USAGE);
    }
    ParticleFilter filter;
    if (GetParticleFilter(interp, objc, objv, &filter) != TCL_OK) {
        return TCL_ERROR;
    }
    std::vector<RegionPtr> particles;
    // A name that is a typed image is taken as a label image before it is tried as a region
    // handle.
    if (const base::TypedImage *labels = typedimage::Find(interp, Tcl_GetString(objv[2]))) {
        if (TakeLabels(interp, *labels, &particles) != TCL_OK) {
            return TCL_ERROR;
        }
    } else {
        Base_Region *region = nullptr;
        if (GetRegion(interp, objv[2], &region) != TCL_OK) {
            return TCL_ERROR;
        }
        // In the label-image case, `-connectivity` matters only for filling, splitting and
        // perimeters.
        if (TakeParticles(region, filter.connectivity, &particles) != TCL_OK) {
            return NoMemory(interp);
        }
    }
    // Every particle is filled, split and filtered before any becomes live,
    // so that a failure part-way leaves no region without a handle.
    std::vector<RegionPtr> pieces;
    for (RegionPtr &particle : particles) {
        if (filter.fill) {
            // `reset` frees the unfilled particle once the filled one replaces it.
            particle.reset(Base_RegionFillHoles(particle.get(), filter.connectivity));
            if (!particle) {
                return NoMemory(interp);
            }
        }
        AddSplit(std::move(particle), filter, &pieces);
    }
    std::vector<RegionPtr> kept;
    for (RegionPtr &piece : pieces) {
        // The filter runs on the pieces after splitting, so area and circularity apply to each
        // piece rather than to the whole particle.
        if (Keep(*piece, filter)) {
            kept.push_back(std::move(piece));
        }
    }
    // All kept regions become live together, or none do.
    Tcl_SetObjResult(interp, AdoptRegions(kept));
    return TCL_OK;
}

int areacmd::FillHolesDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // Either "region fillHoles r" or that plus one `-connectivity` pair.
    if (objc != 3 && objc != 5) {
        return Fail(interp, {"REGION", "USAGE"}, FILL_USAGE);
    }
    Base_Region *region = nullptr;
    int connectivity = 8;
    static const char *const names[] = {"-connectivity", nullptr};
    // The handle is checked before the options are parsed, because `||` stops at the first
    // failure.
    if (GetRegion(interp, objv[2], &region) != TCL_OK ||
        toolkit::ParseOptions(interp, objc, objv, 3, names, "REGION", FILL_USAGE,
                              [&](int, Tcl_Obj *value) {
                                  // Only one option name exists, so the index is ignored.
                                  return GetConnectivity(interp, value, &connectivity);
                              }) != TCL_OK) {
        return TCL_ERROR;
    }
    RegionPtr filled(Base_RegionFillHoles(region, connectivity));
    if (!filled) {
        return NoMemory(interp);
    }
    Tcl_SetObjResult(interp, AdoptRegion(std::move(filled)));
    return TCL_OK;
}

int areacmd::ShapeDirective(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        return Fail(interp, {"REGION", "USAGE"}, SHAPE_USAGE);
    }
    int connectivity = 8, header = 0;
    std::optional<Rectangle> clip;
    static const char *const names[] = {"-connectivity", "-clip", "-header", nullptr};
    const int parsed = toolkit::ParseOptions(
        interp, objc, objv, 3, names, "REGION", SHAPE_USAGE, [&](int index, Tcl_Obj *value) {
            if (index == 0) {
                return GetConnectivity(interp, value, &connectivity);
            }
            if (index == 2) {
                return Tcl_GetBooleanFromObj(interp, value, &header);
            }
            Rectangle r;
            if (GetRectangle(interp, value, &r) != TCL_OK) {
                return TCL_ERROR;
            }
            clip = r;
            return TCL_OK;
        });
    int count = 0;
    Tcl_Obj **words = nullptr;
    // A parse error is reported before `objv[2]` is even split into handles.
    if (parsed != TCL_OK || Tcl_ListObjGetElements(interp, objv[2], &count, &words) != TCL_OK) {
        return TCL_ERROR;
    }
    // Every handle is checked before anything is measured.
    std::vector<const Base_Region *> regions(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Base_Region *region = nullptr;
        if (GetRegion(interp, words[i], &region) != TCL_OK) {
            return TCL_ERROR;
        }
        regions[static_cast<size_t>(i)] = region;
    }
    // An early out-of-memory return releases the partly built table.
    ListBuilder table;
    if (header) {
        table.Append(HeaderRow());
    }
    for (const Base_Region *region : regions) {
        Base_RegionShape shape{};
        // Each region is measured on its own; one failure ends the command with no table.
        if (!MeasureOne(*region, connectivity, clip, &shape)) {
            return NoMemory(interp);
        }
        table.Append(ShapeRow(shape));
    }
    return table.SetResult(interp);
}
