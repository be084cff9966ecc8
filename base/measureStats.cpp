// Statistics and histograms of region pixels over strided samples.
//
// A span of a region is a run of whole pixels, so its samples lie
// contiguous in memory: S = pixelStride / sample size of them per pixel,
// every channel at a fixed place among the S. The statistics loop adds the
// run into L lanes (L a multiple of S, about 16), each lane always holding
// the same channel, which the compiler turns into vector code; after each
// run the lanes are folded into per-channel totals. Integer sums go into
// 64-bit lanes and exact 128-bit totals (32-bit squares into 128-bit lanes),
// from which the variance follows exactly. Float samples take two passes:
// the sum (less a sample of the channel, so that a large common offset
// costs no precision), then the squares about the mean it gives.
#include "base/measureStats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "base/equalBins.h"
#include "base/regionClip.h"

namespace measure {

void Placement::AddRun(int y, std::int32_t x0, std::int32_t x1)
{
    const std::int64_t n = x1 - x0;
    count += static_cast<std::uint64_t>(n);
    sumX += (static_cast<std::int64_t>(x0) + x1 - 1) * n / 2;
    sumY += static_cast<std::int64_t>(y) * n;
    left = std::min(left, x0);
    right = std::max(right, x1);
    top = std::min(top, y);
    bottom = std::max(bottom, y + 1);
}

namespace {

// The samples of one channel within a pixel, when the view's pixels are
// whole samples of T apart: where each channel sits among them.
template <typename T>
struct Layout {
    int samplesPerPixel = 0;  // S; 0 when the view does not fit
    std::array<int, base::ImageView::MAX_CHANNELS> index{};
};

template <typename T>
Layout<T> LayoutOf(const base::ImageView &view)
{
    Layout<T> layout;
    const auto size = static_cast<std::ptrdiff_t>(sizeof(T));
    if (view.pixelStride <= 0 || view.pixelStride % size != 0 || view.pixelStride / size > 16) {
        return layout;
    }
    for (int c = 0; c < view.channels; ++c) {
        if (view.channelOffset[c] % size != 0 || view.channelOffset[c] < 0 ||
            view.channelOffset[c] >= view.pixelStride) {
            return layout;
        }
        layout.index[c] = static_cast<int>(view.channelOffset[c] / size);
    }
    layout.samplesPerPixel = static_cast<int>(view.pixelStride / size);
    return layout;
}

// Lane types. Within one run every lane stays exact: a run is at most
// 65536 pixels, so a lane adds at most 16384 samples (L / S pixels apart),
// and 8- and 16-bit sums fit 32 bits, 8-bit squares 32 bits. The narrow
// types let the compiler use narrow vector arithmetic.
template <typename T>
using SumOf = std::conditional_t<
    std::is_floating_point_v<T>, double,
    std::conditional_t<(sizeof(T) <= 2),
                       std::conditional_t<std::is_signed_v<T>, std::int32_t, std::uint32_t>,
                       std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>>;
template <typename T>
using SquareOf = std::conditional_t<
    std::is_floating_point_v<T>, double,
    std::conditional_t<sizeof(T) == 1, std::uint32_t,
                       std::conditional_t<sizeof(T) == 2, std::uint64_t, unsigned __int128>>>;

// v * v in the narrowest type that holds it.
template <typename T>
inline SquareOf<T> Square(T v)
{
    if constexpr (sizeof(T) <= 2 && std::is_unsigned_v<T>) {
        return static_cast<std::uint32_t>(v) * static_cast<std::uint32_t>(v);
    } else if constexpr (sizeof(T) <= 2) {
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) * v);
    } else {
        const auto wide = static_cast<__int128>(v);
        return static_cast<SquareOf<T>>(wide * wide);
    }
}

// Per-channel totals, filled by folding lanes after each run.
template <typename T>
struct Totals {
    std::conditional_t<std::is_floating_point_v<T>, double, __int128> sum = 0;
    std::conditional_t<std::is_floating_point_v<T>, double, unsigned __int128> squares = 0;
    std::uint64_t nan = 0;
    T min = std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity()
                                                 : std::numeric_limits<T>::max();
    T max = std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity()
                                                 : std::numeric_limits<T>::lowest();
    double shift = 0;
};

