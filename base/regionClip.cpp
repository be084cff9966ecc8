// The outline length of a region, counted from its spans without tracing.
#include "base/regionClip.h"

namespace base {
namespace {

// The number of columns covered by both of two rows' sorted span lists.
std::int64_t SpanOverlap(const Base_Span *a, std::size_t na, const Base_Span *b, std::size_t nb)
{
    std::int64_t overlap = 0;
    std::size_t i = 0, j = 0;
    while (i < na && j < nb) {
        overlap +=
            std::max<std::int64_t>(0, std::min(a[i].x1, b[j].x1) - std::max(a[i].x0, b[j].x0));
        if (a[i].x1 < b[j].x1) {
            ++i;
        } else {
            ++j;
        }
    }
    return overlap;
}

}  // namespace

// Every span has a left and a right boundary edge (spans of a row never
// touch); between two neighbouring rows, the columns covered by exactly one
// of them give the horizontal edges.
std::int64_t RegionEdgeCount(const Base_Region &region)
{
    if (region.nSpans == 0) {
        return 0;
    }
    std::int64_t edges = 2 * static_cast<std::int64_t>(region.nSpans);
    const Base_Span *previous = nullptr;
    std::size_t nPrevious = 0;
    std::int64_t previousWidth = 0;
    for (std::int32_t row = 0; row <= region.height; ++row) {
        const Base_Span *current = nullptr;
        std::size_t nCurrent = 0;
        std::int64_t currentWidth = 0;
        if (row < region.height) {
            current = region.spans + region.rowStarts[row];
            nCurrent = region.rowStarts[row + 1] - region.rowStarts[row];
            for (std::size_t i = 0; i < nCurrent; ++i) {
                currentWidth += current[i].x1 - current[i].x0;
            }
        }
        edges +=
            previousWidth + currentWidth - 2 * SpanOverlap(previous, nPrevious, current, nCurrent);
        previous = current;
        nPrevious = nCurrent;
        previousWidth = currentWidth;
    }
    return edges;
}

}  // namespace base
