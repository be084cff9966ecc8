// Arithmetic, projection and region painting kernels: the conversion rules
// by hand, SaturateCast on the values where rounding tricks go wrong, every
// arithmetic path (integer, table, float64; contiguous and strided) against
// a naive per-sample reference, projections against a naive reference
// (median of even and odd counts, sd by two passes, NaN), painting order and
// clipping, and the same samples whatever the thread count.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/parallel.h"
#include "base/processMath.h"

namespace {

using base::MathOp;
using base::SampleType;
using base::TypedImage;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// A one-row, one-channel image whose values go through SaturateCast. For example, -128 stays -128
// in I8, but 300 would become 255 in U8.
TypedImage Row(SampleType type, const std::vector<double> &values)
{
    TypedImage image(static_cast<int>(values.size()), 1, 1, type);
    base::VisitSampleType(type, [&]<typename T>() {
        for (std::size_t x = 0; x < values.size(); ++x) {
            image.Row<T>(0)[x] = base::SaturateCast<T>(values[x]);
        }
    });
    return image;
}

// Channel 0 flattened row by row into doubles.
std::vector<double> Values(const TypedImage &image)
{
    std::vector<double> values;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            values.push_back(image.Value(x, y, 0));
        }
    }
    return values;
}

TEST(Math, ConvertsAsNumpyWithAnExplicitCast)
{
    // `a` holds the samples of `type`, `b` is the constant operand, and `want` is the expected
    // output in `result`.
    struct Case {
        MathOp op;
        SampleType type;
        std::vector<double> a;
        double b;
        SampleType result;
        std::vector<double> want;
    };
    // Worked cases: 7/2 = 3.5 → 4 and 255/2 = 127.5 → 128 (halves round away from zero). ±3/0 =
    // ±Inf saturates to 32767 and -32768, while 0/0 is NaN and gives 0. 1 - 2.5 = -1.5 clips to 0.
    // -3 × 1.5 = -4.5 → -5, and 3e9 saturates. log 0 = -Inf is kept in F64. sqrt(-4) is NaN and
    // gives 0. min(1, 0) = 0, while min with NaN stays NaN. |-128| = 128 saturates to 127.
    const Case cases[] = {
        {MathOp::Divide, SampleType::U8, {7, 5, 0, 255}, 2, SampleType::U8, {4, 3, 0, 128}},
        {MathOp::Divide, SampleType::I16, {3, -3, 0}, 0, SampleType::I16, {32767, -32768, 0}},
        {MathOp::Subtract, SampleType::U16, {1, 70}, 2.5, SampleType::U16, {0, 68}},
        {MathOp::Multiply, SampleType::I32, {-3, 2e9}, 1.5, SampleType::I32, {-5, 2147483647}},
        {MathOp::Log, SampleType::U8, {0, 1, 10}, 0, SampleType::F64, {-Inf, 0, std::log(10.0)}},
        {MathOp::Sqrt, SampleType::I8, {-4, 9}, 0, SampleType::I8, {0, 3}},
        {MathOp::Pow, SampleType::U8, {2, 16}, 0.5, SampleType::F32, {float(std::sqrt(2.0)), 4}},
        {MathOp::Min, SampleType::F32, {1, NaN}, 0, SampleType::F32, {0, NaN}},
        {MathOp::Abs, SampleType::I8, {-128, -3}, 0, SampleType::I8, {127, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.op));
        const TypedImage a = Row(c.type, c.a);
        TypedImage out(a.Width(), 1, 1, c.result);
        // Only the constant is set; every other operand field keeps its default.
        base::MathOperand operand;
        operand.constant = c.b;
        base::MathChannel(c.op, base::ChannelView(a, 0), operand, base::PlaneOf(out, 0));
        const std::vector<double> got = Values(out);
        for (std::size_t i = 0; i < got.size(); ++i) {
            // NaN never compares equal, so an expected NaN is checked with isnan.
            if (std::isnan(c.want[i])) {
                EXPECT_TRUE(std::isnan(got[i]));
            } else {
                EXPECT_EQ(got[i], c.want[i]) << i;
            }
        }
    }
}

