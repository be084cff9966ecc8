// The region and polygon library against a brute-force oracle: every pixel
// centre tested against every edge, in exact integer arithmetic, and
// connected components counted by flood fill.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/polygon.h"
#include "base/region.h"
#include "owned.h"

namespace {

// Plain integer point used by the oracle and by the expected outlines; the defaulted equality lets
// whole vectors of points be compared with EXPECT_EQ.
struct Pt {
    int x, y;
    bool operator==(const Pt &) const = default;
};
using Points = std::vector<Pt>;

using toolkit::PolygonPtr;
using toolkit::RegionPtr;
using PolygonsPtr = toolkit::PolygonListPtr;

PolygonPtr MakePolygon(const Points &points)
{
    // Each coordinate is narrowed to int16_t below, so callers must keep points inside the 16-bit
    // range that the library's points hold.
    PolygonPtr polygon(Base_PolygonCreate());
    for (const Pt &p : points) {
        const Base_Point point{static_cast<int16_t>(p.x), static_cast<int16_t>(p.y)};
        EXPECT_EQ(Base_PolygonAddPoint(polygon.get(), &point), 1);
    }
    // Every add is expected to report 1, so a refused point fails the test instead of silently
    // shortening the polygon.
    return polygon;
}

RegionPtr Fill(const Points &points)
{
    // The polygon is a temporary and is freed at the end of this statement, so the region must not
    // depend on it afterwards.
    RegionPtr region(Base_RegionFromPolygon(MakePolygon(points).get()));
    EXPECT_NE(region, nullptr);
    // A null region is flagged but still returned, so callers can test for it themselves.
    return region;
}

Points PointsOf(const Base_Polygon *polygon)
{
    Points points;
    for (int32_t i = 0; i < polygon->nPoints; ++i) {
        points.push_back({polygon->points[i].x, polygon->points[i].y});
    }
    return points;
}

std::vector<Points> Outlines(const Base_Region *region)
{
    // The list is an array of polygon pointers ended by a null entry; the loop below walks it up
    // to that entry.
    PolygonsPtr list(Base_RegionToPolygons(region));
    EXPECT_NE(list, nullptr);
    std::vector<Points> outlines;
    for (Base_Polygon **entry = list.get(); *entry != nullptr; ++entry) {
        outlines.push_back(PointsOf(*entry));
    }
    return outlines;
}

// Even-odd test of the centre (px + 0.5, py + 0.5), written independently
// of the library's sweep: a crossing counts when it lies strictly right of
// the centre; comparisons are done on doubled coordinates.
bool OracleInside(const Points &polygon, int px, int py)
{
    bool inside = false;
    const size_t n = polygon.size();
    for (size_t i = 0; i < n; ++i) {
        const Pt a = polygon[i];
        const Pt b = polygon[(i + 1) % n];
        // Only edges whose ends lie on opposite sides of the centre row are counted. Vertices are
        // integers and the centre row is at py + 0.5, so no vertex lies on that row, and
        // horizontal edges are skipped here.
        if ((a.y > py) == (b.y > py)) {
            continue;
        }
        // side is the doubled cross product of the edge and the centre. Multiplied by the sign of
        // dy, it is positive exactly when the edge meets row py + 0.5 strictly right of x = px +
        // 0.5.
        const int64_t dy = b.y - a.y;
        const int64_t side = (2 * int64_t{a.x} - (2 * int64_t{px} + 1)) * dy +
                             (2 * int64_t{py} + 1 - 2 * int64_t{a.y}) * (b.x - a.x);
        // Example: edge (0,0)->(0,10), dy 10. For px = -1, py = 3, side = (0 - (-1))*10 + 7*0 =
        // 10, so the crossing counts. For px = 0, side is -10 and it does not. For edge
        // (0,0)->(1,1) at pixel (0,0), side is 0: the crossing falls exactly on the centre and is
        // not counted.
        if ((dy > 0 && side > 0) || (dy < 0 && side < 0)) {
            inside = !inside;
        }
    }
    return inside;
}

struct Box {
    int x0, y0, x1, y1;  // inclusive-exclusive, with a margin
};

Box BoxAround(const Points &points, int margin)
{
    // The box starts inverted, so with no points it stays inverted (x0 > x1). With points (0,0)
    // and (10,10) and margin 2, the box is -2..12 and holds two outside pixels beyond the polygon
    // on every side.
    Box box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (const Pt &p : points) {
        box.x0 = std::min(box.x0, p.x - margin);
        box.y0 = std::min(box.y0, p.y - margin);
        box.x1 = std::max(box.x1, p.x + margin);
        box.y1 = std::max(box.y1, p.y + margin);
    }
    return box;
}

// A raster of the box: one byte per pixel.
struct Raster {
    Box box;
    std::vector<uint8_t> cells;
    int Width() const { return box.x1 - box.x0; }
    int Height() const { return box.y1 - box.y0; }
    // The layout is row-major and relative to the box origin; x and y must lie inside the box.
    uint8_t &At(int x, int y)
    {
        return cells[static_cast<size_t>(y - box.y0) * Width() + (x - box.x0)];
    }
};

Raster OracleRaster(const Points &polygon, Box box)
{
    // Cells hold 1 for a pixel whose centre is inside and 0 otherwise. The cost is width times
    // height times the number of edges.
    Raster raster{box, {}};
    raster.cells.assign(static_cast<size_t>(raster.Width()) * raster.Height(), 0);
    for (int y = box.y0; y < box.y1; ++y) {
        for (int x = box.x0; x < box.x1; ++x) {
            raster.At(x, y) = OracleInside(polygon, x, y);
        }
    }
    return raster;
}

// Components by flood fill: 4-connected pixels of the region, and
// 8-connected background pixels that do not reach the box border.
int CountComponents(Raster raster, uint8_t value, bool diagonal, bool skipBorder)
{
    // The raster is taken by value, so marking visited cells as 2 changes only this copy and
    // leaves the caller's oracle intact.
    int count = 0;
    std::vector<Pt> stack;
    const int w = raster.Width(), h = raster.Height();
    for (int y0 = raster.box.y0; y0 < raster.box.y1; ++y0) {
        for (int x0 = raster.box.x0; x0 < raster.box.x1; ++x0) {
            if (raster.At(x0, y0) != value) {
                continue;
            }
            bool touchesBorder = false;
            // A cell is marked before it is pushed, so no pixel enters the stack twice. The mark 2
            // matches neither searched value, 0 or 1.
            raster.At(x0, y0) = 2;
            stack.push_back({x0, y0});
            while (!stack.empty()) {
                const Pt p = stack.back();
                stack.pop_back();
                const int lx = p.x - raster.box.x0, ly = p.y - raster.box.y0;
                // A component counts as touching the border if any of its pixels lies on the
                // outermost ring of the box; for background this is the component outside the
                // polygon.
                touchesBorder |= lx == 0 || ly == 0 || lx == w - 1 || ly == h - 1;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Without diagonal moves only the four edge neighbours are visited. Region
                        // pixels meeting only at a corner form separate loops, so the region uses
                        // 4-connectivity and holes use 8-connectivity.
                        if ((dx == 0 && dy == 0) || (!diagonal && dx != 0 && dy != 0)) {
                            continue;
                        }
                        const int nx = p.x + dx, ny = p.y + dy;
                        if (nx < raster.box.x0 || ny < raster.box.y0 || nx >= raster.box.x1 ||
                            ny >= raster.box.y1 || raster.At(nx, ny) != value) {
                            continue;
                        }
                        raster.At(nx, ny) = 2;
                        stack.push_back({nx, ny});
                    }
                }
            }
            // Components that reach the border are left out only when skipBorder is set.
            count += !(skipBorder && touchesBorder);
        }
    }
    return count;
}

