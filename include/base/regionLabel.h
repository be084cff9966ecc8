/*
 * Particles: the connected pieces of a region, hole filling and clipping.
 *
 * Connectivity is 4 (pixels sharing an edge are neighbours) or 8 (sharing
 * an edge or a corner); any other value is refused. The background is
 * taken with the other connectivity, so that a hole is exactly a piece of
 * background the region encloses.
 *
 * Memory and errors as in base/region.h: new records come from malloc,
 * regions are released with Base_RegionFree and particle lists with
 * Base_RegionsFree; failures return null and write one line to the
 * standard error stream that starts with the function's name.
 */
#ifndef BASE_REGIONLABEL_H
#define BASE_REGIONLABEL_H

#include <stddef.h>

#include "base/region.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The connected pieces of a region, each a new region, as a list ended by
 * a null entry; *count (when not null) receives their number. Pieces come
 * in raster order of their first pixel (top row first, then leftmost), the
 * order scikit-image's label numbers them in. An empty region gives an
 * empty list. Null for a connectivity other than 4 or 8, a null region or
 * no memory.
 *
 * Cost: one union-find pass over the spans, O(n α(n)) for n spans, plus
 * copying the spans out; no pixel is visited.
 */
Base_Region **Base_RegionParticles(const Base_Region *region, int connectivity, size_t *count);

/* Releases a list from Base_RegionParticles and its regions; accepts null. */
void Base_RegionsFree(Base_Region **regions);

/* A new region: the region with its holes filled, a hole being a piece of
 * background (taken with the other connectivity) that does not reach the
 * region's bounding rectangle's border. Null as Base_RegionParticles. */
Base_Region *Base_RegionFillHoles(const Base_Region *region, int connectivity);

/* A new region: the pixels of the region inside the rectangle of width x
 * height pixels at (x, y). Null on a null region or no memory. */
Base_Region *Base_RegionClip(const Base_Region *region, int x, int y, int width, int height);

#ifdef __cplusplus
}
#endif

#endif