TEST(Math, ConvertScaledMapsTheRangeOntoTheType)
{
    const TypedImage a = Row(SampleType::F64, {10, 20, 30, 5});
    TypedImage out(4, 1, 1, SampleType::U8);
    // Maps 10..30 onto 0..255: 10 → 0, 20 → 127.5 → 128, 30 → 255. 5 lies below the low end and
    // clips to 0.
    base::ConvertScaled(base::ChannelView(a, 0), 10, 30, base::PlaneOf(out, 0));
    EXPECT_EQ(Values(out), (std::vector<double>{0, 128, 255, 0}));
    // An empty range (low equal to high) gives 0 for every sample.
    base::ConvertScaled(base::ChannelView(a, 0), 7, 7, base::PlaneOf(out, 0));
    EXPECT_EQ(Values(out), (std::vector<double>{0, 0, 0, 0}));
}

// The conversion as first written, with std::round: what SaturateCast must
// keep doing bit for bit.
template <typename T>
T ReferenceCast(double value)
{
    // Floating types take the plain cast.
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(value);
    } else {
        // Integer types map NaN to 0, round halves away from zero and clamp. The clamps compare in
        // double before any cast: 2147483647.5 rounds to 2147483648, which is ≥ the int32 maximum
        // and so returns it.
        if (std::isnan(value)) {
            return 0;
        }
        const double rounded = std::round(value);
        if (rounded <= static_cast<double>(std::numeric_limits<T>::min())) {
            return std::numeric_limits<T>::min();
        }
        if (rounded >= static_cast<double>(std::numeric_limits<T>::max())) {
            return std::numeric_limits<T>::max();
        }
        return static_cast<T>(rounded);
    }
}

TEST(SaturateCast, AgreesWithStdRoundOnHardCases)
{
    // The values where rounding tricks fail: the largest double below 0.5, where adding 0.5 rounds
    // up to 1; exact ties; 2^52 and 2^53, where fractions vanish; halves at each type's limits;
    // and the smallest subnormal.
    std::vector<double> values = {0.49999999999999994,
                                  0.5,
                                  1.5,
                                  2.5,
                                  4503599627370497.0,  // 2^52 + 1
                                  4503599627370495.5,  // 2^52 - 0.5
                                  9007199254740993.0,  // 2^53 + 1, rounded on reading
                                  1e300,
                                  Inf,
                                  NaN,
                                  0.0,
                                  5e-324,
                                  127.5,
                                  128.5,
                                  255.49999999999997,
                                  255.5,
                                  32767.5,
                                  65534.5,
                                  65535.5,
                                  2147483646.5,
                                  2147483647.5,
                                  4294967294.5,
                                  4294967295.5,
                                  std::nextafter(128.0, 0.0),
                                  std::nextafter(65536.0, 0.0)};
    // `count` is fixed first, so the loop extends only the original values. Each gains its
    // negation and both neighbouring doubles, quadrupling the list.
    const std::size_t count = values.size();
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(-values[i]);
        values.push_back(std::nextafter(values[i], Inf));
        values.push_back(std::nextafter(values[i], -Inf));
    }
    for (const double v : values) {
        // hexfloat prints the exact bits of the value that failed.
        SCOPED_TRACE(::testing::Message() << std::hexfloat << v);
        EXPECT_EQ(base::SaturateCast<std::uint8_t>(v), ReferenceCast<std::uint8_t>(v));
        EXPECT_EQ(base::SaturateCast<std::int8_t>(v), ReferenceCast<std::int8_t>(v));
        EXPECT_EQ(base::SaturateCast<std::uint16_t>(v), ReferenceCast<std::uint16_t>(v));
        EXPECT_EQ(base::SaturateCast<std::int16_t>(v), ReferenceCast<std::int16_t>(v));
        EXPECT_EQ(base::SaturateCast<std::uint32_t>(v), ReferenceCast<std::uint32_t>(v));
        EXPECT_EQ(base::SaturateCast<std::int32_t>(v), ReferenceCast<std::int32_t>(v));
    }
}

