// libmeasureCmd: the `measure` command. Statistics and histograms of a
// photo inside a region made by `region`, and line profiles across a photo.
//
// Regions are walked span by span (base/region.h) over the photo's own
// pixel block, so the cost is one pass over the covered pixels with no test
// per pixel. Region handles are looked up in the one set of live regions
// that package areaCmd keeps, through the table it hands over as package
// client data (include/areaCmdApi.h); this package links no copy of the
// region library.

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <tk.h>

#include "areaCmdApi.h"
#include "base/region.h"
#include "tclResult.h"
#include "toolkit_export.h"

namespace {

using toolkit::AppendResult;
using toolkit::Fail;
using toolkit::GuardMemory;

constexpr const char *NO_MEMORY = "not enough memory for measurement";
constexpr const char *NO_SUBCOMMAND_USAGE = "usage: measure stats|histogram|profile ?arg ...?";
constexpr const char *STATS_USAGE = "usage: measure stats photo region ?-channels rgb|grey?";
constexpr const char *HISTOGRAM_USAGE =
    "usage: measure histogram photo region ?-channels rgb|grey?";
constexpr const char *PROFILE_USAGE =
    "usage: measure profile photo x0 y0 x1 y1 ?-width w? ?-interpolation bilinear|nearest? "
    "?-channels rgb|grey?";

// A profile samples at most this many points in all (samples times width),
// which bounds its time and the size of its result.
constexpr double MAX_PROFILE_POINTS = 1e8;

enum class Channels { Rgb, Grey };
enum class Interpolation { Bilinear, Nearest };

constexpr const char *CHANNEL_NAMES[] = {"rgb", "grey", nullptr};
constexpr const char *INTERPOLATION_NAMES[] = {"bilinear", "nearest", nullptr};

// The grey level of a colour, rounded to an integer so that grey statistics
// stay exact and fall into the histogram's bins: 0.299 R + 0.587 G + 0.114 B.
// A grey pixel (R = G = B) keeps its value.
inline unsigned GreyLevel(unsigned r, unsigned g, unsigned b)
{
    return (299 * r + 587 * g + 114 * b + 500) / 1000;
}

// Holds areaCmd's region lock for one measurement.
class RegionLock {
public:
    explicit RegionLock(const AreaCmd_Api *api) : api_(api) { api_->lock(); }
    ~RegionLock() { api_->unlock(); }
    RegionLock(const RegionLock &) = delete;
    RegionLock &operator=(const RegionLock &) = delete;

private:
    const AreaCmd_Api *api_;
};

// ---------------------------------------------------------------------------
// Words and options

int GetPhotoBlock(Tcl_Interp *interp, Tcl_Obj *name, Tk_PhotoImageBlock *block)
{
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, Tcl_GetString(name));
    if (photo == nullptr) {
        Tcl_ResetResult(interp);
        AppendResult(interp, "no photo named \"", Tcl_GetString(name), "\"");
        return TCL_ERROR;
    }
    Tk_PhotoGetImage(photo, block);
    return TCL_OK;
}

