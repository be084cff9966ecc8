// Polygon records: a point array grown by doubling with realloc, so that
// appending millions of points one at a time stays linear overall.

#include "base/polygon.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int32_t FIRST_CAPACITY = 8;

// The next capacity, or 0 when the array cannot grow any more.
int32_t GrownCapacity(int32_t capacity)
{
    // A zeroed polygon starts at capacity 0, which goes straight to 8.
    if (capacity < FIRST_CAPACITY) {
        return FIRST_CAPACITY;
    }
    // The sequence runs 8, 16, ..., 2^30, then INT32_MAX, since doubling 2^30 would overflow
    // int32_t; at INT32_MAX the result 0 reports that no growth is left.
    if (capacity >= INT32_MAX / 2) {
        return capacity == INT32_MAX ? 0 : INT32_MAX;
    }
    return capacity * 2;
}

}  // namespace

extern "C" Base_Polygon *Base_PolygonCreate(void)
{
    // calloc leaves nPoints and capacity 0 and points null, so the first realloc in
    // Base_PolygonAddPoint acts as malloc.
    auto *polygon = static_cast<Base_Polygon *>(std::calloc(1, sizeof(Base_Polygon)));
    if (polygon == nullptr) {
        std::fputs("Base_PolygonCreate: out of memory\n", stderr);
    }
    return polygon;
}

extern "C" int Base_PolygonAddPoint(Base_Polygon *polygon, const Base_Point *point)
{
    if (polygon == nullptr || point == nullptr) {
        std::fputs("Base_PolygonAddPoint: null argument\n", stderr);
        return 0;
    }
    if (polygon->nPoints == polygon->capacity) {
        const int32_t capacity = GrownCapacity(polygon->capacity);
        if (capacity == 0) {
            std::fputs("Base_PolygonAddPoint: too many points\n", stderr);
            return 0;
        }
        void *grown =
            std::realloc(polygon->points, static_cast<size_t>(capacity) * sizeof(Base_Point));
        // On failure realloc keeps the old block, so the polygon stays valid with its points and
        // capacity unchanged.
        if (grown == nullptr) {
            std::fputs("Base_PolygonAddPoint: out of memory\n", stderr);
            return 0;
        }
        polygon->points = static_cast<Base_Point *>(grown);
        polygon->capacity = capacity;
    }
    // nPoints is below capacity here, either already or after growth.
    polygon->points[polygon->nPoints++] = *point;
    return 1;
}

extern "C" void Base_PolygonFree(Base_Polygon *polygon)
{
    if (polygon != nullptr) {
        std::free(polygon->points);
        std::free(polygon);
    }
}

extern "C" void Base_PolygonsFree(Base_Polygon **polygons)
{
    if (polygons == nullptr) {
        return;
    }
    // The array ends at its first null entry; each polygon and its points are freed before the
    // array itself.
    for (Base_Polygon **entry = polygons; *entry != nullptr; ++entry) {
        Base_PolygonFree(*entry);
    }
    std::free(polygons);
}