// The per-sample reference in double. The explicit NaN checks make Min and Max return NaN
// whichever operand holds it, which std::min and std::max alone would not. Clip is max with `v` as
// the lower bound, then min with `high`.
double ReferenceOp(MathOp op, double u, double v, double high)
{
    const auto minimum = [](double a, double b) {
        return std::isnan(a) || std::isnan(b) ? NaN : std::min(a, b);
    };
    const auto maximum = [](double a, double b) {
        return std::isnan(a) || std::isnan(b) ? NaN : std::max(a, b);
    };
    switch (op) {
    case MathOp::Add:
        return u + v;
    case MathOp::Subtract:
        return u - v;
    case MathOp::Multiply:
        return u * v;
    case MathOp::Divide:
        return u / v;
    case MathOp::Min:
        return minimum(u, v);
    case MathOp::Max:
        return maximum(u, v);
    case MathOp::Pow:
        return std::pow(u, v);
    case MathOp::Clip:
        return minimum(maximum(u, v), high);
    case MathOp::Abs:
        return std::fabs(u);
    case MathOp::Sqrt:
        return std::sqrt(u);
    case MathOp::Log:
        return std::log(u);
    case MathOp::Exp:
        return std::exp(u);
    }
    // Reached only for an op outside the switch; gives 0.
    return 0;
}

// Channel `c` of a random image with the type's extremes sprinkled in.
TypedImage RandomImage(SampleType type, int width, int height, int channels, std::mt19937 &rng)
{
    TypedImage image(width, height, channels, type);
    base::VisitSampleType(type, [&]<typename T>() {
        // Integer types draw across their full range; floating types draw from -300 to 300.
        const double low = std::is_integral_v<T> ? double(std::numeric_limits<T>::min()) : -300;
        const double high = std::is_integral_v<T> ? double(std::numeric_limits<T>::max()) : 300;
        std::uniform_real_distribution<double> value(low, high);
        // k = 0 or 1, about one sample in twenty each, forces the exact low or high extreme. The
        // rest are uniform doubles that the static_cast truncates toward zero.
        std::uniform_int_distribution<int> pick(0, 19);
        for (int y = 0; y < height; ++y) {
            for (T &v : image.Row<T>(y)) {
                const int k = pick(rng);
                v = static_cast<T>(k == 0 ? low : k == 1 ? high : value(rng));
            }
        }
    });
    return image;
}

// Bits of every sample of channel c, NaN counted as one value.
std::vector<double> Samples(const TypedImage &image, int c)
{
    std::vector<double> values;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            const double v = image.Value(x, y, c);
            values.push_back(std::isnan(v) ? -12345.678 : v);
        }
    }
    return values;
}