// Options after the fixed words: "-name value" pairs, each name one of
// `names` (matched exactly); `apply` parses the value of option `index`.
template <typename Apply>
int ParseOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first,
                 const char *const names[], const char *usage, Apply apply)
{
    if ((objc - first) % 2 != 0) {
        return Fail(interp, usage);
    }
    for (int i = first; i < objc; i += 2) {
        int index = 0;
        if (Tcl_GetIndexFromObj(interp, objv[i], names, "option", TCL_EXACT, &index) != TCL_OK ||
            apply(index, objv[i + 1]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

int GetChannels(Tcl_Interp *interp, Tcl_Obj *word, Channels *channels)
{
    int index = 0;
    if (Tcl_GetIndexFromObj(interp, word, CHANNEL_NAMES, "channels", TCL_EXACT, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    *channels = index == 0 ? Channels::Rgb : Channels::Grey;
    return TCL_OK;
}

// The words of stats and histogram: photo region ?-channels rgb|grey?.
int ParseRegionWords(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const char *usage,
                     Channels *channels)
{
    static const char *const names[] = {"-channels", nullptr};
    if (objc < 4) {
        return Fail(interp, usage);
    }
    *channels = Channels::Rgb;
    return ParseOptions(interp, objc, objv, 4, names, usage,
                        [&](int, Tcl_Obj *value) { return GetChannels(interp, value, channels); });
}

// ---------------------------------------------------------------------------
// Region walking

// Calls visit(y, x0, x1) for the pixels x0 .. x1 - 1 of row y, for every span
// of the region that overlaps a photo of width x height, clipped to it.
template <typename Visit>
void ForEachClippedSpan(const Base_Region &region, int width, int height, Visit visit)
{
    if (region.nSpans == 0 || width <= 0 || height <= 0) {
        return;
    }
    const int64_t top = region.y;
    const int64_t yBegin = std::max<int64_t>(top, 0);
    const int64_t yEnd = std::min<int64_t>(top + region.height, height);
    for (int64_t y = yBegin; y < yEnd; ++y) {
        const size_t row = static_cast<size_t>(y - top);
        for (size_t i = region.rowStarts[row]; i < region.rowStarts[row + 1]; ++i) {
            const int32_t x0 = std::max<int32_t>(region.spans[i].x0, 0);
            const int32_t x1 = std::min<int32_t>(region.spans[i].x1, width);
            if (x0 < x1) {
                visit(static_cast<int>(y), x0, x1);
            }
        }
    }
}

// The number of columns covered by both of two rows' sorted span lists.
int64_t SpanOverlap(const Base_Span *a, size_t na, const Base_Span *b, size_t nb)
{
    int64_t overlap = 0;
    size_t i = 0, j = 0;
    while (i < na && j < nb) {
        overlap += std::max<int64_t>(0, std::min(a[i].x1, b[j].x1) - std::max(a[i].x0, b[j].x0));
        if (a[i].x1 < b[j].x1) {
            ++i;
        } else {
            ++j;
        }
    }
    return overlap;
}

// The length of the region's traced outline: the number of unit pixel edges
// between a pixel of the region and one outside it. Every span has a left
// and a right boundary edge (spans of a row never touch); between two
// neighbouring rows, the columns covered by exactly one of them give the
// horizontal edges.
int64_t Perimeter(const Base_Region &region)
{
    if (region.nSpans == 0) {
        return 0;
    }
    int64_t edges = 2 * static_cast<int64_t>(region.nSpans);
    const Base_Span *previous = nullptr;
    size_t nPrevious = 0;
    int64_t previousWidth = 0;
    for (int32_t row = 0; row <= region.height; ++row) {
        const Base_Span *current = nullptr;
        size_t nCurrent = 0;
        int64_t currentWidth = 0;
        if (row < region.height) {
            current = region.spans + region.rowStarts[row];
            nCurrent = region.rowStarts[row + 1] - region.rowStarts[row];
            for (size_t i = 0; i < nCurrent; ++i) {
                currentWidth += current[i].x1 - current[i].x0;
            }
        }
        edges +=
            previousWidth + currentWidth - 2 * SpanOverlap(previous, nPrevious, current, nCurrent);
        previous = current;
        nPrevious = nCurrent;
        previousWidth = currentWidth;
    }
    return edges;
}

// ---------------------------------------------------------------------------
// Histograms: one pass over the pixels fills 256 bins per channel, and every
// statistic of 8-bit values follows from the bins exactly.

class Histogram {
public:
    explicit Histogram(Channels channels) : channels_(channels) {}

    int ChannelCount() const { return channels_ == Channels::Rgb ? 3 : 1; }
    const std::array<uint64_t, 256> &Bins(int channel) const { return totals_[channel]; }

    // Counts the n pixels starting at `pixel`.
    void AddRun(const Tk_PhotoImageBlock &block, const unsigned char *pixel, int n)
    {
        if (pending_ + static_cast<uint64_t>(n) > UINT32_MAX) {
            Flush();
        }
        pending_ += static_cast<uint64_t>(n);
        if (channels_ == Channels::Grey) {
            AddGrey(block, pixel, n);
        } else if (block.pixelSize == 4 && block.offset[0] == 0 && block.offset[1] == 1 &&
                   block.offset[2] == 2) {
            AddRgb(pixel, n, 4, 0, 1, 2);  // Tk's own layout: constant strides
        } else {
            AddRgb(pixel, n, block.pixelSize, block.offset[0], block.offset[1], block.offset[2]);
        }
    }

    // Moves the 32-bit lane counts into the 64-bit totals.
    void Flush()
    {
        for (auto &lane : lanes_) {
            for (int c = 0; c < 3; ++c) {
                for (int v = 0; v < 256; ++v) {
                    totals_[c][v] += lane[c][v];
                }
                lane[c].fill(0);
            }
        }
        pending_ = 0;
    }

private:
    // Two lanes take alternate pixels, so that runs of equal values do not
    // wait on the previous increment of the same bin.
    using Lane = std::array<std::array<uint32_t, 256>, 3>;

    inline void AddRgb(const unsigned char *pixel, int n, int size, int r, int g, int b)
    {
        Lane &even = lanes_[0], &odd = lanes_[1];
        int i = 0;
        for (; i + 1 < n; i += 2, pixel += 2 * size) {
            ++even[0][pixel[r]];
            ++even[1][pixel[g]];
            ++even[2][pixel[b]];
            ++odd[0][pixel[size + r]];
            ++odd[1][pixel[size + g]];
            ++odd[2][pixel[size + b]];
        }
        if (i < n) {
            ++even[0][pixel[r]];
            ++even[1][pixel[g]];
            ++even[2][pixel[b]];
        }
    }

    void AddGrey(const Tk_PhotoImageBlock &block, const unsigned char *pixel, int n)
    {
        const int size = block.pixelSize;
        const int r = block.offset[0], g = block.offset[1], b = block.offset[2];
        auto &even = lanes_[0][0], &odd = lanes_[1][0];
        int i = 0;
        for (; i + 1 < n; i += 2, pixel += 2 * size) {
            ++even[GreyLevel(pixel[r], pixel[g], pixel[b])];
            ++odd[GreyLevel(pixel[size + r], pixel[size + g], pixel[size + b])];
        }
        if (i < n) {
            ++even[GreyLevel(pixel[r], pixel[g], pixel[b])];
        }
    }

    Channels channels_;
    uint64_t pending_ = 0;
    std::array<Lane, 2> lanes_{};
    std::array<std::array<uint64_t, 256>, 3> totals_{};
};

// Where the counted pixels lie: their number, bounding box and the sums of
// their column and row indices.
struct Placement {
    uint64_t count = 0;
    int64_t sumX = 0, sumY = 0;
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;

    void AddRun(int y, int32_t x0, int32_t x1)
    {
        const int64_t n = x1 - x0;
        count += static_cast<uint64_t>(n);
        sumX += (static_cast<int64_t>(x0) + x1 - 1) * n / 2;
        sumY += static_cast<int64_t>(y) * n;
        left = std::min(left, x0);
        right = std::max(right, x1);
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
    }
};

// One pass over the overlap of region and photo.
void Survey(const Base_Region &region, const Tk_PhotoImageBlock &block, Histogram &histogram,
            Placement *placement)
{
    ForEachClippedSpan(region, block.width, block.height, [&](int y, int32_t x0, int32_t x1) {
        const unsigned char *row = block.pixelPtr + static_cast<ptrdiff_t>(y) * block.pitch;
        histogram.AddRun(block, row + static_cast<ptrdiff_t>(x0) * block.pixelSize, x1 - x0);
        if (placement != nullptr) {
            placement->AddRun(y, x0, x1);
        }
    });
    histogram.Flush();
}

// ---------------------------------------------------------------------------
// Results

Tcl_Obj *IntList(std::initializer_list<Tcl_WideInt> values)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (Tcl_WideInt value : values) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(value));
    }
    return list;
}

Tcl_Obj *DoubleList(const std::vector<double> &values)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (double value : values) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(value));
    }
    return list;
}