template <typename T, int S>
class Lanes {
public:
    static constexpr int L = S * (16 / S);

    explicit Lanes(const std::array<double, S> &shift)
    {
        for (int j = 0; j < L; ++j) {
            shift_[j] = shift[j % S];
        }
        Reset();
    }

    // Machines with AVX2 get the loop in 32-byte vectors.
    __attribute__((target_clones("avx2", "default"))) void Add(const T *p, std::size_t samples)
    {
        // The lanes are worked on as a local copy: samples of 8 bits are
        // chars, which could alias members, and would keep every lane in
        // memory.
        Set set = set_;
        std::size_t i = 0;
        for (; i + L <= samples; i += L) {
            for (int j = 0; j < L; ++j) {
                AddSample(set, j, p[i + j]);
            }
        }
        for (int j = 0; i < samples; ++i, ++j) {
            AddSample(set, j, p[i]);
        }
        set_ = set;
    }

    // Adds lane totals to channel `c` (sample index `at`).
    void FoldInto(int at, Totals<T> &totals) const
    {
        for (int j = at; j < L; j += S) {
            totals.sum += set_.sum[j];
            totals.squares += set_.squares[j];
            totals.min = std::min(totals.min, set_.min[j]);
            totals.max = std::max(totals.max, set_.max[j]);
            if constexpr (std::is_floating_point_v<T>) {
                totals.nan += set_.nan[j];
            }
        }
    }

    void Reset()
    {
        for (int j = 0; j < L; ++j) {
            set_.sum[j] = 0;
            set_.squares[j] = 0;
            set_.nan[j] = 0;
            set_.min[j] = Totals<T>().min;
            set_.max[j] = Totals<T>().max;
        }
    }

private:
    struct Set {
        SumOf<T> sum[L];
        SquareOf<T> squares[L];
        std::uint64_t nan[L];
        T min[L], max[L];
    };

    inline void AddSample(Set &set, int j, T v) const
    {
        if constexpr (std::is_floating_point_v<T>) {
            const bool number = v == v;
            const double d = number ? static_cast<double>(v) - shift_[j] : 0.0;
            set.sum[j] += d;
            set.squares[j] += d * d;
            set.nan[j] += number ? 0 : 1;
        } else {
            set.sum[j] += v;
            set.squares[j] += Square(v);
        }
        set.min[j] = v < set.min[j] ? v : set.min[j];
        set.max[j] = v > set.max[j] ? v : set.max[j];
    }

    Set set_;
    double shift_[L];
};

template <typename T>
const T *RunStart(const base::ImageView &view, int y, int x0)
{
    return reinterpret_cast<const T *>(view.origin +
                                       static_cast<std::ptrdiff_t>(y) * view.rowStride +
                                       static_cast<std::ptrdiff_t>(x0) * view.pixelStride);
}

// A float channel's shift: its first sample that is a number.
template <typename T>
void FindShifts(const Base_Region &region, const base::ImageView &view,
                std::vector<Totals<T>> &totals)
{
    if constexpr (std::is_floating_point_v<T>) {
        std::vector<bool> found(view.channels, false);
        int missing = view.channels;
        base::ForEachClippedSpan(region, view.width, view.height, [&](int y, int x0, int x1) {
            for (int x = x0; x < x1 && missing > 0; ++x) {
                for (int c = 0; c < view.channels; ++c) {
                    const T v = view.At<T>(x, y, c);
                    if (!found[c] && v == v) {
                        found[c] = true;
                        totals[c].shift = v;
                        --missing;
                    }
                }
            }
        });
    }
}

// The fast loop for S samples per pixel.
template <typename T, int S>
void AddRuns(const Base_Region &region, const base::ImageView &view, const Layout<T> &layout,
             std::vector<Totals<T>> &totals)
{
    std::array<double, S> shift{};
    for (int c = 0; c < view.channels; ++c) {
        shift[layout.index[c]] = totals[c].shift;
    }
    Lanes<T, S> lanes(shift);
    base::ForEachClippedSpan(region, view.width, view.height, [&](int y, int x0, int x1) {
        lanes.Add(RunStart<T>(view, y, x0), static_cast<std::size_t>(x1 - x0) * S);
        for (int c = 0; c < view.channels; ++c) {
            lanes.FoldInto(layout.index[c], totals[c]);
        }
        lanes.Reset();
    });
}

