// Distances and maxima: the exact Euclidean distance transform of a mask,
// and the markers that declumping starts from (regional maxima, h-maxima,
// peaks at a minimum distance).
//
// The transform is exact, not a chamfer approximation: two passes of
// one-dimensional squared distances, the second as the lower envelope of
// parabolas (Felzenszwalb and Huttenlocher), each pass scaled by its
// pixel size.
#ifndef BASE_PROCESSDISTANCE_H
#define BASE_PROCESSDISTANCE_H

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/process.h"

namespace base {

struct DistanceOptions {
    double sampleY = 1.0;  // pixel height
    double sampleX = 1.0;  // pixel width
    // Background pixels get minus their distance to the nearest foreground
    // pixel instead of 0.
    bool isSigned = false;
};

// For every non-zero sample of `mask` (NaN is non-zero), the distance to
// the nearest zero sample, sqrt((sampleY dy)^2 + (sampleX dx)^2); zero
// samples get 0. Outside the image there is no background. A mask without
// zero samples gives +inf everywhere (a signed transform of a mask without
// non-zero samples, -inf). The result is computed in float64 and written
// as out's type (base::SaturateCast). `out` may be any plane of the mask's
// size; it must not overlap the mask.
void DistanceTransform(const ImageView &mask, const Plane &out, const DistanceOptions &options);

// A one-channel view and a plane over contiguous row-major samples, for
// kernels that work on buffers of their own.
template <typename T>
ImageView ViewOfSamples(std::span<const T> samples, int width, int height, SampleType type)
{
    ImageView view;
    view.origin = reinterpret_cast<const std::byte *>(samples.data());
    view.width = width;
    view.height = height;
    view.channels = 1;
    view.type = type;
    view.pixelStride = sizeof(T);
    view.rowStride = static_cast<std::ptrdiff_t>(sizeof(T)) * width;
    return view;
}
template <typename T>
Plane PlaneOfSamples(std::span<T> samples, int width, int height, SampleType type)
{
    Plane plane;
    plane.origin = reinterpret_cast<std::byte *>(samples.data());
    plane.width = width;
    plane.height = height;
    plane.type = type;
    plane.pixelStride = sizeof(T);
    plane.rowStride = static_cast<std::ptrdiff_t>(sizeof(T)) * width;
    return plane;
}

struct MaximaOptions {
    // h-maxima of this height (> 0) instead of regional maxima.
    std::optional<double> h;
    // When > 0: peaks that are the largest sample of the (2D + 1)^2 square
    // around them (clipped to the image) and lie at least D (in the maximum
    // norm) from every higher peak.
    int minDistance = 0;
    // Only markers above this value.
    std::optional<double> threshold;
};

// The marker pixels (1) of a one-channel image, as a row-major mask of
// width * height bytes; the definitions are those of the process manual
// ("maxima"). NaN samples are never markers and count as lower than every
// number.
std::vector<std::uint8_t> Maxima(const ImageView &source, const MaximaOptions &options);

// The connected pieces (connectivity 4 or 8) of the non-zero pixels of a
// row-major mask, numbered from 1 in raster order of their first pixel;
// 0 elsewhere. Returns the number of pieces.
std::uint32_t LabelComponents(std::span<const std::uint8_t> mask, int width, int height,
                              int connectivity, std::span<std::uint32_t> labels);

}  // namespace base

#endif
