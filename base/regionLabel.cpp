// Particles by union-find over the region's spans, hole filling over the
// gaps between them, clipping.

#include "base/regionLabel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#include "regionParts.h"

namespace {

using base::parts::CheckArguments;
using base::parts::Guarded;

using base::parts::RegionAssembler;
using toolkit::RegionPtr;

// The row (absolute) of every span.
std::vector<int32_t> SpanRowNumbers(const Base_Region &region)
{
    // One entry per span, holding the absolute row it lies on. Each row's index range rowStarts[i]
    // .. rowStarts[i + 1] is filled with region.y + i; for example, y 10 and rowStarts {0, 2, 3}
    // give {10, 10, 11}.
    std::vector<int32_t> rows(region.nSpans);
    for (int32_t i = 0; i < region.height; ++i) {
        std::fill(rows.begin() + static_cast<std::ptrdiff_t>(region.rowStarts[i]),
                  rows.begin() + static_cast<std::ptrdiff_t>(region.rowStarts[i + 1]),
                  region.y + i);
    }
    return rows;
}

// Owns a null-terminated list of regions while it is being filled.
struct RegionList {
    // The regions the list still owns. Any left here when the list is destroyed are freed.
    std::vector<Base_Region *> items;
    // Frees every region still owned, so if Particles throws partway, the pieces already built are
    // not leaked.
    ~RegionList()
    {
        for (Base_Region *region : items) {
            Base_RegionFree(region);
        }
    }
    // Copies the owned regions into a malloc'd array ending in a null entry, the form
    // Base_RegionsFree walks. The array is allocated before anything is cleared, so a failed
    // allocation leaves the regions owned and freed by the destructor.
    Base_Region **Release()
    {
        auto *list =
            static_cast<Base_Region **>(std::malloc((items.size() + 1) * sizeof(Base_Region *)));
        if (list == nullptr) {
            throw std::bad_alloc();
        }
        std::copy(items.begin(), items.end(), list);
        list[items.size()] = nullptr;
        // From here the caller owns the regions, so the destructor must no longer free them.
        items.clear();
        return list;
    }
};

// Splits the region into its connected pieces by a counting sort of span indices by label. Each
// piece is rebuilt from its own spans and returned as a null-terminated list.
Base_Region **Particles(const Base_Region &region, int connectivity, size_t *count)
{
    const auto labels = base::parts::LabelSpans(base::parts::RowsOf(region), connectivity);
    // Spans grouped by piece, in raster order within each piece.
    std::vector<size_t> start(static_cast<size_t>(labels.count) + 1, 0);
    // Counts the spans of each piece into start[label + 1]. For labels {0, 1, 0} this gives start
    // {0, 2, 1}.
    for (uint32_t label : labels.label) {
        ++start[label + 1];
    }
    // A prefix sum turns the counts into each piece's first slot; {0, 2, 1} becomes {0, 2, 3}.
    for (size_t i = 1; i < start.size(); ++i) {
        start[i] += start[i - 1];
    }
    std::vector<uint32_t> order(region.nSpans);
    {
        std::vector<size_t> next(start.begin(), start.end() - 1);
        for (size_t i = 0; i < region.nSpans; ++i) {
            // Placing spans in ascending index keeps each piece in raster order, which
            // RegionAssembler::Add requires. The labels above give order {0, 2, 1}.
            order[next[labels.label[i]]++] = static_cast<uint32_t>(i);
        }
    }
    // Sorting by piece loses the row layout, so each span's row is looked up here.
    const std::vector<int32_t> rowOf = SpanRowNumbers(region);
    RegionList list;
    // With room reserved for every piece, push_back never reallocates. A region released from
    // Finish is therefore always stored before anything else can throw.
    list.items.reserve(labels.count);
    RegionAssembler assembler;
    for (uint32_t piece = 0; piece < labels.count; ++piece) {
        assembler.Clear();
        for (size_t k = start[piece]; k < start[piece + 1]; ++k) {
            const Base_Span &span = region.spans[order[k]];
            assembler.Add(rowOf[order[k]], span.x0, span.x1);
        }
        list.items.push_back(assembler.Finish().release());
    }
    if (count != nullptr) {
        *count = labels.count;
    }
    return list.Release();
}

// Fills the gaps a region encloses. Background runs inside the bounding box are labelled with the
// opposite connectivity (12 - 4 is 8, 12 - 8 is 4), and only pieces that are holes are added back.
RegionPtr FillHoles(const Base_Region &region, int connectivity)
{
    const int32_t x0 = region.x, x1 = region.x + region.width;
    const auto rows = base::parts::RowsOf(region);
    const auto gaps = base::parts::RowGaps(rows, x0, x1);
    const auto labels = base::parts::LabelSpans(gaps.Rows(region.y), 12 - connectivity);
    const std::vector<bool> hole = base::parts::HolePieces(gaps, labels, x0, x1);
    RegionAssembler assembler;
    for (size_t row = 0; row < rows.Rows(); ++row) {
        // Region spans and hole gaps of a row alternate; merge them in order.
        size_t i = rows.rowStarts[row], g = gaps.rowStarts[row];
        const size_t iEnd = rows.rowStarts[row + 1], gEnd = gaps.rowStarts[row + 1];
        const int32_t y = region.y + static_cast<int32_t>(row);
        while (i < iEnd || g < gEnd) {
            // A gap is taken when it starts before the next region span, so both kinds reach the
            // assembler in ascending x. Touching spans merge there: spans [2, 4) and [6, 9) with
            // the hole [4, 6) become [2, 9).
            if (g < gEnd && (i == iEnd || gaps.spans[g].x0 < rows.spans[i].x0)) {
                if (hole[labels.label[g]]) {
                    assembler.Add(y, gaps.spans[g].x0, gaps.spans[g].x1);
                }
                ++g;
            } else {
                assembler.Add(y, rows.spans[i].x0, rows.spans[i].x1);
                ++i;
            }
        }
    }
    return assembler.Finish();
}

RegionPtr Clip(const Base_Region &region, int x, int y, int width, int height)
{
    RegionAssembler assembler;
    // 64-bit bounds keep x + width from overflowing; a negative width or height clips to nothing.
    const int64_t left = x, right = int64_t{x} + std::max(width, 0);
    const int64_t top = y, bottom = int64_t{y} + std::max(height, 0);
    for (int32_t i = 0; i < region.height; ++i) {
        const int64_t row = int64_t{region.y} + i;
        if (row < top || row >= bottom) {
            continue;
        }
        for (const Base_Span &s : base::parts::RowSpans(region, i)) {
            const int64_t a = std::max<int64_t>(s.x0, left), b = std::min<int64_t>(s.x1, right);
            if (a < b) {
                // The narrowing casts keep every value, since a and b lie within the span's own
                // columns and the row is one of the region's.
                assembler.Add(static_cast<int32_t>(row), static_cast<int32_t>(a),
                              static_cast<int32_t>(b));
            }
        }
    }
    return assembler.Finish();
}

}  // namespace

