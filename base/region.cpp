// Regions as sorted spans: polygon fill by an exact scanline sweep, outline
// tracing along pixel edges, area and containment.
//
// Everything below the C entry points works on std::vector and may throw
// std::bad_alloc; each entry point catches at its boundary, reports one line
// on stderr and leaves the caller's records as they were.

#include "base/region.h"
#include "owned.h"
#include "regionParts.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

// Pixels lie in [DOMAIN_BEGIN, DOMAIN_END) on both axes, so that every
// pixel corner, and so every outline vertex, fits a 16-bit point.
constexpr int64_t DOMAIN_BEGIN = BASE_COORD_MIN;
constexpr int64_t DOMAIN_END = BASE_COORD_MAX;

using toolkit::MallocPtr;
using toolkit::PolygonPtr;

void Report(const char *function, const char *reason)
{
    std::fprintf(stderr, "%s: %s\n", function, reason);
}

using base::parts::Guarded;

// ---------------------------------------------------------------------------
// Span storage

// Spans of consecutive rows, gathered in order (by row, then column) before
// they become a region's.
using SpanBuilder = base::parts::RegionAssembler;

// Replaces the region's pixels with the builder's and sets the bounding
// rectangle. On failure the region is unchanged.
void AssignSpans(Base_Region *region, const SpanBuilder &built)
{
    const toolkit::RegionPtr fresh = built.Finish();
    std::swap(*region, *fresh);  // `fresh` now holds, and releases, the old pixels
}

std::span<const Base_Span> RowOf(const Base_Region *region, int64_t index)
{
    return base::parts::RowSpans(*region, index);
}

MallocPtr<Base_Region> NewEmptyRegion()
{
    MallocPtr<Base_Region> region(static_cast<Base_Region *>(std::calloc(1, sizeof(Base_Region))));
    if (!region) {
        throw std::bad_alloc();
    }
    return region;
}

// The interval [begin, begin + length) clipped to the domain, or false when
// nothing is left. Done in 64 bits: begin + length may exceed int.
bool ClipToDomain(int begin, int length, int32_t &first, int32_t &end)
{
    if (length <= 0) {
        return false;
    }
    const int64_t lo = std::max<int64_t>(begin, DOMAIN_BEGIN);
    const int64_t hi = std::min<int64_t>(int64_t{begin} + length, DOMAIN_END);
    if (lo >= hi) {
        return false;
    }
    first = static_cast<int32_t>(lo);
    end = static_cast<int32_t>(hi);
    return true;
}

void MakeRectangle(Base_Region *region, int x, int y, int width, int height)
{
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    SpanBuilder spans;
    if (ClipToDomain(x, width, x0, x1) && ClipToDomain(y, height, y0, y1)) {
        for (int32_t row = y0; row < y1; ++row) {
            spans.Add(row, x0, x1);
        }
    }
    AssignSpans(region, spans);
}

// ---------------------------------------------------------------------------
// Polygon fill
//
// Row y is sampled at height y + 0.5. An edge from (xa, ya) to (xb, yb),
// oriented so that ya < yb, crosses that line for rows ya .. yb - 1 at
//     X = xa + (2y + 1 - 2ya) * dx / (2 dy),      dx = xb - xa, dy = yb - ya.
// By the even-odd rule a crossing X flips the pixels whose centre
// px + 0.5 >= X, that is px >= ceil(X - 0.5) = ceil(N / D) with
//     N = 2 dy xa + (2y + 1 - 2ya) dx - dy,        D = 2 dy.
// N grows by 2 dx from one row to the next, so each edge keeps N as
// quotient and remainder and steps without dividing; all exact.

struct FillEdge {
    int32_t firstRow;
    int32_t endRow;  // one past the last row crossed
    int32_t column;  // ceil(N / D) for the current row
    int64_t quotient;
    int64_t remainder;  // 0 <= remainder < divisor
    int64_t divisor;
    int64_t stepQuotient;
    int64_t stepRemainder;

