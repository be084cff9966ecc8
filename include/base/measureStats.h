// The sample loops of `measure`: statistics and histograms of the pixels a
// region covers in an image seen through a base::ImageView (a typed image
// or a photo's block), in the image's own units. No Tcl here.
#ifndef BASE_MEASURESTATS_H
#define BASE_MEASURESTATS_H

#include <cstdint>
#include <vector>

#include "base/region.h"
#include "base/typedImage.h"

namespace measure {

// Where the counted pixels lie: their number, bounding box and the sums of
// their column and row indices.
struct Placement {
    std::uint64_t count = 0;
    std::int64_t sumX = 0, sumY = 0;
    std::int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;

    void AddRun(int y, std::int32_t x0, std::int32_t x1);
};

// One channel's statistics over the samples that are numbers (NaN samples
// of float images are counted apart). Integer sums are exact.
struct ChannelStats {
    std::uint64_t count = 0;  // samples that are numbers
    std::uint64_t nan = 0;
    __int128 integerSum = 0;  // integer types
    double realSum = 0;       // float types
    double mean = 0, stddev = 0;
    double min = 0, max = 0;
};

struct Survey {
    Placement placement;
    std::vector<ChannelStats> channels;
};

// Statistics of every channel of the view over the pixels in both region
// and view.
Survey SurveyRegion(const Base_Region &region, const base::ImageView &view);

// Counts of `bins` equal bins over [low, high] per channel, numpy's
// histogram rule: bin i holds edge[i] <= v < edge[i + 1], the last bin also
// v == high, values outside the range and NaN are not counted (NaN counted
// in `nan`). low < high.
struct Histogram {
    std::vector<std::vector<std::uint64_t>> counts;
    std::vector<std::uint64_t> nan;
};
Histogram HistogramOfRegion(const Base_Region &region, const base::ImageView &view, int bins,
                            double low, double high);

}  // namespace measure

#endif
