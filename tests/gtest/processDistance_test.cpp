// The distance transform against a brute-force nearest-background search,
// and the maxima on small hand-checked images.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/parallel.h"
#include "base/processDistance.h"

namespace {

using base::SampleType;

// Wraps the mask as a U8 view and a fresh vector of the same size as an F64 plane, so the results
// come back as doubles in row-major order.
std::vector<double> Transform(const std::vector<std::uint8_t> &mask, int width, int height,
                              const base::DistanceOptions &options)
{
    std::vector<double> out(mask.size());
    base::DistanceTransform(base::ViewOfSamples<std::uint8_t>(mask, width, height, SampleType::U8),
                            base::PlaneOfSamples<double>(out, width, height, SampleType::F64),
                            options);
    return out;
}

// Gives the distance to the nearest zero pixel by checking every pixel of the mask, with row
// offsets scaled by sy and column offsets by sx. A background pixel gets zero, and the result is
// infinity when the mask has no zero.
double BruteForce(const std::vector<std::uint8_t> &mask, int width, int height, int x, int y,
                  double sy, double sx)
{
    if (!mask[static_cast<std::size_t>(y) * width + x]) {
        return 0;
    }
    double best = std::numeric_limits<double>::infinity();
    for (int v = 0; v < height; ++v) {
        for (int u = 0; u < width; ++u) {
            if (!mask[static_cast<std::size_t>(v) * width + u]) {
                const double dy = sy * (v - y), dx = sx * (u - x);
                best = std::min(best, std::sqrt(dy * dy + dx * dx));
            }
        }
    }
    return best;
}

TEST(DistanceTransform, MatchesBruteForceOnRandomMasks)
{
    std::mt19937 random(7);
    struct Case {
        int width, height;
        double density, sy, sx;
    };
    // The cases cover a single column, a single row, unequal sampling in either direction, and
    // densities up to 0.99, where few background pixels leave long distances to find. The options
    // are passed as sampling in y, sampling in x, then the signed flag.
    for (const Case c : {Case{17, 13, 0.7, 1, 1}, Case{1, 9, 0.5, 1, 1}, Case{23, 1, 0.9, 1, 2},
                         Case{31, 29, 0.97, 0.4, 1.7}, Case{12, 40, 0.99, 3, 0.5}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.density);
        std::bernoulli_distribution inside(c.density);
        std::vector<std::uint8_t> mask(static_cast<std::size_t>(c.width) * c.height);
        for (auto &m : mask) {
            m = inside(random);
        }
        mask[0] = 0;  // at least one background pixel
        const auto got = Transform(mask, c.width, c.height, {c.sy, c.sx, false});
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                EXPECT_NEAR(got[static_cast<std::size_t>(y) * c.width + x],
                            BruteForce(mask, c.width, c.height, x, y, c.sy, c.sx), 1e-12)
                    << x << "," << y;
            }
        }
    }
}

// At density 0.995 about one pixel in 200 is background, roughly 317 of the 63,300, so most
// distances span many rows and columns.
TEST(DistanceTransform, SameForEveryThreadCountAndIntoIntegers)
{
    const int width = 300, height = 211;
    std::mt19937 random(3);
    std::bernoulli_distribution inside(0.995);
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(width) * height);
    for (auto &m : mask) {
        m = inside(random);
    }
    base::SetProcessThreads(1);
    const auto one = Transform(mask, width, height, {});
    base::SetProcessThreads(3);
    const auto three = Transform(mask, width, height, {});
    // The thread count goes back to 0 so that later tests do not inherit 3.
    base::SetProcessThreads(0);
    // Compares the whole vectors exactly: three threads must give the same values as one.
    EXPECT_EQ(one, three);
    std::vector<std::uint16_t> rounded(mask.size());
    // The same transform written into U16 must equal the float64 result passed through
    // SaturateCast, element by element.
    base::DistanceTransform(
        base::ViewOfSamples<std::uint8_t>(mask, width, height, SampleType::U8),
        base::PlaneOfSamples<std::uint16_t>(rounded, width, height, SampleType::U16), {});
    for (std::size_t i = 0; i < mask.size(); ++i) {
        ASSERT_EQ(rounded[i], base::SaturateCast<std::uint16_t>(one[i]));
    }
}

// With signing on, background pixels get minus their distance to the nearest mask pixel. Index 0
// is 2 from index 2, so it gets -2. Index 3 is 2 from the background at index 1 or 5, so it gets
// +2.
TEST(DistanceTransform, SignedIsNegativeOutside)
{
    const std::vector<std::uint8_t> mask = {0, 0, 1, 1, 1, 0, 0};
    const auto got = Transform(mask, 7, 1, {1, 1, true});
    EXPECT_EQ(got, (std::vector<double>{-2, -1, 1, 2, 1, -1, -2}));
    const std::vector<std::uint8_t> full = {1, 1};
    // A mask with no background pixel leaves the distances at infinity.
    EXPECT_TRUE(std::isinf(Transform(full, 2, 1, {})[0]));
}

