// Pieces the region geometry modules share (labelling, shape, thresholds):
// building a region from spans in raster order, reading a region row by
// row, and labelling the connected pieces of a span list. Private to the
// library: not installed.
#ifndef BASE_REGIONPARTS_H
#define BASE_REGIONPARTS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <span>
#include <vector>

#include "base/region.h"
#include "owned.h"

namespace base::parts {

// Union-find over indices whose root is always the smallest member, so that
// the root of a set is its first element in raster order (a piece's first
// span, a plateau's first pixel).
class Forest {
public:
    explicit Forest(std::size_t size) : parent_(size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            parent_[i] = static_cast<std::uint32_t>(i);
        }
    }
    std::uint32_t Find(std::uint32_t i)
    {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }
    void Join(std::uint32_t a, std::uint32_t b)
    {
        a = Find(a);
        b = Find(b);
        if (a < b) {
            parent_[b] = a;
        } else if (b < a) {
            parent_[a] = b;
        }
    }

private:
    std::vector<std::uint32_t> parent_;
};

// Runs an entry point's body and turns an escaping exception into the
// library's one-line report, returning `failed` instead.
template <typename Result, typename Body>
Result Guarded(const char *function, Result failed, Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s: out of memory\n", function);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: %s\n", function, error.what());
    }
    return failed;
}

// The checks every entry point taking a region and a connectivity makes,
// reported the library's way.
inline bool CheckArguments(const char *function, const Base_Region *region, int connectivity)
{
    if (region == nullptr) {
        std::fprintf(stderr, "%s: null region\n", function);
        return false;
    }
    if (connectivity != 4 && connectivity != 8) {
        std::fprintf(stderr, "%s: connectivity %d is not 4 or 8\n", function, connectivity);
        return false;
    }
    return true;
}

// Gathers spans row by row (rows ascending, spans within a row ascending)
// and hands them over as a region allocated the way the library allocates
// (released with Base_RegionFree). Spans that touch within a row merge.
// Throws std::bad_alloc.
class RegionAssembler {
public:
    void Add(int32_t row, int32_t x0, int32_t x1);
    bool Empty() const { return spans_.empty(); }
    toolkit::RegionPtr Finish() const;
    void Clear();

private:
    int32_t top_ = 0;
    std::vector<size_t> rowStarts_;
    std::vector<Base_Span> spans_;
};

// Spans of row `top + index` of a region; empty outside its rows.
inline std::span<const Base_Span> RowSpans(const Base_Region &region, int64_t index)
{
    if (region.nSpans == 0 || index < 0 || index >= region.height) {
        return {};
    }
    const size_t begin = region.rowStarts[index];
    return {region.spans + begin, region.rowStarts[index + 1] - begin};
}

// Spans laid out as a region stores them: rows top .. top + rows - 1, row i
// holding spans[rowStarts[i] .. rowStarts[i + 1]).
struct SpanRows {
    int32_t top = 0;
    std::span<const Base_Span> spans;
    std::span<const size_t> rowStarts;  // rows + 1 entries
    size_t Rows() const { return rowStarts.empty() ? 0 : rowStarts.size() - 1; }
};

inline SpanRows RowsOf(const Base_Region &region)
{
    if (region.nSpans == 0) {
        return {};
    }
    return {region.y,
            {region.spans, region.nSpans},
            {region.rowStarts, static_cast<size_t>(region.height) + 1}};
}

// Connected pieces of a span list by union-find over the spans of
// neighbouring rows. label[i] is the piece of span i; pieces are numbered
// from 0 in raster order of their first pixel. Connectivity is 4 or 8.
struct SpanLabels {
    std::vector<uint32_t> label;
    uint32_t count = 0;
};
SpanLabels LabelSpans(const SpanRows &rows, int connectivity);

// The gaps of each row between x0 and x1 (the pixels of [x0, x1) outside
// the spans), laid out like a region's spans over the same rows.
struct Gaps {
    std::vector<Base_Span> spans;
    std::vector<size_t> rowStarts;
    SpanRows Rows(int32_t top) const { return {top, spans, rowStarts}; }
};
Gaps RowGaps(const SpanRows &rows, int32_t x0, int32_t x1);

// For the gaps of a region's bounding box: which gap pieces are holes,
// that is do not touch the box's border. Background pieces connect the
// other way from the region's (4 for 8 and 8 for 4), so that a hole is
// exactly what the region encloses.
std::vector<bool> HolePieces(const Gaps &gaps, const SpanLabels &labels, int32_t x0, int32_t x1);

// Measures the shape modules share (regionBoundary.cpp, regionHull.cpp).

// The perimeter estimate of base/regionShape.h: outer boundaries of the
// pieces and the boundaries of the holes. Connectivity 4 or 8.
double BoundaryPerimeter(const Base_Region &region, int connectivity);

// The figures of the convex hull of the midpoints of the pixels' edges.
struct HullFigures {
    int64_t convexArea = 0;  // pixels whose centre lies in the hull
    double feretMax = 0;
    double feretMin = 0;
    double feretAngle = 0;  // degrees, [0, 180)
};
HullFigures MeasureHull(const Base_Region &region);

}  // namespace base::parts

#endif