// Any other layout: each run's channels are gathered into a small buffer
// first, which the fast loop then takes.
template <typename T>
void AddGatheredRuns(const Base_Region &region, const base::ImageView &view,
                     std::vector<Totals<T>> &totals)
{
    std::array<double, 4> shift{};
    for (int c = 0; c < view.channels; ++c) {
        shift[c] = totals[c].shift;
    }
    Lanes<T, 4> lanes(shift);
    std::vector<T> buffer;
    base::ForEachClippedSpan(region, view.width, view.height, [&](int y, int x0, int x1) {
        buffer.assign(static_cast<std::size_t>(x1 - x0) * 4, T{});
        for (int x = x0; x < x1; ++x) {
            for (int c = 0; c < view.channels; ++c) {
                buffer[static_cast<std::size_t>(x - x0) * 4 + c] = view.At<T>(x, y, c);
            }
        }
        lanes.Add(buffer.data(), buffer.size());
        for (int c = 0; c < view.channels; ++c) {
            lanes.FoldInto(c, totals[c]);
        }
        lanes.Reset();
    });
}

// The population variance of integers from their exact sum and sum of
// squares. With a = sum / n (truncated) and b = sum - a n, Σ(v - a)² =
// squares - a² n - 2ab exactly, and n Σ(v - mean)² = n Σ(v - a)² - b²: the
// terms are integers no larger than the spread makes them, so that values
// near a type's extremes do not cancel their variance away.
long double IntegerVariance(__int128 sum, unsigned __int128 squares, std::uint64_t count)
{
    const auto n = static_cast<__int128>(count);
    const __int128 a = sum / n, b = sum - a * n;
    const __int128 aboutA = static_cast<__int128>(squares) - a * a * n - 2 * a * b;
    const auto n2 = static_cast<long double>(count) * static_cast<long double>(count);
    __int128 scaled = 0;
    if (!__builtin_mul_overflow(aboutA, n, &scaled)) {
        return static_cast<long double>(scaled - b * b) / n2;
    }
    // Only for spreads beyond 2^64 n: b² < n² is then far below n Σ(v - a)².
    return (static_cast<long double>(aboutA) * static_cast<long double>(count) -
            static_cast<long double>(b) * static_cast<long double>(b)) /
           n2;
}

// Float statistics: the first pass's sum (less a sample of the channel)
// gives the sum and a mean; the second pass's sums about that mean give the
// variance as (Σd² - (Σd)² / n) / n, which is stable: d is small where the
// values are close together.
template <typename T>
ChannelStats Finish(const Totals<T> &totals, const Totals<T> &aboutMean, std::uint64_t pixels)
{
    ChannelStats stats;
    stats.nan = totals.nan;
    stats.count = pixels - totals.nan;
    if (stats.count == 0) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        stats.mean = stats.stddev = stats.min = stats.max = nan;
        return stats;
    }
    stats.min = static_cast<double>(totals.min);
    stats.max = static_cast<double>(totals.max);
    const auto n = static_cast<long double>(stats.count);
    if constexpr (std::is_floating_point_v<T>) {
        stats.realSum =
            static_cast<double>(totals.sum + static_cast<long double>(totals.shift) * n);
        const long double centred = aboutMean.sum;
        stats.mean = static_cast<double>(aboutMean.shift + centred / n);
        const long double spread = (aboutMean.squares - centred * centred / n) / n;
        stats.stddev = static_cast<double>(std::sqrt(std::max<long double>(0, spread)));
    } else {
        stats.integerSum = totals.sum;
        stats.mean = static_cast<double>(static_cast<long double>(totals.sum) / n);
        stats.stddev = static_cast<double>(
            std::sqrt(IntegerVariance(totals.sum, totals.squares, stats.count)));
    }
    return stats;
}

