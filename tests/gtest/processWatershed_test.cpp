// The watershed on small hand-checked floods, splitting particles, label
// images as regions, and region morphology against a pixel-grid reference.
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/processDistance.h"
#include "base/processRegion.h"
#include "base/processWatershed.h"

namespace {

using base::SampleType;

// labels is taken by value, flooded in place over a one-row-per-line F64 view of values, and
// returned, so the caller's markers stay unchanged. An empty mask and default options are passed
// as {}.
std::vector<std::uint32_t> Flood(const std::vector<double> &values, int width, int height,
                                 std::vector<std::uint32_t> labels,
                                 const std::vector<std::uint8_t> &mask,
                                 base::WatershedOptions options)
{
    base::Watershed(base::ViewOfSamples<double>(values, width, height, SampleType::F64), mask,
                    labels, options);
    return labels;
}

TEST(Watershed, BasinsMeetAtTheRidge)
{
    // The ridge is at index 3, with value 5; marker 3 sits at the left end and marker 9 at the
    // right.
    const std::vector<double> v = {0, 1, 2, 5, 2, 1, 0};
    const std::vector<std::uint32_t> markers = {3, 0, 0, 0, 0, 0, 9};
    // With default options every pixel is labelled, and the ridge pixel goes to 3.
    EXPECT_EQ(Flood(v, 7, 1, markers, {}, {}), (std::vector<std::uint32_t>{3, 3, 3, 3, 9, 9, 9}));
    base::WatershedOptions lines;
    // With lines set, the ridge pixel keeps 0 as the boundary between the two basins.
    lines.lines = true;
    EXPECT_EQ(Flood(v, 7, 1, markers, {}, lines),
              (std::vector<std::uint32_t>{3, 3, 3, 0, 9, 9, 9}));
    const std::vector<std::uint8_t> mask = {1, 1, 0, 1, 1, 1, 1};  // the mask cuts the left basin
    // Pixel 2 is masked out, so it stays 0 and blocks the left flood, and the right basin claims
    // pixel 3 as well.
    EXPECT_EQ(Flood(v, 7, 1, markers, mask, {}), (std::vector<std::uint32_t>{3, 3, 0, 9, 9, 9, 9}));
}

TEST(Watershed, PlateauIsSharedByArrival)
{
    // A flat valley between two markers: each pixel goes to the marker
    // whose flood queued it first, the nearer one.
    const std::vector<double> v(8, 1.0);
    std::vector<std::uint32_t> markers(8, 0);
    markers[0] = 1;
    markers[7] = 2;
    // The markers are at 0 and 7 on a flat row: pixels 1 to 3 are nearer the left and 4 to 6 the
    // right, four each.
    EXPECT_EQ(Flood(v, 8, 1, markers, {}, {}),
              (std::vector<std::uint32_t>{1, 1, 1, 1, 2, 2, 2, 2}));
}

// Two discs of radius r whose centres are d apart, as one region.
toolkit::RegionPtr TwoDiscs(int r, int d)
{
    // The centres are at x = r + 1 and r + 1 + d and at y = r + 1. This leaves at least one empty
    // column and row around both discs.
    const int width = 2 * r + d + 3, height = 2 * r + 3;
    std::vector<std::uint16_t> mask(static_cast<std::size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int cy = r + 1, ax = r + 1, bx = r + 1 + d;
            const bool in = (x - ax) * (x - ax) + (y - cy) * (y - cy) <= r * r ||
                            (x - bx) * (x - bx) + (y - cy) * (y - cy) <= r * r;
            // Value 5 marks inside and 0 is background. LabelRegions makes no region for 0, so
            // regions.at(0) is the single value-5 region.
            mask[static_cast<std::size_t>(y) * width + x] = in ? 5 : 0;
        }
    }
    auto regions = base::LabelRegions(
        base::ViewOfSamples<std::uint16_t>(mask, width, height, SampleType::U16));
    return std::move(regions.at(0));
}

TEST(SplitParticle, TwoTouchingDiscsBecomeTwo)
{
    // Discs of radius 12 with centres 18 apart overlap (18 is less than 24), forming one clump
    // with a neck.
    const auto clump = TwoDiscs(12, 18);
    const auto pieces = base::SplitParticle(*clump, 0.5, 8);
    ASSERT_EQ(pieces.size(), 2U);
    // The two pieces together must cover the clump's area exactly and differ from each other by at
    // most 5% of it.
    EXPECT_EQ(Base_RegionArea(pieces[0].get()) + Base_RegionArea(pieces[1].get()),
              Base_RegionArea(clump.get()));
    EXPECT_NEAR(static_cast<double>(Base_RegionArea(pieces[0].get())),
                static_cast<double>(Base_RegionArea(pieces[1].get())),
                0.05 * static_cast<double>(Base_RegionArea(clump.get())));
    // Far apart enough to be one disc each, a single disc does not split.
    const auto disc = TwoDiscs(10, 0);
    EXPECT_TRUE(base::SplitParticle(*disc, 0.5, 8).empty());
}

