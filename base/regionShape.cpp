// Shape measurements of a region: moments from the spans in closed form,
// then the boundary and hull figures of the neighbouring modules.

#include "base/regionShape.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <numbers>

#include "regionParts.h"

namespace {

using base::parts::CheckArguments;
using base::parts::Guarded;

// Sums over the pixel centres, relative to the region's top-left corner so
// that they stay exact in doubles far from the origin.
struct Sums {
    double n = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
};

// Sum of i^2 for i = 0 .. m - 1.
double SquaresBelow(double m)
{
    // For example m = 3 gives 2 · 3 · 5 / 6 = 5, which is 0 + 1 + 4.
    return (m - 1) * m * (2 * m - 1) / 6.0;
}

Sums CentreSums(const Base_Region &region)
{
    Sums s;
    for (int32_t row = 0; row < region.height; ++row) {
        const double cy = row + 0.5;
        for (const Base_Span &span : base::parts::RowSpans(region, row)) {
            // a and b are columns relative to region.x, and n is the span's pixel count.
            const double a = span.x0 - region.x, b = span.x1 - region.x, n = b - a;
            // centres a + 0.5 .. b - 0.5
            const double sx = n * (a + b) / 2.0;
            // The sum of (i + 0.5)^2 for i = a .. b - 1 is the sum of i^2, plus the sum of i (n(a
            // + b - 1) / 2), plus n / 4. For a 0, b 2 the centres 0.5 and 1.5 give 0.25 + 2.25 =
            // 2.5, and the formula gives 1 + 1 + 0.5.
            const double sxx = SquaresBelow(b) - SquaresBelow(a) + n * (a + b - 1) / 2.0 + n / 4.0;
            s.n += n;
            s.x += sx;
            s.xx += sxx;
            s.y += n * cy;
            s.yy += n * cy * cy;
            s.xy += sx * cy;
        }
    }
    return s;
}

double DegreesOnScreen(double radians)
{
    // Negating and wrapping folds any angle into [0, 180); an axis and its reverse share one
    // direction.
    double degrees = -radians * 180.0 / std::numbers::pi;
    while (degrees < 0) {
        degrees += 180.0;
    }
    while (degrees >= 180.0) {
        degrees -= 180.0;
    }
    return degrees == 0 ? 0.0 : degrees;  // never -0.0
}

void Moments(const Base_Region &region, Base_RegionShape &shape)
{
    const Sums s = CentreSums(region);
    // Measure returns before this on zero area, so s.n is positive here.
    const double mx = s.x / s.n, my = s.y / s.n;
    shape.centroidX = region.x + mx;
    shape.centroidY = region.y + my;
    // Central second moments, as the mean of the square less the square of the mean.
    const double cxx = s.xx / s.n - mx * mx, cyy = s.yy / s.n - my * my;
    const double cxy = s.xy / s.n - mx * my;
    const double mean = (cxx + cyy) / 2.0;
    const double spread = std::hypot((cxx - cyy) / 2.0, cxy);
    // The eigenvalues of the covariance are mean ± spread. A solid ellipse with semi-axis a has
    // variance a^2 / 4 along it, so 4√λ is the full axis length. The max keeps rounding below zero
    // out of sqrt.
    shape.major = 4.0 * std::sqrt(std::max(mean + spread, 0.0));
    shape.minor = 4.0 * std::sqrt(std::max(mean - spread, 0.0));
    // atan2 of the y-down frame: clockwise on screen, hence the sign flip.
    shape.orientation = DegreesOnScreen(0.5 * std::atan2(2.0 * cxy, cxx - cyy));
}

void Measure(const Base_Region &region, int connectivity, Base_RegionShape &shape)
{
    // Reset first so that a zero-area region reports all fields zero.
    shape = Base_RegionShape{};
    shape.area = Base_RegionArea(&region);
    if (shape.area == 0) {
        return;
    }
    shape.x = region.x;
    shape.y = region.y;
    shape.width = region.width;
    shape.height = region.height;
    Moments(region, shape);
    shape.perimeter = base::parts::BoundaryPerimeter(region, connectivity);
    const base::parts::HullFigures hull = base::parts::MeasureHull(region);
    shape.convexArea = hull.convexArea;
    shape.feretMax = hull.feretMax;
    shape.feretMin = hull.feretMin;
    shape.feretAngle = hull.feretAngle;
    const auto area = static_cast<double>(shape.area);
    shape.circularity = 4.0 * std::numbers::pi * area / (shape.perimeter * shape.perimeter);
    shape.solidity = area / static_cast<double>(hull.convexArea);
}

}  // namespace

// Returns 1 when shape is filled and 0 on bad arguments or failure.
extern "C" int Base_RegionMeasure(const Base_Region *region, int connectivity,
                                  Base_RegionShape *shape)
{
    if (!CheckArguments("Base_RegionMeasure", region, connectivity)) {
        return 0;
    }
    if (shape == nullptr) {
        std::fprintf(stderr, "Base_RegionMeasure: null shape\n");
        return 0;
    }
    return Guarded("Base_RegionMeasure", 0, [&] {
        Measure(*region, connectivity, *shape);
        return 1;
    });
}

// Returns -1.0 on bad arguments or failure.
extern "C" double Base_RegionPerimeter(const Base_Region *region, int connectivity)
{
    if (!CheckArguments("Base_RegionPerimeter", region, connectivity)) {
        return -1.0;
    }
    return Guarded("Base_RegionPerimeter", -1.0,
                   [&] { return base::parts::BoundaryPerimeter(*region, connectivity); });
}
