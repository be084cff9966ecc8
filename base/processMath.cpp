// Image arithmetic, conversion, cropping, Z projection and region painting
// (include/base/processMath.h). The definition reads samples into float64
// buffers, works on them there and writes them back through SaturateCast,
// so every sample type shares one arithmetic. Two shortcuts give the same
// bits faster: integer arithmetic where it is exact, and for 8- and 16-bit
// sources a table of the definition's result for every possible sample.

#include "base/processMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#include "base/parallel.h"
#include "base/regionClip.h"

namespace base {
namespace {

// Quiet NaN returned by Minimum, Maximum and Median whenever any input is NaN.
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
// Band height handed to ParallelFor in every row loop here, so each worker call gets a [begin,
// end) range of rows rather than one row at a time.
constexpr int ROWS_PER_PIECE = 16;
// Samples worked on at a time: the float64 buffers stay in the L1 cache.
constexpr int CHUNK = 1024;

// Whether samples of `type` are T.
template <typename T>
bool IsType(SampleType type)
{
    // VisitSampleType runs the lambda with U bound to the C++ type that `type` names and returns
    // its result, so the comparison itself is fixed at compile time for each U.
    return VisitSampleType(type, [&]<typename U>() { return std::is_same_v<T, U>; });
}

// Runs rows(begin, end, a, b) over bands of rows, with two row buffers of
// `width` float64 per band.
template <typename Rows>
void ForRowBands(int width, int height, Rows rows)
{
    // Each band allocates its own two buffers, so bands that run at the same time never share
    // scratch memory; a caller may ignore the second buffer, as Projection does.
    ParallelFor(height, ROWS_PER_PIECE, [&](int begin, int end) {
        std::vector<double> a(static_cast<std::size_t>(width));
        std::vector<double> b(static_cast<std::size_t>(width));
        rows(begin, end, a.data(), b.data());
    });
}

// n samples of T, `stride` bytes apart from p, as float64. The contiguous
// case is a loop of its own so that it vectorises.
template <typename T>
void ReadSamples(const std::byte *p, std::ptrdiff_t stride, int n, double *out)
{
    // Packed samples (stride equal to sizeof(T)) index as p + x * sizeof(T); memcpy reads a T from
    // raw bytes whatever their alignment.
    if (stride == sizeof(T)) {
        for (int x = 0; x < n; ++x) {
            T value;
            std::memcpy(&value, p + x * sizeof(T), sizeof value);
            out[x] = static_cast<double>(value);
        }
        return;
    }
    // Interleaved channels come here: for three-channel uint8 pixels the stride is 3, so every
    // third byte is read.
    for (int x = 0; x < n; ++x, p += stride) {
        T value;
        std::memcpy(&value, p, sizeof value);
        out[x] = static_cast<double>(value);
    }
}

// Mirror of ReadSamples. Converting each float64 back to T goes through SaturateCast here, so
// out-of-range results of every float64 path are handled in this one place.
template <typename T>
void WriteSamples(const double *values, int n, std::byte *p, std::ptrdiff_t stride)
{
    if (stride == sizeof(T)) {
        for (int x = 0; x < n; ++x) {
            const T value = SaturateCast<T>(values[x]);
            std::memcpy(p + x * sizeof(T), &value, sizeof value);
        }
        return;
    }
    for (int x = 0; x < n; ++x, p += stride) {
        const T value = SaturateCast<T>(values[x]);
        std::memcpy(p, &value, sizeof value);
    }
}

// Byte address of (x, y): origin + y * rowStride + x * pixelStride. With rowStride 300 and
// pixelStride 3, (2, 1) lies 306 bytes past origin.
const std::byte *SampleAt(const ImageView &view, int x, int y)
{
    return view.origin + y * view.rowStride + x * view.pixelStride;
}

// Writable twin of the ImageView overload, with the same address arithmetic.
std::byte *SampleAt(const Plane &plane, int x, int y)
{
    return plane.origin + y * plane.rowStride + x * plane.pixelStride;
}

// Samples [x0, x0 + n) of row y of a one-channel view, as float64.
void ReadRow(const ImageView &view, int y, int x0, int n, double *out)
{
    // The sample type is dispatched once per call, not once per sample, so the inner loop stays
    // typed.
    VisitSampleType(view.type, [&]<typename T>() {
        ReadSamples<T>(SampleAt(view, x0, y), view.pixelStride, n, out);
    });
}

// The plane's type may differ from the source's; WriteRow is where the float64 values become that
// type.
void WriteRow(const Plane &plane, int y, int x0, int n, const double *values)
{
    VisitSampleType(plane.type, [&]<typename T>() {
        WriteSamples<T>(values, n, SampleAt(plane, x0, y), plane.pixelStride);
    });
}

// numpy's minimum and maximum: a NaN on either side gives NaN.
double Minimum(double a, double b)
{
    // Equal values return a. std::min(3, NaN) gives 3 but std::min(NaN, 3) gives NaN; Minimum
    // gives NaN both ways.
    return std::isnan(a) || std::isnan(b) ? NOT_A_NUMBER : (b < a ? b : a);
}
double Maximum(double a, double b)
{
    return std::isnan(a) || std::isnan(b) ? NOT_A_NUMBER : (b > a ? b : a);
}

// a[x] = f(a[x], b(x)); b is a row or a constant.
template <typename B, typename F>
void Combine(double *a, B b, int n, F f)
{
    // b is a callable taking the index, so one loop serves both an operand row and a constant, and
    // the lambdas can inline.
    for (int x = 0; x < n; ++x) {
        a[x] = f(a[x], b(x));
    }
}

template <typename F>
void Transform(double *a, int n, F f)
{
    // Unary counterpart of Combine: it overwrites a in place.
    for (int x = 0; x < n; ++x) {
        a[x] = f(a[x]);
    }
}

// a = op(a, b) over n samples; clip reads its bounds from `operand`.
template <typename B>
void ApplyRow(MathOp op, double *a, B b, int n, const MathOperand &operand)
{
    // Unary ops ignore b. Division by zero and the log or sqrt of negatives give inf or NaN in
    // float64, and these reach SaturateCast unchanged.
    switch (op) {
    case MathOp::Add:
        return Combine(a, b, n, [](double u, double v) { return u + v; });
    case MathOp::Subtract:
        return Combine(a, b, n, [](double u, double v) { return u - v; });
    case MathOp::Multiply:
        return Combine(a, b, n, [](double u, double v) { return u * v; });
    case MathOp::Divide:
        return Combine(a, b, n, [](double u, double v) { return u / v; });
    case MathOp::Min:
        return Combine(a, b, n, Minimum);
    case MathOp::Max:
        return Combine(a, b, n, Maximum);
    case MathOp::Pow:
        return Combine(a, b, n, [](double u, double v) { return std::pow(u, v); });
    // The clamp applies Maximum first and then Minimum, so when low exceeds high every sample
    // becomes high. With low 10, high 5 and u 7: Maximum gives 10, then Minimum gives 5.
    case MathOp::Clip: {
        const double low = operand.constant;
        const double high = operand.high;
        return Transform(a, n, [=](double u) { return Minimum(Maximum(u, low), high); });
    }
    case MathOp::Abs:
        return Transform(a, n, [](double u) { return std::fabs(u); });
    case MathOp::Sqrt:
        return Transform(a, n, [](double u) { return std::sqrt(u); });
    case MathOp::Log:
        return Transform(a, n, [](double u) { return std::log(u); });
    case MathOp::Exp:
        return Transform(a, n, [](double u) { return std::exp(u); });
    }
}

// The definition itself: rows [begin, end) of out = op(a, operand) through
// float64, a chunk of a row at a time.
void MathRows(MathOp op, const ImageView &a, const MathOperand &operand, const Plane &out,
              int begin, int end)
{
    // Two stack buffers of CHUNK doubles (8 KiB each). Every row is read from `a` and from the
    // operand image at the same (x, y), so both must cover out's width and height. For a table,
    // `a` is the one-row table source.
    double row[CHUNK];
    double other[CHUNK];
    const double constant = operand.constant;
    for (int y = begin; y < end; ++y) {
        for (int x0 = 0; x0 < out.width; x0 += CHUNK) {
            const int n = std::min(CHUNK, out.width - x0);
            ReadRow(a, y, x0, n, row);
            // The branch is taken per chunk. The constant is captured by value, so the operand's
            // lambda reads no memory.
            if (operand.image != nullptr) {
                ReadRow(*operand.image, y, x0, n, other);
                ApplyRow(
                    op, row, [&](int x) { return other[x]; }, n, operand);
            } else {
                ApplyRow(
                    op, row, [=](int) { return constant; }, n, operand);
            }
            WriteRow(out, y, x0, n, row);
        }
    }
}

// The integer paths index samples as x * sizeof(T), so they need the exact type and packed
// samples.
template <typename T>
bool Contiguous(const ImageView &view)
{
    return IsType<T>(view.type) && view.pixelStride == sizeof(T);
}

// Same test for an output plane.
template <typename T>
bool Contiguous(const Plane &plane)
{
    return IsType<T>(plane.type) && plane.pixelStride == sizeof(T);
}

// Integer arithmetic on the 8- and 16-bit types where it is exact: every
// sum, difference and (bounded) product fits an int32, so clamping it to T
// is what SaturateCast does to the same float64 value.
template <typename T>
constexpr bool SMALL_INTEGER = std::is_integral_v<T> && sizeof(T) <= 2;

// Each sample is widened to int32, combined, then clamped to T's range. For uint8, 200 + 100 = 300
// becomes 255, and 10 - 20 = -10 becomes 0. Both a and out must be packed.
template <typename T, typename B, typename F>
void IntegerRow(const std::byte *a, B b, std::byte *out, int n, F f)
{
    constexpr std::int32_t low = std::numeric_limits<T>::min();
    constexpr std::int32_t high = std::numeric_limits<T>::max();
    for (int x = 0; x < n; ++x) {
        T u;
        std::memcpy(&u, a + x * sizeof(T), sizeof u);
        const std::int32_t r = f(static_cast<std::int32_t>(u), b(x));
        const T value = static_cast<T>(r < low ? low : (r > high ? high : r));
        std::memcpy(out + x * sizeof(T), &value, sizeof value);
    }
}

// IntegerExact lets through only these five ops, so the default case writes nothing and
// MathChannel never reaches it.
template <typename T, typename B>
void IntegerOpRow(MathOp op, const std::byte *a, B b, std::byte *out, int n)
{
    using I = std::int32_t;
    switch (op) {
    case MathOp::Add:
        return IntegerRow<T>(a, b, out, n, [](I u, I v) { return u + v; });
    case MathOp::Subtract:
        return IntegerRow<T>(a, b, out, n, [](I u, I v) { return u - v; });
    case MathOp::Multiply:
        return IntegerRow<T>(a, b, out, n, [](I u, I v) { return u * v; });
    case MathOp::Min:
        return IntegerRow<T>(a, b, out, n, [](I u, I v) { return v < u ? v : u; });
    case MathOp::Max:
        return IntegerRow<T>(a, b, out, n, [](I u, I v) { return v > u ? v : u; });
    default:
        return;
    }
}

// Whether the integer path computes op(a, operand) exactly for samples of
// T into T: the operand is T's image or an integer constant small enough
// that no intermediate leaves int32.
template <typename T>
bool IntegerExact(MathOp op, const ImageView &a, const MathOperand &operand, const Plane &out)
{
    // Divide and the unary ops are excluded because their float64 results differ from int32
    // arithmetic.
    if (!Contiguous<T>(a) || !Contiguous<T>(out)) {
        return false;
    }
    if (op != MathOp::Add && op != MathOp::Subtract && op != MathOp::Multiply &&
        op != MathOp::Min && op != MathOp::Max) {
        return false;
    }
    // An operand image must also be packed T, because IntegerRows reads it as T at x * sizeof(T).
    if (operand.image != nullptr) {
        // 65535 * 65535 leaves int32; every other product of two samples fits.
        return Contiguous<T>(*operand.image) &&
               !(op == MathOp::Multiply && std::is_same_v<T, std::uint16_t>);
    }
    // NaN fails c == trunc(c), and infinity fails the bound. The limit 32767 keeps every product
    // in int32: 65535 * 32767 = 2147385345, which is below 2^31 - 1.
    const double c = operand.constant;
    return c == std::trunc(c) && std::fabs(c) <= 32767;
}

template <typename T>
void IntegerRows(MathOp op, const ImageView &a, const MathOperand &operand, const Plane &out,
                 int begin, int end)
{
    // The cast is exact because IntegerExact accepted only whole constants within ±32767.
    const auto constant = static_cast<std::int32_t>(operand.constant);
    for (int y = begin; y < end; ++y) {
        const std::byte *from = SampleAt(a, 0, y);
        std::byte *to = SampleAt(out, 0, y);
        if (operand.image != nullptr) {
            const std::byte *b = SampleAt(*operand.image, 0, y);
            IntegerOpRow<T>(
                op, from,
                [b](int x) {
                    T v;
                    std::memcpy(&v, b + x * sizeof(T), sizeof v);
                    return static_cast<std::int32_t>(v);
                },
                to, out.width);
        } else {
            IntegerOpRow<T>(
                op, from, [constant](int) { return constant; }, to, out.width);
        }
    }
}

// A table of the result for every value of an 8- or 16-bit source, filled
// by `rows` (the definition) from a row holding every value once: looking
// a sample up gives the same bits as computing it, at the cost of one load.
template <typename S>
constexpr std::size_t TABLE_SIZE = std::size_t{1} << (8 * sizeof(S));

// Worth building when the image has several samples per table entry.
template <typename S>
bool TableWorthIt(const Plane &out)
{
    // Needs 1024 pixels for 8-bit sources and 262144 for 16-bit ones (512 x 512 exactly). The
    // product is taken in double so large images do not overflow int.
    return static_cast<double>(out.width) * out.height >= 4.0 * TABLE_SIZE<S>;
}

template <typename S, typename O, typename Rows>
std::vector<O> BuildTable(SampleType sourceType, SampleType tableType, Rows rows)
{
    // Entry i holds min + i, computed in int64 so that it cannot overflow: for int16, i = 0 gives
    // -32768 and i = 65535 gives 32767.
    std::vector<S> every(TABLE_SIZE<S>);
    for (std::size_t i = 0; i < every.size(); ++i) {
        every[i] = static_cast<S>(static_cast<std::int64_t>(std::numeric_limits<S>::min()) +
                                  static_cast<std::int64_t>(i));
    }
    std::vector<O> table(every.size());
    // The source is a single packed row of every value. The plane has the output's type, so the
    // table stores the final output bits rather than float64 values.
    ImageView source;
    source.origin = reinterpret_cast<const std::byte *>(every.data());
    source.width = static_cast<int>(every.size());
    source.height = 1;
    source.channels = 1;
    source.type = sourceType;
    source.pixelStride = sizeof(S);
    source.rowStride = static_cast<std::ptrdiff_t>(every.size() * sizeof(S));
    Plane plane;
    plane.origin = reinterpret_cast<std::byte *>(table.data());
    plane.width = source.width;
    plane.height = 1;
    plane.type = tableType;
    plane.pixelStride = sizeof(O);
    plane.rowStride = static_cast<std::ptrdiff_t>(table.size() * sizeof(O));
    rows(source, plane);
    return table;
}

template <typename S, typename O>
void LookUpRows(const std::vector<O> &table, const ImageView &a, const Plane &out, int begin,
                int end)
{
    // The index is v - min: for int8, -128 maps to entry 0; for unsigned types the offset is 0.
    constexpr std::int32_t offset = std::numeric_limits<S>::min();
    const O *lookup = table.data();
    for (int y = begin; y < end; ++y) {
        const std::byte *from = SampleAt(a, 0, y);
        std::byte *to = SampleAt(out, 0, y);
        // Any pixel stride works here, unlike the integer path, because both pointers advance by
        // their own strides.
        for (int x = 0; x < out.width; ++x, from += a.pixelStride, to += out.pixelStride) {
            S v;
            std::memcpy(&v, from, sizeof v);
            const O value = lookup[static_cast<std::int32_t>(v) - offset];
            std::memcpy(to, &value, sizeof value);
        }
    }
}

// out = rows(a) for every row, through a table when the source has 8 or 16
// bits and is large enough, else by `rows` itself over bands of rows.
template <typename Rows>
void PerSample(const ImageView &a, const Plane &out, Rows rows)
{
    // The table is used only when the result depends on the sample value alone, since `rows` is
    // run on the table row with no other input. It is built on one thread (rows 0 to 1), then
    // looked up in parallel.
    const bool looked = VisitSampleType(a.type, [&]<typename S>() {
        if constexpr (SMALL_INTEGER<S>) {
            if (TableWorthIt<S>(out)) {
                VisitSampleType(out.type, [&]<typename O>() {
                    const std::vector<O> table = BuildTable<S, O>(
                        a.type, out.type, [&](const ImageView &every, const Plane &plane) {
                            rows(every, plane, 0, 1);
                        });
                    ParallelFor(out.height, ROWS_PER_PIECE, [&](int begin, int end) {
                        LookUpRows<S, O>(table, a, out, begin, end);
                    });
                });
                return true;
            }
        }
        return false;
    });
    // Other types, or images too small for a table, run `rows` directly over bands.
    if (!looked) {
        ParallelFor(out.height, ROWS_PER_PIECE,
                    [&](int begin, int end) { rows(a, out, begin, end); });
    }
}

}  // namespace

// The paths are tried in order: exact integer arithmetic, then float64 row by row when there is an
// operand image (a result that depends on two samples cannot be tabulated), else PerSample, which
// may tabulate the constant op.
void MathChannel(MathOp op, const ImageView &a, const MathOperand &operand, const Plane &out)
{
    const bool integer = VisitSampleType(a.type, [&]<typename T>() {
        if constexpr (SMALL_INTEGER<T>) {
            if (IntegerExact<T>(op, a, operand, out)) {
                ParallelFor(out.height, ROWS_PER_PIECE, [&](int begin, int end) {
                    IntegerRows<T>(op, a, operand, out, begin, end);
                });
                return true;
            }
        }
        return false;
    });
    if (integer) {
        return;
    }
    // Takes its view and plane as arguments so the same code fills a table row or the real output.
    const auto rows = [&](const ImageView &from, const Plane &to, int begin, int end) {
        MathRows(op, from, operand, to, begin, end);
    };
    if (operand.image != nullptr) {
        ParallelFor(out.height, ROWS_PER_PIECE,
                    [&](int begin, int end) { rows(a, out, begin, end); });
    } else {
        PerSample(a, out, rows);
    }
}

namespace {

// The smallest and largest number among rows [begin, end) of a view (NaN
// compares false both ways and is skipped).
template <typename T>
void RangeRows(const ImageView &view, int begin, int end, double *low, double *high)
{
    // Starting at infinity (floats) or at the type's extreme (integers) lets the first number
    // replace the bound. A piece of nothing but NaN keeps the starting bounds crossed. Comparison
    // happens in T, with conversion only at the end.
    T smallest = std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity()
                                                      : std::numeric_limits<T>::max();
    T largest = std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity()
                                                     : std::numeric_limits<T>::lowest();
    for (int y = begin; y < end; ++y) {
        const std::byte *p = SampleAt(view, 0, y);
        if (view.pixelStride == sizeof(T)) {
            for (int x = 0; x < view.width; ++x) {
                T v;
                std::memcpy(&v, p + x * sizeof(T), sizeof v);
                smallest = v < smallest ? v : smallest;
                largest = v > largest ? v : largest;
            }
        } else {
            for (int x = 0; x < view.width; ++x, p += view.pixelStride) {
                T v;
                std::memcpy(&v, p, sizeof v);
                smallest = v < smallest ? v : smallest;
                largest = v > largest ? v : largest;
            }
        }
    }
    *low = static_cast<double>(smallest);
    *high = static_cast<double>(largest);
}

}  // namespace

// Every piece of every channel merges into the same two bounds under the mutex, so the result is
// the range over all channels together.
bool SampleRange(std::span<const ImageView> channels, double *low, double *high)
{
    *low = std::numeric_limits<double>::infinity();
    *high = -*low;
    std::mutex mutex;
    for (const ImageView &view : channels) {
        if (view.width == 0) {
            continue;
        }
        ParallelFor(view.height, ROWS_PER_PIECE, [&](int begin, int end) {
            double pieceLow = 0, pieceHigh = 0;
            VisitSampleType(view.type, [&]<typename T>() {
                RangeRows<T>(view, begin, end, &pieceLow, &pieceHigh);
            });
            const std::lock_guard lock(mutex);
            *low = std::min(*low, pieceLow);
            *high = std::max(*high, pieceHigh);
        });
    }
    // Only NaN leaves the starting bounds crossed.
    return *low <= *high;
}

// Integer types map to their full range (uint8 gives [0, 255], int16 gives [-32768, 32767]); every
// other type gets [0, 1].
void TargetRange(SampleType type, double *low, double *high)
{
    *low = 0;
    *high = 1;
    VisitSampleType(type, [&]<typename T>() {
        if constexpr (std::is_integral_v<T>) {
            *low = static_cast<double>(std::numeric_limits<T>::min());
            *high = static_cast<double>(std::numeric_limits<T>::max());
        }
    });
}

// Maps [low, high] linearly onto the target range: with low 100, high 1100 and a uint8 output,
// factor = 0.255, so 600 becomes 127.5 before SaturateCast. Samples outside [low, high] land
// outside the target range and are left to SaturateCast. When high equals low the factor is 0 and
// every sample becomes targetLow.
void ConvertScaled(const ImageView &source, double low, double high, const Plane &out)
{
    double targetLow = 0, targetHigh = 0;
    TargetRange(out.type, &targetLow, &targetHigh);
    const double factor = high != low ? (targetHigh - targetLow) / (high - low) : 0.0;
    PerSample(source, out, [&](const ImageView &from, const Plane &to, int begin, int end) {
        double row[CHUNK];
        for (int y = begin; y < end; ++y) {
            for (int x0 = 0; x0 < to.width; x0 += CHUNK) {
                const int n = std::min(CHUNK, to.width - x0);
                ReadRow(from, y, x0, n, row);
                Transform(row, n, [=](double v) { return targetLow + (v - low) * factor; });
                WriteRow(to, y, x0, n, row);
            }
        }
    });
}

// Only the type changes: each sample is read into float64 and written through WriteRow, with no
// table and no scaling.
void ConvertChannel(const ImageView &source, const Plane &out)
{
    ParallelFor(out.height, ROWS_PER_PIECE, [&](int begin, int end) {
        double row[CHUNK];
        for (int y = begin; y < end; ++y) {
            for (int x0 = 0; x0 < out.width; x0 += CHUNK) {
                const int n = std::min(CHUNK, out.width - x0);
                ReadRow(source, y, x0, n, row);
                WriteRow(out, y, x0, n, row);
            }
        }
    });
}

// Copies raw sample bytes with no conversion, so out must have source's type. The caller keeps
// [x0, x0 + out.width) and [y0, y0 + out.height) inside source.
void CropChannel(const ImageView &source, int x0, int y0, const Plane &out)
{
    const std::size_t bytes = SampleBytes(source.type);
    for (int y = 0; y < out.height; ++y) {
        const std::byte *from =
            source.origin + (y0 + y) * source.rowStride + x0 * source.pixelStride;
        std::byte *to = out.origin + y * out.rowStride;
        for (int x = 0; x < out.width; ++x) {
            std::memcpy(to, from, bytes);
            from += source.pixelStride;
            to += out.pixelStride;
        }
    }
}

// Median keeps pages instead of running sums, so it gets neither buffer; only Sd gets the second.
Projection::Projection(ProjectOp op, int width, int height)
    : op_(op), width_(width), height_(height)
{
    const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (op != ProjectOp::Median) {
        first_.assign(size, 0.0);
    }
    if (op == ProjectOp::Sd) {
        second_.assign(size, 0.0);
    }
}

// For Median only the view is kept, so the samples it points to must remain readable until Finish.
void Projection::Add(const ImageView &page)
{
    if (op_ == ProjectOp::Median) {
        pages_.push_back(page);
        ++count_;
        return;
    }
    // first_ starts at zero, so Max and Min take the first page's value outright (n == 1).
    // Otherwise Max over all-negative pages would return 0. Each page must cover width_ by
    // height_.
    const int n = ++count_;
    ForRowBands(width_, height_, [&](int begin, int end, double *row, double *) {
        for (int y = begin; y < end; ++y) {
            ReadRow(page, y, 0, width_, row);
            double *first = first_.data() + static_cast<std::size_t>(y) * width_;
            double *second = second_.empty() ? nullptr : second_.data() + y * std::size_t(width_);
            for (int x = 0; x < width_; ++x) {
                const double v = row[x];
                switch (op_) {
                case ProjectOp::Max:
                    first[x] = n == 1 ? v : Maximum(first[x], v);
                    break;
                case ProjectOp::Min:
                    first[x] = n == 1 ? v : Minimum(first[x], v);
                    break;
                case ProjectOp::Sum:
                case ProjectOp::Mean:
                    first[x] += v;
                    break;
                // Pages 2 then 4: the mean goes 2, 3 and second goes 0, 2, so Finish gives sqrt(2
                // / 2) = 1, a division by n rather than n - 1.
                case ProjectOp::Sd: {
                    // Welford's running mean and squared deviations.
                    const double delta = v - first[x];
                    first[x] += delta / n;
                    second[x] += delta * (v - first[x]);
                    break;
                }
                case ProjectOp::Median:
                    break;
                }
            }
        }
    });
}

namespace {

// numpy's median of n values (NaN if any is NaN; the mean of the two middle
// values when n is even). Reorders `values`.
double Median(std::vector<double> &values)
{
    // Any NaN is handled before nth_element, because NaN breaks the ordering it relies on.
    if (std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); })) {
        return NOT_A_NUMBER;
    }
    const std::size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half),
                     values.end());
    const double upper = values[half];
    if (values.size() % 2 == 1) {
        return upper;
    }
    // After nth_element nothing before half exceeds the upper middle, so the largest of them is
    // the lower middle. For [4, 1, 3, 2]: upper 3, lower 2, result 2.5.
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half));
    return (lower + upper) / 2;
}

}  // namespace

