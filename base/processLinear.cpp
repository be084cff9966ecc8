// Linear filters: the Gaussian and correlation loops come from
// processLinearRows.h, built for AVX-512, AVX2 and the baseline and chosen
// once by what the processor offers; the means keep running sums here.

// No fused multiply-add anywhere in this file: every instruction set then
// rounds each product and each sum alike. Floating-point exceptions are
// never read, so conditional conversions may run on whole vectors. Set
// before the headers, so that their inline functions (std::trunc, min,
// fill) share these options and can be inlined into the loops.
#pragma GCC optimize("fp-contract=off", "no-trapping-math")
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "base/parallel.h"
#include "base/processLinear.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define LINEAR_X86 1
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl")
#define LINEAR_ISA avx512
#include "processLinearRows.h"
#undef LINEAR_ISA
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
#define LINEAR_ISA avx2
#include "processLinearRows.h"
#undef LINEAR_ISA
#pragma GCC pop_options
#endif

#define LINEAR_ISA baseline
#include "processLinearRows.h"
#undef LINEAR_ISA

namespace base {
namespace {

std::atomic<int> isaLimit{static_cast<int>(LinearInstructionSet::Avx512)};

LinearInstructionSet Supported()
{
#ifdef LINEAR_X86
    static const LinearInstructionSet best = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")) {
            return LinearInstructionSet::Avx512;
        }
        if (__builtin_cpu_supports("avx2")) {
            return LinearInstructionSet::Avx2;
        }
        return LinearInstructionSet::Baseline;
    }();
    return best;
#else
    return LinearInstructionSet::Baseline;
#endif
}

void RunSeparable(const linear::SeparableJob &job, int y0, int y1)
{
    switch (LinearInstructions()) {
#ifdef LINEAR_X86
    case LinearInstructionSet::Avx512:
        return linear::avx512::Separable(job, y0, y1);
    case LinearInstructionSet::Avx2:
        return linear::avx2::Separable(job, y0, y1);
#endif
    default:
        return linear::baseline::Separable(job, y0, y1);
    }
}

void RunCorrelate(const linear::CorrelateJob &job, int y0, int y1)
{
    switch (LinearInstructions()) {
#ifdef LINEAR_X86
    case LinearInstructionSet::Avx512:
        return linear::avx512::Correlate(job, y0, y1);
    case LinearInstructionSet::Avx2:
        return linear::avx2::Correlate(job, y0, y1);
#endif
    default:
        return linear::baseline::Correlate(job, y0, y1);
    }
}

// Rows per piece of work: enough to share the rows the column pass reads.
constexpr int ROW_GRAIN = 8;

void CheckSizes(const ImageView &source, const Plane &result)
{
    if (source.width != result.width || source.height != result.height || source.width < 1 ||
        source.height < 1) {
        throw std::invalid_argument("linear filter: source and result differ in size");
    }
}

// A source whose samples the loops can read through typed pointers: the
// view itself, or (for a view off its samples' alignment, which typed
// images and photos never are) a packed copy of it.
class AlignedSource {
public:
    explicit AlignedSource(const ImageView &source) : view_(source)
    {
        const auto size = static_cast<std::ptrdiff_t>(SampleBytes(source.type));
        if (reinterpret_cast<std::uintptr_t>(source.origin) % size == 0 &&
            source.pixelStride % size == 0 && source.rowStride % size == 0) {
            return;
        }
        copy_.emplace_back(source.width, source.height, 1, source.type);
        TypedImage &packed = copy_.back();
        for (int y = 0; y < source.height; ++y) {
            for (int x = 0; x < source.width; ++x) {
                std::memcpy(packed.RowBytesAt(y).data() + x * size,
                            source.origin + y * source.rowStride + x * source.pixelStride,
                            static_cast<std::size_t>(size));
            }
        }
        view_ = ViewOf(packed);
    }
    const ImageView &View() const { return view_; }

private:
    ImageView view_;
    std::vector<TypedImage> copy_;
};