// Statistics of one channel from its bins. The sums are exact integers
// (255^2 times 2^32 pixels fits 64 bits), and the variance comes from
// n * sum(v^2) - sum(v)^2 computed exactly in 128 bits, so no rounding
// accumulates whatever the pixel count.
struct ChannelStats {
    uint64_t sum = 0;
    double mean = 0, stddev = 0;
    int min = 0, max = 0;
};

ChannelStats StatsOfBins(const std::array<uint64_t, 256> &bins, uint64_t count)
{
    ChannelStats stats;
    uint64_t sumSquares = 0;
    stats.min = -1;
    for (int v = 0; v < 256; ++v) {
        if (bins[v] == 0) {
            continue;
        }
        if (stats.min < 0) {
            stats.min = v;
        }
        stats.max = v;
        stats.sum += bins[v] * static_cast<uint64_t>(v);
        sumSquares += bins[v] * static_cast<uint64_t>(v * v);
    }
    const unsigned __int128 n = count;
    const unsigned __int128 spread =
        n * sumSquares - static_cast<unsigned __int128>(stats.sum) * stats.sum;
    stats.mean = static_cast<double>(static_cast<long double>(stats.sum) / count);
    stats.stddev = static_cast<double>(
        std::sqrt(static_cast<long double>(spread) / (static_cast<long double>(count) * count)));
    return stats;
}

