// Arithmetic, projection and region painting kernels: the conversion rules
// by hand, projections against a naive reference (median of even and odd
// counts, sd by two passes, NaN), painting order and clipping, and the same
// samples whatever the thread count.
#include <algorithm>
#include <cmath>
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
    struct Case {
        MathOp op;
        SampleType type;
        std::vector<double> a;
        double b;
        SampleType result;
        std::vector<double> want;
    };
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
        base::MathOperand operand;
        operand.constant = c.b;
        base::MathChannel(c.op, base::ChannelView(a, 0), operand, base::PlaneOf(out, 0));
        const std::vector<double> got = Values(out);
        for (std::size_t i = 0; i < got.size(); ++i) {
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
    base::ConvertScaled(base::ChannelView(a, 0), 10, 30, base::PlaneOf(out, 0));
    EXPECT_EQ(Values(out), (std::vector<double>{0, 128, 255, 0}));
    base::ConvertScaled(base::ChannelView(a, 0), 7, 7, base::PlaneOf(out, 0));
    EXPECT_EQ(Values(out), (std::vector<double>{0, 0, 0, 0}));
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
    for (const int count : {1, 4, 5}) {
        std::vector<TypedImage> pages;
        for (int k = 0; k < count; ++k) {
            pages.emplace_back(7, 3, 1, SampleType::F64);
            for (double &v : pages.back().Row<double>(1)) {
                v = value(rng);
            }
            pages.back().Row<double>(2)[0] = k == count - 1 ? NaN : 1.0;
        }
        for (const auto op :
             {base::ProjectOp::Max, base::ProjectOp::Min, base::ProjectOp::Sum,
              base::ProjectOp::Mean, base::ProjectOp::Sd, base::ProjectOp::Median}) {
            SCOPED_TRACE(::testing::Message() << "count " << count << " op " << int(op));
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
        base::MathChannel(MathOp::Pow, base::ChannelView(a, 0), operand, base::PlaneOf(out, 0));
        results.push_back(Values(out));
    }
    base::SetProcessThreads(0);
    EXPECT_EQ(results[0], results[1]);
}

}  // namespace