// Returns null on bad arguments or on failure. The list is released with Base_RegionsFree.
extern "C" Base_Region **Base_RegionParticles(const Base_Region *region, int connectivity,
                                              size_t *count)
{
    if (!CheckArguments("Base_RegionParticles", region, connectivity)) {
        return nullptr;
    }
    return Guarded("Base_RegionParticles", static_cast<Base_Region **>(nullptr),
                   [&] { return Particles(*region, connectivity, count); });
}

extern "C" void Base_RegionsFree(Base_Region **regions)
{
    if (regions == nullptr) {
        return;
    }
    // Walks to the terminating null entry that RegionList::Release writes.
    for (Base_Region **entry = regions; *entry != nullptr; ++entry) {
        Base_RegionFree(*entry);
    }
    std::free(regions);
}

extern "C" Base_Region *Base_RegionFillHoles(const Base_Region *region, int connectivity)
{
    if (!CheckArguments("Base_RegionFillHoles", region, connectivity)) {
        return nullptr;
    }
    return Guarded("Base_RegionFillHoles", static_cast<Base_Region *>(nullptr),
                   [&] { return FillHoles(*region, connectivity).release(); });
}

extern "C" Base_Region *Base_RegionClip(const Base_Region *region, int x, int y, int width,
                                        int height)
{
    // Clip takes no connectivity, so only the null check applies.
    if (region == nullptr) {
        std::fprintf(stderr, "Base_RegionClip: null region\n");
        return nullptr;
    }
    return Guarded("Base_RegionClip", static_cast<Base_Region *>(nullptr),
                   [&] { return Clip(*region, x, y, width, height).release(); });
}