TEST(Math, EveryPathGivesTheReferenceBits)
{
    struct Case {
        SampleType type;
        int width, height, channels;  // 2 channels: strided samples
        MathOp op;
        // Gives the constants to try. When this is empty, a second image is used as the operand
        // instead.
        std::vector<double> constants;  // empty: a second image of `type`
        SampleType result;
    };
    using enum SampleType;
    // Zero, a tie, the largest double below 0.5, and values far outside the 16-bit ranges, both
    // positive and negative.
    const std::vector<double> someConstants = {3, -7, 0, 2.5, 0.49999999999999994, 1e10, -40000};
    const Case cases[] = {
        // The integer path, its limits and what falls back from it.
        {U16, 37, 5, 1, MathOp::Add, {}, U16},
        {U16, 37, 5, 1, MathOp::Multiply, {}, U16},
        {I16, 37, 5, 1, MathOp::Multiply, {}, I16},
        {U8, 37, 5, 1, MathOp::Subtract, {}, U8},
        {I8, 37, 5, 1, MathOp::Min, {}, I8},
        {I16, 37, 5, 1, MathOp::Max, someConstants, I16},
        {U16, 37, 5, 1, MathOp::Multiply, {32767, -32767, 32768, 65535}, U16},
        {U8, 37, 5, 2, MathOp::Add, {}, U8},
        {U16, 37, 5, 1, MathOp::Subtract, {}, I32},
        // Tables: 8-bit and 16-bit sources large enough to build one.
        {U8, 64, 20, 1, MathOp::Divide, someConstants, U8},
        {I8, 64, 20, 2, MathOp::Pow, {0.5, 2, -1}, F32},
        {U16, 520, 520, 1, MathOp::Divide, {3, 0, -0.7}, U16},
        {I16, 520, 520, 1, MathOp::Log, {0}, I32},
        {U8, 64, 20, 1, MathOp::Clip, {10.5}, I8},
        // Float64 throughout.
        {F32, 37, 5, 1, MathOp::Divide, {}, U16},
        {F64, 37, 5, 2, MathOp::Sqrt, {0}, I16},
        {I32, 37, 5, 1, MathOp::Multiply, someConstants, I32},
        {U32, 37, 5, 1, MathOp::Exp, {0}, U32},
        {F64, 37, 5, 1, MathOp::Max, {NaN, -Inf}, U8},
    };
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        const TypedImage a = RandomImage(c.type, c.width, c.height, c.channels, rng);
        const TypedImage b = RandomImage(c.type, c.width, c.height, c.channels, rng);
        // An image case still runs once, with constant 0.
        const std::vector<double> constants = c.constants.empty() ? std::vector{0.0} : c.constants;
        for (const double constant : constants) {
            SCOPED_TRACE(::testing::Message() << "op " << int(c.op) << " type " << int(c.type)
                                              << " constant " << constant);
            // With two channels the last channel is used, so its samples are strided.
            const int channel = c.channels - 1;
            const base::ImageView other = base::ChannelView(b, channel);
            base::MathOperand operand;
            // The image pointer is set only for image cases. `high` is constant + 100, the upper
            // bound used by Clip.
            operand.image = c.constants.empty() ? &other : nullptr;
            operand.constant = constant;
            operand.high = constant + 100;
            TypedImage out(c.width, c.height, 1, c.result);
            base::MathChannel(c.op, base::ChannelView(a, channel), operand, base::PlaneOf(out, 0));
            TypedImage want(c.width, c.height, 1, c.result);
            // The expected image applies ReferenceOp in double to each sample and then
            // ReferenceCast to the result type.
            base::VisitSampleType(c.result, [&]<typename T>() {
                for (int y = 0; y < c.height; ++y) {
                    for (int x = 0; x < c.width; ++x) {
                        const double v = operand.image ? b.Value(x, y, channel) : constant;
                        want.Row<T>(y)[x] = ReferenceCast<T>(
                            ReferenceOp(c.op, a.Value(x, y, channel), v, operand.high));
                    }
                }
            });
            // ASSERT stops at the first case and constant whose bits differ.
            ASSERT_EQ(Samples(out, 0), Samples(want, 0));
        }
    }
}