bool SinglePrecisionSuits(SampleType source, SampleType result)
{
    const bool narrow = SampleBytes(source) <= 2 || source == SampleType::F32;
    return narrow && result != SampleType::F64;
}

}  // namespace

LinearInstructionSet LinearInstructions()
{
    return std::min(Supported(), static_cast<LinearInstructionSet>(isaLimit.load()));
}

void LimitLinearInstructions(LinearInstructionSet limit)
{
    isaLimit.store(static_cast<int>(limit));
}

std::vector<double> GaussianWeights(double sigma)
{
    if (!(sigma > 0) || !(sigma <= MAX_SIGMA)) {
        throw ProcessError({"VALUE", "SIGMA"}, "bad sigma \"" + std::to_string(sigma) +
                                                   "\": must be above 0 and at most " +
                                                   std::to_string(static_cast<int>(MAX_SIGMA)));
    }
    const int radius = static_cast<int>(4.0 * sigma + 0.5);
    std::vector<double> weights(2 * static_cast<std::size_t>(radius) + 1);
    double sum = 0;
    for (int x = -radius; x <= radius; ++x) {
        const double w = std::exp(-0.5 / (sigma * sigma) * static_cast<double>(x) * x);
        weights[static_cast<std::size_t>(x + radius)] = w;
        sum += w;
    }
    for (double &w : weights) {
        w /= sum;
    }
    return weights;
}

void GaussianFilter(const ImageView &source, const Plane &result, double sigmaX, double sigmaY,
                    const EdgeRule &edge)
{
    CheckSizes(source, result);
    linear::SeparableJob job;
    job.weightsX = GaussianWeights(sigmaX);
    job.weightsY = GaussianWeights(sigmaY);
    const AlignedSource aligned(source);
    job.source = aligned.View();
    job.result = result;
    job.edge = edge;
    job.singlePrecision = SinglePrecisionSuits(source.type, result.type);
    ParallelFor(source.height, ROW_GRAIN, [&](int y0, int y1) { RunSeparable(job, y0, y1); });
}

namespace {

Kernel CheckedKernel(const Kernel &kernel)
{
    constexpr int maxSide = 2 * MAX_LINEAR_RADIUS + 1;
    if (kernel.width < 1 || kernel.height < 1 || kernel.width > maxSide ||
        kernel.height > maxSide ||
        kernel.weights.size() !=
            static_cast<std::size_t>(kernel.width) * static_cast<std::size_t>(kernel.height)) {
        throw ProcessError({"KERNEL"}, "bad kernel: must be 1 to " + std::to_string(maxSide) +
                                           " rows of 1 to " + std::to_string(maxSide) +
                                           " numbers each");
    }
    return kernel;
}

void Correlate(const ImageView &source, const Plane &result, const Kernel &kernel, int cx, int cy,
               const EdgeRule &edge)
{
    CheckSizes(source, result);
    linear::CorrelateJob job;
    const AlignedSource aligned(source);
    job.source = aligned.View();
    job.result = result;
    job.width = kernel.width;
    job.height = kernel.height;
    job.cx = cx;
    job.cy = cy;
    job.weights = kernel.weights;
    job.edge = edge;
    ParallelFor(source.height, ROW_GRAIN, [&](int y0, int y1) { RunCorrelate(job, y0, y1); });
}

}  // namespace

void CorrelateFilter(const ImageView &source, const Plane &result, const Kernel &kernel,
                     const EdgeRule &edge)
{
    const Kernel checked = CheckedKernel(kernel);
    Correlate(source, result, checked, checked.width / 2, checked.height / 2, edge);
}

void ConvolveFilter(const ImageView &source, const Plane &result, const Kernel &kernel,
                    const EdgeRule &edge)
{
    Kernel turned = CheckedKernel(kernel);
    std::reverse(turned.weights.begin(), turned.weights.end());
    // Turning moves the centre of an even side one place back: the weight
    // at width / 2 lands on width - 1 - width / 2.
    Correlate(source, result, turned, turned.width - 1 - turned.width / 2,
              turned.height - 1 - turned.height / 2, edge);
}