void DictPut(Tcl_Obj *dict, const char *key, Tcl_Obj *value)
{
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), value);
}

Tcl_Obj *StatsDict(const Histogram &histogram, const Placement &placement, int64_t perimeter)
{
    Tcl_Obj *sums = Tcl_NewListObj(0, nullptr);
    std::vector<double> means, deviations;
    Tcl_Obj *mins = Tcl_NewListObj(0, nullptr);
    Tcl_Obj *maxs = Tcl_NewListObj(0, nullptr);
    const uint64_t count = placement.count;
    for (int c = 0; c < histogram.ChannelCount(); ++c) {
        if (count == 0) {
            Tcl_ListObjAppendElement(nullptr, sums, Tcl_NewWideIntObj(0));
            continue;
        }
        const ChannelStats stats = StatsOfBins(histogram.Bins(c), count);
        Tcl_ListObjAppendElement(nullptr, sums,
                                 Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(stats.sum)));
        means.push_back(stats.mean);
        deviations.push_back(stats.stddev);
        Tcl_ListObjAppendElement(nullptr, mins, Tcl_NewIntObj(stats.min));
        Tcl_ListObjAppendElement(nullptr, maxs, Tcl_NewIntObj(stats.max));
    }
    std::vector<double> centroid;
    if (count > 0) {
        centroid = {static_cast<double>(placement.sumX) / static_cast<double>(count) + 0.5,
                    static_cast<double>(placement.sumY) / static_cast<double>(count) + 0.5};
    }
    Tcl_Obj *bbox = count > 0
                        ? IntList({placement.left, placement.top, placement.right - placement.left,
                                   placement.bottom - placement.top})
                        : IntList({0, 0, 0, 0});
    Tcl_Obj *dict = Tcl_NewDictObj();
    DictPut(dict, "count", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(count)));
    DictPut(dict, "sum", sums);
    DictPut(dict, "mean", DoubleList(means));
    DictPut(dict, "stddev", DoubleList(deviations));
    DictPut(dict, "min", mins);
    DictPut(dict, "max", maxs);
    DictPut(dict, "centroid", DoubleList(centroid));
    DictPut(dict, "bbox", bbox);
    DictPut(dict, "perimeter", Tcl_NewWideIntObj(perimeter));
    return dict;
}

Tcl_Obj *HistogramList(const Histogram &histogram)
{
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    for (int c = 0; c < histogram.ChannelCount(); ++c) {
        std::array<Tcl_Obj *, 256> counts;
        for (int v = 0; v < 256; ++v) {
            counts[v] = Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(histogram.Bins(c)[v]));
        }
        Tcl_ListObjAppendElement(nullptr, result, Tcl_NewListObj(256, counts.data()));
    }
    return result;
}

