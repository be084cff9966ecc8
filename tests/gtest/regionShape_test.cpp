// Particles, hole filling and shape measurements of the region library:
// perimeters against the analytic lengths of discs, ellipses and rotated
// squares; labelling, holes and the simple figures against shapes whose
// answer is known by hand. scikit-image's agreement is checked by the
// segment_oracle test.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

#include "base/polygon.h"
#include "base/region.h"
#include "base/regionLabel.h"
#include "base/regionShape.h"
#include "owned.h"

namespace {

using toolkit::PolygonPtr;
using toolkit::RegionPtr;
using Inside = std::function<bool(double x, double y)>;

struct ListFree {
    void operator()(Base_Region **list) const { Base_RegionsFree(list); }
};
using RegionListPtr = std::unique_ptr<Base_Region *, ListFree>;

void AddPoint(Base_Polygon *polygon, int x, int y)
{
    const Base_Point p{static_cast<int16_t>(x), static_cast<int16_t>(y)};
    ASSERT_EQ(Base_PolygonAddPoint(polygon, &p), 1);
}

// The pixels of [0, width) x [0, height) whose centre `inside` accepts. Each
// run becomes a rectangle reached from the origin and left the same way, so
// that the even-odd fill of the one polygon is exactly the runs.
RegionPtr Rasterize(int width, int height, const Inside &inside)
{
    PolygonPtr polygon(Base_PolygonCreate());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width;) {
            if (!inside(x + 0.5, y + 0.5)) {
                ++x;
                continue;
            }
            const int x0 = x;
            while (x < width && inside(x + 0.5, y + 0.5)) {
                ++x;
            }
            for (auto [px, py] :
                 {std::pair{0, 0}, {x0, y}, {x, y}, {x, y + 1}, {x0, y + 1}, {x0, y}}) {
                AddPoint(polygon.get(), px, py);
            }
        }
    }
    AddPoint(polygon.get(), 0, 0);
    return RegionPtr(Base_RegionFromPolygon(polygon.get()));
}

// From rows of '#' and '.'.
RegionPtr FromPicture(const std::vector<std::string> &rows)
{
    return Rasterize(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()),
                     [&](double x, double y) {
                         return rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#';
                     });
}

Base_RegionShape Measure(const RegionPtr &region, int connectivity = 8)
{
    Base_RegionShape shape{};
    EXPECT_EQ(Base_RegionMeasure(region.get(), connectivity, &shape), 1);
    return shape;
}

// Ramanujan's second approximation, exact to far below the tolerance here.
double EllipsePerimeter(double a, double b)
{
    const double h = (a - b) * (a - b) / ((a + b) * (a + b));
    return std::numbers::pi * (a + b) * (1 + 3 * h / (10 + std::sqrt(4 - 3 * h)));
}

struct Figure {
    double a, b;  // semi-axes (equal for a disc); for a square, a is half the side
    double degrees;
    bool square;
};

TEST(RegionPerimeter, WithinTwoPercentOfTheTruth)
{
    std::vector<Figure> figures;
    for (double r : {10.0, 13.3, 20.0, 37.5, 80.0}) {
        figures.push_back({r, r, 0, false});
    }
    for (double degrees = 0; degrees < 90; degrees += 2.5) {
        figures.push_back({40, 15, degrees, false});
        figures.push_back({100, 75, degrees, false});
        figures.push_back({12, 10, degrees, false});
        for (double half : {15.0, 25.0, 60.0}) {
            figures.push_back({half, half, degrees, true});
        }
    }
    for (const Figure &f : figures) {
        const double cx = 150.3, cy = 140.7;
        const double c = std::cos(f.degrees * std::numbers::pi / 180);
        const double s = std::sin(f.degrees * std::numbers::pi / 180);
        const RegionPtr region = Rasterize(300, 300, [&](double x, double y) {
            const double u = c * (x - cx) + s * (y - cy), v = -s * (x - cx) + c * (y - cy);
            if (f.square) {
                return std::abs(u) <= f.a && std::abs(v) <= f.a;
            }
            return (u / f.a) * (u / f.a) + (v / f.b) * (v / f.b) <= 1;
        });
        const double truth = f.square ? 8 * f.a : EllipsePerimeter(f.a, f.b);
        const double measured = Base_RegionPerimeter(region.get(), 8);
        EXPECT_NEAR(measured / truth, 1.0, 0.02)
            << (f.square ? "square " : "ellipse ") << f.a << " x " << f.b << " at " << f.degrees;
    }
}

