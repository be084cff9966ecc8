// Flat grey erosion and dilation over chord footprints, and the openings,
// closings and top-hats built from them.
//
// Output row y keeps one working row A over x in [-w, width + w), where w
// is the half-width of the chords still to come. It starts as source row
// y over the widest chord's reach; every step h joins rows y - h and
// y + h (A = min(A, row(y - h), row(y + h))) and, before that, when the
// chords narrow from w to w' it takes the running minimum of A over
// 2 (w - w') + 1 columns. A row entering at half-width w thus ends up
// spread over exactly 2 w + 1 columns, as its chord: cost O(radius) per
// pixel, two passes over whole rows per step, which vectorise.
//
// NaN samples are left out by keeping A free of NaN: it starts with NaN
// replaced by the identity (+inf for minima), and `b < a ? b : a` keeps a
// when b is NaN. Where the channel holds NaN a second working row of flags
// (has a number) goes through the same steps with maxima, and pixels
// without a number get NaN.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/parallel.h"
#include "base/processMorphology.h"
#include "processFootprint.h"

namespace base {
namespace {

using footprint::ChannelRows;

// b < a ? b : a, and a when b is NaN.
struct Lower {
    template <typename T>
    static T Pick(T a, T b)
    {
        return b < a ? b : a;
    }
    template <typename T>
    static constexpr T Identity()
    {
        return footprint::Highest<T>();
    }
};
struct Upper {
    template <typename T>
    static T Pick(T a, T b)
    {
        return a < b ? b : a;
    }
    template <typename T>
    static constexpr T Identity()
    {
        return footprint::Lowest<T>();
    }
};

// On return a[i] (i < n - 2 d) holds the extremum of the input's
// a[i .. i + 2 d]: doublings of the window, then two overlapping windows.
// `spare` is a buffer of n samples.
template <typename Pick, typename T>
void RunningExtremum(std::vector<T> &a, std::vector<T> &spare, std::size_t n, int d)
{
    const std::size_t length = 2 * static_cast<std::size_t>(d) + 1;
    std::size_t span = 1;
    auto pass = [&](std::size_t offset) {
        const T *__restrict in = a.data();
        T *__restrict out = spare.data();
        const std::size_t end = n > offset ? n - offset : 0;
        for (std::size_t i = 0; i < end; ++i) {
            out[i] = Pick::Pick(in[i], in[i + offset]);
        }
        a.swap(spare);
    };
    while (span * 2 <= length) {
        pass(span);
        span *= 2;
    }
    if (length > span) {
        pass(length - span);
    }
}

// a[i] = extremum(a[i], r[i]) for n samples.
template <typename Pick, typename T>
void Join(T *__restrict a, const T *__restrict r, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = Pick::Pick(a[i], r[i]);
    }
}

template <typename T>
bool IsNumber(T v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return !std::isnan(v);
    } else {
        (void)v;
        return true;
    }
}

// The working rows of one thread.
template <typename T>
struct Work {
    std::vector<T> a, spare, row;
    std::vector<std::uint8_t> has, hasSpare, hasRow;
};

// Joins samples [-w, width + w) of row `row` into the working row, whose
// index 0 is column -w; `has` too when `trackNan`.
template <typename Pick, typename T>
void JoinRow(const ChannelRows<T> &rows, int row, int w, bool trackNan, Work<T> &work)
{
    const int width = rows.Width();
    const std::size_t n = static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(w);
    const T *direct = rows.Direct(row);
    if (direct != nullptr && !trackNan) {
        for (int x = -w; x < 0; ++x) {
            work.a[static_cast<std::size_t>(x + w)] =
                Pick::Pick(work.a[static_cast<std::size_t>(x + w)], rows.At(row, x));
        }
        Join<Pick>(work.a.data() + w, direct, static_cast<std::size_t>(width));
        for (int x = width; x < width + w; ++x) {
            work.a[static_cast<std::size_t>(x + w)] =
                Pick::Pick(work.a[static_cast<std::size_t>(x + w)], rows.At(row, x));
        }
        return;
    }
    rows.Load(row, -w, width + w, work.row.data());
    Join<Pick>(work.a.data(), work.row.data(), n);
    if (trackNan) {
        for (std::size_t i = 0; i < n; ++i) {
            work.has[i] |= static_cast<std::uint8_t>(IsNumber(work.row[i]));
        }
    }
}