// ---------------------------------------------------------------------------
// Means

namespace {

// Non-finite float samples are counted apart from the sums, so that one NaN
// or infinity cannot poison a running sum after it has left the window:
// three 21-bit counts packed in one word (NaN, +inf, -inf). Windows of at
// most 2 MAX_LINEAR_RADIUS + 1 samples per count keep them apart.
constexpr int COUNT_BITS = 21;
constexpr std::uint64_t NAN_COUNT = 1;
constexpr std::uint64_t POSITIVE_COUNT = std::uint64_t{1} << COUNT_BITS;
constexpr std::uint64_t NEGATIVE_COUNT = std::uint64_t{1} << (2 * COUNT_BITS);
constexpr std::uint64_t COUNT_MASK = POSITIVE_COUNT - 1;
static_assert(2 * MAX_LINEAR_RADIUS + 1 < (1 << COUNT_BITS));

template <typename In>
using SumOf = std::conditional_t<std::is_floating_point_v<In>, double, std::int64_t>;

template <typename In>
SumOf<In> Finite(In v)
{
    if constexpr (std::is_floating_point_v<In>) {
        return std::isfinite(v) ? static_cast<double>(v) : 0.0;
    } else {
        return v;
    }
}

template <typename In>
std::uint64_t Code(In v)
{
    if constexpr (std::is_floating_point_v<In>) {
        if (std::isnan(v)) {
            return NAN_COUNT;
        }
        if (std::isinf(v)) {
            return v > 0 ? POSITIVE_COUNT : NEGATIVE_COUNT;
        }
    }
    (void)v;
    return 0;
}

// One bit per kind of non-finite sample present in packed counts.
std::uint64_t Presence(std::uint64_t counts)
{
    return ((counts & COUNT_MASK) != 0 ? NAN_COUNT : 0) |
           (((counts >> COUNT_BITS) & COUNT_MASK) != 0 ? POSITIVE_COUNT : 0) |
           ((counts >> (2 * COUNT_BITS)) != 0 ? NEGATIVE_COUNT : 0);
}

// The mean from the sum of the finite samples, the presence of non-finite
// ones, and `outside` samples of the constant edge: IEEE arithmetic on
// those, as a plain sum of the samples would give.
double MeanOf(double sum, std::uint64_t present, std::int64_t outside, double constant, double area)
{
    if (outside > 0) {
        sum += constant * static_cast<double>(outside);
    }
    if ((present & POSITIVE_COUNT) != 0) {
        sum += std::numeric_limits<double>::infinity();
    }
    if ((present & NEGATIVE_COUNT) != 0) {
        sum -= std::numeric_limits<double>::infinity();
    }
    if ((present & NAN_COUNT) != 0) {
        sum = std::numeric_limits<double>::quiet_NaN();
    }
    return sum / area;
}

template <typename In>
const std::byte *RowOf(const ImageView &view, std::int64_t y)
{
    return view.origin + y * view.rowStride;
}

template <typename In>
In SampleAt(const std::byte *row, const ImageView &view, std::int64_t x)
{
    In v;
    std::memcpy(&v, row + x * view.pixelStride, sizeof v);
    return v;
}

// How many of the indices c - r .. c + r lie in [0, n).
std::int64_t InsideCount(std::int64_t c, std::int64_t r, std::int64_t n)
{
    return std::min(n - 1, c + r) - std::max<std::int64_t>(0, c - r) + 1;
}

using StoreDouble = linear::baseline::StoreFunction<double>;

// Fills line[-reach .. -1] and line[n .. n + reach - 1] by the edge rule,
// zero under the constant edge (whose value the means add apart).
template <typename V>
void ExtendLine(V *line, int n, int reach, Edge edge)
{
    for (int i = 1; i <= reach; ++i) {
        line[-i] = edge == Edge::Constant ? V(0) : line[EdgeIndex(-i, n, edge)];
        line[n - 1 + i] = edge == Edge::Constant ? V(0) : line[EdgeIndex(n - 1 + i, n, edge)];
    }
}

// The square mean of rows y0 .. y1 - 1. Column sums over the 2r + 1 rows
// run down the rows and start afresh at y0 and at every multiple of
// `restart`; the row sums run along each row. Working memory: the column
// sums and counts, one row each, and the mean row and the extended row of
// column sums and counts (width + 2r).
template <typename In>
void SquareMeanRows(const ImageView &source, const Plane &result, int r, const EdgeRule &edge,
                    int restart, int y0, int y1)
{
    using Sum = SumOf<In>;
    const int width = source.width;
    const int height = source.height;
    const bool constant = edge.edge == Edge::Constant;
    const std::size_t extended = static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(r);
    std::vector<Sum> columns(static_cast<std::size_t>(width));
    std::vector<std::uint64_t> columnCounts(static_cast<std::size_t>(width));
    std::vector<Sum> line(extended);
    std::vector<std::uint64_t> lineCounts(extended);
    std::vector<double> means(static_cast<std::size_t>(width));
    const StoreDouble store = linear::baseline::StoreFor<double>(result.type);
    const double area = (2.0 * r + 1) * (2.0 * r + 1);

    // Adds row `enter` and takes row `leave` from the column sums; NO_ROW,
    // or a row outside the image under the constant edge, is skipped.
    constexpr std::int64_t NO_ROW = std::numeric_limits<std::int64_t>::min();
    auto moveRows = [&](std::int64_t enter, std::int64_t leave) {
        auto rowAt = [&](std::int64_t y) -> const std::byte * {
            if (y == NO_ROW || (constant && (y < 0 || y >= height))) {
                return nullptr;
            }
            return RowOf<In>(source, EdgeIndex(y, height, edge.edge));
        };
        const std::byte *in = rowAt(enter);
        const std::byte *out = rowAt(leave);
        if (in != nullptr && out != nullptr && !std::is_floating_point_v<In> &&
            source.pixelStride == static_cast<std::ptrdiff_t>(sizeof(In))) {
            const auto *a = reinterpret_cast<const In *>(in);
            const auto *b = reinterpret_cast<const In *>(out);
            for (int x = 0; x < width; ++x) {
                columns[static_cast<std::size_t>(x)] +=
                    static_cast<Sum>(a[x]) - static_cast<Sum>(b[x]);
            }
            return;
        }
        for (int x = 0; x < width; ++x) {
            if (in != nullptr) {
                const In v = SampleAt<In>(in, source, x);
                columns[static_cast<std::size_t>(x)] += Finite(v);
                columnCounts[static_cast<std::size_t>(x)] += Code(v);
            }
            if (out != nullptr) {
                const In v = SampleAt<In>(out, source, x);
                columns[static_cast<std::size_t>(x)] -= Finite(v);
                columnCounts[static_cast<std::size_t>(x)] -= Code(v);
            }
        }
    };
    const bool plain = !constant && !std::is_floating_point_v<In>;
    for (int y = y0; y < y1; ++y) {
        if (y == y0 || y % restart == 0) {
            std::fill(columns.begin(), columns.end(), Sum(0));
            std::fill(columnCounts.begin(), columnCounts.end(), 0);
            for (std::int64_t k = static_cast<std::int64_t>(y) - r; k <= y + r; ++k) {
                moveRows(k, NO_ROW);
            }
        } else {
            moveRows(static_cast<std::int64_t>(y) + r, static_cast<std::int64_t>(y) - r - 1);
        }
        std::copy(columns.begin(), columns.end(), line.begin() + r);
        for (std::size_t x = 0; x < columns.size(); ++x) {
            lineCounts[x + static_cast<std::size_t>(r)] = Presence(columnCounts[x]);
        }
        ExtendLine(line.data() + r, width, r, edge.edge);
        ExtendLine(lineCounts.data() + r, width, r, edge.edge);
        Sum sum = 0;
        std::uint64_t counts = 0;
        for (int i = 0; i < 2 * r + 1; ++i) {
            sum += line[static_cast<std::size_t>(i)];
            counts += lineCounts[static_cast<std::size_t>(i)];
        }
        const std::int64_t rowsInside = InsideCount(y, r, height);
        for (int x = 0; x < width; ++x) {
            if (plain) {
                means[static_cast<std::size_t>(x)] = static_cast<double>(sum) / area;
            } else {
                const std::int64_t outside = constant ? static_cast<std::int64_t>(area) -
                                                            rowsInside * InsideCount(x, r, width)
                                                      : 0;
                means[static_cast<std::size_t>(x)] = MeanOf(
                    static_cast<double>(sum), Presence(counts), outside, edge.constant, area);
            }
            if (x + 1 < width) {
                const auto enter = static_cast<std::size_t>(x) + 2 * r + 1;
                sum += line[enter] - line[static_cast<std::size_t>(x)];
                counts += lineCounts[enter] - lineCounts[static_cast<std::size_t>(x)];
            }
        }
        store(means.data(), result, y);
    }
}

// Half-widths of the disk's rows: chord[r + dy] = the largest h with
// h^2 + dy^2 <= r^2.
std::vector<int> DiskChords(int r)
{
    std::vector<int> chords(2 * static_cast<std::size_t>(r) + 1);
    const std::int64_t r2 = static_cast<std::int64_t>(r) * r;
    for (int dy = -r; dy <= r; ++dy) {
        const std::int64_t rest = r2 - static_cast<std::int64_t>(dy) * dy;
        auto h = static_cast<std::int64_t>(std::sqrt(static_cast<double>(rest)));
        while (h * h > rest) {
            --h;
        }
        while ((h + 1) * (h + 1) <= rest) {
            ++h;
        }
        chords[static_cast<std::size_t>(dy + r)] = static_cast<int>(h);
    }
    return chords;
}

// The disk mean of rows y0 .. y1 - 1: for each row of the disk, the prefix
// sums of its source row (extended by the chord's half-width) give every
// chord's sum in two reads. Working memory: the prefix sums and counts of
// one extended row, and the sums, presence and outside counts of one row.
template <typename In>
void DiskMeanRows(const ImageView &source, const Plane &result, int r, const EdgeRule &edge, int y0,
                  int y1)
{
    using Sum = SumOf<In>;
    const int width = source.width;
    const int height = source.height;
    const bool constant = edge.edge == Edge::Constant;
    const std::vector<int> chords = DiskChords(r);
    double area = 0;
    for (const int h : chords) {
        area += 2.0 * h + 1;
    }
    const std::size_t extended = static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(r);
    std::vector<Sum> prefix(extended + 1);
    std::vector<std::uint64_t> prefixCounts(extended + 1);
    std::vector<Sum> sums(static_cast<std::size_t>(width));
    std::vector<std::uint64_t> present(static_cast<std::size_t>(width));
    std::vector<std::int64_t> outside(static_cast<std::size_t>(width));
    std::vector<double> means(static_cast<std::size_t>(width));
    const StoreDouble store = linear::baseline::StoreFor<double>(result.type);
    const bool contiguous = source.pixelStride == static_cast<std::ptrdiff_t>(sizeof(In));

    for (int y = y0; y < y1; ++y) {
        std::fill(sums.begin(), sums.end(), Sum(0));
        std::fill(present.begin(), present.end(), 0);
        std::fill(outside.begin(), outside.end(), 0);
        for (int dy = -r; dy <= r; ++dy) {
            const int h = chords[static_cast<std::size_t>(dy + r)];
            const std::int64_t sy = static_cast<std::int64_t>(y) + dy;
            if (constant && (sy < 0 || sy >= height)) {
                for (int x = 0; x < width; ++x) {
                    outside[static_cast<std::size_t>(x)] += 2 * h + 1;
                }
                continue;
            }
            const std::byte *row = RowOf<In>(source, EdgeIndex(sy, height, edge.edge));
            std::size_t i = 0;
            auto push = [&](Sum v, std::uint64_t code) {
                prefix[i + 1] = prefix[i] + v;
                if constexpr (std::is_floating_point_v<In>) {
                    prefixCounts[i + 1] = prefixCounts[i] + code;
                }
                ++i;
            };
            auto pushEdge = [&](std::int64_t x) {
                if (constant) {
                    push(0, 0);
                } else {
                    const In v = SampleAt<In>(row, source, EdgeIndex(x, width, edge.edge));
                    push(Finite(v), Code(v));
                }
            };
            for (std::int64_t x = -h; x < 0; ++x) {
                pushEdge(x);
            }
            if (contiguous) {
                const auto *samples = reinterpret_cast<const In *>(row);
                for (int x = 0; x < width; ++x) {
                    push(Finite(samples[x]), Code(samples[x]));
                }
            } else {
                for (int x = 0; x < width; ++x) {
                    const In v = SampleAt<In>(row, source, x);
                    push(Finite(v), Code(v));
                }
            }
            for (std::int64_t x = width; x < static_cast<std::int64_t>(width) + h; ++x) {
                pushEdge(x);
            }
            for (int x = 0; x < width; ++x) {
                const auto at = static_cast<std::size_t>(x);
                sums[at] += prefix[at + 2 * h + 1] - prefix[at];
                if constexpr (std::is_floating_point_v<In>) {
                    present[at] |= Presence(prefixCounts[at + 2 * h + 1] - prefixCounts[at]);
                }
                if (constant) {
                    outside[at] += std::max(0, h - x) + std::max(0, x + h - (width - 1));
                }
            }
        }
        for (int x = 0; x < width; ++x) {
            const auto at = static_cast<std::size_t>(x);
            means[at] = MeanOf(static_cast<double>(sums[at]), present[at], outside[at],
                               edge.constant, area);
        }
        store(means.data(), result, y);
    }
}

}  // namespace