// Adds every run of the region to the channels' totals, each sample less
// its channel's shift.
template <typename T>
void AddRegion(const Base_Region &region, const base::ImageView &view, const Layout<T> &layout,
               std::vector<Totals<T>> &totals)
{
    switch (layout.samplesPerPixel) {
    case 1:
        AddRuns<T, 1>(region, view, layout, totals);
        break;
    case 2:
        AddRuns<T, 2>(region, view, layout, totals);
        break;
    case 3:
        AddRuns<T, 3>(region, view, layout, totals);
        break;
    case 4:
        AddRuns<T, 4>(region, view, layout, totals);
        break;
    default:
        AddGatheredRuns<T>(region, view, totals);
        break;
    }
}

template <typename T>
std::vector<ChannelStats> SurveyTyped(const Base_Region &region, const base::ImageView &view,
                                      std::uint64_t pixels)
{
    std::vector<Totals<T>> totals(view.channels);
    FindShifts<T>(region, view, totals);
    const Layout<T> layout = LayoutOf<T>(view);
    AddRegion(region, view, layout, totals);
    std::vector<Totals<T>> aboutMean(view.channels);
    if constexpr (std::is_floating_point_v<T>) {
        for (int c = 0; c < view.channels; ++c) {
            const auto numbers = static_cast<double>(pixels - totals[c].nan);
            aboutMean[c].shift = numbers > 0 ? totals[c].shift + totals[c].sum / numbers : 0.0;
        }
        AddRegion(region, view, layout, aboutMean);
    }
    std::vector<ChannelStats> channels;
    for (int c = 0; c < view.channels; ++c) {
        channels.push_back(Finish(totals[c], aboutMean[c], pixels));
    }
    return channels;
}

}  // namespace

Survey SurveyRegion(const Base_Region &region, const base::ImageView &view)
{
    Survey survey;
    base::ForEachClippedSpan(region, view.width, view.height,
                             [&](int y, int x0, int x1) { survey.placement.AddRun(y, x0, x1); });
    survey.channels = base::VisitSampleType(view.type, [&]<typename T>() {
        return SurveyTyped<T>(region, view, survey.placement.count);
    });
    return survey;
}

Histogram HistogramOfRegion(const Base_Region &region, const base::ImageView &view, int bins,
                            double low, double high)
{
    Histogram histogram;
    histogram.counts.assign(view.channels, std::vector<std::uint64_t>(bins, 0));
    histogram.nan.assign(view.channels, 0);
    const base::EqualBins binning(low, high, bins);
    base::VisitSampleType(view.type, [&]<typename T>() {
        // 8- and 16-bit samples look their bin up in a table made once per
        // possible value (-1: outside the range).
        constexpr bool TABLE = !std::is_floating_point_v<T> && sizeof(T) <= 2;
        constexpr int BIAS = TABLE ? -static_cast<int>(std::numeric_limits<T>::min()) : 0;
        std::vector<int> binOf;
        if constexpr (TABLE) {
            binOf.resize(std::size_t{1} << (8 * sizeof(T)));
            for (std::size_t i = 0; i < binOf.size(); ++i) {
                const double v = static_cast<double>(static_cast<int>(i) - BIAS);
                binOf[i] = v >= low && v <= high ? binning.Of(v) : -1;
            }
        }
        base::ForEachClippedSpan(region, view.width, view.height, [&](int y, int x0, int x1) {
            for (int x = x0; x < x1; ++x) {
                for (int c = 0; c < view.channels; ++c) {
                    const T sample = view.At<T>(x, y, c);
                    if constexpr (TABLE) {
                        const int bin = binOf[static_cast<int>(sample) + BIAS];
                        if (bin >= 0) {
                            ++histogram.counts[c][bin];
                        }
                    } else {
                        const auto v = static_cast<double>(sample);
                        if (v != v) {
                            ++histogram.nan[c];
                        } else if (v >= low && v <= high) {
                            ++histogram.counts[c][binning.Of(v)];
                        }
                    }
                }
            }
        });
    });
    return histogram;
}

}  // namespace measure