TEST(Math, ConvertGivesTheReferenceBits)
{
    using enum SampleType;
    const std::pair<SampleType, SampleType> cases[] = {
        {U16, U8}, {I16, F32}, {U8, I8}, {F32, U16}, {F64, I32}, {I32, U16}, {F64, U32}};
    std::mt19937 rng(9);
    for (const auto &[from, to] : cases) {
        // The larger size is enough for a table of every source value.
        const int large = base::SampleBytes(from) == 2 ? 520 : 40;
        for (const int size : {9, large}) {
            SCOPED_TRACE(::testing::Message() << int(from) << " -> " << int(to) << " " << size);
            const TypedImage a = RandomImage(from, size, size, 1, rng);
            const base::ImageView view = base::ChannelView(a, 0);
            double low = 0, high = 0;
            // Takes the sample range, which is then checked against the naive minimum and maximum
            // found below.
            ASSERT_TRUE(base::SampleRange(std::span(&view, 1), &low, &high));
            double targetLow = 0, targetHigh = 0;
            base::TargetRange(to, &targetLow, &targetHigh);
            // The scale from the source span onto the target type's span. The expected scaled
            // value is targetLow + (v - low) × factor.
            const double factor = (targetHigh - targetLow) / (high - low);
            TypedImage scaled(size, size, 1, to);
            TypedImage cast(size, size, 1, to);
            base::ConvertScaled(view, low, high, base::PlaneOf(scaled, 0));
            base::ConvertChannel(view, base::PlaneOf(cast, 0));
            TypedImage wantScaled(size, size, 1, to);
            TypedImage wantCast(size, size, 1, to);
            double wantLow = Inf, wantHigh = -Inf;
            base::VisitSampleType(to, [&]<typename T>() {
                for (int y = 0; y < size; ++y) {
                    for (int x = 0; x < size; ++x) {
                        const double v = a.Value(x, y, 0);
                        wantLow = std::min(wantLow, v);
                        wantHigh = std::max(wantHigh, v);
                        wantScaled.Row<T>(y)[x] = ReferenceCast<T>(targetLow + (v - low) * factor);
                        wantCast.Row<T>(y)[x] = ReferenceCast<T>(v);
                    }
                }
            });
            EXPECT_EQ(low, wantLow);
            EXPECT_EQ(high, wantHigh);
            ASSERT_EQ(Samples(scaled, 0), Samples(wantScaled, 0));
            ASSERT_EQ(Samples(cast, 0), Samples(wantCast, 0));
        }
    }
}

TEST(Math, SampleRangeSkipsNaN)
{
    // NaN samples are skipped while -Inf counts as a real value, so the range becomes -Inf to 3.
    const TypedImage a = Row(SampleType::F32, {NaN, 3, -Inf, NaN, 2});
    const TypedImage nan = Row(SampleType::F64, {NaN, NaN});
    const base::ImageView views[] = {base::ChannelView(a, 0), base::ChannelView(nan, 0)};
    double low = 0, high = 0;
    ASSERT_TRUE(base::SampleRange(views, &low, &high));
    EXPECT_EQ(low, -Inf);
    EXPECT_EQ(high, 3);
    // A set whose only samples are NaN yields no range and returns false.
    EXPECT_FALSE(base::SampleRange(std::span(views + 1, 1), &low, &high));
}

// Per pixel the projection of `pages` by the textbook formulas.
double NaiveProjection(base::ProjectOp op, std::vector<double> v)
{
    const double n = static_cast<double>(v.size());
    if (std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); })) {
        return NaN;
    }
    double sum = 0;
    for (const double x : v) {
        sum += x;
    }
    std::sort(v.begin(), v.end());
    switch (op) {
    case base::ProjectOp::Max:
        return v.back();
    case base::ProjectOp::Min:
        return v.front();
    case base::ProjectOp::Sum:
        return sum;
    case base::ProjectOp::Mean:
        return sum / n;
    case base::ProjectOp::Sd: {
        double squares = 0;
        for (const double x : v) {
            squares += (x - sum / n) * (x - sum / n);
        }
        return std::sqrt(squares / n);
    }
    case base::ProjectOp::Median:
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    return 0;
}

