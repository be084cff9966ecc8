// The linear filters against plain reference sums written here (every edge
// rule, images smaller than the reach), the documented rounding to integer
// types, identical results for any thread count and instruction set, and
// the refusals.
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/parallel.h"
#include "base/processLinear.h"

namespace {

using base::Edge;
using base::EdgeRule;
using base::SampleType;
using base::TypedImage;

TypedImage RandomImage(int width, int height, SampleType type, unsigned seed)
{
    TypedImage image(width, height, 1, type);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-50, 200);
    base::VisitSampleType(type, [&]<typename T>() {
        for (int y = 0; y < height; ++y) {
            for (T &v : image.Row<T>(y)) {
                v = base::SaturateCast<T>(value(random));
            }
        }
    });
    return image;
}

// A sample by the edge rule, as a double.
double Read(const TypedImage &image, std::int64_t x, std::int64_t y, const EdgeRule &edge)
{
    // With the Constant rule any coordinate outside the image yields `edge.constant` before
    // EdgeIndex is consulted. Every other rule has EdgeIndex fold both coordinates back into
    // range, so a reach wider than the image still reads a real sample.
    const int w = image.Width();
    const int h = image.Height();
    if (edge.edge == Edge::Constant && (x < 0 || y < 0 || x >= w || y >= h)) {
        return edge.constant;
    }
    return image.Value(static_cast<int>(base::EdgeIndex(x, w, edge.edge)),
                       static_cast<int>(base::EdgeIndex(y, h, edge.edge)), 0);
}

using Grid = std::vector<std::vector<double>>;

// One 1-D pass of symmetric weights along x (alongX) or y, as scipy runs them.
Grid Pass(const Grid &in, const std::vector<double> &weights, bool alongX, const EdgeRule &edge)
{
    // The grid must have at least one row, since the width is read from `in[0]`. An odd weight
    // count 2r+1 is centred on the sample: for example, 9 weights give r = 4 and taps at offsets
    // -4 to 4.
    const int h = static_cast<int>(in.size());
    const int w = static_cast<int>(in[0].size());
    const int r = static_cast<int>(weights.size() / 2);
    Grid out(static_cast<std::size_t>(h), std::vector<double>(static_cast<std::size_t>(w)));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int k = -r; k <= r; ++k) {
                const std::int64_t i = (alongX ? x : y) + k;
                const int n = alongX ? w : h;
                // Starts at the constant and is replaced only when the rule is not Constant or the
                // tap lies inside. So the constant fills only taps that fall off the grid along
                // this pass.
                double v = edge.constant;
                if (edge.edge != Edge::Constant || (i >= 0 && i < n)) {
                    const auto j = static_cast<std::size_t>(base::EdgeIndex(i, n, edge.edge));
                    v = alongX ? in[static_cast<std::size_t>(y)][j]
                               : in[j][static_cast<std::size_t>(x)];
                }
                // Weight k + r multiplies the sample at offset k. This is a correlation, which
                // equals a convolution here only because the weights are symmetric.
                sum += weights[static_cast<std::size_t>(k + r)] * v;
            }
            out[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = sum;
        }
    }
    return out;
}

Grid Samples(const TypedImage &image)
{
    Grid grid(static_cast<std::size_t>(image.Height()));
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            grid[static_cast<std::size_t>(y)].push_back(image.Value(x, y, 0));
        }
    }
    return grid;
}

Grid Separable(const TypedImage &image, const std::vector<double> &wx,
               const std::vector<double> &wy, const EdgeRule &edge)
{
    // Runs the y pass (`alongX` false) first and then the x pass over its result. The intermediate
    // stays in doubles, so nothing is rounded between the passes.
    return Pass(Pass(Samples(image), wy, false, edge), wx, true, edge);
}

// Averages every offset with dx² + dy² ≤ r², with outside samples read by the edge rule and still
// counted in `area`. For r = 2 that is 5 + 3 + 3 + 1 + 1 = 13 samples; r = 0 gives the sample
// itself.
Grid DiskMean(const TypedImage &image, int r, const EdgeRule &edge)
{
    // Copied only for its shape; every entry is overwritten below.
    Grid out = Samples(image);
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            double sum = 0;
            int area = 0;
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx) {
                    if (dx * dx + dy * dy <= r * r) {
                        sum += Read(image, x + dx, y + dy, edge);
                        ++area;
                    }
                }
            }
            out[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = sum / area;
        }
    }
    return out;
}

