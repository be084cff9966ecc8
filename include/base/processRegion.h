// Binary morphology of regions: erosion, dilation, opening and closing by
// a disk, a square or a diamond, computed on the spans (no pixel grid), so
// that the cost follows the region's outline rather than its area.
#ifndef BASE_PROCESSREGION_H
#define BASE_PROCESSREGION_H

#include "base/region.h"
#include "owned.h"

namespace base {

// The structuring element of radius R centred on the pixel: a disk holds
// the offsets with dx^2 + dy^2 <= R^2 (scikit-image's disk), a square
// those with |dx|, |dy| <= R, a diamond those with |dx| + |dy| <= R.
enum class Footprint { Disk, Square, Diamond };

enum class RegionMorphology { Erode, Dilate, Open, Close };

// A new region: the region eroded (pixels whose whole element lies in the
// region), dilated (pixels whose element meets it), opened (eroded then
// dilated) or closed (dilated then eroded), in the unbounded plane: the
// pixels around the region are background, and a dilation is only clipped
// to the region domain. Radius 0 copies the region. Throws
// std::bad_alloc.
toolkit::RegionPtr MorphRegion(const Base_Region &region, RegionMorphology operation, int radius,
                               Footprint footprint);

}  // namespace base

#endif
