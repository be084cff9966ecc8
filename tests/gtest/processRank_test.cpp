// Median and variance filters against a brute-force reference: every
// sample type, both rank shapes, every edge rule, radii that take each of
// the median's three methods (selection network, sliding histogram,
// selection per pixel) and radii past the image's size; NaN left out.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/parallel.h"
#include "base/processRank.h"
#include "processFootprint_testutil.h"

namespace {

using namespace footprinttest;

constexpr base::Edge EDGES[] = {base::Edge::Reflect, base::Edge::Nearest, base::Edge::Constant};

// For an even count, size / 2 picks the upper of the two middle values: for {1, 2, 3, 4}, index 2
// gives 3.
double UpperMedian(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// This is the population variance, dividing by n, computed in long double in two passes: the mean
// first, then the squared deviations.
double PopulationVariance(const std::vector<double> &v)
{
    long double mean = 0;
    for (const double x : v) {
        mean += x;
    }
    mean /= static_cast<long double>(v.size());
    long double sum = 0;
    for (const double x : v) {
        // Any infinite sample makes the result NaN; for example {inf, 0, 0} returns NaN instead of
        // an inf-minus-inf sum.
        if (std::isinf(x)) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        sum += (x - mean) * (x - mean);
    }
    return static_cast<double>(sum / static_cast<long double>(v.size()));
}

double CvalOf(base::SampleType type, double cval)
{
    return base::VisitSampleType(
        type, [&]<typename T>() { return static_cast<double>(base::SaturateCast<T>(cval)); });
}

class Rank : public ::testing::Test {
protected:
    void TearDown() override { base::SetProcessThreads(0); }
};

TEST_F(Rank, MedianMatchesBruteForce)
{
    int run = 0;
    for (const base::SampleType type : AllTypes()) {
        // Few levels (many ties) and many; NaN in floats.
        for (const double spread : {6.0, 60000.0}) {
            const base::TypedImage image =
                RandomImage(37, 13, type, 3 + run, spread, base::IsFloat(type) ? 0.15 : 0);
            const base::ImageView source = base::ChannelView(image, 1);
            const Grid grid = GridOf(source);
            for (const base::Footprint shape : {base::Footprint::Disk, base::Footprint::Square}) {
                for (const int radius : {0, 1, 2, 3, 7, 15}) {
                    for (const base::Edge edge : EDGES) {
                        const int threads = ++run % 2 == 0 ? 1 : 3;
                        base::SetProcessThreads(threads);
                        const base::Neighbourhood nb{shape, radius, edge, 5};
                        SCOPED_TRACE(Describe(type, nb, threads));
                        // The result plane has the source's own sample type.
                        base::TypedImage result(37, 13, 1, type);
                        base::MedianFilter(source, base::PlaneOf(result, 0), nb);
                        // The reference pads with CvalOf(type, 5), the constant as the kernel
                        // holds it after conversion, not the raw nb.cval.
                        EXPECT_EQ(
                            FirstDifference(GridOf(base::ChannelView(result, 0)),
                                            Reference(grid, nb, CvalOf(type, 5), UpperMedian)),
                            "");
                    }
                }
            }
        }
    }
}

TEST_F(Rank, MedianOfANetworkSizedFootprintWithoutNan)
{
    // Floats without NaN take the selection network for small footprints.
    for (const base::SampleType type : {base::SampleType::F32, base::SampleType::F64}) {
        // The last argument is 0, so the samples hold no NaN. Square radii 1 and 2 cover 9 and 25
        // samples.
        const base::TypedImage image = RandomImage(150, 6, type, 9, 1000, 0);
        const base::ImageView source = base::ChannelView(image, 1);
        for (const int radius : {1, 2}) {
            const base::Neighbourhood nb{base::Footprint::Square, radius, base::Edge::Reflect, 0};
            SCOPED_TRACE(Describe(type, nb, base::ProcessThreads()));
            base::TypedImage result(150, 6, 1, type);
            base::MedianFilter(source, base::PlaneOf(result, 0), nb);
            // The reference is given a constant of 0 directly, a value every float type holds
            // unchanged.
            EXPECT_EQ(FirstDifference(GridOf(base::ChannelView(result, 0)),
                                      Reference(GridOf(source), nb, 0, UpperMedian)),
                      "");
        }
    }
}

TEST_F(Rank, SmallSquareMedianMatchesBruteForce)
{
    // 3 x 3 and 5 x 5 squares take their own row kernels: narrow images
    // (the padding is most of the row), every edge rule, full-range and
    // tied samples, and floats with a few NaN (their rows fall back) and
    // none.
    int run = 0;
    for (const base::SampleType type : AllTypes()) {
        for (const double nanShare : {0.0, 0.02}) {
            // NaN is added only for float types, so integer types run once, with a share of 0.
            if (nanShare > 0 && !base::IsFloat(type)) {
                continue;
            }
            // Widths 1, 2 and 3 are narrower than the 5-pixel row of the radius-2 square.
            for (const int width : {1, 2, 3, 17, 33}) {
                // A spread of 4 gives heavy ties, while 1e10 exceeds every integer type and so
                // reaches its extremes.
                for (const double spread : {4.0, 1.0e10}) {
                    ++run;
                    const base::TypedImage image =
                        RandomImage(width, 9, type, 100 + run, spread, nanShare);
                    const base::ImageView source = base::ChannelView(image, 1);
                    for (const int radius : {1, 2}) {
                        for (const base::Edge edge : EDGES) {
                            // run advances once per image, so every radius and edge case of one
                            // image shares a thread count, alternating 2 and 1 between images.
                            base::SetProcessThreads(run % 2 == 0 ? 1 : 2);
                            const base::Neighbourhood nb{base::Footprint::Square, radius, edge, -3};
                            SCOPED_TRACE(Describe(type, nb, base::ProcessThreads()) + " width " +
                                         std::to_string(width));
                            base::TypedImage result(width, 9, 1, type);
                            base::MedianFilter(source, base::PlaneOf(result, 0), nb);
                            EXPECT_EQ(FirstDifference(GridOf(base::ChannelView(result, 0)),
                                                      Reference(GridOf(source), nb,
                                                                CvalOf(type, -3), UpperMedian)),
                                      "");
                        }
                    }
                }
            }
        }
    }
}

TEST_F(Rank, VarianceMatchesBruteForce)
{
    int run = 0;
    for (const base::SampleType type : AllTypes()) {
        // Integer samples spread to 4e9 reach each integer type's limits, testing the variance's
        // precision at full range.
        const double spread = base::IsFloat(type) ? 1000 : 4.0e9;  // clamped to the type's range
        const base::TypedImage image =
            RandomImage(29, 12, type, 11 + run, spread, base::IsFloat(type) ? 0.15 : 0);
        const base::ImageView source = base::ChannelView(image, 1);
        const Grid grid = GridOf(source);
        // The output type comes from VarianceType, and the result image is created with that type,
        // not the source's.
        const base::SampleType out = base::VarianceType(type);
        // F32 output is compared with a tolerance of 2e-7 and F64 output with 1e-12.
        const double tolerance = out == base::SampleType::F32 ? 2e-7 : 1e-12;
        for (const base::Footprint shape : {base::Footprint::Disk, base::Footprint::Square}) {
            for (const int radius : {0, 1, 4, 13}) {
                for (const base::Edge edge : EDGES) {
                    const int threads = ++run % 2 == 0 ? 1 : 3;
                    base::SetProcessThreads(threads);
                    const base::Neighbourhood nb{shape, radius, edge, -2};
                    SCOPED_TRACE(Describe(type, nb, threads));
                    base::TypedImage result(29, 12, 1, out);
                    base::VarianceFilter(source, base::PlaneOf(result, 0), nb);
                    EXPECT_EQ(
                        FirstDifference(GridOf(base::ChannelView(result, 0)),
                                        Reference(grid, nb, CvalOf(type, -2), PopulationVariance),
                                        tolerance),
                        "");
                }
            }
        }
    }
}

TEST_F(Rank, VarianceOfAnInfiniteNeighbourhoodIsNan)
{
    base::TypedImage image(5, 1, 1, base::SampleType::F32);
    // Only column 0 is infinite. With a radius-1 square, the Constant edge rule and a constant of
    // 0, the windows of columns 0 and 1 include it.
    image.Row<float>(0)[0] = std::numeric_limits<float>::infinity();
    base::TypedImage result(5, 1, 1, base::SampleType::F32);
    base::VarianceFilter(base::ChannelView(image, 0), base::PlaneOf(result, 0),
                         {base::Footprint::Square, 1, base::Edge::Constant, 0});
    EXPECT_TRUE(std::isnan(result.Row<float>(0)[0]));
    EXPECT_TRUE(std::isnan(result.Row<float>(0)[1]));
    // Column 2's window covers columns 1 to 3, which excludes the infinity, and the test expects
    // exactly zero there.
    EXPECT_EQ(result.Row<float>(0)[2], 0.0F);
}

TEST_F(Rank, VarianceTypes)
{
    // U16, I8 and F32 map to F32, while U32 and F64 map to F64.
    EXPECT_EQ(base::VarianceType(base::SampleType::U16), base::SampleType::F32);
    EXPECT_EQ(base::VarianceType(base::SampleType::I8), base::SampleType::F32);
    EXPECT_EQ(base::VarianceType(base::SampleType::F32), base::SampleType::F32);
    EXPECT_EQ(base::VarianceType(base::SampleType::U32), base::SampleType::F64);
    EXPECT_EQ(base::VarianceType(base::SampleType::F64), base::SampleType::F64);
}

}  // namespace
