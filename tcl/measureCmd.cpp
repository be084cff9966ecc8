// The `measure` command: statistics and histograms of a photo or a typed
// image inside a region made by `region`, and line profiles across them.
//
// Regions are walked span by span (base/regionClip.h) over the image's own
// samples, seen through a base::ImageView, so the cost is one pass over the
// covered pixels with no test per pixel; the sample loops are in
// base/measureStats.cpp. Region handles are looked up in the live regions of
// the `region` command, in the same library (regionDirectives.h). Photos need
// Tk in the interpreter; typed images do not.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/grey.h"
#include "base/measureStats.h"
#include "base/regionClip.h"
#include "base/regionLabel.h"
#include "base/regionShape.h"
#include "dispatch.h"
#include "imageSource.h"
#include "options.h"
#include "owned.h"
#include "packages.h"
#include "regionDirectives.h"
#include "tclResult.h"
#include "tkOptional.h"
#include "typedImage.h"

namespace {

using toolkit::Fail;

constexpr const char *CODE = "MEASURE";
constexpr const char *NO_MEMORY = "not enough memory for measurement";
constexpr const char *NO_SUBCOMMAND_USAGE = "usage: measure stats|histogram|profile ?arg ...?";
constexpr const char *STATS_USAGE = "usage: measure stats photo region ?-channels rgb|grey?";
constexpr const char *HISTOGRAM_USAGE =
    "usage: measure histogram photo region ?-channels rgb|grey?";
constexpr const char *PROFILE_USAGE =
    "usage: measure profile photo x0 y0 x1 y1 ?-width w? ?-interpolation bilinear|nearest? "
    "?-channels rgb|grey?";

// A profile samples at most this many points in all (samples times width),
// which bounds its time.
constexpr double MAX_PROFILE_POINTS = 1e8;
// And its result may take at most this much memory: per sample a list of
// its channels' reals, estimated at PROFILE_SAMPLE_BYTES plus
// PROFILE_VALUE_BYTES per channel (Tcl objects and list slots).
constexpr double MAX_RESULT_BYTES = 256.0 * 1024 * 1024;
constexpr double PROFILE_SAMPLE_BYTES = 72;
constexpr double PROFILE_VALUE_BYTES = 56;
// A typed histogram's counts take a list slot each, and those that are not
// zero an object each (CountList); the same limit holds for them.
constexpr double HISTOGRAM_SLOT_BYTES = 8;
constexpr double HISTOGRAM_COUNT_BYTES = 48;

enum class Interpolation { Bilinear, Nearest };

constexpr const char *CHANNEL_NAMES[] = {"rgb", "grey", nullptr};
constexpr const char *INTERPOLATION_NAMES[] = {"bilinear", "nearest", nullptr};

// ---------------------------------------------------------------------------
// What is measured: a photo (its red, green and blue, or the grey level) or
// a typed image (the channels asked for, all by default).

struct Source : areacmd::ImageSource {
    bool grey = false;  // photos: -channels grey
};

int FindSource(Tcl_Interp *interp, Tcl_Obj *name, Source *source)
{
    if (areacmd::FindImage(interp, CODE, name, source) != TCL_OK) {
        return TCL_ERROR;
    }
    if (source->channels > base::ImageView::MAX_CHANNELS) {
        source->view.channels = 0;  // -channels must choose
    }
    return TCL_OK;
}

// Applies a -channels word: rgb or grey for photos, a list of up to four
// channel numbers for typed images.
int ApplyChannels(Tcl_Interp *interp, Tcl_Obj *word, Source *source, int imageChannels)
{
    if (source->photo) {
        int index = 0;
        if (Tcl_GetIndexFromObj(interp, word, CHANNEL_NAMES, "channels", TCL_EXACT, &index) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        source->grey = index == 1;
        return TCL_OK;
    }
    int count = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_ListObjGetElements(interp, word, &count, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    if (count < 1 || count > base::ImageView::MAX_CHANNELS) {
        return Fail(interp, {CODE, "CHANNELS"}, "bad channels \"", Tcl_GetString(word),
                    "\": must be a list of 1 to 4 channel numbers");
    }
    base::ImageView &view = source->view;
    const std::ptrdiff_t sample = static_cast<std::ptrdiff_t>(base::SampleBytes(view.type));
    for (int i = 0; i < count; ++i) {
        int c = 0;
        if (Tcl_GetIntFromObj(nullptr, items[i], &c) != TCL_OK) {
            return Fail(interp, {CODE, "CHANNELS"}, "bad channels \"", Tcl_GetString(word),
                        "\": must be a list of 1 to 4 channel numbers");
        }
        if (c < 0 || c >= imageChannels) {
            return Fail(interp, {CODE, "CHANNELS"}, "no channel ", std::to_string(c),
                        " in an image of ", std::to_string(imageChannels), " channels");
        }
        view.channelOffset[i] = c * sample;
    }
    view.channels = count;
    return TCL_OK;
}

// The source named by objv[2] with its -channels applied; a typed image of
// more than four channels must choose.
int SourceWithChannels(Tcl_Interp *interp, Tcl_Obj *name, Tcl_Obj *channels, Source *source)
{
    if (FindSource(interp, name, source) != TCL_OK) {
        return TCL_ERROR;
    }
    if (channels != nullptr &&
        ApplyChannels(interp, channels, source, source->channels) != TCL_OK) {
        return TCL_ERROR;
    }
    if (source->view.channels == 0) {
        return Fail(interp, {CODE, "CHANNELS"}, "image \"", Tcl_GetString(name), "\" has ",
                    std::to_string(source->channels), " channels: choose up to 4 with -channels");
    }
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Photo grey levels and photo histograms: one pass fills 256 bins per
// channel, and every statistic of 8-bit values follows from the bins.

class PhotoHistogram {
public:
    explicit PhotoHistogram(bool grey) : grey_(grey) {}

    int ChannelCount() const { return grey_ ? 1 : 3; }
    const std::array<uint64_t, 256> &Bins(int channel) const { return totals_[channel]; }

    // Counts the n pixels starting at `pixel`.
    void AddRun(const Tk_PhotoImageBlock &block, const unsigned char *pixel, int n)
    {
        if (pending_ + static_cast<uint64_t>(n) > UINT32_MAX) {
            Flush();
        }
        pending_ += static_cast<uint64_t>(n);
        const int size = block.pixelSize;
        const int r = block.offset[0], g = block.offset[1], b = block.offset[2];
        // Two lanes take alternate pixels, so that runs of equal values do
        // not wait on the previous increment of the same bin.
        Lane &even = lanes_[0], &odd = lanes_[1];
        int i = 0;
        if (grey_) {
            for (; i + 1 < n; i += 2, pixel += 2 * size) {
                ++even[0][base::GreyLevel(pixel[r], pixel[g], pixel[b])];
                ++odd[0][base::GreyLevel(pixel[size + r], pixel[size + g], pixel[size + b])];
            }
            if (i < n) {
                ++even[0][base::GreyLevel(pixel[r], pixel[g], pixel[b])];
            }
            return;
        }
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

    void Survey(const Base_Region &region, const Tk_PhotoImageBlock &block)
    {
        base::ForEachClippedSpan(region, block.width, block.height, [&](int y, int x0, int x1) {
            const unsigned char *row = block.pixelPtr + static_cast<ptrdiff_t>(y) * block.pitch;
            AddRun(block, row + static_cast<ptrdiff_t>(x0) * block.pixelSize, x1 - x0);
        });
        Flush();
    }

private:
    using Lane = std::array<std::array<uint32_t, 256>, 3>;

    bool grey_;
    uint64_t pending_ = 0;
    std::array<Lane, 2> lanes_{};
    std::array<std::array<uint64_t, 256>, 3> totals_{};
};

// Grey-level statistics from the bins: sums exact, the variance from
// n * sum(v^2) - sum(v)^2 in 128 bits.
measure::ChannelStats StatsOfBins(const std::array<uint64_t, 256> &bins, uint64_t count)
{
    measure::ChannelStats stats;
    stats.count = count;
    uint64_t sum = 0, sumSquares = 0;
    bool first = true;
    for (int v = 0; v < 256; ++v) {
        if (bins[v] == 0) {
            continue;
        }
        if (first) {
            stats.min = v;
            first = false;
        }
        stats.max = v;
        sum += bins[v] * static_cast<uint64_t>(v);
        sumSquares += bins[v] * static_cast<uint64_t>(v * v);
    }
    const unsigned __int128 n = count;
    const unsigned __int128 spread = n * sumSquares - static_cast<unsigned __int128>(sum) * sum;
    stats.integerSum = sum;
    stats.mean = static_cast<double>(static_cast<long double>(sum) / count);
    stats.stddev = static_cast<double>(
        std::sqrt(static_cast<long double>(spread) / (static_cast<long double>(count) * count)));
    return stats;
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

// An exact integer of up to 128 bits (Tcl reads the digits as a big
// integer where they pass 64 bits).
Tcl_Obj *IntegerObj(__int128 value)
{
    if (value >= INT64_MIN && value <= INT64_MAX) {
        return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value));
    }
    const bool negative = value < 0;
    unsigned __int128 magnitude =
        negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
        digits.insert(digits.begin(), '-');
    }
    return Tcl_NewStringObj(digits.c_str(), -1);
}

// A sample value as stored: integers as integers, floats as reals.
Tcl_Obj *SampleObj(double value, base::SampleType type)
{
    return base::IsFloat(type) ? Tcl_NewDoubleObj(value)
                               : Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value));
}

void DictPut(Tcl_Obj *dict, const char *key, Tcl_Obj *value)
{
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), value);
}