// scipy's correlate over the kernel, centre (cx, cy).
Grid Correlated(const TypedImage &image, const base::Kernel &kernel, int cx, int cy,
                const EdgeRule &edge)
{
    // Weights are row-major with `kernel.width` columns. Weight (i, j) meets the sample at (x + i
    // - cx, y + j - cy), so (cx, cy) is the cell lying over the output pixel. No flip is applied.
    Grid out = Samples(image);
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            double sum = 0;
            for (int j = 0; j < kernel.height; ++j) {
                for (int i = 0; i < kernel.width; ++i) {
                    sum += kernel.weights[static_cast<std::size_t>(j * kernel.width + i)] *
                           Read(image, x + i - cx, y + j - cy, edge);
                }
            }
            out[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = sum;
        }
    }
    return out;
}

// Whether every sample is within `tolerance` (relative above 1) of the
// reference; the first one that is not otherwise.
::testing::AssertionResult IsNear(const TypedImage &got, const Grid &want, double tolerance)
{
    for (int y = 0; y < got.Height(); ++y) {
        for (int x = 0; x < got.Width(); ++x) {
            const double w = want[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            const double g = got.Value(x, y, 0);
            // The tolerance is absolute while |want| ≤ 1 and relative above that: 1e-12 against
            // want = 200 allows 2e-10. The negated `<=` also fails when either value is NaN.
            if (!(std::fabs(g - w) <= tolerance * std::max(1.0, std::fabs(w)))) {
                return ::testing::AssertionFailure()
                       << "at " << x << ", " << y << ": got " << g << ", want " << w;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

struct Shape {
    int width;
    int height;
};

// Includes a single pixel, a single column and a single row, with sides mostly smaller than the
// mean radius 11. These make the edge rules fold coordinates more than once.
const Shape SHAPES[] = {{1, 1}, {1, 6}, {9, 1}, {7, 5}, {70, 9}};
// Only the Constant entry uses its constant. -7.25 is negative and fractional, so padding shows up
// in every sum.
const EdgeRule EDGES[] = {{Edge::Reflect, 0}, {Edge::Nearest, 0}, {Edge::Constant, -7.25}};

TEST(LinearFilters, MatchPlainSumsForEveryEdgeAndSize)
{
    // Pre-incremented, so each shape and edge pair gets a different image, starting at seed 2.
    unsigned seed = 1;
    for (const Shape &shape : SHAPES) {
        for (const EdgeRule &edge : EDGES) {
            SCOPED_TRACE(testing::Message() << shape.width << " x " << shape.height << " edge "
                                            << static_cast<int>(edge.edge));
            const TypedImage in = RandomImage(shape.width, shape.height, SampleType::I16, ++seed);
            // F64 output keeps the filter results unrounded, so they can be compared at 1e-12.
            TypedImage out(shape.width, shape.height, 1, SampleType::F64);
            const auto plane = base::PlaneOf(out, 0);
            const auto view = base::ChannelView(in, 0);

            // The reference uses the 1.3 weights along x and the 2.6 weights along y. The first
            // sigma is therefore the x one.
            base::GaussianFilter(view, plane, 1.3, 2.6, edge);
            EXPECT_TRUE(IsNear(
                out, Separable(in, base::GaussianWeights(1.3), base::GaussianWeights(2.6), edge),
                1e-12));

            // r = 0 is a single weight of 1 (the identity). r = 11 reaches past every side except
            // 70.
            for (const int r : {0, 2, 11}) {
                base::MeanFilter(view, plane, r, base::MeanShape::Square, edge);
                // 2r + 1 equal weights: for r = 2, five weights of 0.2. The square mean must equal
                // this box applied along y and then along x.
                const std::vector<double> box(2 * static_cast<std::size_t>(r) + 1,
                                              1.0 / (2 * r + 1));
                EXPECT_TRUE(IsNear(out, Separable(in, box, box, edge), 1e-12));
                base::MeanFilter(view, plane, r, base::MeanShape::Disk, edge);
                EXPECT_TRUE(IsNear(out, DiskMean(in, r, edge), 1e-12));
            }

            // 4 wide and 3 high, with 12 weights row-major. The centre (2, 1) is width / 2 and
            // height / 2 in integer division.
            const base::Kernel kernel{4, 3, {0, -1, 0.5, 2, 3, 0, 1, -2, 1, 1, 0, 4}};
            base::CorrelateFilter(view, plane, kernel, edge);
            EXPECT_TRUE(IsNear(out, Correlated(in, kernel, 2, 1, edge), 1e-12));
            // Convolution turns the kernel about its centre; an even side's
            // centre moves from index 2 to index 1.
            base::Kernel turned = kernel;
            // Reversing the row-major list turns the kernel half a turn. Along x, index 2 lands at
            // 4 - 1 - 2 = 1; along y, 3 - 1 - 1 = 1 stays put.
            std::reverse(turned.weights.begin(), turned.weights.end());
            base::ConvolveFilter(view, plane, kernel, edge);
            EXPECT_TRUE(IsNear(out, Correlated(in, turned, 1, 1, edge), 1e-12));
        }
    }
}

TEST(LinearFilters, GaussianWeightsAreScipys)
{
    // The length is 2 × radius + 1, so radius 8 gives 17 weights and radius 0 gives one.
    EXPECT_EQ(base::GaussianWeights(2).size(), 17U);   // radius int(8.5)
    EXPECT_EQ(base::GaussianWeights(0.1).size(), 1U);  // radius int(0.9)
    const std::vector<double> w = base::GaussianWeights(1);
    ASSERT_EQ(w.size(), 9U);
    double sum = 0;
    for (double v : w) {
        sum += v;
    }
    EXPECT_NEAR(sum, 1, 1e-15);
    // w[4] is the centre and w[5] is one step out. For sigma 1 the Gaussian ratio is exp(1² / 2) =
    // exp(0.5).
    EXPECT_NEAR(w[4] / w[5], std::exp(0.5), 1e-12);
}

// A 1 x 1 kernel of weight 1 hands each value unchanged to the conversion.
TEST(LinearFilters, IntegerResultsRoundAsSaturateCast)
{
    // Ties of both signs, the largest double below 0.5, values just past each integer type's
    // limits, huge and infinite values, and NaN. The expected result is SaturateCast itself.
    const std::vector<double> values{0.5,
                                     -0.5,
                                     1.5,
                                     2.5,
                                     -2.5,
                                     0.49999999999999994,
                                     -0.49999999999999994,
                                     127.5,
                                     -128.5,
                                     255.5,
                                     65535.4999,
                                     65535.5,
                                     2147483647.5,
                                     -2147483648.7,
                                     4294967295.4,
                                     1e300,
                                     -1e300,
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN()};
    TypedImage in(static_cast<int>(values.size()), 1, 1, SampleType::F64);
    std::copy(values.begin(), values.end(), in.Row<double>(0).begin());
    for (const auto type : {SampleType::U8, SampleType::I8, SampleType::U16, SampleType::I16,
                            SampleType::U32, SampleType::I32}) {
        TypedImage out(in.Width(), 1, 1, type);
        // A 1 x 1 kernel of weight 1 with the default edge rule, on F64 input, so each value
        // reaches the conversion unrounded.
        base::CorrelateFilter(base::ChannelView(in, 0), base::PlaneOf(out, 0), {1, 1, {1.0}}, {});
        base::VisitSampleType(type, [&]<typename T>() {
            for (std::size_t i = 0; i < values.size(); ++i) {
                EXPECT_EQ(out.Row<T>(0)[i], base::SaturateCast<T>(values[i]))
                    << base::SampleTypeName(type) << " " << values[i];
            }
        });
    }
}

// Same bits for 1, 2 and 3 threads and for every instruction set, on an
// image tall enough for several restarts of the float running sums.
TEST(LinearFilters, ResultsDoNotDependOnThreadsOrInstructions)
{
    // `type` is the input sample type. `run` applies one filter with fixed parameters to a view
    // and an F32 plane.
    struct Case {
        SampleType type;
        std::function<void(const base::ImageView &, const base::Plane &)> run;
    };
    const Case cases[] = {
        {SampleType::U16, [](auto &in, auto &out) { base::GaussianFilter(in, out, 2, 3, {}); }},
        {SampleType::F32, [](auto &in, auto &out) { base::GaussianFilter(in, out, 1.5, 1.5, {}); }},
        {SampleType::F64,
         [](auto &in, auto &out) { base::MeanFilter(in, out, 3, base::MeanShape::Square, {}); }},
        {SampleType::F32,
         [](auto &in, auto &out) { base::MeanFilter(in, out, 2, base::MeanShape::Disk, {}); }},
        {SampleType::U8,
         [](auto &in, auto &out) {
             base::ConvolveFilter(in, out, {2, 2, {0.25, 0.5, -1, 2}}, {Edge::Nearest, 0});
         }},
    };
    for (const Case &c : cases) {
        // Every run of a case filters the same image, because seed 5 is reused.
        const TypedImage in = RandomImage(131, 700, c.type, 5);
        std::vector<std::vector<std::byte>> results;
        // Nine runs: three thread counts times three instruction sets. Each output's raw bytes are
        // kept for an exact comparison.
        for (const int threads : {1, 2, 3}) {
            for (const auto set :
                 {base::LinearInstructionSet::Baseline, base::LinearInstructionSet::Avx2,
                  base::LinearInstructionSet::Avx512}) {
                base::SetProcessThreads(threads);
                base::LimitLinearInstructions(set);
                TypedImage out(in.Width(), in.Height(), 1, SampleType::F32);
                c.run(base::ChannelView(in, 0), base::PlaneOf(out, 0));
                results.emplace_back(out.Bytes().begin(), out.Bytes().end());
            }
        }
        // These settings are process-wide, so they are put back here. Otherwise the last run's
        // one-of-three setting would carry into later tests.
        base::SetProcessThreads(0);
        base::LimitLinearInstructions(base::LinearInstructionSet::Avx512);
        for (const auto &r : results) {
            // Byte equality against the first run (1 thread, Baseline), not a tolerance.
            EXPECT_TRUE(r == results[0]) << base::SampleTypeName(c.type);
        }
    }
}

TEST(LinearFilters, NaNSpreadsOverNonZeroWeightsOnly)
{
    TypedImage in(5, 5, 1, SampleType::F32);
    in.Row<float>(2)[2] = std::numeric_limits<float>::quiet_NaN();
    TypedImage out(5, 5, 1, SampleType::F32);
    // Weights {1, 0, 1} centred at index 1: x = 1 sums in[0] and in[2], reaching the NaN. At x = 2
    // the NaN meets only the zero weight, and 0 × NaN would be NaN if that weight were multiplied
    // in.
    base::CorrelateFilter(base::ChannelView(in, 0), base::PlaneOf(out, 0), {3, 1, {1, 0, 1}}, {});
    EXPECT_TRUE(std::isnan(out.Row<float>(2)[1]));
    EXPECT_FALSE(std::isnan(out.Row<float>(2)[2]));
    // A 3 x 3 square mean. The window at (1, 1) covers the NaN at (2, 2), while the one at (4, 4)
    // spans columns and rows 3 to 5. A running sum that once added the NaN would otherwise stay
    // NaN there.
    base::MeanFilter(base::ChannelView(in, 0), base::PlaneOf(out, 0), 1, base::MeanShape::Square,
                     {});
    EXPECT_TRUE(std::isnan(out.Row<float>(1)[1]));
    EXPECT_FALSE(std::isnan(out.Row<float>(4)[4]));  // after the NaN has left the window
}

TEST(LinearFilters, RefuseBadParameters)
{
    const TypedImage in(4, 4, 1, SampleType::U8);
    TypedImage out(4, 4, 1, SampleType::U8);
    const auto view = base::ChannelView(in, 0);
    const auto plane = base::PlaneOf(out, 0);
    // Returns the error's code words joined by single spaces, or "none" when nothing is thrown.
    // Exceptions of other types pass through.
    auto code = [](const std::function<void()> &run) {
        try {
            run();
        } catch (const base::ProcessError &error) {
            std::string words;
            for (const auto &w : error.Code()) {
                words += (words.empty() ? "" : " ") + w;
            }
            return words;
        }
        return std::string("none");
    };
    // Only the first sigma varies: zero, negative, NaN and an oversized value must each be
    // refused.
    for (const double sigma : {0.0, -1.0, std::nan(""), 1e6}) {
        EXPECT_EQ(code([&] { base::GaussianFilter(view, plane, sigma, 1, {}); }), "VALUE SIGMA");
    }
    EXPECT_EQ(code([&] { base::MeanFilter(view, plane, -1, base::MeanShape::Disk, {}); }),
              "VALUE RADIUS");
    EXPECT_EQ(code([&] {
                  // One past the largest radius accepted.
                  base::MeanFilter(view, plane, base::MAX_LINEAR_RADIUS + 1,
                                   base::MeanShape::Square, {});
              }),
              "VALUE RADIUS");
    // A 0 x 0 kernel with no weights.
    EXPECT_EQ(code([&] { base::CorrelateFilter(view, plane, {0, 0, {}}, {}); }), "KERNEL");
    // 2 x 2 declares four weights but only three are given.
    EXPECT_EQ(code([&] { base::ConvolveFilter(view, plane, {2, 2, {1, 2, 3}}, {}); }), "KERNEL");
}

}  // namespace
