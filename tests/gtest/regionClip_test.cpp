// Region geometry for measurement: clipped span walks, against
// pixel-by-pixel counts on random polygons.
#include "base/regionClip.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>

#include "base/polygon.h"

namespace {

// The destructor frees the region at the end of each trial, including when an ASSERT leaves the
// loop early.
struct RegionOwner {
    Base_Region *region;
    ~RegionOwner() { Base_RegionFree(region); }
};

Base_Region *RandomRegion(std::mt19937 &random)
{
    // Vertices from -8 to 24 fall outside the 13 x 9 clip on every side, so spans must be cut at
    // both ends.
    std::uniform_int_distribution<int> coordinate(-8, 24);
    Base_Polygon *polygon = Base_PolygonCreate();
    for (int i = 0; i < 7; ++i) {
        const Base_Point point{static_cast<int16_t>(coordinate(random)),
                               static_cast<int16_t>(coordinate(random))};
        Base_PolygonAddPoint(polygon, &point);
    }
    Base_Region *region = Base_RegionFromPolygon(polygon);
    // The polygon is freed as soon as the region is built, and the region is still used
    // afterwards.
    Base_PolygonFree(polygon);
    return region;
}

TEST(RegionClip, SpansCoverExactlyThePixelsInsideBoth)
{
    std::mt19937 random(19);
    for (int trial = 0; trial < 200; ++trial) {
        const RegionOwner owner{RandomRegion(random)};
        const Base_Region &region = *owner.region;
        std::set<std::pair<int, int>> walked;
        // Each span is half-open [x0, x1) on row y. A false result from insert marks a pixel
        // walked twice.
        base::ForEachClippedSpan(region, 13, 9, [&](int y, int x0, int x1) {
            for (int x = x0; x < x1; ++x) {
                EXPECT_TRUE(walked.insert({x, y}).second);
            }
        });
        std::set<std::pair<int, int>> expected;
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 13; ++x) {
                if (Base_RegionContains(&region, x, y)) {
                    expected.insert({x, y});
                }
            }
        }
        // The walked pixels must equal exactly those inside both the region and the rectangle [0,
        // 13) x [0, 9).
        ASSERT_EQ(walked, expected);
    }
}

}  // namespace