// The length of the outline of the part of the region inside the image, by
// the region library's estimator (the outline, not the pixel staircase),
// so that count and perimeter always describe the same pixels.
double PerimeterInside(const Base_Region &region, int width, int height)
{
    const bool inside = region.x >= 0 && region.y >= 0 &&
                        int64_t{region.x} + region.width <= width &&
                        int64_t{region.y} + region.height <= height;
    toolkit::RegionPtr clipped;
    if (!inside) {
        clipped.reset(Base_RegionClip(&region, 0, 0, width, height));
        if (!clipped) {
            throw std::bad_alloc();
        }
    }
    const double perimeter = Base_RegionPerimeter(inside ? &region : clipped.get(), 8);
    if (perimeter < 0) {
        throw std::bad_alloc();
    }
    return perimeter;
}

Tcl_Obj *StatsDict(const std::vector<measure::ChannelStats> &channels,
                   const measure::Placement &placement, double perimeter, base::SampleType type)
{
    const bool real = base::IsFloat(type);
    Tcl_Obj *sums = Tcl_NewListObj(0, nullptr);
    Tcl_Obj *mins = Tcl_NewListObj(0, nullptr);
    Tcl_Obj *maxs = Tcl_NewListObj(0, nullptr);
    Tcl_Obj *nans = Tcl_NewListObj(0, nullptr);
    std::vector<double> means, deviations;
    const uint64_t count = placement.count;
    for (const measure::ChannelStats &stats : channels) {
        Tcl_ListObjAppendElement(
            nullptr, sums, real ? Tcl_NewDoubleObj(stats.realSum) : IntegerObj(stats.integerSum));
        Tcl_ListObjAppendElement(nullptr, nans,
                                 Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(stats.nan)));
        if (count == 0) {
            continue;
        }
        means.push_back(stats.mean);
        deviations.push_back(stats.stddev);
        Tcl_ListObjAppendElement(nullptr, mins, SampleObj(stats.min, type));
        Tcl_ListObjAppendElement(nullptr, maxs, SampleObj(stats.max, type));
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
    DictPut(dict, "perimeter", Tcl_NewDoubleObj(perimeter));
    if (real) {
        DictPut(dict, "nan", nans);
    } else {
        Tcl_DecrRefCount(nans);
    }
    return dict;
}