// A sampling of zero in y and a NaN sampling in x are both refused with ProcessError.
TEST(DistanceTransform, RefusesBadSampling)
{
    const std::vector<std::uint8_t> mask = {1};
    EXPECT_THROW(Transform(mask, 1, 1, {0, 1, false}), base::ProcessError);
    EXPECT_THROW(Transform(mask, 1, 1, {1, std::nan(""), false}), base::ProcessError);
}

// Returns one byte per pixel, 1 where a maximum was found.
std::vector<std::uint8_t> MaximaOf(const std::vector<double> &f, int width, int height,
                                   const base::MaximaOptions &options)
{
    return base::Maxima(base::ViewOfSamples<double>(f, width, height, SampleType::F64), options);
}

TEST(Maxima, PlateausNaNAndHeights)
{
    const double nan = std::nan("");
    // A plateau of 4 at the left, a lone 6 reached from it through 3, NaN
    // beside the 6, and a flat 4 next to a 5 (not a maximum).
    const std::vector<double> f = {4, 4, 3, 6, nan, 4, 5};
    // Without h, every plateau with no higher neighbour counts: the two 4s, the 6 and the 5. The
    // NaN is never marked.
    EXPECT_EQ(MaximaOf(f, 7, 1, {}), (std::vector<std::uint8_t>{1, 1, 0, 1, 0, 0, 1}));
    base::MaximaOptions h;
    h.h = 1;  // the 4s drop 1 on the way to the 6: kept; the 5 drops 1 on its own side
    EXPECT_EQ(MaximaOf(f, 7, 1, h), (std::vector<std::uint8_t>{1, 1, 0, 1, 0, 0, 1}));
    h.h = 1.5;  // the 4s reach the 6 above 4 - 1.5; NaN parts the 5 from it
    EXPECT_EQ(MaximaOf(f, 7, 1, h), (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 1}));
    h.h = 10;  // above the range: none
    EXPECT_EQ(MaximaOf(f, 7, 1, h), (std::vector<std::uint8_t>(7, 0)));
}

// (9, 1) is 4 columns and 3 rows from (5, 4), which is 5 apart in Euclidean terms. Excluding it at
// minDistance 4 shows that the window reaches 4 along each axis.
TEST(Maxima, MinimumDistanceKeepsTheFirstOfEqualPeaks)
{
    const int n = 12;
    std::vector<double> f(n * n, 0.0);
    f[4 * n + 2] = 7;    // (2, 4)
    f[4 * n + 5] = 7;    // (5, 4): 3 away, as high
    f[11 * n + 11] = 1;  // (11, 11): lower, far from both
    f[1 * n + 9] = 3;    // (9, 1): within 4 of (5, 4), lower: not the top of its window
    base::MaximaOptions options;
    options.minDistance = 4;
    auto got = MaximaOf(f, n, n, options);
    EXPECT_EQ(got[4 * n + 2], 1);
    EXPECT_EQ(got[4 * n + 5], 0);
    EXPECT_EQ(got[11 * n + 11], 1);
    EXPECT_EQ(got[1 * n + 9], 0);
    options.minDistance = 3;  // exactly 3 apart: both stay
    got = MaximaOf(f, n, n, options);
    EXPECT_EQ(got[4 * n + 5], 1);
    options.threshold = 1;  // strictly above
    got = MaximaOf(f, n, n, options);
    EXPECT_EQ(got[11 * n + 11], 0);
    EXPECT_EQ(got[4 * n + 2], 1);
}

// With 8-connectivity the diagonal pair (1,0) and (0,1) forms one piece, and (3,0), (3,1) and
// (2,2) form another. With 4-connectivity diagonals do not join, so there are four pieces,
// numbered 1 to 4 by the first pixel met in raster order. Zero pixels keep label 0.
TEST(LabelComponents, NumbersPiecesInRasterOrder)
{
    const std::vector<std::uint8_t> mask = {0, 1, 0, 1,  //
                                            1, 0, 0, 1,  //
                                            0, 0, 1, 0};
    std::vector<std::uint32_t> labels(mask.size());
    EXPECT_EQ(base::LabelComponents(mask, 4, 3, 8, labels), 2U);
    EXPECT_EQ(labels, (std::vector<std::uint32_t>{0, 1, 0, 2, 1, 0, 0, 2, 0, 0, 2, 0}));
    EXPECT_EQ(base::LabelComponents(mask, 4, 3, 4, labels), 4U);
    EXPECT_EQ(labels, (std::vector<std::uint32_t>{0, 1, 0, 2, 3, 0, 0, 2, 0, 0, 4, 0}));
}

}  // namespace