// Region morphology against erosion and dilation on a pixel grid.
std::vector<std::uint8_t> Grid(const Base_Region &region, int size, int offset)
{
    // The grid samples Base_RegionContains over a size x size window shifted by offset, so region
    // pixel (0, 0) lands at grid cell (offset, offset).
    std::vector<std::uint8_t> grid(static_cast<std::size_t>(size) * size, 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            grid[static_cast<std::size_t>(y) * size + x] =
                Base_RegionContains(&region, x - offset, y - offset);
        }
    }
    return grid;
}

TEST(MorphRegion, MatchesPixelGridReference)
{
    std::mt19937 random(11);
    std::bernoulli_distribution inside(0.6);
    const int n = 14;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(n) * n);
    for (auto &p : pixels) {
        p = inside(random);
    }
    // With value 0 making no region, regions.at(0) is the region of all value-1 pixels of the
    // random 14 x 14 pattern.
    auto regions =
        base::LabelRegions(base::ViewOfSamples<std::uint8_t>(pixels, n, n, SampleType::U8));
    const Base_Region &region = *regions.at(0);
    // A 2r margin surrounds the 14 x 14 area. Dilation by r stays inside the grid, and cells whose
    // footprint leaves the grid lie at least r from the region.
    const int radius = 3, size = n + 4 * radius, offset = 2 * radius;
    const auto source = Grid(region, size, offset);
    for (const auto footprint :
         {base::Footprint::Disk, base::Footprint::Square, base::Footprint::Diamond}) {
        // Square accepts every offset in the (2r+1) box, and Diamond falls out of the switch to
        // the city-block test.
        auto inElement = [&](int dx, int dy) {
            switch (footprint) {
            case base::Footprint::Disk:
                return dx * dx + dy * dy <= radius * radius;
            case base::Footprint::Square:
                return true;
            case base::Footprint::Diamond:
                break;
            }
            return std::abs(dx) + std::abs(dy) <= radius;
        };
        std::vector<std::uint8_t> eroded(source.size()), dilated(source.size());
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                bool all = true, any = false;
                for (int dy = -radius; dy <= radius; ++dy) {
                    for (int dx = -radius; dx <= radius; ++dx) {
                        if (!inElement(dx, dy)) {
                            continue;
                        }
                        const int u = x + dx, v = y + dy;
                        // Cells outside the grid count as background for both the erosion and the
                        // dilation.
                        const bool in = u >= 0 && v >= 0 && u < size && v < size &&
                                        source[static_cast<std::size_t>(v) * size + u];
                        all = all && in;
                        any = any || in;
                    }
                }
                // The eroded grid keeps a cell only when every footprint cell is in the source;
                // the dilated grid keeps it when any is.
                eroded[static_cast<std::size_t>(y) * size + x] = all;
                dilated[static_cast<std::size_t>(y) * size + x] = any;
            }
        }
        SCOPED_TRACE(static_cast<int>(footprint));
        EXPECT_EQ(Grid(*base::MorphRegion(region, base::RegionMorphology::Erode, radius, footprint),
                       size, offset),
                  eroded);
        EXPECT_EQ(
            Grid(*base::MorphRegion(region, base::RegionMorphology::Dilate, radius, footprint),
                 size, offset),
            dilated);
    }
}

TEST(LabelRegions, OneRegionPerValueInOrder)
{
    // Row 0 is {0, 2.5, 2.5} and row 1 is {-1, 0, -1}. Value 0 yields no region, and -1 comes
    // before 2.5 in the result.
    const std::vector<float> labels = {0, 2.5F, 2.5F, -1, 0, -1};
    const auto regions =
        base::LabelRegions(base::ViewOfSamples<float>(labels, 3, 2, SampleType::F32));
    ASSERT_EQ(regions.size(), 2U);
    EXPECT_EQ(Base_RegionArea(regions[0].get()), 2);  // -1: at (0, 1) and (2, 1)
    EXPECT_EQ(regions[0]->y, 1);
    EXPECT_EQ(Base_RegionArea(regions[1].get()), 2);
}

}  // namespace
