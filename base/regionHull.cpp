// The convex hull of the midpoints of the pixels' edges, the pixels it
// covers and its Feret diameters. Points are kept in doubled coordinates,
// where pixel x's edges lie at 2x and 2x + 2 and its centre at 2x + 1, so
// that everything up to the pixel count is exact integer arithmetic.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "regionParts.h"

namespace base::parts {

namespace {

struct Point {
    int64_t x;
    int64_t y;
    bool operator<(const Point &o) const { return x < o.x || (x == o.x && y < o.y); }
    bool operator==(const Point &o) const = default;
};

int64_t Cross(const Point &o, const Point &a, const Point &b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Only the outermost pixel at each end of a row can add hull points: its
// outer edge's midpoint and those of its top and bottom edges. On each
// horizontal line only the leftmost and the rightmost of them can be
// corners, so the points come out already sorted by (y, x), two a line.
std::vector<Point> CandidatePoints(const Base_Region &region)
{
    std::vector<Point> points;
    points.reserve(4 * static_cast<size_t>(region.height) + 2);
    auto addLine = [&](int64_t y, int64_t left, int64_t right) {
        points.push_back({left, y});
        if (right != left) {
            points.push_back({right, y});
        }
    };
    bool previous = false;  // whether the row above has pixels
    int64_t prevLeft = 0, prevRight = 0;
    for (int32_t i = 0; i < region.height; ++i) {
        const auto spans = RowSpans(region, i);
        const int64_t y = region.y + i;
        if (spans.empty()) {
            if (previous) {
                addLine(2 * y, 2 * prevLeft + 1, 2 * prevRight + 1);
            }
            previous = false;
            continue;
        }
        const int64_t left = spans.front().x0, right = spans.back().x1 - 1;
        if (previous) {
            addLine(2 * y, 2 * std::min(left, prevLeft) + 1, 2 * std::max(right, prevRight) + 1);
        } else {
            addLine(2 * y, 2 * left + 1, 2 * right + 1);
        }
        addLine(2 * y + 1, 2 * left, 2 * right + 2);
        previous = true;
        prevLeft = left;
        prevRight = right;
    }
    if (previous) {
        const int64_t y = int64_t{region.y} + region.height;
        addLine(2 * y, 2 * prevLeft + 1, 2 * prevRight + 1);
    }
    return points;
}

// Andrew's monotone chain over points sorted by (y, x): the hull's corners
// in order (clockwise in the y-down frame's x, y terms: counter-clockwise
// on screen), collinear points dropped.
std::vector<Point> ConvexHull(const std::vector<Point> &points)
{
    if (points.size() < 3) {
        return points;
    }
    std::vector<Point> hull(2 * points.size());
    size_t k = 0;
    for (const Point &p : points) {
        while (k >= 2 && Cross(hull[k - 2], hull[k - 1], p) <= 0) {
            --k;
        }
        hull[k++] = p;
    }
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && Cross(hull[k - 2], hull[k - 1], points[i]) <= 0) {
            --k;
        }
        hull[k++] = points[i];
    }
    hull.resize(k - 1);
    return hull;
}

int64_t FloorDiv(int64_t a, int64_t b)  // b > 0
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

int64_t CeilDiv(int64_t a, int64_t b)  // b > 0
{
    return -FloorDiv(-a, b);
}

// Pixels whose centre lies in the hull or on its boundary: each side
// widens the hull's extent on the lines through the centres of the rows it
// crosses, rounded inward exactly; then the centres within are counted.
int64_t CoveredPixels(const std::vector<Point> &hull, int64_t firstRow, int64_t rows)
{
    std::vector<int64_t> lo(static_cast<size_t>(rows), INT64_MAX);
    std::vector<int64_t> hi(static_cast<size_t>(rows), INT64_MIN);
    const size_t n = hull.size();
    for (size_t i = 0; i < n; ++i) {
        const Point &a = hull[i], &b = hull[(i + 1) % n];
        const Point &p = a.y <= b.y ? a : b, &q = a.y <= b.y ? b : a;
        // rows whose centre line y = 2 row + 1 lies within [p.y, q.y]
        const int64_t first = std::max(CeilDiv(p.y - 1, 2), firstRow);
        const int64_t last = std::min(FloorDiv(q.y - 1, 2), firstRow + rows - 1);
        for (int64_t row = first; row <= last; ++row) {
            const auto at = static_cast<size_t>(row - firstRow);
            const int64_t y = 2 * row + 1;
            if (p.y == q.y) {
                lo[at] = std::min({lo[at], p.x, q.x});
                hi[at] = std::max({hi[at], p.x, q.x});
                continue;
            }
            const int64_t num = p.x * (q.y - p.y) + (y - p.y) * (q.x - p.x), den = q.y - p.y;
            lo[at] = std::min(lo[at], CeilDiv(num, den));
            hi[at] = std::max(hi[at], FloorDiv(num, den));
        }
    }
    int64_t covered = 0;
    for (size_t at = 0; at < lo.size(); ++at) {
        if (lo[at] <= hi[at]) {
            // centres 2x + 1 within [lo, hi]
            covered += std::max<int64_t>(0, FloorDiv(hi[at] - 1, 2) - CeilDiv(lo[at] - 1, 2) + 1);
        }
    }
    return covered;
}

// Screen direction of a vector in doubled coordinates, degrees in [0, 180).
double AngleOf(int64_t dx, int64_t dy)
{
    double degrees =
        std::atan2(-static_cast<double>(dy), static_cast<double>(dx)) * 180.0 / std::numbers::pi;
    if (degrees < 0) {
        degrees += 180.0;
    }
    return degrees >= 180.0 ? 0.0 : degrees;
}

void Feret(const std::vector<Point> &hull, HullFigures &figures)
{
    const size_t n = hull.size();
    int64_t best = -1;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            const int64_t dx = hull[j].x - hull[i].x, dy = hull[j].y - hull[i].y;
            if (dx * dx + dy * dy > best) {
                best = dx * dx + dy * dy;
                figures.feretAngle = AngleOf(dx, dy);
            }
        }
    }
    figures.feretMax = std::sqrt(static_cast<double>(best)) / 2.0;
    // The smallest width of a convex polygon is found against one of its
    // sides: the farthest corner from each side's line.
    double narrowest = n < 3 ? 0.0 : INFINITY;
    for (size_t i = 0; n >= 3 && i < n; ++i) {
        const Point &a = hull[i], &b = hull[(i + 1) % n];
        int64_t farthest = 0;
        for (const Point &p : hull) {
            farthest = std::max(farthest, std::abs(Cross(a, b, p)));
        }
        const double side =
            std::hypot(static_cast<double>(b.x - a.x), static_cast<double>(b.y - a.y));
        narrowest = std::min(narrowest, static_cast<double>(farthest) / side);
    }
    figures.feretMin = narrowest / 2.0;
}

}  // namespace

HullFigures MeasureHull(const Base_Region &region)
{
    HullFigures figures;
    if (region.nSpans == 0) {
        return figures;
    }
    const std::vector<Point> hull = ConvexHull(CandidatePoints(region));
    figures.convexArea = CoveredPixels(hull, region.y, region.height);
    Feret(hull, figures);
    return figures;
}

}  // namespace base::parts