TEST(RegionPerimeter, HolesCountAndStaircasesDoNot)
{
    // A ring of radii 30 and 15: both circles.
    const RegionPtr ring = Rasterize(100, 100, [](double x, double y) {
        const double d = std::hypot(x - 50, y - 50);
        return d <= 30 && d > 15;
    });
    const double truth = 2 * std::numbers::pi * 45;
    EXPECT_NEAR(Base_RegionPerimeter(ring.get(), 8) / truth, 1.0, 0.02);
    // The 45-degree diamond of half-diagonal 50 that the pixel staircase
    // overestimates by 41 %.
    const RegionPtr diamond = Rasterize(
        120, 120, [](double x, double y) { return std::abs(x - 60) + std::abs(y - 60) <= 50; });
    EXPECT_NEAR(Base_RegionPerimeter(diamond.get(), 8) / (200 * std::sqrt(2.0)), 1.0, 0.02);
}

std::vector<int64_t> ParticleAreas(const RegionPtr &region, int connectivity)
{
    size_t count = 0;
    RegionListPtr list(Base_RegionParticles(region.get(), connectivity, &count));
    EXPECT_NE(list, nullptr);
    std::vector<int64_t> areas;
    for (Base_Region **p = list.get(); p != nullptr && *p != nullptr; ++p) {
        areas.push_back(Base_RegionArea(*p));
    }
    EXPECT_EQ(areas.size(), count);
    return areas;
}

TEST(RegionParticles, PiecesInRasterOrderByConnectivity)
{
    const RegionPtr region = FromPicture({
        "##..#",
        "##.#.",
        ".....",
        "#.###",
        "..#.#",
        "#.###",
    });
    // Eight: the block, the diagonal pair, the lone pixel, the ring; four
    // splits the pair. Each piece keeps exactly its own pixels.
    EXPECT_EQ(ParticleAreas(region, 8), (std::vector<int64_t>{4, 2, 1, 8, 1}));
    EXPECT_EQ(ParticleAreas(region, 4), (std::vector<int64_t>{4, 1, 1, 1, 8, 1}));
    RegionListPtr list(Base_RegionParticles(region.get(), 8, nullptr));
    const Base_Region *pair = list.get()[1];
    EXPECT_EQ(Base_RegionContains(pair, 4, 0) + Base_RegionContains(pair, 3, 1), 2);
    EXPECT_EQ((std::vector<int32_t>{pair->x, pair->y, pair->width, pair->height}),
              (std::vector<int32_t>{3, 0, 2, 2}));
}

TEST(RegionParticles, EmptyAndBadArguments)
{
    const RegionPtr empty(Base_RegionCreate());
    EXPECT_TRUE(ParticleAreas(empty, 4).empty());
    EXPECT_EQ(Base_RegionParticles(empty.get(), 6, nullptr), nullptr);
    EXPECT_EQ(Base_RegionFillHoles(empty.get(), 0), nullptr);
    Base_RegionShape shape{};
    EXPECT_EQ(Base_RegionMeasure(empty.get(), 5, &shape), 0);
    EXPECT_EQ(Base_RegionPerimeter(empty.get(), 3), -1.0);
    shape = Measure(empty);
    EXPECT_EQ(shape.area, 0);
    EXPECT_EQ(shape.perimeter, 0.0);
    EXPECT_EQ(shape.circularity, 0.0);  // no division by zero
    EXPECT_EQ(shape.solidity, 0.0);
}

// A checkerboard's dark pixels (x + y odd) as stripes on the even columns
// and rows filled together by the even-odd rule, as in areaCmd.test.
RegionPtr Checkerboard(int width, int height)
{
    PolygonPtr polygon(Base_PolygonCreate());
    for (int x = 0; x < width; x += 2) {
        for (auto [px, py] : {std::pair{x, 0}, {x, height}, {x + 1, height}, {x + 1, 0}}) {
            AddPoint(polygon.get(), px, py);
        }
    }
    for (int y = 0; y < height; y += 2) {
        for (auto [px, py] : {std::pair{0, y}, {width, y}, {width, y + 1}, {0, y + 1}}) {
            AddPoint(polygon.get(), px, py);
        }
    }
    return RegionPtr(Base_RegionFromPolygon(polygon.get()));
}

TEST(RegionParticles, AMillionParticles)
{
    const RegionPtr board = Checkerboard(2000, 1000);
    ASSERT_EQ(Base_RegionArea(board.get()), 1000000);
    size_t count = 0;
    RegionListPtr four(Base_RegionParticles(board.get(), 4, &count));
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(count, 1000000u);
    EXPECT_EQ(four.get()[999999]->x, 1998);
    RegionListPtr eight(Base_RegionParticles(board.get(), 8, &count));
    EXPECT_EQ(count, 1u);
}

