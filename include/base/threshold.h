// Thresholds: the region of the pixels whose value lies in a range, and
// automatic levels from the histogram (Otsu, IsoData, Triangle, Li,
// percentile) on 8-bit, 16-bit, other integer and float data, through
// base::ImageView, so that Tk photos and typed images take the same path.
//
// Values. A view with one channel, or `channel` 0 .. channels - 1, gives the
// samples of that channel; GREY on a view of three or more channels gives
// 0.299 R + 0.587 G + 0.114 B of the first three, rounded to the nearest
// integer for integer samples (base/grey.h) and unrounded for
// float samples. NaN samples are never selected and never counted.
//
// Histogram convention (scikit-image's skimage.exposure.histogram, so that
// the levels equal skimage.filters.threshold_*): integer values get one bin
// per integer from the smallest value to the largest; float values get 256
// equal bins from the smallest value to the largest, each represented by its
// centre. Integer ranges wider than 2^24 values are binned like floats.
// Pixels outside `within` (when given) take no part.
//
// Levels (the pixels above the level are the objects, as in scikit-image):
//   OTSU       the bin centre that maximises the between-class variance;
//   ISODATA    the first bin centre t with t <= (mean below or at t + mean
//              above t) / 2 < t + bin width (iterative intermeans);
//   TRIANGLE   the bin farthest below the line from the histogram's peak to
//              the far end of its longer tail;
//   LI         minimum cross-entropy, iterated from the mean to within half
//              the smallest step between values (on the values themselves
//              for float data, on the integer histogram otherwise);
//   PERCENTILE the value below which `percent` % of the pixels lie,
//              interpolated linearly between neighbours (numpy.percentile).
// A view in which every counted value is the same gives that value. No
// counted value at all gives NaN.
#ifndef BASE_THRESHOLD_H
#define BASE_THRESHOLD_H

#include <optional>
#include <string_view>

#include "base/region.h"
#include "base/typedImage.h"
#include "owned.h"

namespace base {

enum class ThresholdMethod { Otsu, IsoData, Triangle, Li, Percentile };

// "otsu", "isodata", "triangle", "li", "percentile".
std::optional<ThresholdMethod> ParseThresholdMethod(std::string_view name);

// The channel argument meaning the grey level of the first three channels.
constexpr int GREY = -1;

// The automatic level of the view's values (within the region when not
// null). `percent` (0 to 100) is used by PERCENTILE only. Throws
// std::invalid_argument for a bad channel or percent, std::bad_alloc.
double AutoThreshold(const ImageView &view, int channel, ThresholdMethod method,
                     double percent = 50.0, const Base_Region *within = nullptr);

// A new region of the pixels whose value v satisfies low <= v <= high
// (within the region when not null). Pixel (x, y) of the view is pixel
// (x, y) of the region. Throws std::invalid_argument for a bad channel or
// low > high, std::bad_alloc.
toolkit::RegionPtr ThresholdRegion(const ImageView &view, int channel, double low, double high,
                                   const Base_Region *within = nullptr);

}  // namespace base

#endif