int64_t TwiceSignedArea(const Points &loop)
{
    int64_t sum = 0;
    for (size_t i = 0; i < loop.size(); ++i) {
        const Pt a = loop[i], b = loop[(i + 1) % loop.size()];
        // Shoelace sum. For the loop (0,0),(10,0),(10,10),(0,10) the terms are 0, 100, 100 and 0,
        // giving +200 for an outer loop. For the hole (3,3),(3,7),(7,7),(7,3) they are 12, -28,
        // -28 and 12, giving -32.
        sum += int64_t{a.x} * b.y - int64_t{b.x} * a.y;
    }
    return sum;
}

// Calls visit(x, y) for every pixel of the region, row by row.
template <typename Visit>
void ForEachPixel(const Base_Region *region, Visit visit)
{
    for (int32_t row = 0; row < region->height; ++row) {
        // rowStarts has height + 1 entries. The spans of a row are the indices from rowStarts[row]
        // up to, but not including, rowStarts[row + 1]; each span covers x0 up to x1, excluding
        // x1.
        for (size_t i = region->rowStarts[row]; i < region->rowStarts[row + 1]; ++i) {
            for (int32_t x = region->spans[i].x0; x < region->spans[i].x1; ++x) {
                visit(x, region->y + row);
            }
        }
    }
}