// The counts as a list made at its full length at once, every zero one
// shared object: a list slot per count, an object per non-zero one.
Tcl_Obj *CountList(const std::vector<uint64_t> &counts)
{
    Tcl_Obj *list = Tcl_NewListObj(static_cast<int>(counts.size()), nullptr);
    Tcl_Obj *zero = Tcl_NewWideIntObj(0);
    Tcl_IncrRefCount(zero);
    for (const uint64_t count : counts) {
        Tcl_ListObjAppendElement(
            nullptr, list, count == 0 ? zero : Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(count)));
    }
    Tcl_DecrRefCount(zero);
    return list;
}

Tcl_Obj *PhotoHistogramList(const PhotoHistogram &histogram)
{
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    for (int c = 0; c < histogram.ChannelCount(); ++c) {
        const auto &bins = histogram.Bins(c);
        Tcl_ListObjAppendElement(nullptr, result,
                                 CountList(std::vector<uint64_t>(bins.begin(), bins.end())));
    }
    return result;
}

// ---------------------------------------------------------------------------
// stats and histogram

// The words of stats and histogram: image region ?option value ...?; the
// -channels word is kept for when the image is known.
struct RegionRequest {
    Tcl_Obj *channels = nullptr;
    int bins = 256;
    Tcl_Obj *range = nullptr;
};

