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
// outer edge's midpoint and those of its top and bottom edges.
std::vector<Point> CandidatePoints(const Base_Region &region)
{
    std::vector<Point> points;
    points.reserve(6 * static_cast<size_t>(region.height));
    for (int32_t i = 0; i < region.height; ++i) {
        const auto spans = RowSpans(region, i);
        if (spans.empty()) {
            continue;
        }
        const int64_t y = region.y + i;
        const int64_t left = spans.front().x0, right = spans.back().x1 - 1;
        points.push_back({2 * left, 2 * y + 1});
        points.push_back({2 * left + 1, 2 * y});
        points.push_back({2 * left + 1, 2 * y + 2});
        points.push_back({2 * right + 2, 2 * y + 1});
        points.push_back({2 * right + 1, 2 * y});
        points.push_back({2 * right + 1, 2 * y + 2});
    }
    return points;
}

// Andrew's monotone chain: the hull's corners in order, collinear points
// dropped.
std::vector<Point> ConvexHull(std::vector<Point> points)
{
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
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

// Pixels whose centre lies in the hull or on its boundary: per row, the
// hull's extent on the line through the centres, rounded inward exactly.
int64_t CoveredPixels(const std::vector<Point> &hull, int64_t firstRow, int64_t rows)
{
    int64_t covered = 0;
    const size_t n = hull.size();
    for (int64_t row = firstRow; row < firstRow + rows; ++row) {
        const int64_t y = 2 * row + 1;
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (size_t i = 0; i < n; ++i) {
            const Point &a = hull[i], &b = hull[(i + 1) % n];
            if (std::min(a.y, b.y) > y || std::max(a.y, b.y) < y) {
                continue;
            }
            if (a.y == b.y) {
                lo = std::min({lo, a.x, b.x});
                hi = std::max({hi, a.x, b.x});
                continue;
            }
            const Point &p = a.y < b.y ? a : b, &q = a.y < b.y ? b : a;
            const int64_t num = p.x * (q.y - p.y) + (y - p.y) * (q.x - p.x), den = q.y - p.y;
            lo = std::min(lo, CeilDiv(num, den));
            hi = std::max(hi, FloorDiv(num, den));
        }
        if (lo <= hi) {
            // centres 2x + 1 within [lo, hi]
            const int64_t first = CeilDiv(lo - 1, 2), last = FloorDiv(hi - 1, 2);
            covered += std::max<int64_t>(0, last - first + 1);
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