void MeanFilter(const ImageView &sourceView, const Plane &result, int radius, MeanShape shape,
                const EdgeRule &edge)
{
    if (radius < 0 || radius > MAX_LINEAR_RADIUS) {
        throw ProcessError({"VALUE", "RADIUS"}, "bad radius \"" + std::to_string(radius) +
                                                    "\": must be an integer from 0 to " +
                                                    std::to_string(MAX_LINEAR_RADIUS));
    }
    CheckSizes(sourceView, result);
    const AlignedSource aligned(sourceView);
    const ImageView &source = aligned.View();
    VisitSampleType(source.type, [&]<typename In>() {
        if (shape == MeanShape::Disk) {
            ParallelFor(source.height, ROW_GRAIN, [&](int y0, int y1) {
                DiskMeanRows<In>(source, result, radius, edge, y0, y1);
            });
            return;
        }
        if constexpr (std::is_floating_point_v<In>) {
            // Float sums start afresh at fixed rows, the same for any split.
            const int restart = std::max(256, 2 * radius + 1);
            const int blocks = (source.height + restart - 1) / restart;
            ParallelFor(blocks, 1, [&](int b0, int b1) {
                SquareMeanRows<In>(source, result, radius, edge, restart, b0 * restart,
                                   std::min(source.height, b1 * restart));
            });
        } else {
            // Integer sums are exact: any split gives the same means.
            ParallelFor(source.height, 4 * ROW_GRAIN, [&](int y0, int y1) {
                SquareMeanRows<In>(source, result, radius, edge, std::numeric_limits<int>::max(),
                                   y0, y1);
            });
        }
    });
}

}  // namespace base