TEST(RegionFillHoles, EnclosedBackgroundByTheOtherConnectivity)
{
    // The hole at (2, 2) leaks out through the diagonal gap at (4, 4) for an
    // 8-connected region (4-connected background) but not for a
    // 4-connected one.
    const RegionPtr region = FromPicture({
        "#####.",
        "#...#.",
        "#...#.",
        "#...#.",
        "####.#",
    });
    const RegionPtr four(Base_RegionFillHoles(region.get(), 4));
    const RegionPtr eight(Base_RegionFillHoles(region.get(), 8));
    EXPECT_EQ(Base_RegionArea(region.get()), 16);
    EXPECT_EQ(Base_RegionArea(four.get()), 16);
    EXPECT_EQ(Base_RegionArea(eight.get()), 25);
    EXPECT_EQ(Base_RegionContains(eight.get(), 2, 2), 1);
    EXPECT_EQ(Base_RegionContains(eight.get(), 5, 0), 0);
}

TEST(RegionClip, KeepsThePixelsInsideTheRectangle)
{
    RegionPtr square(Base_RegionCreate());
    Base_RegionRectangle(square.get(), -5, -5, 10, 10);
    const RegionPtr clipped(Base_RegionClip(square.get(), 0, 0, 100, 3));
    EXPECT_EQ(Base_RegionArea(clipped.get()), 15);
    EXPECT_EQ((std::vector<int32_t>{clipped->x, clipped->y, clipped->width, clipped->height}),
              (std::vector<int32_t>{0, 0, 5, 3}));
    const RegionPtr none(Base_RegionClip(square.get(), 50, 50, 10, 10));
    EXPECT_EQ(Base_RegionArea(none.get()), 0);
}

TEST(RegionShape, FiguresOfKnownShapes)
{
    RegionPtr bar(Base_RegionCreate());
    Base_RegionRectangle(bar.get(), 10, 20, 20, 10);
    Base_RegionShape s = Measure(bar);
    EXPECT_EQ(s.area, 200);
    EXPECT_DOUBLE_EQ(s.centroidX, 20.0);
    EXPECT_DOUBLE_EQ(s.centroidY, 25.0);
    EXPECT_EQ((std::vector<int32_t>{s.x, s.y, s.width, s.height}),
              (std::vector<int32_t>{10, 20, 20, 10}));
    // Variances of n centres: (n^2 - 1) / 12.
    EXPECT_NEAR(s.major, 4 * std::sqrt(399.0 / 12), 1e-9);
    EXPECT_NEAR(s.minor, 4 * std::sqrt(99.0 / 12), 1e-9);
    EXPECT_NEAR(s.orientation, 0.0, 1e-9);
    EXPECT_EQ(s.convexArea, 200);
    EXPECT_DOUBLE_EQ(s.solidity, 1.0);
    // The hull of the edge midpoints is the rectangle with its corners cut.
    EXPECT_NEAR(s.feretMin, 10.0, 1e-9);
    EXPECT_NEAR(s.feretMax, std::hypot(20.0, 9.0), 1e-9);
    EXPECT_NEAR(s.circularity, 4 * std::numbers::pi * 200 / (s.perimeter * s.perimeter), 1e-12);

    // A bar rising to the right on screen lies at 45 degrees.
    const RegionPtr rising = Rasterize(60, 60, [](double x, double y) {
        return std::abs((x - 30) + (y - 30)) <= 4 && std::abs((x - 30) - (y - 30)) <= 40;
    });
    s = Measure(rising);
    EXPECT_NEAR(s.orientation, 45.0, 1e-6);
    // Its largest width is the diagonal, atan(1/10) off the long axis.
    EXPECT_NEAR(s.feretAngle, 45.0 + std::atan(0.1) * 180 / std::numbers::pi, 1.5);
    EXPECT_NEAR(s.feretMax, std::hypot(80, 8) / std::sqrt(2.0), 1.5);

    // An L: solidity below one, the hull's pixels counted exactly.
    const RegionPtr ell = FromPicture({
        "#...",
        "#...",
        "####",
    });
    s = Measure(ell);
    EXPECT_EQ(s.area, 6);
    // Hull corners (doubled) (0,1) (1,0) (2,1) (8,5) (7,6) (1,6) (0,5): the
    // centres of (1,1) and (2,1) are inside it, (3,0), (2,0), (3,1) are not.
    EXPECT_EQ(s.convexArea, 8);
    EXPECT_DOUBLE_EQ(s.solidity, 0.75);
}

}  // namespace