// Each band reuses one column buffer. Median reads channel 0 of every stored page at (x, y).
// out.width must not exceed width_, since row holds width_ values.
void Projection::Finish(const Plane &out) const
{
    const double n = count_;
    ForRowBands(width_, height_, [&](int begin, int end, double *row, double *) {
        std::vector<double> column(pages_.size());
        for (int y = begin; y < end; ++y) {
            const std::size_t at = static_cast<std::size_t>(y) * width_;
            for (int x = 0; x < width_; ++x) {
                switch (op_) {
                case ProjectOp::Max:
                case ProjectOp::Min:
                case ProjectOp::Sum:
                    row[x] = first_[at + x];
                    break;
                case ProjectOp::Mean:
                    row[x] = first_[at + x] / n;
                    break;
                case ProjectOp::Sd:
                    row[x] = std::sqrt(second_[at + x] / n);
                    break;
                case ProjectOp::Median:
                    for (std::size_t k = 0; k < pages_.size(); ++k) {
                        VisitSampleType(pages_[k].type, [&]<typename T>() {
                            column[k] = static_cast<double>(pages_[k].At<T>(x, y, 0));
                        });
                    }
                    row[x] = Median(column);
                    break;
                }
            }
            WriteRow(out, y, 0, out.width, row);
        }
    });
}

// Each value is converted once to T; values needs at least Channels() entries. Pixels are
// interleaved, so pixel x of a span starts at x * channels: with 3 channels, x = 5 starts at
// element 15.
void PaintRegion(const Base_Region &region, TypedImage &image, std::span<const double> values)
{
    VisitSampleType(image.Type(), [&]<typename T>() {
        const int channels = image.Channels();
        std::vector<T> pixel(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            pixel[static_cast<std::size_t>(c)] =
                SaturateCast<T>(values[static_cast<std::size_t>(c)]);
        }
        ForEachClippedSpan(region, image.Width(), image.Height(), [&](int y, int x0, int x1) {
            T *row = image.Row<T>(y).data();
            for (int x = x0; x < x1; ++x) {
                std::copy(pixel.begin(), pixel.end(), row + static_cast<std::size_t>(x) * channels);
            }
        });
    });
}

}  // namespace base
