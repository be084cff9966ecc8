// Rank and moment filters over a flat footprint (base::Neighbourhood of
// processMorphology.h): the median and the variance of every pixel's
// neighbourhood. The minimum and maximum filters are FlatErode and
// FlatDilate.
//
// NaN samples are left out of the neighbourhood; a neighbourhood holding
// only NaN gives NaN.
#ifndef BASE_PROCESS_RANK_H
#define BASE_PROCESS_RANK_H

#include "base/processMorphology.h"

namespace base {

// The sample of rank floor(n / 2) (from 0, ascending) among the n samples
// of the neighbourhood: the middle one for odd n, the upper of the two
// middle ones for even n. Exact for every type; `result` has the source's
// type and size. 3 x 3 and 5 x 5 squares sort the window's columns once
// and finish with a short network; other footprints of at most 25 pixels
// go through a selection network; larger ones through a histogram slid along the row,
// O(radius) per pixel for 8- and 16-bit samples; 32-bit and float samples
// add a scan of the footprint for the samples of the median's bucket.
void MedianFilter(const ImageView &source, const Plane &result, const Neighbourhood &neighbourhood);

// The population variance of the neighbourhood's n samples, sum((x -
// mean)^2) / n: exact before the final rounding for integers (sums in
// 64 or 128 bits), within a few units of the last place of float64 for
// floats (sums of differences from the image's mean in extended
// precision). An infinite sample gives NaN. `result` may have any type
// (rounded and clamped as base::SaturateCast).
void VarianceFilter(const ImageView &source, const Plane &result,
                    const Neighbourhood &neighbourhood);

// The variance's natural type: float32 for 8- and 16-bit and float32
// sources, float64 for 32-bit integers and float64.
SampleType VarianceType(SampleType source);

}  // namespace base

#endif
