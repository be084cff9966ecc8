// Range thresholds and automatic levels over image views. The levels follow
// scikit-image's histogram convention and arithmetic step by step (see
// base/threshold.h), so that they come out equal, not merely close.

#include "base/threshold.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "base/equalBins.h"
#include "base/grey.h"
#include "base/regionClip.h"
#include "regionParts.h"

namespace base {

namespace {

constexpr int FLOAT_BINS = 256;
constexpr int64_t MAX_INTEGER_BINS = int64_t{1} << 24;

// Calls run(y, x0, x1) for each run of view pixels to visit: whole rows, or
// the region's spans clipped to the view.
template <typename Run>
void ForEachRun(const ImageView &view, const Base_Region *within, Run run)
{
    if (within == nullptr) {
        for (int y = 0; y < view.height; ++y) {
            run(y, 0, view.width);
        }
        return;
    }
    ForEachClippedSpan(*within, view.width, view.height, run);
}

// The value a pixel contributes: one channel, or the grey level; integers
// for integer samples, doubles for float ones.
template <typename T>
class ValueReader {
public:
    using Value = std::conditional_t<std::is_floating_point_v<T>, double, int64_t>;

    ValueReader(const ImageView &view, int channel) : view_(view), channel_(channel) {}

    Value operator()(const std::byte *pixel) const
    {
        if (channel_ != GREY) {
            return Load(pixel, channel_);
        }
        return GreyLevel(Load(pixel, 0), Load(pixel, 1), Load(pixel, 2));
    }

    // Calls visit(x, y, value) for every pixel to count.
    template <typename Visit>
    void ForEach(const Base_Region *within, Visit visit) const
    {
        ForEachRun(view_, within, [&](int y, int x0, int x1) {
            const std::byte *pixel = view_.origin + y * view_.rowStride + x0 * view_.pixelStride;
            for (int x = x0; x < x1; ++x, pixel += view_.pixelStride) {
                visit(x, y, (*this)(pixel));
            }
        });
    }

private:
    Value Load(const std::byte *pixel, int c) const
    {
        T value;
        std::memcpy(&value, pixel + view_.channelOffset[c], sizeof value);
        return static_cast<Value>(value);
    }