int GetBins(Tcl_Interp *interp, Tcl_Obj *word, int *bins)
{
    if (Tcl_GetIntFromObj(interp, word, bins) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*bins < 1 || *bins > 1 << 24) {
        return Fail(interp, {CODE, "VALUE", "BINS"}, "bad bins \"", Tcl_GetString(word),
                    "\": must be from 1 to 16777216");
    }
    return TCL_OK;
}

int ParseRegionWords(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const char *usage,
                     bool histogram, RegionRequest *request)
{
    static const char *const statsNames[] = {"-channels", nullptr};
    static const char *const histogramNames[] = {"-bins", "-channels", "-range", nullptr};
    if (objc < 4) {
        return Fail(interp, {CODE, "USAGE"}, usage);
    }
    return toolkit::ParseOptions(interp, objc, objv, 4, histogram ? histogramNames : statsNames,
                                 CODE, usage, [&](int index, Tcl_Obj *value) {
                                     if (histogram && index == 0) {
                                         return GetBins(interp, value, &request->bins);
                                     }
                                     if (histogram && index == 2) {
                                         request->range = value;
                                         return TCL_OK;
                                     }
                                     request->channels = value;
                                     return TCL_OK;
                                 });
}

// The course stats and histogram share: parses the words, finds the image,
// then, under the region lock from the lookup of the region on, has
// `measure` build the command's result.
template <typename Measure>
int MeasureRegion(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const char *usage,
                  bool histogram, Measure measure)
{
    RegionRequest request;
    Source source;
    if (ParseRegionWords(interp, objc, objv, usage, histogram, &request) != TCL_OK ||
        SourceWithChannels(interp, objv[2], request.channels, &source) != TCL_OK) {
        return TCL_ERROR;
    }
    const areacmd::RegionLock hold;
    Base_Region *region = nullptr;
    if (areacmd::GetRegion(interp, objv[3], &region) != TCL_OK) {
        return TCL_ERROR;
    }
    return measure(*region, source, request);
}

