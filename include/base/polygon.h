/*
 * Polygons on the 16-bit integer grid.
 *
 * A polygon is an ordered list of points; it is closed implicitly, from the
 * last point back to the first. Polygons may be concave or self-intersecting
 * and may hold holes: their inside is decided by the even-odd rule (see
 * Base_RegionFromPolygon in base/region.h).
 *
 * Memory: every record here comes from malloc. A polygon made by
 * Base_PolygonCreate or returned by a Base_Region... function is released
 * with Base_PolygonFree; a polygon list with Base_PolygonsFree. Both accept
 * a null pointer.
 *
 * Errors: functions return 1 or 0, or a new record or null, and write one
 * line to the standard error stream that starts with the function's name.
 */
#ifndef BASE_POLYGON_H
#define BASE_POLYGON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Coordinates of a point: the whole signed 16-bit range. */
#define BASE_COORD_MIN (-32768)
#define BASE_COORD_MAX 32767

typedef struct Base_Point {
    int16_t x;
    int16_t y;
} Base_Point;

typedef struct Base_Polygon {
    int32_t nPoints;    /* points in use */
    Base_Point *points; /* nPoints points, in order; null when nPoints is 0 */
    int32_t capacity;   /* points allocated; grows by doubling */
} Base_Polygon;

/* A new polygon without points, or null when memory runs out. */
Base_Polygon *Base_PolygonCreate(void);

/* Appends a copy of *point (the caller keeps its point). Returns 1, or 0
 * when memory runs out or the polygon already holds INT32_MAX points; the
 * polygon is unchanged then. */
int Base_PolygonAddPoint(Base_Polygon *polygon, const Base_Point *point);

/* Releases a polygon and its points. */
void Base_PolygonFree(Base_Polygon *polygon);

/* Releases a polygon list: a malloc'd array of polygon pointers ended by a
 * null entry, and every polygon in it. */
void Base_PolygonsFree(Base_Polygon **polygons);

#ifdef __cplusplus
}
#endif

#endif
