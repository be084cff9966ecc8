// Flat grey morphology: the minimum (erosion) and maximum (dilation) of
// every pixel's neighbourhood, and the openings, closings and top-hats made
// of them.
//
// A neighbourhood is a footprint centred on the pixel, a union of
// horizontal chords: row dy (|dy| <= radius) covers dx from -w to w, w the
// chord's half-width. Disk: dx^2 + dy^2 <= radius^2; square: every
// |dx|, |dy| <= radius; diamond: |dx| + |dy| <= radius. Samples past the
// border come from the edge rule (base::Edge; Constant reads `cval`
// converted to the sample type). NaN samples are left out; a neighbourhood
// holding only NaN gives NaN.
//
// The minimum and maximum cost O(radius) comparisons per pixel whatever
// the footprint: one working row per output row grows column by column
// (two rows joined per step) and is narrowed by running minima of the
// chord lengths' differences.
#ifndef BASE_PROCESS_MORPHOLOGY_H
#define BASE_PROCESS_MORPHOLOGY_H

#include <cstdint>
#include <vector>

#include "base/process.h"

namespace base {

enum class Footprint : std::uint8_t { Disk, Square, Diamond };

// A footprint and how it reaches past the border.
struct Neighbourhood {
    Footprint shape = Footprint::Disk;
    int radius = 1;
    Edge edge = Edge::Reflect;
    double cval = 0;
};

// The chords' half-widths, index |dy| from 0 to radius; never growing with
// |dy| for every shape.
std::vector<int> ChordHalfWidths(Footprint shape, int radius);
// How many pixels the footprint holds.
std::int64_t FootprintCount(Footprint shape, int radius);

// The neighbourhood's minimum (erosion) or maximum (dilation) of `source`
// into `result`, a plane of the source's type and size.
void FlatErode(const ImageView &source, const Plane &result, const Neighbourhood &neighbourhood);
void FlatDilate(const ImageView &source, const Plane &result, const Neighbourhood &neighbourhood);

// open = dilate(erode(src)), close = erode(dilate(src)), tophat = src -
// open, blackhat = close - src; the differences of integers are clamped to
// the type's range, those of floats follow IEEE (a NaN source sample gives
// NaN). Open, close and the top-hats hold one eroded or dilated plane of
// the source's size while they run.
enum class MorphologyOp : std::uint8_t { Erode, Dilate, Open, Close, TopHat, BlackHat };
void Morphology(MorphologyOp op, const ImageView &source, const Plane &result,
                const Neighbourhood &neighbourhood);

}  // namespace base

#endif