// Spans sorted within each row, non-empty, neither overlapping nor
// touching; the row index covers every span once; the record's rectangle
// bounds the spans tightly, with no empty first or last row.
void ExpectWellFormed(const Base_Region *region)
{
    if (region->nSpans == 0) {
        // An empty region must have no arrays and its rectangle at the origin with zero size.
        EXPECT_EQ(region->spans, nullptr);
        EXPECT_EQ(region->rowStarts, nullptr);
        EXPECT_EQ(region->x | region->y | region->width | region->height, 0);
        return;
    }
    // The ASSERTs return early from this void function, so the reads of rowStarts below never
    // happen on a null index.
    ASSERT_NE(region->rowStarts, nullptr);
    ASSERT_GT(region->height, 0);
    EXPECT_EQ(region->rowStarts[0], 0u);
    EXPECT_EQ(region->rowStarts[region->height], region->nSpans);
    // Non-empty first and last rows make y and height tight. The x bounds are checked against the
    // spans' extremes at the end.
    EXPECT_LT(region->rowStarts[0], region->rowStarts[1]) << "empty first row";
    EXPECT_LT(region->rowStarts[region->height - 1], region->rowStarts[region->height])
        << "empty last row";
    int32_t left = INT32_MAX, right = INT32_MIN;
    for (int32_t row = 0; row < region->height; ++row) {
        ASSERT_LE(region->rowStarts[row], region->rowStarts[row + 1]) << "row " << row;
        for (size_t i = region->rowStarts[row]; i < region->rowStarts[row + 1]; ++i) {
            const Base_Span &s = region->spans[i];
            ASSERT_LT(s.x0, s.x1) << "span " << i;
            if (i > region->rowStarts[row]) {
                // The comparison is strict, so spans that touch (previous x1 equal to this x0)
                // fail the check; such spans must be merged into one.
                ASSERT_LT(region->spans[i - 1].x1, s.x0) << "span " << i;
            }
            left = std::min(left, s.x0);
            right = std::max(right, s.x1);
        }
    }
    EXPECT_EQ(region->x, left);
    EXPECT_EQ(region->width, right - left);
}

