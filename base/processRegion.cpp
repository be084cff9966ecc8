// Region morphology on spans. The element is a stack of centred rows: row
// dy of it reaches `reach[dy]` pixels either side. A dilated row is the
// union of the neighbouring input rows widened by their reach; an eroded
// row the intersection of the neighbouring input rows narrowed by theirs.

#include "base/processRegion.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "regionParts.h"

namespace base {
namespace {

// reach[dy + radius] for dy in [-radius, radius].
std::vector<std::int32_t> Reaches(int radius, Footprint footprint)
{
    // One reach per row of the element, indexed dy + radius, so a radius of 2 gives five entries.
    std::vector<std::int32_t> reach(2 * static_cast<std::size_t>(radius) + 1);
    for (int dy = -radius; dy <= radius; ++dy) {
        // Any footprint other than Diamond or Disk leaves every row at the full radius, a square
        // element.
        std::int32_t r = radius;
        if (footprint == Footprint::Diamond) {
            // Radius 2 as a diamond gives reaches 0, 1, 2, 1, 0.
            r = radius - std::abs(dy);
        } else if (footprint == Footprint::Disk) {
            // For a disk the reach is the largest r with r*r <= radius*radius - dy*dy; for radius
            // 3 and dy 1 that limit is 8, so r is 2. 64-bit arithmetic keeps the squares from
            // overflowing.
            const std::int64_t left = std::int64_t{radius} * radius - std::int64_t{dy} * dy;
            r = 0;
            while (std::int64_t{r + 1} * (r + 1) <= left) {
                ++r;
            }
        }
        reach[static_cast<std::size_t>(dy + radius)] = r;
    }
    return reach;
}

using Spans = std::vector<Base_Span>;

// The region's spans of absolute row y (none outside its rows).
std::span<const Base_Span> SpansOfRow(const Base_Region &region, std::int64_t y)
{
    // Region rows are stored relative to region.y, so the absolute row is shifted before the
    // lookup.
    return parts::RowSpans(region, y - region.y);
}

void AddMerged(parts::RegionAssembler &out, std::int32_t y, Spans &spans)
{
    // Spans collected from several input rows arrive grouped by row rather than by x, so they are
    // ordered by start before being handed to the assembler.
    std::sort(spans.begin(), spans.end(),
              [](const Base_Span &a, const Base_Span &b) { return a.x0 < b.x0; });
    for (const Base_Span &s : spans) {
        out.Add(y, s.x0, s.x1);  // the assembler merges what touches
    }
}

toolkit::RegionPtr Dilate(const Base_Region &region, const std::vector<std::int32_t> &reach)
{
    parts::RegionAssembler out;
    // An empty region dilates to an empty region, and the row loop is skipped.
    if (region.nSpans == 0) {
        return out.Finish();
    }
    // The reach vector has 2*radius+1 entries, so halving its size recovers the radius.
    const int radius = static_cast<int>(reach.size() / 2);
    // Output rows extend radius rows above and below the input, clamped to the coordinate limits
    // in 64-bit so the sums cannot wrap.
    const std::int64_t top =
        std::max<std::int64_t>(std::int64_t{region.y} - radius, BASE_COORD_MIN);
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t{region.y} + region.height + radius, BASE_COORD_MAX);
    Spans row;
    for (std::int64_t y = top; y < bottom; ++y) {
        row.clear();
        for (int dy = -radius; dy <= radius; ++dy) {
            const std::int32_t r = reach[static_cast<std::size_t>(dy + radius)];
            // Output row y collects input row y-dy widened by that row's reach; the reaches of
            // every footprint depend only on |dy|, so the sign convention does not matter.
            for (const Base_Span &s : SpansOfRow(region, y - dy)) {
                row.push_back({static_cast<std::int32_t>(
                                   std::max<std::int64_t>(std::int64_t{s.x0} - r, BASE_COORD_MIN)),
                               static_cast<std::int32_t>(std::min<std::int64_t>(
                                   std::int64_t{s.x1} + r, BASE_COORD_MAX))});
            }
        }
        AddMerged(out, static_cast<std::int32_t>(y), row);
    }
    return out.Finish();
}

// The pixels of both sorted span lists.
void Intersect(const Spans &a, std::span<const Base_Span> b, std::int32_t narrow, Spans &out)
{
    out.clear();
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Each span of b shrinks by narrow on both sides, and spans that shrink to nothing are
        // skipped.
        const std::int32_t b0 = b[j].x0 + narrow, b1 = b[j].x1 - narrow;
        if (b0 >= b1) {
            ++j;
            continue;
        }
        const std::int32_t x0 = std::max(a[i].x0, b0), x1 = std::min(a[i].x1, b1);
        if (x0 < x1) {
            out.push_back({x0, x1});
        }
        // Whichever span ends first cannot meet later spans of the other list; for a = [0,10) and
        // b = [5,8), the output is [5,8) and then j advances.
        if (a[i].x1 < b1) {
            ++i;
        } else {
            ++j;
        }
    }
}

toolkit::RegionPtr Erode(const Base_Region &region, const std::vector<std::int32_t> &reach)
{
    parts::RegionAssembler out;
    const int radius = static_cast<int>(reach.size() / 2);
    Spans current, next;
    // Only input rows can survive erosion, so no rows outside the region are visited.
    for (std::int64_t y = region.y; y < std::int64_t{region.y} + region.height; ++y) {
        // The centre row is narrowed by its own reach first, which is the full radius for every
        // footprint.
        const std::int32_t r0 = reach[static_cast<std::size_t>(radius)];
        current.clear();
        for (const Base_Span &s : SpansOfRow(region, y)) {
            if (s.x0 + r0 < s.x1 - r0) {
                current.push_back({s.x0 + r0, s.x1 - r0});
            }
        }
        // Rows outside the region yield no spans, so the intersection empties and erosion clears
        // any row within the element's height of the region's top or bottom edge; the loop stops
        // as soon as nothing is left.
        for (int dy = -radius; dy <= radius && !current.empty(); ++dy) {
            if (dy != 0) {
                Intersect(current, SpansOfRow(region, y + dy),
                          reach[static_cast<std::size_t>(dy + radius)], next);
                std::swap(current, next);
            }
        }
        for (const Base_Span &s : current) {
            out.Add(static_cast<std::int32_t>(y), s.x0, s.x1);
        }
    }
    return out.Finish();
}

}  // namespace

toolkit::RegionPtr MorphRegion(const Base_Region &region, RegionMorphology operation, int radius,
                               Footprint footprint)
{
    // A negative radius becomes 0, a one-entry reach of 0 under which erosion and dilation return
    // the region's pixels unchanged.
    const std::vector<std::int32_t> reach = Reaches(std::max(radius, 0), footprint);
    switch (operation) {
    case RegionMorphology::Erode:
        return Erode(region, reach);
    case RegionMorphology::Dilate:
        return Dilate(region, reach);
    case RegionMorphology::Open:
        return Dilate(*Erode(region, reach), reach);
    case RegionMorphology::Close:
        // Close, and any operation value not listed, falls through to the dilate-then-erode below.
        break;
    }
    return Erode(*Dilate(region, reach), reach);
}

}  // namespace base