    void Advance()
    {
        quotient += stepQuotient;
        remainder += stepRemainder;
        if (remainder >= divisor) {
            remainder -= divisor;
            ++quotient;
        }
        column = static_cast<int32_t>(quotient + (remainder > 0 ? 1 : 0));
    }
};

void FloorDivide(int64_t numerator, int64_t divisor, int64_t &quotient, int64_t &remainder)
{
    quotient = numerator / divisor;
    remainder = numerator % divisor;
    if (remainder < 0) {
        remainder += divisor;
        --quotient;
    }
}

FillEdge MakeFillEdge(Base_Point a, Base_Point b)
{
    if (a.y > b.y) {
        std::swap(a, b);
    }
    const int64_t dx = int64_t{b.x} - a.x;
    const int64_t dy = int64_t{b.y} - a.y;
    FillEdge edge{};
    edge.firstRow = a.y;
    edge.endRow = b.y;
    edge.divisor = 2 * dy;
    FloorDivide(2 * dy * a.x + dx - dy, edge.divisor, edge.quotient, edge.remainder);
    FloorDivide(2 * dx, edge.divisor, edge.stepQuotient, edge.stepRemainder);
    edge.column = static_cast<int32_t>(edge.quotient + (edge.remainder > 0 ? 1 : 0));
    return edge;
}

// Every non-horizontal edge of the closed polygon, by first row.
std::vector<FillEdge> CollectFillEdges(std::span<const Base_Point> points)
{
    std::vector<FillEdge> edges;
    if (points.size() < 3) {
        return edges;
    }
    edges.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const Base_Point a = points[i];
        const Base_Point b = points[(i + 1) % points.size()];
        if (a.y != b.y) {
            edges.push_back(MakeFillEdge(a, b));
        }
    }
    std::sort(edges.begin(), edges.end(),
              [](const FillEdge &l, const FillEdge &r) { return l.firstRow < r.firstRow; });
    return edges;
}

// Orders the active edges by column. From one row to the next the order
// changes only where edges cross and where new edges arrive, so insertion
// sort is linear for the common case; when it does too much work (many
// crossing edges) it gives way to std::sort.
void SortByColumn(std::vector<FillEdge> &active)
{
    const size_t budget = 4 * active.size() + 64;
    size_t moves = 0;
    for (size_t i = 1; i < active.size(); ++i) {
        const FillEdge moving = active[i];
        size_t j = i;
        while (j > 0 && active[j - 1].column > moving.column) {
            active[j] = active[j - 1];
            --j;
            if (++moves > budget) {
                active[j] = moving;
                std::sort(active.begin(), active.end(),
                          [](const FillEdge &l, const FillEdge &r) { return l.column < r.column; });
                return;
            }
        }
        active[j] = moving;
    }
}

// Adds row `row`'s spans: between the 1st and 2nd crossing, the 3rd and
// 4th, and so on.
void EmitRowSpans(int32_t row, const std::vector<FillEdge> &active, SpanBuilder &spans)
{
    for (size_t i = 0; i + 1 < active.size(); i += 2) {
        if (active[i].column < active[i + 1].column) {
            spans.Add(row, active[i].column, active[i + 1].column);
        }
    }
}

void FillPolygon(std::span<const Base_Point> points, SpanBuilder &spans)
{
    std::vector<FillEdge> edges = CollectFillEdges(points);
    std::vector<FillEdge> active;
    size_t next = 0;
    int32_t row = 0;
    while (next < edges.size() || !active.empty()) {
        if (active.empty()) {
            row = edges[next].firstRow;
        }
        while (next < edges.size() && edges[next].firstRow == row) {
            active.push_back(edges[next++]);
        }
        SortByColumn(active);
        EmitRowSpans(row, active, spans);
        ++row;
        std::erase_if(active, [row](const FillEdge &e) { return e.endRow <= row; });
        for (FillEdge &e : active) {
            e.Advance();
        }
    }
}