// Outline properties that hold for every region; then the refill of all
// loops together must give the region back.
void ExpectFaithfulOutlines(const Base_Region *region, Box box)
{
    const std::vector<Points> loops = Outlines(region);
    // The parity raster gets one flip per loop pixel. Loops are either nested or disjoint, so
    // flipping each loop's interior leaves exactly the region's pixels set. Every loop must fit in
    // the box.
    Raster parity{
        box, std::vector<uint8_t>(static_cast<size_t>(box.x1 - box.x0) * (box.y1 - box.y0), 0)};
    for (size_t k = 0; k < loops.size(); ++k) {
        SCOPED_TRACE("loop " + std::to_string(k));
        const Points &loop = loops[k];
        // Sides alternate between horizontal and vertical, so a loop has an even number of points
        // and at least four.
        ASSERT_GE(loop.size(), 4u);
        ASSERT_EQ(loop.size() % 2, 0u);
        for (size_t i = 0; i < loop.size(); ++i) {
            const Pt a = loop[i], b = loop[(i + 1) % loop.size()], c = loop[(i + 2) % loop.size()];
            // Sides alternate between horizontal and vertical: no collinear points.
            EXPECT_TRUE((a.y == b.y && b.x == c.x && a.x != b.x && b.y != c.y) ||
                        (a.x == b.x && b.y == c.y && a.y != b.y && b.x != c.x))
                << "at point " << i;
            // The first point must be the least in row-then-column order.
            EXPECT_TRUE(a.y > loop[0].y || (a.y == loop[0].y && a.x >= loop[0].x))
                << "first point is not the smallest";
        }
        // Example: the ring's outer loop leaves (0,0) towards (10,0) and is outer; its hole leaves
        // (3,3) towards (3,7) and is not. The orientation sign must agree with this.
        const bool outer = loop[1].y == loop[0].y;  // leaves along +x, else +y
        EXPECT_EQ(TwiceSignedArea(loop) > 0, outer);
        if (k > 0) {
            // Loops come in increasing order of their first point.
            const Pt p = loops[k - 1][0], q = loop[0];
            EXPECT_TRUE(p.y < q.y || (p.y == q.y && p.x < q.x)) << "loops out of order";
        }
        // Each loop alone is a simple rectilinear polygon, so filling it gives its own interior.
        const RegionPtr refill = Fill(loop);
        ForEachPixel(refill.get(), [&parity](int x, int y) { parity.At(x, y) ^= 1; });
    }
    if (!loops.empty()) {
        EXPECT_GT(TwiceSignedArea(loops[0]), 0) << "first loop must be outer";
        // The single-polygon call must return the same first loop.
        const PolygonPtr first(Base_RegionPolygon(region));
        EXPECT_EQ(PointsOf(first.get()), loops[0]);
    }
    int mismatches = 0;
    for (int y = box.y0; y < box.y1; ++y) {
        for (int x = box.x0; x < box.x1; ++x) {
            mismatches += parity.At(x, y) != Base_RegionContains(region, x, y);
        }
    }
    EXPECT_EQ(mismatches, 0) << "refilled outlines differ from the region";
}