int StatsSubcommand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return MeasureRegion(
        interp, objc, objv, STATS_USAGE, false,
        [&](const Base_Region &region, const Source &source, const RegionRequest &) {
            const double perimeter = PerimeterInside(region, source.view.width, source.view.height);
            if (source.photo && source.grey) {
                PhotoHistogram histogram(true);
                histogram.Survey(region, source.block);
                measure::Placement placement;
                base::ForEachClippedSpan(
                    region, source.view.width, source.view.height,
                    [&](int y, int x0, int x1) { placement.AddRun(y, x0, x1); });
                std::vector<measure::ChannelStats> channels(1);
                if (placement.count > 0) {
                    channels[0] = StatsOfBins(histogram.Bins(0), placement.count);
                }
                Tcl_SetObjResult(interp,
                                 StatsDict(channels, placement, perimeter, base::SampleType::U8));
                return TCL_OK;
            }
            const measure::Survey survey = measure::SurveyRegion(region, source.view);
            Tcl_SetObjResult(
                interp, StatsDict(survey.channels, survey.placement, perimeter, source.view.type));
            return TCL_OK;
        });
}

// Refuses a typed histogram whose counts would take more than
// MAX_RESULT_BYTES as Tcl lists.
int CheckHistogramSize(Tcl_Interp *interp, int channels, int bins, double nonZero)
{
    const double bytes = static_cast<double>(channels) * bins * HISTOGRAM_SLOT_BYTES +
                         nonZero * HISTOGRAM_COUNT_BYTES;
    if (bytes <= MAX_RESULT_BYTES) {
        return TCL_OK;
    }
    return toolkit::SetError(
        interp, {CODE, "HISTOGRAM", "TOOLONG"},
        Tcl_ObjPrintf("histogram too long: %d channels of %d bins with %.0f counts above 0 need "
                      "about %.0f bytes (limit %.0f bytes)",
                      channels, bins, nonZero, bytes, MAX_RESULT_BYTES));
}

// A typed image's histogram: a dict of the range, the counts per channel
// and the NaN samples per channel.
int TypedHistogram(Tcl_Interp *interp, const Base_Region &region, const Source &source,
                   const RegionRequest &request)
{
    double low = 0, high = 1;
    if (request.range != nullptr) {
        if (toolkit::GetRange(interp, request.range, {CODE, "VALUE", "RANGE"}, {true, true}, &low,
                              &high) != TCL_OK) {
            return TCL_ERROR;
        }
    } else {
        // The data's own range, as numpy takes it; one value widens by a
        // half on each side.
        const measure::Survey survey = measure::SurveyRegion(region, source.view);
        double dataLow = INFINITY, dataHigh = -INFINITY;
        for (const measure::ChannelStats &stats : survey.channels) {
            if (stats.count > 0) {
                dataLow = std::min(dataLow, stats.min);
                dataHigh = std::max(dataHigh, stats.max);
            }
        }
        if (dataLow <= dataHigh) {
            low = dataLow;
            high = dataHigh;
        }
        if (low == high) {
            low -= 0.5;
            high += 0.5;
        }
    }
    // Bins that would not fit even empty are refused before they are
    // counted, and the counts once their objects are known.
    const int channels = source.view.channels;
    if (CheckHistogramSize(interp, channels, request.bins, 0) != TCL_OK) {
        return TCL_ERROR;
    }
    const measure::Histogram histogram =
        measure::HistogramOfRegion(region, source.view, request.bins, low, high);
    double nonZero = 0;
    for (const auto &channel : histogram.counts) {
        nonZero += static_cast<double>(channel.size() - std::ranges::count(channel, 0));
    }
    if (CheckHistogramSize(interp, channels, request.bins, nonZero) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *counts = Tcl_NewListObj(0, nullptr);
    for (const auto &channel : histogram.counts) {
        Tcl_ListObjAppendElement(nullptr, counts, CountList(channel));
    }
    Tcl_Obj *dict = Tcl_NewDictObj();
    DictPut(dict, "range", DoubleList({low, high}));
    DictPut(dict, "counts", counts);
    DictPut(dict, "nan", CountList(histogram.nan));
    Tcl_SetObjResult(interp, dict);
    return TCL_OK;
}

int HistogramSubcommand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return MeasureRegion(
        interp, objc, objv, HISTOGRAM_USAGE, true,
        [&](const Base_Region &region, const Source &source, const RegionRequest &request) {
            if (!source.photo) {
                return TypedHistogram(interp, region, source, request);
            }
            if (request.range != nullptr || request.bins != 256) {
                return Fail(interp, {CODE, "OPTION", "PHOTO"},
                            "-bins and -range are for typed images: a photo's histogram has "
                            "256 bins");
            }
            PhotoHistogram histogram(source.grey);
            histogram.Survey(region, source.block);
            Tcl_SetObjResult(interp, PhotoHistogramList(histogram));
            return TCL_OK;
        });
}