// ---------------------------------------------------------------------------
// Outline tracing
//
// The boundary is cut into directed edges along pixel sides (whole runs, not
// unit steps), each with the region on its left in x-right, y-down coordinates taken as
// mathematical axes (on the right as seen on screen): top sides run +x,
// bottom sides -x, left sides -y, right sides +y. Horizontal edges of line
// y are the runs where row y and row y - 1 differ. Every vertex then has as
// many edges leaving as arriving; where two pixels meet only at a corner it
// has two of each, and the walk turns left there, which keeps the pixels of
// each loop 4-connected.

struct OutlineEdge {
    int32_t sx, sy, ex, ey;
};

bool StartsBefore(const OutlineEdge &l, const OutlineEdge &r)
{
    return l.sy != r.sy ? l.sy < r.sy : l.sx < r.sx;
}

int Sign(int32_t v)
{
    return (v > 0) - (v < 0);
}

// Pieces of `a` not covered by `b`, both sorted runs of one row.
template <typename Emit>
void ForEachDifference(std::span<const Base_Span> a, std::span<const Base_Span> b, Emit emit)
{
    size_t j = 0;
    for (const Base_Span &s : a) {
        int32_t from = s.x0;
        while (j < b.size() && b[j].x1 <= from) {
            ++j;
        }
        size_t k = j;
        while (from < s.x1 && k < b.size() && b[k].x0 < s.x1) {
            if (b[k].x0 > from) {
                emit(from, b[k].x0);
            }
            from = std::max(from, b[k].x1);
            ++k;
        }
        if (from < s.x1) {
            emit(from, s.x1);
        }
    }
}

// Edges sorted by start point (y, then x), with the index of each line's
// first edge: lines firstLine .. firstLine + lineStart.size() - 2.
struct OutlineEdges {
    std::vector<OutlineEdge> edges;
    std::vector<size_t> lineStart;
    int32_t firstLine = 0;

    std::span<const OutlineEdge> Line(int32_t y) const
    {
        const size_t line = static_cast<size_t>(y - firstLine);
        return std::span<const OutlineEdge>(edges).subspan(lineStart[line],
                                                           lineStart[line + 1] - lineStart[line]);
    }
};

// Counting sort by line, then a sort by x within each line: lines hold few
// edges, and a full comparison sort of millions of edges costs more than the
// rest of the tracing.
OutlineEdges SortByStart(const std::vector<OutlineEdge> &unsorted, int32_t firstLine, int32_t lines)
{
    OutlineEdges sorted;
    sorted.firstLine = firstLine;
    sorted.lineStart.assign(static_cast<size_t>(lines) + 1, 0);
    for (const OutlineEdge &e : unsorted) {
        ++sorted.lineStart[static_cast<size_t>(e.sy - firstLine) + 1];
    }
    for (size_t line = 1; line < sorted.lineStart.size(); ++line) {
        sorted.lineStart[line] += sorted.lineStart[line - 1];
    }
    std::vector<size_t> fill(sorted.lineStart.begin(), sorted.lineStart.end() - 1);
    sorted.edges.resize(unsorted.size());
    for (const OutlineEdge &e : unsorted) {
        sorted.edges[fill[static_cast<size_t>(e.sy - firstLine)]++] = e;
    }
    for (size_t line = 0; line + 1 < sorted.lineStart.size(); ++line) {
        std::sort(sorted.edges.begin() + static_cast<std::ptrdiff_t>(sorted.lineStart[line]),
                  sorted.edges.begin() + static_cast<std::ptrdiff_t>(sorted.lineStart[line + 1]),
                  StartsBefore);
    }
    return sorted;
}

// Line y separates row y - 1 (above) from row y (below).
OutlineEdges CollectOutlineEdges(const Base_Region *region)
{
    if (region->nSpans == 0) {
        return {};
    }
    std::vector<OutlineEdge> edges;
    edges.reserve(region->nSpans * 4);
    for (int64_t index = 0; index <= region->height; ++index) {
        const int32_t y = region->y + static_cast<int32_t>(index);
        const std::span<const Base_Span> above = RowOf(region, index - 1);
        const std::span<const Base_Span> below = RowOf(region, index);
        ForEachDifference(below, above, [&](int32_t x0, int32_t x1) {
            edges.push_back({x0, y, x1, y});
        });
        ForEachDifference(above, below, [&](int32_t x0, int32_t x1) {
            edges.push_back({x1, y, x0, y});
        });
        for (const Base_Span &s : below) {
            edges.push_back({s.x0, y + 1, s.x0, y});
            edges.push_back({s.x1, y, s.x1, y + 1});
        }
    }
    return SortByStart(edges, region->y, region->height + 1);
}