// Checks the region filled from `polygon` against the brute-force oracle
// (containment pixel by pixel, area, bounds, components), then its outlines;
// returns the oracle's area so that callers can tell a polygon that covered
// nothing.
int64_t CheckAgainstOracle(const Points &polygon)
{
    const RegionPtr region = Fill(polygon);
    // Further checks would dereference the region, so a null region ends this check with area 0.
    if (region == nullptr) {
        ADD_FAILURE() << "no region";
        return 0;
    }
    ExpectWellFormed(region.get());
    // A margin of 2 gives the background a ring of outside pixels, so the outside component always
    // touches the border and is not counted as a hole.
    const Box box = BoxAround(polygon, 2);
    Raster oracle = OracleRaster(polygon, box);
    int64_t area = 0;
    int mismatches = 0;
    for (int y = box.y0; y < box.y1; ++y) {
        for (int x = box.x0; x < box.x1; ++x) {
            area += oracle.At(x, y);
            mismatches += oracle.At(x, y) != Base_RegionContains(region.get(), x, y);
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(Base_RegionArea(region.get()), area);
    ExpectFaithfulOutlines(region.get(), box);

    // Loops with positive doubled area are outer, the rest are holes. Outer loops must match the
    // 4-connected pixel components, and holes must match the 8-connected background components
    // enclosed by the region.
    int outer = 0, holes = 0;
    for (const Points &loop : Outlines(region.get())) {
        (TwiceSignedArea(loop) > 0 ? outer : holes)++;
    }
    EXPECT_EQ(outer, CountComponents(oracle, 1, false, false));
    EXPECT_EQ(holes, CountComponents(oracle, 0, true, true));
    return area;
}

// ---------------------------------------------------------------------------
// Random polygons

Points StarPolygon(std::mt19937 &rng, int n, Pt centre, double rMin, double rMax)
{
    // The angles are sorted, so the points go around the centre in angle order. Radii drawn
    // between rMin and rMax make the shape concave when the two differ.
    std::uniform_real_distribution<double> angle(0, 2 * M_PI), radius(rMin, rMax);
    std::vector<double> angles(n);
    for (double &a : angles) {
        a = angle(rng);
    }
    std::sort(angles.begin(), angles.end());
    Points points;
    for (double a : angles) {
        const double r = radius(rng);
        points.push_back({centre.x + static_cast<int>(std::lround(r * std::cos(a))),
                          centre.y + static_cast<int>(std::lround(r * std::sin(a)))});
    }
    return points;
}

Points Scribble(std::mt19937 &rng, int n, int lo, int hi)
{
    // Independent random points give edges that usually cross one another.
    std::uniform_int_distribution<int> coord(lo, hi);
    Points points;
    for (int i = 0; i < n; ++i) {
        points.push_back({coord(rng), coord(rng)});
    }
    return points;
}

// An outer ring and an inner ring joined by a bridge walked both ways, so
// the even-odd rule leaves the inner ring as a hole.
Points WithHole(std::mt19937 &rng)
{
    Points outer = StarPolygon(rng, 40, {60, 60}, 35, 55);
    const Points inner = StarPolygon(rng, 20, {60, 60}, 8, 25);
    // Repeating the outer front closes the outer ring. The inner ring follows, and repeating the
    // inner front closes it. The implicit closing edge runs from the inner front back to the outer
    // front, so the bridge is walked in both directions and cancels under even-odd. The inner
    // radius is at most 25 and the outer is at least 35, so the hole lies inside.
    outer.push_back(outer.front());
    outer.insert(outer.end(), inner.begin(), inner.end());
    outer.push_back(inner.front());
    return outer;
}

struct RandomCase {
    const char *name;
    // The lambdas below capture nothing, so they convert to this plain function pointer.
    Points (*make)(std::mt19937 &);
};

const RandomCase RANDOM_CASES[] = {
    {"convex",
     [](std::mt19937 &rng) {
         return StarPolygon(rng, 24, {50, 40}, 40, 40);
     }},
    {"concave_star",
     [](std::mt19937 &rng) {
         return StarPolygon(rng, 60, {-20, 30}, 5, 60);
     }},
    {"self_intersecting", [](std::mt19937 &rng) { return Scribble(rng, 30, -40, 80); }},
    // Small coordinates put many crossings exactly on pixel centres.
    {"tiny_ties", [](std::mt19937 &rng) { return Scribble(rng, 12, 0, 6); }},
    {"with_hole", WithHole},
    {"near_lower_limit",
     [](std::mt19937 &rng) { return Scribble(rng, 10, BASE_COORD_MIN, BASE_COORD_MIN + 40); }},
    {"near_upper_limit",
     [](std::mt19937 &rng) { return Scribble(rng, 10, BASE_COORD_MAX - 40, BASE_COORD_MAX); }},
};

// gtest calls this to print a parameter in failure messages, so the name appears instead of raw
// bytes.
void PrintTo(const RandomCase &c, std::ostream *os)
{
    *os << c.name;
}

class RandomPolygon : public ::testing::TestWithParam<RandomCase> {};

TEST_P(RandomPolygon, MatchesBruteForceAndOutlinesRefill)
{
    // The fixed seed makes every case the same on each run. One generator feeds all six polygons;
    // the loop variable below is only an index.
    std::mt19937 rng(12345);
    int64_t covered = 0;
    for (int seed = 0; seed < 6; ++seed) {
        const Points polygon = GetParam().make(rng);
        SCOPED_TRACE("polygon " + std::to_string(seed));
        covered += CheckAgainstOracle(polygon);
    }
    // The sum guards against every generated polygon being degenerate, which would make the oracle
    // comparison pass trivially.
    EXPECT_GT(covered, 0) << "every polygon of this kind covered no pixel";
}

INSTANTIATE_TEST_SUITE_P(Region, RandomPolygon, ::testing::ValuesIn(RANDOM_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Fixed shapes

TEST(RegionFromPolygon, SquareCoversCentresInside)
{
    const RegionPtr region = Fill({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    EXPECT_EQ(Base_RegionArea(region.get()), 100);
    EXPECT_EQ(region->x, 0);
    EXPECT_EQ(region->y, 0);
    EXPECT_EQ(region->width, 10);
    EXPECT_EQ(region->height, 10);
    // Pixel 9's centre at 9.5 lies inside the square; pixel 10's centre at 10.5 lies outside.
    EXPECT_EQ(Base_RegionContains(region.get(), 9, 9), 1);
    EXPECT_EQ(Base_RegionContains(region.get(), 10, 9), 0);
    EXPECT_EQ(Base_RegionContains(region.get(), -1, 0), 0);
    const PolygonPtr outline(Base_RegionPolygon(region.get()));
    EXPECT_EQ(PointsOf(outline.get()), (Points{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
}

TEST(RegionFromPolygon, DegeneratePolygonsGiveEmptyRegions)
{
    const Points cases[] = {
        {}, {{3, 3}}, {{0, 0}, {5, 5}}, {{0, 0}, {4, 0}, {9, 0}}, {{0, 0}, {4, 4}, {8, 8}}};
    for (const Points &polygon : cases) {
        SCOPED_TRACE(polygon.size());
        const RegionPtr region = Fill(polygon);
        ExpectWellFormed(region.get());
        EXPECT_EQ(Base_RegionArea(region.get()), 0);
        const PolygonPtr outline(Base_RegionPolygon(region.get()));
        ASSERT_NE(outline, nullptr);
        // For an empty region the single polygon is an empty record, not a null pointer.
        EXPECT_EQ(outline->nPoints, 0);
        EXPECT_TRUE(Outlines(region.get()).empty());
    }
}

TEST(RegionToPolygons, PixelsTouchingAtACornerAreSeparateLoops)
{
    struct Case {
        Points polygon;
        std::vector<Points> loops;
    };
    const Case cases[] = {
        // pixels (0,0) and (1,1)
        {{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}},
         {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 1}, {2, 1}, {2, 2}, {1, 2}}}},
        // pixels (1,0) and (0,1)
        {{{1, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 1}, {1, 1}},
         {{{1, 0}, {2, 0}, {2, 1}, {1, 1}}, {{0, 1}, {1, 1}, {1, 2}, {0, 2}}}},
    };
    for (const Case &c : cases) {
        const RegionPtr region = Fill(c.polygon);
        EXPECT_EQ(Base_RegionArea(region.get()), 2);
        EXPECT_EQ(Outlines(region.get()), c.loops);
    }
}

TEST(RegionFromPolygon, EmptyRowsBetweenPieces)
{
    // Two squares joined by a bridge walked both ways: rows 2 to 4 are empty.
    const Points polygon = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0},
                            {0, 5}, {2, 5}, {2, 7}, {0, 7}, {0, 5}};
    // The area is 8: two 2x2 squares.
    EXPECT_EQ(CheckAgainstOracle(polygon), 8);
    const RegionPtr region = Fill(polygon);
    // The height of 7 spans rows 0 to 6, including the empty rows 2 to 4; an empty row has equal
    // start entries in the row index.
    EXPECT_EQ(region->height, 7);
    EXPECT_EQ(Base_RegionContains(region.get(), 1, 3), 0);
    EXPECT_EQ(Base_RegionContains(region.get(), 1, 6), 1);
    const std::vector<Points> expected = {{{0, 0}, {2, 0}, {2, 2}, {0, 2}},
                                          {{0, 5}, {2, 5}, {2, 7}, {0, 7}}};
    EXPECT_EQ(Outlines(region.get()), expected);
}

TEST(RegionToPolygons, RingGivesOuterLoopThenHole)
{
    const RegionPtr region =
        Fill({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {3, 3}, {7, 3}, {7, 7}, {3, 7}, {3, 3}});
    // The area is 100 - 16 = 84.
    EXPECT_EQ(Base_RegionArea(region.get()), 84);
    const std::vector<Points> expected = {{{0, 0}, {10, 0}, {10, 10}, {0, 10}},
                                          {{3, 3}, {3, 7}, {7, 7}, {7, 3}}};
    EXPECT_EQ(Outlines(region.get()), expected);
}

TEST(RegionFromPolygon, WholeDomainAndItsCorners)
{
    const RegionPtr region = Fill({{BASE_COORD_MIN, BASE_COORD_MIN},
                                   {BASE_COORD_MAX, BASE_COORD_MIN},
                                   {BASE_COORD_MAX, BASE_COORD_MAX},
                                   {BASE_COORD_MIN, BASE_COORD_MAX}});
    EXPECT_EQ(Base_RegionArea(region.get()), int64_t{65535} * 65535);  // beyond 32 bits
    // A width of 65535 spans BASE_COORD_MIN to BASE_COORD_MAX; pixels are half-open, so column
    // BASE_COORD_MAX itself lies outside.
    EXPECT_EQ(region->width, 65535);
    EXPECT_EQ(Base_RegionContains(region.get(), BASE_COORD_MIN, BASE_COORD_MIN), 1);
    EXPECT_EQ(Base_RegionContains(region.get(), BASE_COORD_MAX - 1, BASE_COORD_MAX - 1), 1);
    EXPECT_EQ(Base_RegionContains(region.get(), BASE_COORD_MAX, 0), 0);
    // Coordinates far outside the 16-bit domain must simply answer 0.
    EXPECT_EQ(Base_RegionContains(region.get(), INT_MIN, INT_MAX), 0);
    const PolygonPtr outline(Base_RegionPolygon(region.get()));
    EXPECT_EQ(PointsOf(outline.get()), (Points{{BASE_COORD_MIN, BASE_COORD_MIN},
                                               {BASE_COORD_MAX, BASE_COORD_MIN},
                                               {BASE_COORD_MAX, BASE_COORD_MAX},
                                               {BASE_COORD_MIN, BASE_COORD_MAX}}));
}

// ---------------------------------------------------------------------------
// Rectangles and dimensions

TEST(RegionRectangle, ClipsToTheDomainWithoutOverflow)
{
    struct Case {
        int x, y, width, height;
        int32_t ex, ey, ew, eh;
    };
    const Case cases[] = {
        {2, 3, 4, 5, 2, 3, 4, 5},
        {-7, -9, 1, 1, -7, -9, 1, 1},
        {0, 0, -1, 5, 0, 0, 0, 0},
        {0, 0, 5, 0, 0, 0, 0, 0},
        {INT_MIN, 0, -5, -5, 0, 0, 0, 0},
        {32760, 0, 100, 1, 32760, 0, 7, 1},
        {-32770, 4, 5, 1, -32768, 4, 3, 1},
        {-40000, -40000, 10, 10, 0, 0, 0, 0},
        {INT_MAX - 1, 0, INT_MAX, 1, 0, 0, 0, 0},
        {INT_MIN, INT_MIN, INT_MAX, 3, -32768, -32768, 32767, 0},
        {INT_MIN, 10, INT_MAX, INT_MAX, -32768, 10, 32767, 32757},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.width << " " << c.height);
        RegionPtr region(Base_RegionCreate());
        ASSERT_EQ(Base_RegionRectangle(region.get(), c.x, c.y, c.width, c.height), 1);
        ExpectWellFormed(region.get());
        // Any empty result must sit at the origin with zero size, whatever the clipped corner
        // would have been.
        const bool empty = c.ew == 0 || c.eh == 0;
        EXPECT_EQ(region->x, empty ? 0 : c.ex);
        EXPECT_EQ(region->y, empty ? 0 : c.ey);
        EXPECT_EQ(region->width, empty ? 0 : c.ew);
        EXPECT_EQ(region->height, empty ? 0 : c.eh);
        EXPECT_EQ(Base_RegionArea(region.get()), empty ? 0 : int64_t{c.ew} * c.eh);
    }
}

TEST(RegionRectangle, ReplacesAPolygonRegionAndSetDimsKeepsTheCorner)
{
    RegionPtr region = Fill({{0, 0}, {10, 0}, {0, 10}});
    // The triangle's spans are replaced entirely by a 3x2 block at (5,6).
    ASSERT_EQ(Base_RegionRectangle(region.get(), 5, 6, 3, 2), 1);
    EXPECT_EQ(Base_RegionArea(region.get()), 6);
    EXPECT_EQ(Base_RegionContains(region.get(), 1, 1), 0);
    EXPECT_EQ(Base_RegionContains(region.get(), 7, 7), 1);

    // The block at (5,6) is resized to 10x1 and keeps its corner. The box passed further down,
    // 0..20 by 0..10, covers columns 5 to 14 of row 6.
    ASSERT_EQ(Base_RegionSetDims(region.get(), 10, 1), 1);
    EXPECT_EQ(region->x, 5);
    EXPECT_EQ(region->y, 6);
    EXPECT_EQ(region->width, 10);
    EXPECT_EQ(region->height, 1);
    ExpectFaithfulOutlines(region.get(), {0, 0, 20, 10});

    // A negative width empties the region and resets its corner.
    ASSERT_EQ(Base_RegionSetDims(region.get(), -3, 4), 1);
    EXPECT_EQ(Base_RegionArea(region.get()), 0);
    EXPECT_EQ(region->x | region->y | region->width | region->height, 0);

    // An empty region has its corner at the origin.
    ASSERT_EQ(Base_RegionSetDims(region.get(), 2, 3), 1);
    EXPECT_EQ(region->x, 0);
    EXPECT_EQ(region->y, 0);
    EXPECT_EQ(Base_RegionArea(region.get()), 6);
}

TEST(RegionCreate, NewRegionIsEmpty)
{
    RegionPtr region(Base_RegionCreate());
    ASSERT_NE(region, nullptr);
    ExpectWellFormed(region.get());
    EXPECT_EQ(Base_RegionArea(region.get()), 0);
    EXPECT_EQ(Base_RegionContains(region.get(), 0, 0), 0);
    EXPECT_TRUE(Outlines(region.get()).empty());
}

// ---------------------------------------------------------------------------
// Polygon records and null arguments

TEST(Polygon, AddPointCopiesInOrderAcrossGrowth)
{
    PolygonPtr polygon(Base_PolygonCreate());
    ASSERT_NE(polygon, nullptr);
    EXPECT_EQ(polygon->nPoints, 0);
    // A thousand points make the record grow its storage several times; values must survive each
    // growth in order.
    for (int i = 0; i < 1000; ++i) {
        Base_Point point{static_cast<int16_t>(i), static_cast<int16_t>(-i)};
        ASSERT_EQ(Base_PolygonAddPoint(polygon.get(), &point), 1);
        point.x = 9999;  // the caller's point is temporary
    }
    ASSERT_EQ(polygon->nPoints, 1000);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(polygon->points[i].x, i);
        ASSERT_EQ(polygon->points[i].y, -i);
    }
}

TEST(Polygon, NullArgumentsAreRefusedOrIgnored)
{
    const Base_Point point{1, 2};
    // Only the calls made while stderr is captured are checked for messages. Each message starts
    // with the function's name.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Base_PolygonAddPoint(nullptr, &point), 0);
    EXPECT_EQ(Base_RegionFromPolygon(nullptr), nullptr);
    EXPECT_EQ(Base_RegionToPolygons(nullptr), nullptr);
    EXPECT_EQ(Base_RegionPolygon(nullptr), nullptr);
    EXPECT_EQ(Base_RegionRectangle(nullptr, 0, 0, 1, 1), 0);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("Base_PolygonAddPoint: "), std::string::npos);
    EXPECT_NE(messages.find("Base_RegionFromPolygon: "), std::string::npos);
    // The remaining calls are checked only for their results. The free functions must accept null
    // without doing anything.
    EXPECT_EQ(Base_RegionArea(nullptr), 0);
    EXPECT_EQ(Base_RegionContains(nullptr, 0, 0), 0);
    Base_PolygonFree(nullptr);
    Base_PolygonsFree(nullptr);
    Base_RegionFree(nullptr);
}

}  // namespace
