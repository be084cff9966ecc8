// Region geometry for measurement: clipped span walks and the outline
// length, against pixel-by-pixel counts on random polygons.
#include "base/regionClip.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>

#include "base/polygon.h"

namespace {

struct RegionOwner {
    Base_Region *region;
    ~RegionOwner() { Base_RegionFree(region); }
};

Base_Region *RandomRegion(std::mt19937 &random)
{
    std::uniform_int_distribution<int> coordinate(-8, 24);
    Base_Polygon *polygon = Base_PolygonCreate();
    for (int i = 0; i < 7; ++i) {
        const Base_Point point{static_cast<int16_t>(coordinate(random)),
                               static_cast<int16_t>(coordinate(random))};
        Base_PolygonAddPoint(polygon, &point);
    }
    Base_Region *region = Base_RegionFromPolygon(polygon);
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
        ASSERT_EQ(walked, expected);
    }
}

TEST(RegionClip, EdgeCountIsTheEdgesBetweenInsideAndOutside)
{
    std::mt19937 random(20);
    for (int trial = 0; trial < 200; ++trial) {
        const RegionOwner owner{RandomRegion(random)};
        const Base_Region &region = *owner.region;
        std::int64_t edges = 0;
        for (int y = -10; y < 27; ++y) {
            for (int x = -10; x < 27; ++x) {
                const int here = Base_RegionContains(&region, x, y);
                edges += here != Base_RegionContains(&region, x + 1, y);
                edges += here != Base_RegionContains(&region, x, y + 1);
            }
        }
        ASSERT_EQ(base::RegionEdgeCount(region), edges);
    }
    Base_Region *empty = Base_RegionCreate();
    EXPECT_EQ(base::RegionEdgeCount(*empty), 0);
    Base_RegionFree(empty);
}

}  // namespace
