/*
 * Regions: sets of pixels of the integer grid.
 *
 * Pixel (x, y) is the unit square from (x, y) to (x + 1, y + 1); its centre
 * is (x + 0.5, y + 0.5). Image convention: x grows to the right, y grows
 * downward.
 *
 * Domain. A region holds only pixels whose four corners are representable
 * as Base_Point, that is x and y from BASE_COORD_MIN to BASE_COORD_MAX - 1
 * (-32768 to 32766). Rectangles reaching outside the domain are clipped to
 * it, Base_RegionContains answers 0 outside it, and every outline vertex
 * fits a Base_Point. Polygons cannot leave the domain, since their points
 * are 16-bit.
 *
 * Storage. A region is a list of spans: maximal horizontal runs of pixels,
 * sorted by row and then by column, never overlapping nor touching within a
 * row, with an index of where each row's spans begin (8 bytes a span plus 8
 * a row). x, y, width and height are the bounding rectangle of the pixels,
 * all zero for an empty region. Treat the record as read-only: the
 * functions below keep spans, index and bounds consistent.
 *
 * Memory: regions come from malloc through Base_RegionCreate or
 * Base_RegionFromPolygon and are released with Base_RegionFree (which
 * accepts null). Polygons and polygon lists returned here belong to the
 * caller (see base/polygon.h for their release).
 *
 * Errors: functions return 1 or 0, or a new record or null, and write one
 * line to the standard error stream that starts with the function's name.
 * Null is returned only when memory runs out or an argument is null or
 * malformed.
 *
 * Nothing here is locked: use one region from one thread at a time.
 */
#ifndef BASE_REGION_H
#define BASE_REGION_H

#include <stddef.h>
#include <stdint.h>

#include "base/polygon.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pixels x0 .. x1 - 1 of one row; the row comes from Base_Region.rowStarts. */
typedef struct Base_Span {
    int32_t x0;
    int32_t x1;
} Base_Span;

typedef struct Base_Region {
    int32_t x;      /* bounding rectangle: left column */
    int32_t y;      /* top row */
    int32_t width;  /* columns */
    int32_t height; /* rows */
    size_t nSpans;
    Base_Span *spans;  /* nSpans spans, by row then column; null when empty */
    size_t *rowStarts; /* height + 1 entries: row y + i holds spans
                          rowStarts[i] .. rowStarts[i + 1] - 1 (none when
                          equal); null when empty */
} Base_Region;

/* A new empty region, or null when memory runs out. */
Base_Region *Base_RegionCreate(void);

void Base_RegionFree(Base_Region *region);

/* Makes the region the rectangle of width x height pixels whose top-left
 * pixel is (x, y), clipped to the domain. A width or height of zero or less,
 * or a rectangle wholly outside the domain, gives an empty region. Returns 1,
 * or 0 (region unchanged) when memory runs out. */
int Base_RegionRectangle(Base_Region *region, int x, int y, int width, int height);

/* Base_RegionRectangle at the region's current x and y (0, 0 when empty)
 * with the new width and height. */
int Base_RegionSetDims(Base_Region *region, int width, int height);

/*
 * A new region holding the pixels whose centre lies inside the polygon by
 * the even-odd rule: a centre is inside when a ray from it toward +x
 * crosses the polygon's edges an odd number of times, a crossing counting
 * when it lies strictly to the right of the centre. Centres are
 * half-integers and vertices integers, so a centre never meets a vertex or
 * a horizontal edge, and the rule is decided in exact integer arithmetic.
 * The square {0 0, 10 0, 10 10, 0 10} gives the 100 pixels from (0, 0) to
 * (9, 9). Polygons with fewer than three points give an empty region.
 *
 * Cost: O(E log E) to sort the E edges plus, for each row, the work of
 * keeping its crossings in order: linear in the crossings for polygons
 * whose edges do not cross, O(k log k) per row of k crossings at worst.
 * The region keeps no reference to the polygon.
 */
Base_Region *Base_RegionFromPolygon(const Base_Polygon *polygon);

/*
 * Outlines. A region's boundary runs along pixel edges; it is cut into
 * closed loops, one per boundary: one outer loop for each 4-connected
 * component of the region and one hole loop for each 8-connected component
 * of its complement that is enclosed. Two pixels touching only at a corner
 * are therefore separate components.
 *
 * Direction: outer loops have positive signed area (sum of
 * x[i] * y[i+1] - x[i+1] * y[i] over the loop), holes negative. With y
 * downward, outer loops run clockwise on screen and holes counter-clockwise;
 * the region lies to the right of the direction of travel, as seen on
 * screen.
 *
 * Points: only the corners of a loop; collinear points are merged, so
 * horizontal and vertical sides alternate. A loop starts at its smallest
 * point (lowest y, then lowest x): an outer loop leaves it along +x, a hole
 * along +y.
 *
 * Order: loops sorted by their first point (y, then x).
 *
 * Filling all loops together by the even-odd rule (Base_RegionFromPolygon)
 * gives the region back exactly.
 */

/* The outline loops as a list ended by a null entry (an empty region gives
 * an empty list). Release with Base_PolygonsFree. */
Base_Polygon **Base_RegionToPolygons(const Base_Region *region);

/* The first loop of Base_RegionToPolygons, which is always an outer loop,
 * or a polygon without points for an empty region. Release with
 * Base_PolygonFree. */
Base_Polygon *Base_RegionPolygon(const Base_Region *region);

/* The number of pixels (up to 65535 * 65535, beyond 32 bits). */
int64_t Base_RegionArea(const Base_Region *region);

/* 1 when pixel (x, y) belongs to the region, else 0. O(log n) for the n
 * spans of row y, found through rowStarts. */
int Base_RegionContains(const Base_Region *region, int x, int y);

#ifdef __cplusplus
}
#endif

#endif