// ---------------------------------------------------------------------------
// Subcommands. Each gets the whole command line (objv[0] is "measure",
// objv[1] the subcommand).

// The course stats and histogram share: parses "photo region ?-channels
// rgb|grey?", then, under areaCmd's lock from the lookup of the region on,
// has `measure` survey the region over the photo with a histogram of the
// chosen channels and build the command's result.
template <typename Measure>
int MeasureRegion(Tcl_Interp *interp, const AreaCmd_Api *api, int objc, Tcl_Obj *const objv[],
                  const char *usage, Measure measure)
{
    Channels channels = Channels::Rgb;
    Tk_PhotoImageBlock block{};
    if (ParseRegionWords(interp, objc, objv, usage, &channels) != TCL_OK ||
        GetPhotoBlock(interp, objv[2], &block) != TCL_OK) {
        return TCL_ERROR;
    }
    Histogram histogram(channels);
    const RegionLock hold(api);
    const Base_Region *region = api->lookup(interp, objv[3]);
    if (region == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, measure(*region, block, histogram));
    return TCL_OK;
}

int StatsSubcommand(Tcl_Interp *interp, const AreaCmd_Api *api, int objc, Tcl_Obj *const objv[])
{
    return MeasureRegion(
        interp, api, objc, objv, STATS_USAGE,
        [](const Base_Region &region, const Tk_PhotoImageBlock &block, Histogram &histogram) {
            Placement placement;
            Survey(region, block, histogram, &placement);
            return StatsDict(histogram, placement, Perimeter(region));
        });
}

int HistogramSubcommand(Tcl_Interp *interp, const AreaCmd_Api *api, int objc, Tcl_Obj *const objv[])
{
    return MeasureRegion(
        interp, api, objc, objv, HISTOGRAM_USAGE,
        [](const Base_Region &region, const Tk_PhotoImageBlock &block, Histogram &histogram) {
            Survey(region, block, histogram, nullptr);
            return HistogramList(histogram);
        });
}

// --- profile -----------------------------------------------------------------

struct ProfileRequest {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width = 1;
    Interpolation interpolation = Interpolation::Bilinear;
    Channels channels = Channels::Rgb;
};

int GetEndpoint(Tcl_Interp *interp, Tcl_Obj *word, double *value)
{
    if (Tcl_GetDoubleFromObj(interp, word, value) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!std::isfinite(*value)) {
        Tcl_ResetResult(interp);
        AppendResult(interp, "bad coordinate \"", Tcl_GetString(word), "\": must be finite");
        return TCL_ERROR;
    }
    return TCL_OK;
}

int GetProfileWidth(Tcl_Interp *interp, Tcl_Obj *word, int *width)
{
    if (Tcl_GetIntFromObj(interp, word, width) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*width < 1) {
        Tcl_ResetResult(interp);
        AppendResult(interp, "bad width \"", Tcl_GetString(word), "\": must be a positive integer");
        return TCL_ERROR;
    }
    return TCL_OK;
}

int ParseProfileWords(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], ProfileRequest *request)
{
    static const char *const names[] = {"-channels", "-interpolation", "-width", nullptr};
    if (objc < 7) {
        return Fail(interp, PROFILE_USAGE);
    }
    if (GetEndpoint(interp, objv[3], &request->x0) != TCL_OK ||
        GetEndpoint(interp, objv[4], &request->y0) != TCL_OK ||
        GetEndpoint(interp, objv[5], &request->x1) != TCL_OK ||
        GetEndpoint(interp, objv[6], &request->y1) != TCL_OK) {
        return TCL_ERROR;
    }
    return ParseOptions(
        interp, objc, objv, 7, names, PROFILE_USAGE, [&](int index, Tcl_Obj *value) {
            switch (index) {
            case 0:
                return GetChannels(interp, value, &request->channels);
            case 1: {
                int which = 0;
                if (Tcl_GetIndexFromObj(interp, value, INTERPOLATION_NAMES, "interpolation",
                                        TCL_EXACT, &which) != TCL_OK) {
                    return TCL_ERROR;
                }
                request->interpolation =
                    which == 0 ? Interpolation::Bilinear : Interpolation::Nearest;
                return TCL_OK;
            }
            default:
                return GetProfileWidth(interp, value, &request->width);
            }
        });
}

