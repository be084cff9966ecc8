// The inner loops of the linear filters, compiled once per instruction set:
// processLinear.cpp includes this file several times, each time inside its
// own target region and with LINEAR_ISA naming the namespace. The jobs the
// loops run are described once, at the first inclusion.
//
// Every loop adds its terms in one fixed order per output sample, and no
// multiply-add is fused (processLinear.cpp turns contraction off), so the
// instruction sets and any band split give the same results.

#ifndef BASE_PROCESSLINEARROWS_JOBS
#define BASE_PROCESSLINEARROWS_JOBS

namespace base::linear {

// A separable filter: symmetric weights along x and along y (odd sizes).
struct SeparableJob {
    ImageView source;
    Plane result;
    std::vector<double> weightsX;
    std::vector<double> weightsY;
    EdgeRule edge;
    bool singlePrecision = true;
};

// A correlation: `weights` is height rows of width, its centre at (cx, cy).
struct CorrelateJob {
    ImageView source;
    Plane result;
    int width = 0;
    int height = 0;
    int cx = 0;
    int cy = 0;
    std::vector<double> weights;
    EdgeRule edge;
};

}  // namespace base::linear

#endif

namespace base::linear::LINEAR_ISA {
namespace {

// Samples are read `step` elements apart; Contiguous makes the step 1 at
// compile time, so that the loops vectorise.
template <typename In, bool Contiguous>
struct Line {
    const In *p;
    std::ptrdiff_t step;
    In operator[](std::ptrdiff_t i) const
    {
        if constexpr (Contiguous) {
            return p[i];
        } else {
            return p[i * step];
        }
    }
};

template <typename In, typename Acc, bool Contiguous>
struct Pair {
    Line<In, Contiguous> a;
    Line<In, Contiguous> b;
    Acc w;
};

template <typename In, typename Acc, bool Contiguous>
struct Single {
    Line<In, Contiguous> a;
    Acc w;
};

// Samples summed together: the sums of a piece stay in the first-level
// cache while every term is added to them.
constexpr int PIECE = 1024;

template <typename In, typename Acc, bool Contiguous>
void AddSingle(Acc *__restrict out, int n, Acc w, const In *__restrict a, std::ptrdiff_t step)
{
    for (int x = 0; x < n; ++x) {
        out[x] += w * static_cast<Acc>(Line<In, Contiguous>{a, step}[x]);
    }
}

// out[x] += the pairs' w * (a[x] + b[x]), one pair after the other, for
// K pairs in one sweep over out.
template <typename In, typename Acc, bool Contiguous, int K>
void AddPairs(Acc *__restrict out, int n, const Pair<In, Acc, Contiguous> *pairs, int x0)
{
    // Narrow integers are added before the one conversion: exact either way.
    using Lift = std::conditional_t<std::is_integral_v<In> && sizeof(In) <= 2, int, Acc>;
    const std::ptrdiff_t step = pairs[0].a.step;
    const In *__restrict a[K];
    const In *__restrict b[K];
    Acc w[K];
    for (int k = 0; k < K; ++k) {
        a[k] = pairs[k].a.p + x0 * step;
        b[k] = pairs[k].b.p + x0 * step;
        w[k] = pairs[k].w;
    }
    for (int x = 0; x < n; ++x) {
        Acc sum = out[x];
        for (int k = 0; k < K; ++k) {
            sum += w[k] * static_cast<Acc>(static_cast<Lift>(Line<In, Contiguous>{a[k], step}[x]) +
                                           static_cast<Lift>(Line<In, Contiguous>{b[k], step}[x]));
        }
        out[x] = sum;
    }
}

// out[x] = start[x] + singles w * a[x] + pairs w * (a[x] + b[x]), where
// start is `constant`, or out[x] itself when `accumulate`; the terms are
// added in that order.
template <typename In, typename Acc, bool Contiguous>
void WeightedSum(Acc *out, int n, bool accumulate, Acc constant,
                 const std::vector<Single<In, Acc, Contiguous>> &singles,
                 const std::vector<Pair<In, Acc, Contiguous>> &pairs)
{
    for (int x0 = 0; x0 < n; x0 += PIECE) {
        const int count = std::min(PIECE, n - x0);
        Acc *sums = out + x0;
        if (!accumulate) {
            std::fill(sums, sums + count, constant);
        }
        for (const auto &s : singles) {
            AddSingle<In, Acc, Contiguous>(sums, count, s.w, s.a.p + x0 * s.a.step, s.a.step);
        }
        std::size_t k = 0;
        for (; k + 4 <= pairs.size(); k += 4) {
            AddPairs<In, Acc, Contiguous, 4>(sums, count, &pairs[k], x0);
        }
        for (; k < pairs.size(); ++k) {
            AddPairs<In, Acc, Contiguous, 1>(sums, count, &pairs[k], x0);
        }
    }
}

// SaturateCast<Out> written so that it vectorises: NaN to 0, clamp, then
// round half away from zero by the exact fraction left by truncation.
template <typename Out, typename Acc>
void ConvertSamples(const Acc *__restrict in, int n, Out *__restrict out)
{
    if constexpr (std::is_floating_point_v<Out>) {
        for (int x = 0; x < n; ++x) {
            out[x] = static_cast<Out>(in[x]);
        }
    } else {
        // Samples of 8 and 16 bits are rounded in Acc: their bounds and every
        // step below are exact in float.
        using Real = std::conditional_t<(sizeof(Out) < 4), Acc, double>;
        constexpr Real low = static_cast<Real>(std::numeric_limits<Out>::min());
        constexpr Real high = static_cast<Real>(std::numeric_limits<Out>::max());
        using Wide = std::conditional_t<(sizeof(Out) < 4), std::int32_t, std::int64_t>;
        // Clamped first, the value converts exactly to Wide, and its
        // fraction decides the rounding: the same as rounding first.
        for (int x = 0; x < n; ++x) {
            auto v = static_cast<Real>(in[x]);
            v = v == v ? v : Real(0);
            v = v < low ? low : v;
            v = v > high ? high : v;
            const auto t = static_cast<Wide>(v);
            const Real fraction = v - static_cast<Real>(t);
            out[x] = static_cast<Out>(t + (fraction >= Real(0.5) ? 1 : 0) -
                                      (fraction <= Real(-0.5) ? 1 : 0));
        }
    }
}

// Writes row y of the plane from `in`.
template <typename Out, typename Acc>
void StoreRow(const Acc *in, const Plane &plane, int y)
{
    std::byte *row = plane.origin + y * plane.rowStride;
    if (plane.pixelStride == static_cast<std::ptrdiff_t>(sizeof(Out)) &&
        reinterpret_cast<std::uintptr_t>(row) % alignof(Out) == 0) {
        ConvertSamples(in, plane.width, reinterpret_cast<Out *>(row));
        return;
    }
    for (int x = 0; x < plane.width; ++x) {
        Out value;
        ConvertSamples(in + x, 1, &value);
        std::memcpy(row + x * plane.pixelStride, &value, sizeof value);
    }
}

template <typename Acc>
using StoreFunction = void (*)(const Acc *in, const Plane &plane, int y);

template <typename Acc>
StoreFunction<Acc> StoreFor(SampleType type)
{
    return VisitSampleType(
        type, [&]<typename Out>() -> StoreFunction<Acc> { return &StoreRow<Out, Acc>; });
}

// Fills row[-left .. -1] and row[n .. n + right - 1] from row[0 .. n - 1]
// by the edge rule.
template <typename Acc>
void ExtendRow(Acc *row, int n, int left, int right, const EdgeRule &edge)
{
    const auto cval = static_cast<Acc>(edge.constant);
    const bool constant = edge.edge == Edge::Constant;
    for (int i = 1; i <= left; ++i) {
        row[-i] = constant ? cval : row[EdgeIndex(-i, n, edge.edge)];
    }
    for (int i = 0; i < right; ++i) {
        row[n + i] = constant ? cval : row[EdgeIndex(n + i, n, edge.edge)];
    }
}

template <typename In, bool Contiguous>
Line<In, Contiguous> SourceRow(const ImageView &source, std::int64_t y)
{
    return {reinterpret_cast<const In *>(source.origin + y * source.rowStride),
            source.pixelStride / static_cast<std::ptrdiff_t>(sizeof(In))};
}

// Rows y0 .. y1 - 1 of a separable filter: the column pass over whole rows
// into `column` (the row's width plus the x reach on each side), the row
// pass from there into `sums`, then conversion into the result. Working
// memory: those two rows of Acc.
template <typename In, typename Acc, bool Contiguous>
void SeparableRows(const SeparableJob &job, int y0, int y1)
{
    const int width = job.source.width;
    const int height = job.source.height;
    const StoreFunction<Acc> store = StoreFor<Acc>(job.result.type);
    const int rx = static_cast<int>(job.weightsX.size() / 2);
    const int ry = static_cast<int>(job.weightsY.size() / 2);
    std::vector<Acc> column(static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(rx));
    std::vector<Acc> sums(static_cast<std::size_t>(width));
    Acc *centre = column.data() + rx;

    std::vector<Single<In, Acc, Contiguous>> singles;
    std::vector<Pair<In, Acc, Contiguous>> pairs;
    std::vector<Single<Acc, Acc, true>> rowCentre{
        {{centre, 1}, static_cast<Acc>(job.weightsX[rx])}};
    std::vector<Pair<Acc, Acc, true>> rowPairs;
    for (int k = 1; k <= rx; ++k) {
        rowPairs.push_back(
            {{centre - k, 1}, {centre + k, 1}, static_cast<Acc>(job.weightsX[rx + k])});
    }
    const bool constantEdge = job.edge.edge == Edge::Constant;
    for (int y = y0; y < y1; ++y) {
        singles.clear();
        pairs.clear();
        singles.push_back(
            {SourceRow<In, Contiguous>(job.source, y), static_cast<Acc>(job.weightsY[ry])});
        double outside = 0;  // weight of the rows read as the constant
        for (int k = 1; k <= ry; ++k) {
            const auto w = static_cast<Acc>(job.weightsY[ry + k]);
            const bool aInside = !constantEdge || y - k >= 0;
            const bool bInside = !constantEdge || y + k < height;
            const auto a =
                SourceRow<In, Contiguous>(job.source, EdgeIndex(y - k, height, job.edge.edge));
            const auto b =
                SourceRow<In, Contiguous>(job.source, EdgeIndex(y + k, height, job.edge.edge));
            if (aInside && bInside) {
                pairs.push_back({a, b, w});
            } else if (aInside || bInside) {
                singles.push_back({aInside ? a : b, w});
                outside += job.weightsY[ry + k];
            } else {
                outside += 2 * job.weightsY[ry + k];
            }
        }
        const Acc start = outside > 0 ? static_cast<Acc>(job.edge.constant * outside) : Acc(0);
        WeightedSum(centre, width, false, start, singles, pairs);
        ExtendRow(centre, width, rx, rx, job.edge);
        WeightedSum(sums.data(), width, false, Acc(0), rowCentre, rowPairs);
        store(sums.data(), job.result, y);
    }
}

// Rows y0 .. y1 - 1 of a correlation: each kernel row's source row, read
// into `line` with the x reach on each side, adds its weights times the
// shifted line into `sums`. Working memory: those two rows of double.
template <typename In>
void CorrelateRows(const CorrelateJob &job, int y0, int y1)
{
    const int width = job.source.width;
    const int height = job.source.height;
    const StoreFunction<double> store = StoreFor<double>(job.result.type);
    const int left = job.cx;
    const int right = job.width - 1 - job.cx;
    std::vector<double> line(static_cast<std::size_t>(width) + left + right);
    std::vector<double> sums(static_cast<std::size_t>(width));
    std::vector<std::vector<Single<double, double, true>>> taps(
        static_cast<std::size_t>(job.height));
    for (int j = 0; j < job.height; ++j) {
        for (int i = 0; i < job.width; ++i) {
            const double w = job.weights[static_cast<std::size_t>(j) * job.width + i];
            if (std::fabs(w) > std::numeric_limits<double>::epsilon()) {
                taps[static_cast<std::size_t>(j)].push_back({{line.data() + i, 1}, w});
            }
        }
    }
    const std::vector<Pair<double, double, true>> noPairs;
    double *centre = line.data() + left;
    for (int y = y0; y < y1; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int j = 0; j < job.height; ++j) {
            if (taps[static_cast<std::size_t>(j)].empty()) {
                continue;
            }
            const std::int64_t sy = static_cast<std::int64_t>(y) + j - job.cy;
            if (job.edge.edge == Edge::Constant && (sy < 0 || sy >= height)) {
                std::fill(line.begin(), line.end(), job.edge.constant);
            } else {
                const auto row =
                    SourceRow<In, false>(job.source, EdgeIndex(sy, height, job.edge.edge));
                for (int x = 0; x < width; ++x) {
                    centre[x] = static_cast<double>(row[x]);
                }
                ExtendRow(centre, width, left, right, job.edge);
            }
            WeightedSum(sums.data(), width, true, 0.0, taps[static_cast<std::size_t>(j)], noPairs);
        }
        store(sums.data(), job.result, y);
    }
}

}  // namespace
}  // namespace base::linear::LINEAR_ISA

namespace base::linear::LINEAR_ISA {

// The job's rows y0 .. y1 - 1, in the loops of this instruction set.
void Separable(const SeparableJob &job, int y0, int y1)
{
    VisitSampleType(job.source.type, [&]<typename In>() {
        const bool contiguous = job.source.pixelStride == static_cast<std::ptrdiff_t>(sizeof(In));
        auto run = [&]<typename Acc>() {
            if (contiguous) {
                SeparableRows<In, Acc, true>(job, y0, y1);
            } else {
                SeparableRows<In, Acc, false>(job, y0, y1);
            }
        };
        if constexpr (sizeof(In) <= 2 || std::is_same_v<In, float>) {
            if (job.singlePrecision) {
                run.template operator()<float>();
                return;
            }
        }
        run.template operator()<double>();
    });
}

void Correlate(const CorrelateJob &job, int y0, int y1)
{
    VisitSampleType(job.source.type, [&]<typename In>() { CorrelateRows<In>(job, y0, y1); });
}

}  // namespace base::linear::LINEAR_ISA