TEST(Projection, MatchesTheTextbookFormulas)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> value(-50, 50);
    // One page, an even count and an odd count, which covers both median branches.
    for (const int count : {1, 4, 5}) {
        std::vector<TypedImage> pages;
        for (int k = 0; k < count; ++k) {
            pages.emplace_back(7, 3, 1, SampleType::F64);
            for (double &v : pages.back().Row<double>(1)) {
                v = value(rng);
            }
            // Pixel (0, 2) is NaN on the last page only and 1.0 on every earlier page.
            pages.back().Row<double>(2)[0] = k == count - 1 ? NaN : 1.0;
        }
        for (const auto op :
             {base::ProjectOp::Max, base::ProjectOp::Min, base::ProjectOp::Sum,
              base::ProjectOp::Mean, base::ProjectOp::Sd, base::ProjectOp::Median}) {
            SCOPED_TRACE(::testing::Message() << "count " << count << " op " << int(op));
            // Pages are added one by one, and Finish then writes the result for each pixel.
            base::Projection projection(op, 7, 3);
            for (const TypedImage &page : pages) {
                projection.Add(base::ChannelView(page, 0));
            }
            TypedImage out(7, 3, 1, SampleType::F64);
            projection.Finish(base::PlaneOf(out, 0));
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 7; ++x) {
                    std::vector<double> column;
                    for (const TypedImage &page : pages) {
                        column.push_back(page.Value(x, y, 0));
                    }
                    const double want = NaiveProjection(op, column);
                    const double got = out.Value(x, y, 0);
                    if (std::isnan(want)) {
                        EXPECT_TRUE(std::isnan(got)) << x << " " << y;
                    } else {
                        EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want)));
                    }
                }
            }
        }
    }
}

TEST(PaintRegion, LaterPaintWinsAndThePartOutsideIsClipped)
{
    // Four pixels, two rows, two U16 channels, painted by two overlapping rectangles that both
    // reach outside the image.
    TypedImage image(4, 2, 2, SampleType::U16);
    Base_Region *a = Base_RegionCreate();
    Base_Region *b = Base_RegionCreate();
    Base_RegionRectangle(a, -5, 0, 7, 1);
    Base_RegionRectangle(b, 1, -1, 10, 2);
    const double first[] = {1, 2};
    const double second[] = {-1, 70000};
    base::PaintRegion(*a, image, first);
    base::PaintRegion(*b, image, second);
    Base_RegionFree(a);
    Base_RegionFree(b);
    // Row 0, pixel 0 keeps the first colour (1, 2). Pixels 1 to 3 take the second colour, with -1
    // and 70000 saturated to 0 and 65535. Row 1 stays 0.
    const std::vector<std::uint16_t> want = {1, 2, 0, 65535, 0, 65535, 0, 65535,
                                             0, 0, 0, 0,     0, 0,     0, 0};
    std::vector<std::uint16_t> got;
    for (int y = 0; y < 2; ++y) {
        for (const auto v : image.Row<std::uint16_t>(y)) {
            got.push_back(v);
        }
    }
    EXPECT_EQ(got, want);
}

TEST(Math, SameSamplesWithOneThreadAndTwo)
{
    // 301 rows, an odd count.
    TypedImage a(50, 301, 1, SampleType::F32);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> value(-10, 10);
    for (int y = 0; y < a.Height(); ++y) {
        for (float &v : a.Row<float>(y)) {
            v = value(rng);
        }
    }
    std::vector<std::vector<double>> results;
    for (const int threads : {1, 2}) {
        base::SetProcessThreads(threads);
        TypedImage out(50, 301, 1, SampleType::I16);
        base::MathOperand operand;
        operand.constant = 3;
        // Cubes of values in [-10, 10] stay within ±1000, so each result rounds into I16 without
        // saturating.
        base::MathChannel(MathOp::Pow, base::ChannelView(a, 0), operand, base::PlaneOf(out, 0));
        results.push_back(Values(out));
    }
    // Sets the process-wide thread count back to 0 for later tests.
    base::SetProcessThreads(0);
    EXPECT_EQ(results[0], results[1]);
}

}  // namespace