template <typename Pick, typename T>
void ExtremumRow(const ChannelRows<T> &rows, const std::vector<int> &chords, int y, bool trackNan,
                 Work<T> &work, const Plane &result)
{
    const int width = rows.Width();
    const int radius = static_cast<int>(chords.size()) - 1;
    int reach = chords[0];
    const auto extent = [&](int w) {
        return static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(w);
    };
    rows.Load(rows.RowIndex(y), -reach, width + reach, work.a.data());
    if (trackNan) {
        for (std::size_t i = 0; i < extent(reach); ++i) {
            work.has[i] = IsNumber(work.a[i]);
            if (!work.has[i]) {
                work.a[i] = Pick::template Identity<T>();
            }
        }
    }
    for (int h = 1; h <= radius; ++h) {
        const int w = chords[static_cast<std::size_t>(h)];
        if (w < reach) {
            RunningExtremum<Pick>(work.a, work.spare, extent(reach), reach - w);
            if (trackNan) {
                RunningExtremum<Upper>(work.has, work.hasSpare, extent(reach), reach - w);
            }
            reach = w;
        }
        JoinRow<Pick>(rows, rows.RowIndex(y - h), w, trackNan, work);
        JoinRow<Pick>(rows, rows.RowIndex(y + h), w, trackNan, work);
    }
    if (reach > 0) {
        RunningExtremum<Pick>(work.a, work.spare, extent(reach), reach);
        if (trackNan) {
            RunningExtremum<Upper>(work.has, work.hasSpare, extent(reach), reach);
        }
    }
    for (int x = 0; x < width; ++x) {
        T value = work.a[static_cast<std::size_t>(x)];
        if (trackNan && !work.has[static_cast<std::size_t>(x)]) {
            value = std::numeric_limits<T>::quiet_NaN();
        }
        result.Set(x, y, value);
    }
}

template <typename Pick, typename T>
void Extremum(const ImageView &source, const Plane &result, const Neighbourhood &neighbourhood)
{
    const ChannelRows<T> rows(source, neighbourhood);
    const std::vector<int> chords = ChordHalfWidths(neighbourhood.shape, neighbourhood.radius);
    const bool trackNan = rows.HasNan();
    const std::size_t extent =
        static_cast<std::size_t>(source.width) + 2 * static_cast<std::size_t>(chords[0]);
    ParallelFor(source.height, footprint::ROW_GRAIN, [&](int begin, int end) {
        Work<T> work;
        work.a.resize(extent);
        work.spare.resize(extent);
        work.row.resize(extent);
        if (trackNan) {
            work.has.resize(extent);
            work.hasSpare.resize(extent);
        }
        for (int y = begin; y < end; ++y) {
            ExtremumRow<Pick>(rows, chords, y, trackNan, work, result);
        }
    });
}

void CheckSameType(const ImageView &source, const Plane &result)
{
    if (source.type != result.type || source.width != result.width ||
        source.height != result.height) {
        throw ProcessError({"INTERNAL"}, "the result plane must match the source");
    }
}

template <typename Pick>
void ExtremumOfType(const ImageView &source, const Plane &result,
                    const Neighbourhood &neighbourhood)
{
    CheckSameType(source, result);
    VisitSampleType(source.type,
                    [&]<typename T>() { Extremum<Pick, T>(source, result, neighbourhood); });
}