// The edge that continues `from`: the only one leaving its end, or the
// left turn where two leave it.
size_t NextEdge(const OutlineEdges &set, const OutlineEdge &from)
{
    const std::span<const OutlineEdge> line = set.Line(from.ey);
    const auto first = std::lower_bound(line.begin(), line.end(), from.ex,
                                        [](const OutlineEdge &e, int32_t x) { return e.sx < x; });
    auto chosen = first;
    if (first + 1 != line.end() && first[1].sx == from.ex) {
        const int inX = Sign(from.ex - from.sx), inY = Sign(from.ey - from.sy);
        const int outX = Sign(first->ex - first->sx), outY = Sign(first->ey - first->sy);
        if (inX * outY - inY * outX <= 0) {
            chosen = first + 1;
        }
    }
    return static_cast<size_t>(&*chosen - set.edges.data());
}

// Vertices lie within the domain's corners, so they fit a point.
Base_Point StartOf(const OutlineEdge &e)
{
    return {static_cast<int16_t>(e.sx), static_cast<int16_t>(e.sy)};
}

bool SameDirection(const OutlineEdge &a, const OutlineEdge &b)
{
    return Sign(a.ex - a.sx) == Sign(b.ex - b.sx) && Sign(a.ey - a.sy) == Sign(b.ey - b.sy);
}

PolygonPtr NewPolygon(std::span<const Base_Point> points)
{
    if (points.size() > static_cast<size_t>(INT32_MAX)) {
        throw std::length_error("outline too long");
    }
    PolygonPtr polygon(static_cast<Base_Polygon *>(std::calloc(1, sizeof(Base_Polygon))));
    if (!polygon) {
        throw std::bad_alloc();
    }
    if (!points.empty()) {
        polygon->points = static_cast<Base_Point *>(std::malloc(points.size_bytes()));
        if (polygon->points == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(polygon->points, points.data(), points.size_bytes());
    }
    polygon->nPoints = static_cast<int32_t>(points.size());
    polygon->capacity = polygon->nPoints;
    return polygon;
}

// Walks the loops in order of their smallest vertex, at most `maxLoops`.
std::vector<PolygonPtr> TraceOutlines(const Base_Region *region, size_t maxLoops)
{
    const OutlineEdges set = CollectOutlineEdges(region);
    const std::vector<OutlineEdge> &edges = set.edges;
    std::vector<bool> visited(edges.size(), false);
    std::vector<PolygonPtr> loops;
    std::vector<Base_Point> points;
    for (size_t start = 0; start < edges.size() && loops.size() < maxLoops; ++start) {
        if (visited[start]) {
            continue;
        }
        points.clear();
        size_t previous = start;
        size_t current = start;
        // The smallest vertex is always a corner, so the loop begins there.
        points.push_back(StartOf(edges[start]));
        do {
            visited[current] = true;
            if (current != start && !SameDirection(edges[previous], edges[current])) {
                points.push_back(StartOf(edges[current]));
            }
            previous = current;
            current = NextEdge(set, edges[current]);
        } while (current != start);
        loops.push_back(NewPolygon(points));
    }
    return loops;
}

}  // namespace

// ---------------------------------------------------------------------------
// C interface

extern "C" Base_Region *Base_RegionCreate(void)
{
    return Guarded<Base_Region *>("Base_RegionCreate", nullptr,
                                  [] { return NewEmptyRegion().release(); });
}

extern "C" void Base_RegionFree(Base_Region *region)
{
    if (region != nullptr) {
        std::free(region->spans);
        std::free(region->rowStarts);
        std::free(region);
    }
}