// --- profile -----------------------------------------------------------------

struct ProfileRequest {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width = 1;
    Interpolation interpolation = Interpolation::Bilinear;
    Tcl_Obj *channels = nullptr;
};

int GetEndpoint(Tcl_Interp *interp, Tcl_Obj *word, double *value)
{
    if (Tcl_GetDoubleFromObj(interp, word, value) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!std::isfinite(*value)) {
        return Fail(interp, {CODE, "VALUE", "COORDINATE"}, "bad coordinate \"", Tcl_GetString(word),
                    "\": must be finite");
    }
    return TCL_OK;
}

int GetProfileWidth(Tcl_Interp *interp, Tcl_Obj *word, int *width)
{
    if (Tcl_GetIntFromObj(interp, word, width) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*width < 1) {
        return Fail(interp, {CODE, "VALUE", "WIDTH"}, "bad width \"", Tcl_GetString(word),
                    "\": must be a positive integer");
    }
    return TCL_OK;
}

int ParseProfileWords(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], ProfileRequest *request)
{
    static const char *const names[] = {"-channels", "-interpolation", "-width", nullptr};
    if (objc < 7) {
        return Fail(interp, {CODE, "USAGE"}, PROFILE_USAGE);
    }
    if (GetEndpoint(interp, objv[3], &request->x0) != TCL_OK ||
        GetEndpoint(interp, objv[4], &request->y0) != TCL_OK ||
        GetEndpoint(interp, objv[5], &request->x1) != TCL_OK ||
        GetEndpoint(interp, objv[6], &request->y1) != TCL_OK) {
        return TCL_ERROR;
    }
    return toolkit::ParseOptions(
        interp, objc, objv, 7, names, CODE, PROFILE_USAGE, [&](int index, Tcl_Obj *value) {
            switch (index) {
            case 0:
                request->channels = value;
                return TCL_OK;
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

// Reads values of an image as reals: its channels, or a photo's grey level.
class PixelReader {
public:
    explicit PixelReader(const Source &source) : source_(source), view_(source.view) {}

    int ChannelCount() const { return source_.grey ? 1 : view_.channels; }

    bool Inside(double x, double y) const
    {
        return x >= 0 && y >= 0 && x < view_.width && y < view_.height;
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
        return static_cast<int>(std::clamp(x, 0.0, view_.width - 1.0));
    }
    int ClampRow(double y) const
    {
        return static_cast<int>(std::clamp(y, 0.0, view_.height - 1.0));
    }

    void AddPixel(int x, int y, double weight, double *sum) const
    {
        if (weight == 0) {
            return;
        }
        if (source_.grey) {
            sum[0] +=
                weight * base::GreyLevel(view_.At<uint8_t>(x, y, 0), view_.At<uint8_t>(x, y, 1),
                                         view_.At<uint8_t>(x, y, 2));
            return;
        }
        base::VisitSampleType(view_.type, [&]<typename T>() {
            for (int c = 0; c < view_.channels; ++c) {
                sum[c] += weight * static_cast<double>(view_.At<T>(x, y, c));
            }
        });
    }

    const Source &source_;
    const base::ImageView &view_;
};

// Lengths within this of a whole number count as whole, so that a line of
// length 5 computed as 5.000000000000001 is not given an extra sample.
constexpr double LENGTH_SLACK = 1e-9;

int ProfileSubcommand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    ProfileRequest request;
    Source source;
    if (ParseProfileWords(interp, objc, objv, &request) != TCL_OK ||
        SourceWithChannels(interp, objv[2], request.channels, &source) != TCL_OK) {
        return TCL_ERROR;
    }
    const PixelReader reader(source);
    const double dx = request.x1 - request.x0, dy = request.y1 - request.y0;
    const double length = std::hypot(dx, dy);
    const double steps = std::max(0.0, std::ceil(length - LENGTH_SLACK));
    if ((steps + 1) * request.width > MAX_PROFILE_POINTS) {
        return toolkit::SetError(interp, {CODE, "PROFILE", "TOOLONG"},
                                 Tcl_ObjPrintf("profile too long: %.0f samples of width %d "
                                               "(limit %.0f points)",
                                               steps + 1, request.width, MAX_PROFILE_POINTS));
    }
    const double resultBytes =
        (steps + 1) * (PROFILE_SAMPLE_BYTES + PROFILE_VALUE_BYTES * reader.ChannelCount());
    if (resultBytes > MAX_RESULT_BYTES) {
        return toolkit::SetError(
            interp, {CODE, "PROFILE", "TOOLONG"},
            Tcl_ObjPrintf("profile too long: %.0f samples of %d channels need about %.0f bytes "
                          "(limit %.0f bytes)",
                          steps + 1, reader.ChannelCount(), resultBytes, MAX_RESULT_BYTES));
    }
    // The width runs across the line: along (-uy, ux) for the unit
    // direction u, which is +x for a line of length zero.
    const double ux = length > 0 ? dx / length : 1.0, uy = length > 0 ? dy / length : 0.0;
    const double nx = -uy, ny = ux;
    const auto samples = static_cast<int64_t>(steps) + 1;
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    std::vector<double> values;
    for (int64_t i = 0; i < samples; ++i) {
        const double t = steps > 0 ? static_cast<double>(i) / steps : 0.0;
        const double cx = request.x0 + t * dx, cy = request.y0 + t * dy;
        double sum[base::ImageView::MAX_CHANNELS] = {0, 0, 0, 0};
        int inside = 0;
        for (int k = 0; k < request.width; ++k) {
            const double offset = k - (request.width - 1) / 2.0;
            const double x = cx + offset * nx, y = cy + offset * ny;
            if (reader.Inside(x, y)) {
                reader.AddAt(x, y, request.interpolation, sum);
                ++inside;
            }
        }
        values.clear();
        for (int c = 0; inside > 0 && c < reader.ChannelCount(); ++c) {
            values.push_back(sum[c] / inside);
        }
        Tcl_ListObjAppendElement(nullptr, result, DoubleList(values));
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

// ---------------------------------------------------------------------------

int MeasureCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const names[] = {"histogram", "profile", "stats", nullptr};
    static const toolkit::Subcommand subcommands[] = {HistogramSubcommand, ProfileSubcommand,
                                                      StatsSubcommand};
    return toolkit::Dispatch(interp, objc, objv, names, subcommands, CODE, NO_SUBCOMMAND_USAGE,
                             NO_MEMORY);
}

}  // namespace

// Measurement comes with the commands whose objects it measures: `region`
// and `typedimage`.
extern "C" int Measurecmd_Init(Tcl_Interp *interp)
{
    return areacmd::InitCommandPackage(interp, "measureCmd", "measure", MeasureCmd,
                                       {"areaCmd", "typedImage"});
}