// Reads pixel values of a photo as reals: red, green, blue, or the grey
// level of GreyLevel.
class PixelReader {
public:
    PixelReader(const Tk_PhotoImageBlock &block, Channels channels)
        : block_(block), channels_(channels)
    {}

    int ChannelCount() const { return channels_ == Channels::Rgb ? 3 : 1; }

    bool Inside(double x, double y) const
    {
        return x >= 0 && y >= 0 && x < block_.width && y < block_.height;
    }

    // Adds the value at (x, y), which must be Inside, to `sum`.
    void AddAt(double x, double y, Interpolation interpolation, double *sum) const
    {
        if (interpolation == Interpolation::Nearest) {
            AddPixel(static_cast<int>(x), static_cast<int>(y), 1.0, sum);
            return;
        }
        // Pixel centres lie at half-integers; outside the outermost centres
        // the border pixels extend.
        const double u = x - 0.5, v = y - 0.5;
        const double left = std::floor(u), top = std::floor(v);
        const double fx = u - left, fy = v - top;
        const int xa = ClampColumn(left), xb = ClampColumn(left + 1);
        const int ya = ClampRow(top), yb = ClampRow(top + 1);
        AddPixel(xa, ya, (1 - fx) * (1 - fy), sum);
        AddPixel(xb, ya, fx * (1 - fy), sum);
        AddPixel(xa, yb, (1 - fx) * fy, sum);
        AddPixel(xb, yb, fx * fy, sum);
    }

private:
    int ClampColumn(double x) const
    {
        return static_cast<int>(std::clamp(x, 0.0, block_.width - 1.0));
    }
    int ClampRow(double y) const
    {
        return static_cast<int>(std::clamp(y, 0.0, block_.height - 1.0));
    }

    void AddPixel(int x, int y, double weight, double *sum) const
    {
        if (weight == 0) {
            return;
        }
        const unsigned char *pixel = block_.pixelPtr + static_cast<ptrdiff_t>(y) * block_.pitch +
                                     static_cast<ptrdiff_t>(x) * block_.pixelSize;
        const unsigned r = pixel[block_.offset[0]], g = pixel[block_.offset[1]],
                       b = pixel[block_.offset[2]];
        if (channels_ == Channels::Grey) {
            sum[0] += weight * GreyLevel(r, g, b);
        } else {
            sum[0] += weight * r;
            sum[1] += weight * g;
            sum[2] += weight * b;
        }
    }

    const Tk_PhotoImageBlock &block_;
    Channels channels_;
};

// Lengths within this of a whole number count as whole, so that a line of
// length 5 computed as 5.000000000000001 is not given an extra sample.
constexpr double LENGTH_SLACK = 1e-9;