extern "C" int Base_RegionRectangle(Base_Region *region, int x, int y, int width, int height)
{
    if (region == nullptr) {
        Report("Base_RegionRectangle", "null region");
        return 0;
    }
    return Guarded("Base_RegionRectangle", 0, [&] {
        MakeRectangle(region, x, y, width, height);
        return 1;
    });
}

extern "C" int Base_RegionSetDims(Base_Region *region, int width, int height)
{
    if (region == nullptr) {
        Report("Base_RegionSetDims", "null region");
        return 0;
    }
    return Guarded("Base_RegionSetDims", 0, [&] {
        MakeRectangle(region, region->x, region->y, width, height);
        return 1;
    });
}

extern "C" Base_Region *Base_RegionFromPolygon(const Base_Polygon *polygon)
{
    if (polygon == nullptr || polygon->nPoints < 0 ||
        (polygon->nPoints > 0 && polygon->points == nullptr)) {
        Report("Base_RegionFromPolygon", "null or malformed polygon");
        return nullptr;
    }
    return Guarded<Base_Region *>("Base_RegionFromPolygon", nullptr, [polygon] {
        SpanBuilder spans;
        FillPolygon({polygon->points, static_cast<size_t>(polygon->nPoints)}, spans);
        MallocPtr<Base_Region> region = NewEmptyRegion();
        AssignSpans(region.get(), spans);
        return region.release();
    });
}

extern "C" Base_Polygon **Base_RegionToPolygons(const Base_Region *region)
{
    if (region == nullptr) {
        Report("Base_RegionToPolygons", "null region");
        return nullptr;
    }
    return Guarded<Base_Polygon **>("Base_RegionToPolygons", nullptr, [region] {
        std::vector<PolygonPtr> loops = TraceOutlines(region, SIZE_MAX);
        auto *list =
            static_cast<Base_Polygon **>(std::malloc((loops.size() + 1) * sizeof(Base_Polygon *)));
        if (list == nullptr) {
            throw std::bad_alloc();
        }
        for (size_t i = 0; i < loops.size(); ++i) {
            list[i] = loops[i].release();
        }
        list[loops.size()] = nullptr;
        return list;
    });
}

extern "C" Base_Polygon *Base_RegionPolygon(const Base_Region *region)
{
    if (region == nullptr) {
        Report("Base_RegionPolygon", "null region");
        return nullptr;
    }
    return Guarded<Base_Polygon *>("Base_RegionPolygon", nullptr, [region] {
        std::vector<PolygonPtr> loops = TraceOutlines(region, 1);
        return loops.empty() ? NewPolygon({}).release() : loops.front().release();
    });
}

extern "C" int64_t Base_RegionArea(const Base_Region *region)
{
    int64_t area = 0;
    if (region != nullptr) {
        for (size_t i = 0; i < region->nSpans; ++i) {
            area += region->spans[i].x1 - region->spans[i].x0;
        }
    }
    return area;
}

// Written to avoid unpredictable branches: for random queries, whether a
// point falls within the rows, and on which side of each span, is a coin
// toss, and mispredicted branches cost more than the reads themselves.
extern "C" int Base_RegionContains(const Base_Region *region, int x, int y)
{
    if (region == nullptr || region->height == 0) {
        return 0;
    }
    const uint64_t row = static_cast<uint64_t>(int64_t{y} - region->y);
    const bool inRows = row < static_cast<uint64_t>(region->height);
    const uint64_t safeRow = inRows ? row : 0;
    const size_t begin = region->rowStarts[safeRow];
    size_t count = region->rowStarts[safeRow + 1] - begin;
    if (count == 0) {
        return 0;
    }
    // The last span of the row starting at or before x is the only
    // candidate; halve the row's spans down to it.
    const Base_Span *candidate = region->spans + begin;
    while (count > 1) {
        const size_t half = count / 2;
        candidate = candidate[half].x0 <= x ? candidate + half : candidate;
        count -= half;
    }
    return static_cast<int>(inRows & (candidate->x0 <= x) & (x < candidate->x1));
}