// result = a - b per sample (clamped for integers); a and b are planes or
// views of T.
template <typename T>
void Difference(const ImageView &a, const ImageView &b, const Plane &result)
{
    ParallelFor(result.height, 64, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            for (int x = 0; x < result.width; ++x) {
                const T p = a.At<T>(x, y, 0);
                const T q = b.At<T>(x, y, 0);
                if constexpr (std::is_floating_point_v<T>) {
                    result.Set<T>(x, y, static_cast<T>(p - q));
                } else {
                    const auto d = static_cast<std::int64_t>(p) - static_cast<std::int64_t>(q);
                    result.Set<T>(
                        x, y,
                        static_cast<T>(std::clamp<std::int64_t>(d, std::numeric_limits<T>::min(),
                                                                std::numeric_limits<T>::max())));
                }
            }
        }
    });
}

// One plane of the source's size and type, for the intermediate of an
// opening or closing.
struct Scratch {
    TypedImage image;
    Plane plane;
    explicit Scratch(const ImageView &source)
        : image(source.width, source.height, 1, source.type), plane(PlaneOf(image, 0))
    {}
};

}  // namespace

std::vector<int> ChordHalfWidths(Footprint shape, int radius)
{
    if (radius < 0) {
        throw ProcessError({"VALUE", "RADIUS"}, "the radius must not be negative");
    }
    std::vector<int> widths(static_cast<std::size_t>(radius) + 1);
    const auto r2 = static_cast<std::int64_t>(radius) * radius;
    for (int h = 0; h <= radius; ++h) {
        int w = radius;
        if (shape == Footprint::Diamond) {
            w = radius - h;
        } else if (shape == Footprint::Disk) {
            const std::int64_t room = r2 - static_cast<std::int64_t>(h) * h;
            w = static_cast<int>(std::sqrt(static_cast<double>(room)));
            while (static_cast<std::int64_t>(w) * w > room) {
                --w;
            }
            while (static_cast<std::int64_t>(w + 1) * (w + 1) <= room) {
                ++w;
            }
        }
        widths[static_cast<std::size_t>(h)] = w;
    }
    return widths;
}

std::int64_t FootprintCount(Footprint shape, int radius)
{
    const std::vector<int> widths = ChordHalfWidths(shape, radius);
    std::int64_t count = 2 * widths[0] + 1;
    for (std::size_t h = 1; h < widths.size(); ++h) {
        count += 2 * (2 * static_cast<std::int64_t>(widths[h]) + 1);
    }
    return count;
}

void FlatErode(const ImageView &source, const Plane &result, const Neighbourhood &neighbourhood)
{
    ExtremumOfType<Lower>(source, result, neighbourhood);
}

void FlatDilate(const ImageView &source, const Plane &result, const Neighbourhood &neighbourhood)
{
    ExtremumOfType<Upper>(source, result, neighbourhood);
}

void Morphology(MorphologyOp op, const ImageView &source, const Plane &result,
                const Neighbourhood &neighbourhood)
{
    CheckSameType(source, result);
    switch (op) {
    case MorphologyOp::Erode:
        FlatErode(source, result, neighbourhood);
        return;
    case MorphologyOp::Dilate:
        FlatDilate(source, result, neighbourhood);
        return;
    default:
        break;
    }
    const Scratch scratch(source);
    const bool opening = op == MorphologyOp::Open || op == MorphologyOp::TopHat;
    if (opening) {
        FlatErode(source, scratch.plane, neighbourhood);
        FlatDilate(scratch.plane.View(), result, neighbourhood);
    } else {
        FlatDilate(source, scratch.plane, neighbourhood);
        FlatErode(scratch.plane.View(), result, neighbourhood);
    }
    if (op == MorphologyOp::TopHat || op == MorphologyOp::BlackHat) {
        VisitSampleType(source.type, [&]<typename T>() {
            if (op == MorphologyOp::TopHat) {
                Difference<T>(source, result.View(), result);
            } else {
                Difference<T>(result.View(), source, result);
            }
        });
    }
}

}  // namespace base
