// Flat grey morphology against a brute-force reference that visits every
// footprint pixel: every sample type, shape, edge rule and thread count,
// radii past the image's size, NaN left out, one channel of a
// two-channel image (strided samples).
#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/parallel.h"
#include "processFootprint_testutil.h"

namespace {

using namespace footprinttest;

// Each morphology test below loops over these three footprints and these three edge rules.
constexpr base::Footprint SHAPES[] = {base::Footprint::Disk, base::Footprint::Square,
                                      base::Footprint::Diamond};
constexpr base::Edge EDGES[] = {base::Edge::Reflect, base::Edge::Nearest, base::Edge::Constant};

// Lowest and Highest are the reducers handed to Reference. Erosion takes the minimum of the
// samples under the footprint, and dilation takes the maximum.
double Lowest(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}
double Highest(const std::vector<double> &v)
{
    return *std::max_element(v.begin(), v.end());
}

// The constant as the kernel reads it: converted to the sample type.
double CvalOf(base::SampleType type, double cval)
{
    // The value is converted to the sample type with SaturateCast and then back to double. The
    // brute-force side therefore pads Constant edges with the same value the kernel holds, even
    // when the type cannot represent cval.
    return base::VisitSampleType(
        type, [&]<typename T>() { return static_cast<double>(base::SaturateCast<T>(cval)); });
}

// a - b as the sample type computes it: clamped for integers, rounded to
// the type for floats.
Grid Minus(const Grid &a, const Grid &b, base::SampleType type)
{
    Grid out = a;
    base::VisitSampleType(type, [&]<typename T>() {
        for (std::size_t i = 0; i < out.v.size(); ++i) {
            // The operands and the difference are each rounded to T. For F32 this gives
            // single-precision subtraction, not double, so the expected value matches what the
            // kernel computes in its own type.
            if constexpr (std::is_floating_point_v<T>) {
                out.v[i] = static_cast<T>(static_cast<T>(a.v[i]) - static_cast<T>(b.v[i]));
            } else {
                // The subtraction is exact in double and is then clamped to the type's range. For
                // U8, 3 - 10 gives -7, which is clamped to 0.
                out.v[i] =
                    std::clamp(a.v[i] - b.v[i], static_cast<double>(std::numeric_limits<T>::min()),
                               static_cast<double>(std::numeric_limits<T>::max()));
            }
        }
    });
    return out;
}

Grid Apply(base::MorphologyOp op, const base::ImageView &source, const base::Neighbourhood &nb)
{
    // The result has one channel of the source's type. Morphology writes plane 0, and GridOf reads
    // it back as doubles for FirstDifference.
    base::TypedImage result(source.width, source.height, 1, source.type);
    base::Morphology(op, source, base::PlaneOf(result, 0), nb);
    return GridOf(base::ChannelView(result, 0));
}

class Morphology : public ::testing::Test {
protected:
    // SetProcessThreads(0) restores the default count, so a count set inside one test does not
    // carry into later tests.
    void TearDown() override { base::SetProcessThreads(0); }
};

TEST_F(Morphology, ChordsDrawEachShape)
{
    for (const base::Footprint shape : SHAPES) {
        for (int radius = 0; radius <= 40; ++radius) {
            // chords[|dy|] is the half-width of the footprint's row at vertical offset dy, so (dx,
            // dy) is inside exactly when |dx| is at most that half-width. Every cell of the (2r+1)
            // square is checked against InFootprint.
            const std::vector<int> chords = base::ChordHalfWidths(shape, radius);
            std::int64_t count = 0;
            for (int dy = -radius; dy <= radius; ++dy) {
                for (int dx = -radius; dx <= radius; ++dx) {
                    const bool inside =
                        std::abs(dx) <= chords[static_cast<std::size_t>(std::abs(dy))];
                    ASSERT_EQ(inside, InFootprint(shape, radius, dx, dy))
                        << static_cast<int>(shape) << " r=" << radius << " " << dx << "," << dy;
                    count += inside ? 1 : 0;
                }
            }
            // The number of cells the chords accept must equal FootprintCount for the same shape
            // and radius.
            EXPECT_EQ(base::FootprintCount(shape, radius), count);
        }
    }
    EXPECT_EQ(base::FootprintCount(base::Footprint::Disk, 5), 81);  // skimage disk(5).sum()
}

TEST_F(Morphology, ErodeAndDilateMatchBruteForce)
{
    int run = 0;
    for (const base::SampleType type : AllTypes()) {
        const bool isFloat = type == base::SampleType::F32 || type == base::SampleType::F64;
        // The image is 23 x 11, so radius 12 runs past both sides. The last argument is the NaN
        // share, nonzero only for float types.
        const base::TypedImage image = RandomImage(23, 11, type, 17 + run, 200, isFloat ? 0.15 : 0);
        // Channel 1 of the image is used, so the kernel must follow the view's stride rather than
        // read packed samples.
        const base::ImageView source = base::ChannelView(image, 1);
        const Grid grid = GridOf(source);
        for (const base::Footprint shape : SHAPES) {
            for (const int radius : {0, 1, 3, 12}) {
                for (const base::Edge edge : EDGES) {
                    // run is pre-incremented for every case. Odd values use 3 threads and even
                    // values use 1, so each type meets both split and serial work.
                    const int threads = ++run % 2 == 0 ? 1 : 3;
                    base::SetProcessThreads(threads);
                    // The fourth field is the constant 7 used by the Constant edge rule.
                    const base::Neighbourhood nb{shape, radius, edge, 7};
                    SCOPED_TRACE(Describe(type, nb, threads));
                    const double cval = CvalOf(type, nb.cval);
                    // FirstDifference returns an empty string when the grids agree; otherwise its
                    // text names the mismatch.
                    EXPECT_EQ(FirstDifference(Apply(base::MorphologyOp::Erode, source, nb),
                                              Reference(grid, nb, cval, Lowest)),
                              "");
                    EXPECT_EQ(FirstDifference(Apply(base::MorphologyOp::Dilate, source, nb),
                                              Reference(grid, nb, cval, Highest)),
                              "");
                }
            }
        }
    }
}

TEST_F(Morphology, OpeningsClosingsAndTopHatsComposeTheReference)
{
    for (const base::SampleType type : AllTypes()) {
        const bool isFloat = type == base::SampleType::F32 || type == base::SampleType::F64;
        const base::TypedImage image = RandomImage(19, 14, type, 5, 60, isFloat ? 0.1 : 0);
        const base::ImageView source = base::ChannelView(image, 1);
        const Grid grid = GridOf(source);
        for (const base::Edge edge : EDGES) {
            // A cval of -3 cannot be held by the unsigned types, which is why cval goes through
            // CvalOf here as well.
            const base::Neighbourhood nb{base::Footprint::Disk, 2, edge, -3};
            // No thread count is set in this test, so it runs with the default restored by the
            // previous TearDown.
            SCOPED_TRACE(Describe(type, nb, base::ProcessThreads()));
            const double cval = CvalOf(type, nb.cval);
            // The opening is built as erosion then dilation of the reference result, and the
            // closing as the reverse, each with the same neighbourhood and constant.
            const Grid open = Reference(Reference(grid, nb, cval, Lowest), nb, cval, Highest);
            const Grid close = Reference(Reference(grid, nb, cval, Highest), nb, cval, Lowest);
            EXPECT_EQ(FirstDifference(Apply(base::MorphologyOp::Open, source, nb), open), "");
            EXPECT_EQ(FirstDifference(Apply(base::MorphologyOp::Close, source, nb), close), "");
            // The top-hat must equal the source minus its opening, and the black-hat the closing
            // minus the source, both in the sample type's arithmetic via Minus.
            EXPECT_EQ(FirstDifference(Apply(base::MorphologyOp::TopHat, source, nb),
                                      Minus(grid, open, type)),
                      "");
            EXPECT_EQ(FirstDifference(Apply(base::MorphologyOp::BlackHat, source, nb),
                                      Minus(close, grid, type)),
                      "");
        }
    }
}

TEST_F(Morphology, RefusesAPlaneOfAnotherType)
{
    const base::TypedImage image = RandomImage(5, 5, base::SampleType::U8, 1, 10, 0);
    base::TypedImage other(5, 5, 1, base::SampleType::U16);
    // The source is U8 and the destination plane is U16, a type mismatch that must raise
    // ProcessError.
    EXPECT_THROW(base::FlatErode(base::ChannelView(image, 1), base::PlaneOf(other, 0), {}),
                 base::ProcessError);
}

}  // namespace