int ProfileSubcommand(Tcl_Interp *interp, const AreaCmd_Api *, int objc, Tcl_Obj *const objv[])
{
    ProfileRequest request;
    Tk_PhotoImageBlock block{};
    if (ParseProfileWords(interp, objc, objv, &request) != TCL_OK ||
        GetPhotoBlock(interp, objv[2], &block) != TCL_OK) {
        return TCL_ERROR;
    }
    const double dx = request.x1 - request.x0, dy = request.y1 - request.y0;
    const double length = std::hypot(dx, dy);
    const double steps = std::max(0.0, std::ceil(length - LENGTH_SLACK));
    if ((steps + 1) * request.width > MAX_PROFILE_POINTS) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("profile too long: %.0f samples of width %d "
                                               "(limit %.0f points)",
                                               steps + 1, request.width, MAX_PROFILE_POINTS));
        return TCL_ERROR;
    }
    // The width runs across the line: along (-uy, ux) for the unit
    // direction u, which is +x for a line of length zero.
    const double ux = length > 0 ? dx / length : 1.0, uy = length > 0 ? dy / length : 0.0;
    const double nx = -uy, ny = ux;
    const auto samples = static_cast<int64_t>(steps) + 1;
    const PixelReader reader(block, request.channels);
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    for (int64_t i = 0; i < samples; ++i) {
        const double t = steps > 0 ? static_cast<double>(i) / steps : 0.0;
        const double cx = request.x0 + t * dx, cy = request.y0 + t * dy;
        double sum[3] = {0, 0, 0};
        int inside = 0;
        for (int k = 0; k < request.width; ++k) {
            const double offset = k - (request.width - 1) / 2.0;
            const double x = cx + offset * nx, y = cy + offset * ny;
            if (reader.Inside(x, y)) {
                reader.AddAt(x, y, request.interpolation, sum);
                ++inside;
            }
        }
        std::vector<double> values;
        for (int c = 0; inside > 0 && c < reader.ChannelCount(); ++c) {
            values.push_back(sum[c] / inside);
        }
        Tcl_ListObjAppendElement(nullptr, result, DoubleList(values));
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

// ---------------------------------------------------------------------------

using Subcommand = int (*)(Tcl_Interp *, const AreaCmd_Api *, int, Tcl_Obj *const[]);

int MeasureCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const names[] = {"histogram", "profile", "stats", nullptr};
    static const Subcommand subcommands[] = {HistogramSubcommand, ProfileSubcommand,
                                             StatsSubcommand};
    if (objc < 2) {
        return Fail(interp, NO_SUBCOMMAND_USAGE);
    }
    int index = 0;
    if (Tcl_GetIndexFromObj(interp, objv[1], names, "subcommand", TCL_EXACT, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    const auto *api = static_cast<const AreaCmd_Api *>(clientData);
    return GuardMemory(interp, NO_MEMORY,
                       [&] { return subcommands[index](interp, api, objc, objv); });
}

// `load`s libareaCmd.so from the directory this library was loaded from,
// for scripts that load this package by file name without an auto_path that
// finds areaCmd. Leaves the interpreter's result alone when there is no
// such file.
int LoadAreaCmdBeside(Tcl_Interp *interp)
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&LoadAreaCmdBeside), &info) == 0 ||
        info.dli_fname == nullptr) {
        return TCL_ERROR;
    }
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    path =
        (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/libareaCmd.so";
    if (access(path.c_str(), R_OK) != 0) {
        return TCL_ERROR;
    }
    Tcl_Obj *words[] = {Tcl_NewStringObj("load", -1), Tcl_NewStringObj(path.c_str(), -1),
                        Tcl_NewStringObj("Areacmd", -1)};
    Tcl_Obj *command = Tcl_NewListObj(3, words);
    Tcl_IncrRefCount(command);
    const int status = Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(command);
    return status;
}

// The region table of package areaCmd, loading the package if needed.
const AreaCmd_Api *RequireAreaCmd(Tcl_Interp *interp)
{
    void *data = nullptr;
    if (Tcl_PkgRequireEx(interp, "areaCmd", "1", 0, &data) == nullptr) {
        if (LoadAreaCmdBeside(interp) != TCL_OK ||
            Tcl_PkgRequireEx(interp, "areaCmd", "1", 0, &data) == nullptr) {
            return nullptr;
        }
    }
    const auto *api = static_cast<const AreaCmd_Api *>(data);
    if (api == nullptr || api->magic != AREACMD_API_MAGIC || api->version < AREACMD_API_VERSION) {
        Fail(interp, "package areaCmd provides no region table");
        return nullptr;
    }
    return api;
}

}  // namespace

extern "C" TOOLKIT_EXPORT int Measurecmd_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr || Tk_InitStubs(interp, "8.6", 0) == nullptr) {
        return TCL_ERROR;
    }
    const AreaCmd_Api *api = RequireAreaCmd(interp);
    if (api == nullptr) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "measure", MeasureCmd, const_cast<AreaCmd_Api *>(api), nullptr);
    return Tcl_PkgProvide(interp, "measureCmd", "1");
}
