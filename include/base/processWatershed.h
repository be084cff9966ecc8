// Marker-controlled watershed by priority flood, label images as regions,
// and the declumping of a particle (distance transform, h-maxima,
// watershed of the negated distance inside it).
#ifndef BASE_PROCESSWATERSHED_H
#define BASE_PROCESSWATERSHED_H

#include <cstdint>
#include <span>
#include <vector>

#include "base/process.h"
#include "base/region.h"
#include "owned.h"

namespace base {

struct WatershedOptions {
    int connectivity = 4;  // 4 or 8
    // Pixels where basins meet are left 0 (a line one pixel wide).
    bool lines = false;
};

// Floods a one-channel image (any type, compared as float64; NaN is
// flooded last, as +inf) from the markers in `labels` (width * height,
// row-major, non-zero), within the pixels whose `mask` byte is non-zero
// (an empty mask: every pixel). Every pixel the
// flood reaches takes the label of the basin that reached it first; the
// others, and markers outside the mask, end 0. The queue holds pixels by
// (value, arrival): the lowest value first, and of equal values the one
// queued first, markers (queued in raster order) before all others (see
// the process manual).
void Watershed(const ImageView &values, std::span<const std::uint8_t> mask,
               std::span<std::uint32_t> labels, const WatershedOptions &options);

// One region per distinct non-zero value of a one-channel label image
// (NaN is no label), in increasing order of the value; each holds every
// pixel of its value, connected or not.
std::vector<toolkit::RegionPtr> LabelRegions(const ImageView &labels);

// The pieces of a particle split at the necks between its h-maxima of the
// distance to the background: the exact distance transform of the
// particle (everything outside it background), its h-maxima (8-connected
// groups of marker pixels), and the watershed of the negated distance
// from them inside the particle with the particle's connectivity (4 or
// 8). The pieces come in raster order of their markers; a particle with
// fewer than two markers gives no pieces (it stays whole).
std::vector<toolkit::RegionPtr> SplitParticle(const Base_Region &particle, double h,
                                              int connectivity);

}  // namespace base

#endif