    const ImageView &view_;
    int channel_;
};

void CheckChannel(const ImageView &view, int channel)
{
    if (channel == GREY ? view.channels < 3 : channel < 0 || channel >= view.channels) {
        throw std::invalid_argument(channel == GREY ? "grey level needs three channels"
                                                    : "channel out of range");
    }
}

// Every counted value, NaN left out.
template <typename T>
std::vector<double> CollectValues(const ImageView &view, int channel, const Base_Region *within)
{
    std::vector<double> values;
    ValueReader<T>(view, channel).ForEach(within, [&](int, int, auto v) {
        if (!std::isnan(static_cast<double>(v))) {
            values.push_back(static_cast<double>(v));
        }
    });
    return values;
}

// Integer values counted by value: counts[i] pixels of value low + i, the
// first and last count non-zero.
struct IntegerCounts {
    int64_t low = 0;
    std::vector<int64_t> counts;
    int64_t total = 0;
};

// Counts integer samples without keeping them: 8- and 16-bit ones (and
// their grey levels, which stay in range) in one pass over a table of
// every possible value, wider ones in two passes. Nothing when the values
// span MAX_INTEGER_BINS or more.
template <typename T>
std::optional<IntegerCounts> CountIntegers(const ImageView &view, int channel,
                                           const Base_Region *within)
{
    const ValueReader<T> read(view, channel);
    IntegerCounts c;
    if constexpr (sizeof(T) <= 2) {
        c.low = std::numeric_limits<T>::min();
        c.counts.assign(size_t{1} << (8 * sizeof(T)), 0);
    } else {
        int64_t low = std::numeric_limits<int64_t>::max(),
                high = std::numeric_limits<int64_t>::min();
        read.ForEach(within, [&](int, int, int64_t v) {
            low = std::min(low, v);
            high = std::max(high, v);
        });
        if (low > high) {
            return c;
        }
        if (high - low >= MAX_INTEGER_BINS) {
            return std::nullopt;
        }
        c.low = low;
        c.counts.assign(static_cast<size_t>(high - low + 1), 0);
    }
    int64_t *counts = c.counts.data();
    const int64_t offset = c.low;
    read.ForEach(within, [&](int, int, int64_t v) { ++counts[v - offset]; });
    const auto first =
        std::find_if(c.counts.begin(), c.counts.end(), [](int64_t n) { return n > 0; });
    if (first == c.counts.end()) {
        c.counts.clear();
        return c;
    }
    const auto last =
        std::find_if(c.counts.rbegin(), c.counts.rend(), [](int64_t n) { return n > 0; });
    c.low += first - c.counts.begin();
    c.counts = std::vector<int64_t>(first, last.base());
    for (int64_t n : c.counts) {
        c.total += n;
    }
    return c;
}

struct Histogram {
    std::vector<int64_t> counts;
    std::vector<double> centres;
};

// One bin per integer from the smallest value to the largest.
Histogram IntegerHistogram(const IntegerCounts &c)
{
    Histogram h;
    h.counts = c.counts;
    h.centres.resize(c.counts.size());
    for (size_t i = 0; i < c.counts.size(); ++i) {
        h.centres[i] = static_cast<double>(c.low + static_cast<int64_t>(i));
    }
    return h;
}

// numpy.histogram with FLOAT_BINS equal bins over [low, high], each
// represented by its centre.
Histogram FloatHistogram(const std::vector<double> &values, double low, double high)
{
    const EqualBins bins(low, high, FLOAT_BINS);
    Histogram h;
    h.counts.assign(FLOAT_BINS, 0);
    for (double v : values) {
        ++h.counts[bins.Of(v)];
    }
    h.centres.resize(FLOAT_BINS);
    for (int i = 0; i < FLOAT_BINS; ++i) {
        h.centres[i] = bins.Centre(i);
    }
    return h;
}

double Otsu(const Histogram &h)
{
    const size_t n = h.counts.size();
    std::vector<double> weight1(n), weight2(n), mean1(n), mean2(n);
    double w = 0, s = 0;
    for (size_t i = 0; i < n; ++i) {
        w += static_cast<double>(h.counts[i]);
        s += static_cast<double>(h.counts[i]) * h.centres[i];
        weight1[i] = w;
        mean1[i] = s / w;
    }
    w = 0, s = 0;
    for (size_t i = n; i-- > 0;) {
        w += static_cast<double>(h.counts[i]);
        s += static_cast<double>(h.counts[i]) * h.centres[i];
        weight2[i] = w;
        mean2[i] = s / w;
    }
    size_t best = 0;
    double bestVariance = -1;
    for (size_t i = 0; i + 1 < n; ++i) {
        const double d = mean1[i] - mean2[i + 1];
        const double variance = weight1[i] * weight2[i + 1] * d * d;
        if (variance > bestVariance) {
            bestVariance = variance;
            best = i;
        }
    }
    return h.centres[best];
}

// Counts are summed in single precision, as scikit-image does.
double IsoData(const Histogram &h)
{
    const size_t n = h.counts.size();
    std::vector<float> below(n);
    std::vector<double> intensity(n);
    float c = 0;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        c += static_cast<float>(h.counts[i]);
        below[i] = c;
        sum += static_cast<double>(static_cast<float>(h.counts[i])) * h.centres[i];
        intensity[i] = sum;
    }
    const double width = h.centres[1] - h.centres[0];
    for (size_t i = 0; i + 1 < n; ++i) {
        const float above = below[n - 1] - below[i];
        const double lower = intensity[i] / below[i];
        const double higher = (intensity[n - 1] - intensity[i]) / above;
        const double distance = (lower + higher) / 2.0 - h.centres[i];
        if (distance >= 0 && distance < width) {
            return h.centres[i];
        }
    }
    return h.centres[0];
}

double Triangle(Histogram h)
{
    const auto n = static_cast<int64_t>(h.counts.size());
    int64_t peak = std::max_element(h.counts.begin(), h.counts.end()) - h.counts.begin();
    int64_t lowest = 0, highest = n - 1;
    while (h.counts[lowest] == 0) {
        ++lowest;
    }
    while (h.counts[highest] == 0) {
        --highest;
    }
    const bool flip = peak - lowest < highest - peak;
    if (flip) {
        std::reverse(h.counts.begin(), h.counts.end());
        lowest = n - highest - 1;
        peak = n - peak - 1;
    }
    const int64_t width = peak - lowest;
    if (width == 0) {
        return h.centres[flip ? n - peak - 1 : peak];
    }
    const double norm = std::hypot(static_cast<double>(h.counts[peak]), static_cast<double>(width));
    const double height = static_cast<double>(h.counts[peak]) / norm;
    const double run = static_cast<double>(width) / norm;
    int64_t level = 0;
    double longest = -std::numeric_limits<double>::infinity();
    for (int64_t x = 0; x < width; ++x) {
        const double length =
            height * static_cast<double>(x) - run * static_cast<double>(h.counts[x + lowest]);
        if (length > longest) {
            longest = length;
            level = x;
        }
    }
    level += lowest;
    return h.centres[flip ? n - level - 1 : level];
}

// One step of Li's iteration from the means below and above a level.
double LiStep(double meanBack, double meanFore)
{
    return (meanBack - meanFore) / (std::log(meanBack) - std::log(meanFore));
}

// Li on integer values, shifted to start at zero, through their histogram.
double LiInteger(const Histogram &h, double low, size_t count)
{
    double total = 0;
    for (size_t i = 0; i < h.counts.size(); ++i) {
        total += static_cast<double>(h.counts[i]) * (h.centres[i] - low);
    }
    const double tolerance = 0.5;
    double next = total / static_cast<double>(count), current = -2 * tolerance;
    while (std::abs(next - current) > tolerance) {
        current = next;
        double sb = 0, wb = 0, sf = 0, wf = 0;
        for (size_t i = 0; i < h.counts.size(); ++i) {
            const double v = h.centres[i] - low, c = static_cast<double>(h.counts[i]);
            (v > current ? sf : sb) += v * c;
            (v > current ? wf : wb) += c;
        }
        next = LiStep(sb / wb, sf / wf);
    }
    return next + low;
}

// Li on float values: sorted once, each step's means from prefix sums.
double LiFloat(std::vector<double> values, double low)
{
    for (double &v : values) {
        v -= low;
    }
    std::sort(values.begin(), values.end());
    double smallestStep = std::numeric_limits<double>::infinity();
    std::vector<double> prefix(values.size() + 1, 0.0);
    for (size_t i = 0; i < values.size(); ++i) {
        prefix[i + 1] = prefix[i] + values[i];
        if (i > 0 && values[i] != values[i - 1]) {
            smallestStep = std::min(smallestStep, values[i] - values[i - 1]);
        }
    }
    const double tolerance = smallestStep / 2;
    const auto n = static_cast<double>(values.size());
    double next = prefix.back() / n, current = -2 * tolerance;
    while (std::abs(next - current) > tolerance) {
        current = next;
        const size_t split =
            std::upper_bound(values.begin(), values.end(), current) - values.begin();
        const double back = prefix[split] / static_cast<double>(split);
        const double fore = (prefix.back() - prefix[split]) / (n - static_cast<double>(split));
        next = LiStep(back, fore);
    }
    return next + low;
}

// numpy's linear interpolation, which computes from the nearer neighbour.
double Lerp(double a, double b, double t)
{
    const double diff = b - a;
    return t >= 0.5 ? b - diff * (1 - t) : a + diff * t;
}

double Percentile(std::vector<double> values, double percent)
{
    const double position = percent / 100.0 * static_cast<double>(values.size() - 1);
    const auto below = static_cast<size_t>(std::floor(position));
    const size_t above = std::min(below + 1, values.size() - 1);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(below),
                     values.end());
    const double a = values[below];
    const double b =
        above == below
            ? a
            : *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(above), values.end());
    return Lerp(a, b, position - static_cast<double>(below));
}

