// Region geometry that measurement needs: walking a region's spans clipped
// to an image. C++ only; the region record itself is the C one of
// base/region.h. (The outline's length is Base_RegionPerimeter's, in
// base/regionShape.h.)
#ifndef BASE_REGIONCLIP_H
#define BASE_REGIONCLIP_H

#include <algorithm>
#include <cstdint>

#include "base/region.h"

namespace base {

// Calls visit(y, x0, x1) for the pixels x0 .. x1 - 1 of row y, for every
// span of the region that overlaps an image of width x height (pixels (0, 0)
// to (width - 1, height - 1)), clipped to it; rows top first, spans left to
// right.
template <typename Visit>
void ForEachClippedSpan(const Base_Region &region, int width, int height, Visit &&visit)
{
    if (region.nSpans == 0 || width <= 0 || height <= 0) {
        return;
    }
    const std::int64_t top = region.y;
    const std::int64_t yBegin = std::max<std::int64_t>(top, 0);
    const std::int64_t yEnd = std::min<std::int64_t>(top + region.height, height);
    for (std::int64_t y = yBegin; y < yEnd; ++y) {
        const auto row = static_cast<std::size_t>(y - top);
        for (std::size_t i = region.rowStarts[row]; i < region.rowStarts[row + 1]; ++i) {
            const std::int32_t x0 = std::max<std::int32_t>(region.spans[i].x0, 0);
            const std::int32_t x1 = std::min<std::int32_t>(region.spans[i].x1, width);
            if (x0 < x1) {
                visit(static_cast<int>(y), x0, x1);
            }
        }
    }
}

}  // namespace base

#endif