// The rank-th smallest value (from 0) of counted integers.
double RankedValue(const IntegerCounts &c, int64_t rank)
{
    int64_t seen = 0;
    for (size_t i = 0; i < c.counts.size(); ++i) {
        seen += c.counts[i];
        if (seen > rank) {
            return static_cast<double>(c.low + static_cast<int64_t>(i));
        }
    }
    return static_cast<double>(c.low + static_cast<int64_t>(c.counts.size()) - 1);
}

double IntegerPercentile(const IntegerCounts &c, double percent)
{
    const double position = percent / 100.0 * static_cast<double>(c.total - 1);
    const auto below = static_cast<int64_t>(std::floor(position));
    const int64_t above = std::min(below + 1, c.total - 1);
    return Lerp(RankedValue(c, below), RankedValue(c, above),
                position - static_cast<double>(below));
}

double IntegerLevel(const IntegerCounts &c, ThresholdMethod method, double percent)
{
    if (c.total == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (c.counts.size() == 1) {
        return static_cast<double>(c.low);
    }
    if (method == ThresholdMethod::Percentile) {
        return IntegerPercentile(c, percent);
    }
    const Histogram h = IntegerHistogram(c);
    switch (method) {
    case ThresholdMethod::Otsu:
        return Otsu(h);
    case ThresholdMethod::IsoData:
        return IsoData(h);
    case ThresholdMethod::Triangle:
        return Triangle(h);
    case ThresholdMethod::Li:
        return LiInteger(h, static_cast<double>(c.low), static_cast<size_t>(c.total));
    case ThresholdMethod::Percentile:
        break;
    }
    return static_cast<double>(c.low);
}

// The level of values from low to high (low < high) whose sums stay finite.
double FiniteLevel(std::vector<double> values, double low, double high, ThresholdMethod method,
                   double percent)
{
    switch (method) {
    case ThresholdMethod::Percentile:
        return Percentile(std::move(values), percent);
    case ThresholdMethod::Li:
        return LiFloat(std::move(values), low);
    case ThresholdMethod::Otsu:
        return Otsu(FloatHistogram(values, low, high));
    case ThresholdMethod::IsoData:
        return IsoData(FloatHistogram(values, low, high));
    case ThresholdMethod::Triangle:
        return Triangle(FloatHistogram(values, low, high));
    }
    return low;
}

// The power of two that values from low to high are divided by, after the
// shift to low, so that the methods' sums over n of them stay finite: count
// times value (IsoData, Li) and squared counts times squared spreads
// (Otsu). 0 when the values themselves will do, as for all ordinary data.
int OverflowScale(double low, double high, double n)
{
    constexpr double SAFE = 1e150;  // sqrt of the largest double is 1.3e154
    const double magnitude = std::max(std::abs(low), std::abs(high));
    const double halfSpread = high / 2 - low / 2;  // high - low may not be finite
    if (magnitude * n < SAFE && halfSpread * n < SAFE) {
        return -1;
    }
    return std::max(0, std::ilogb(halfSpread) + std::ilogb(n) + 2 - 300);
}

// Levels of float values, and of integers too widely spread to count.
// Every method is unchanged by shifting and scaling the values, so values
// whose sums would overflow (near a double's range, or very many very
// large ones) are shifted to start at 0 and scaled by a power of two, and
// the level is mapped back.
double FloatLevel(std::vector<double> values, ThresholdMethod method, double percent)
{
    if (values.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const auto [lowIt, highIt] = std::minmax_element(values.begin(), values.end());
    const double low = *lowIt, high = *highIt;
    if (low == high) {
        return low;
    }
    const int scale = OverflowScale(low, high, static_cast<double>(values.size()));
    if (scale < 0) {
        return FiniteLevel(std::move(values), low, high, method, percent);
    }
    const double origin = std::ldexp(low, -scale);
    for (double &v : values) {
        v = std::ldexp(v, -scale) - origin;
    }
    const double level =
        FiniteLevel(std::move(values), 0, std::ldexp(high, -scale) - origin, method, percent);
    return std::ldexp(level + origin, scale);
}

// Appends the runs of pixels in [low, high] to the assembler. Integer
// values are compared with the bounds rounded inward.
template <typename T>
void SelectRange(const ImageView &view, int channel, double low, double high,
                 const Base_Region *within, parts::RegionAssembler &out)
{
    using Value = typename ValueReader<T>::Value;
    Value lo{}, hi{};
    if constexpr (std::is_floating_point_v<T>) {
        lo = low;
        hi = high;
    } else {
        // Grey levels and samples of integer types fit in 2^40 either way.
        constexpr double LIMIT = 1e12;
        lo = static_cast<Value>(std::ceil(std::clamp(low, -LIMIT, LIMIT)));
        hi = static_cast<Value>(std::floor(std::clamp(high, -LIMIT, LIMIT)));
    }
    const ValueReader<T> read(view, channel);
    ForEachRun(view, within, [&](int y, int x0, int x1) {
        const std::byte *pixel = view.origin + y * view.rowStride + x0 * view.pixelStride;
        int start = -1;
        for (int x = x0; x < x1; ++x, pixel += view.pixelStride) {
            const Value v = read(pixel);
            const bool inside = v >= lo && v <= hi;
            if (inside == (start >= 0)) {
                continue;
            }
            if (inside) {
                start = x;
            } else {
                out.Add(y, start, x);
                start = -1;
            }
        }
        if (start >= 0) {
            out.Add(y, start, x1);
        }
    });
}

}  // namespace

std::optional<ThresholdMethod> ParseThresholdMethod(std::string_view name)
{
    if (name == "otsu") {
        return ThresholdMethod::Otsu;
    }
    if (name == "isodata") {
        return ThresholdMethod::IsoData;
    }
    if (name == "triangle") {
        return ThresholdMethod::Triangle;
    }
    if (name == "li") {
        return ThresholdMethod::Li;
    }
    if (name == "percentile") {
        return ThresholdMethod::Percentile;
    }
    return std::nullopt;
}

double AutoThreshold(const ImageView &view, int channel, ThresholdMethod method, double percent,
                     const Base_Region *within)
{
    CheckChannel(view, channel);
    if (!(percent >= 0 && percent <= 100)) {
        throw std::invalid_argument("percent outside 0 to 100");
    }
    return VisitSampleType(view.type, [&]<typename T>() {
        if constexpr (!std::is_floating_point_v<T>) {
            if (const auto counts = CountIntegers<T>(view, channel, within)) {
                return IntegerLevel(*counts, method, percent);
            }
        }
        return FloatLevel(CollectValues<T>(view, channel, within), method, percent);
    });
}

toolkit::RegionPtr ThresholdRegion(const ImageView &view, int channel, double low, double high,
                                   const Base_Region *within)
{
    CheckChannel(view, channel);
    if (!(low <= high)) {
        throw std::invalid_argument("low above high");
    }
    parts::RegionAssembler out;
    VisitSampleType(view.type,
                    [&]<typename T>() { SelectRange<T>(view, channel, low, high, within, out); });
    return out.Finish();
}

}  // namespace base
