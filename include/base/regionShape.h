/*
 * Shape measurements of a region: area, perimeter, centroid, bounding
 * rectangle, the ellipse of the same second moments, Feret diameters,
 * circularity and solidity, in one record.
 *
 * Coordinates are those of base/region.h: pixel (x, y) is the unit square
 * from (x, y) to (x + 1, y + 1), so a centroid of the 100 pixels (0, 0) to
 * (9, 9) is (5, 5). Angles are in degrees in [0, 180), measured from the
 * +x axis counter-clockwise as seen on screen (toward -y).
 *
 * Perimeter: the boundary is followed through the centres of its pixels
 * (8-connected chain code, Moore tracing), the chain is cut greedily into
 * maximal digital straight segments (arithmetic recognition of
 * I. Debled-Rennesson and J.-P. Reveilles, 1995) and the lengths of those
 * segments are added: the polygonal DSS length estimator, whose error falls
 * with the size of the shape instead of staying at the staircase's 8 to
 * 41 %. Each closed boundary then gets 2 sqrt(2) added: the centre chain
 * runs on average cos(t) / 2 inside an edge of direction t (|t| <= 45
 * degrees from an axis), and by Cauchy's formula moving a closed convex
 * curve outward by that amount lengthens it by the integral of the offset
 * over all directions, 2 sqrt(2). Every piece's outer boundary counts, and
 * every hole's, each hole measured as the boundary of its own pixels.
 * Tested within 2 % of the true perimeter for discs of radius 10 or more,
 * ellipses of semi-axes 10 or more and squares of side 30 or more at any
 * angle (side 20: within 3.5 %); a single pixel gives 2.83 (4 in truth),
 * so tiny particles read low.
 *
 * Ellipse: from the second central moments of the pixel centres (the
 * covariance of their coordinates, as scikit-image's regionprops), major
 * and minor axis 4 sqrt of the two eigenvalues, orientation the angle of
 * the major axis.
 *
 * Convex hull: of the midpoints of the pixels' edges (scikit-image's
 * convention); convexArea counts the pixels whose centre lies in it or on
 * it, solidity is area / convexArea. Feret diameters are the largest and
 * smallest widths of that hull, feretAngle the direction of the largest.
 *
 * Circularity: 4 pi area / perimeter^2, 1 for a disc, smaller for
 * anything elongated or ragged; not capped, so small particles can exceed 1.
 *
 * Errors as in base/region.h.
 */
#ifndef BASE_REGIONSHAPE_H
#define BASE_REGIONSHAPE_H

#include <stdint.h>

#include "base/region.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Base_RegionShape {
    int64_t area; /* pixels */
    double perimeter;
    double centroidX; /* centre of the pixels' squares */
    double centroidY;
    int32_t x; /* bounding rectangle, as Base_Region */
    int32_t y;
    int32_t width;
    int32_t height;
    double major; /* ellipse axes (full lengths) */
    double minor;
    double orientation; /* major axis, degrees */
    double feretMax;
    double feretMin;
    double feretAngle; /* direction of the largest width, degrees */
    double circularity;
    double solidity;
    int64_t convexArea;
} Base_RegionShape;

/* Fills *shape for the region, with boundaries traced with the given
 * connectivity (4 or 8). An empty region gives a record of zeros. Returns
 * 1, or 0 on a null argument, a connectivity other than 4 or 8 or no
 * memory. */
int Base_RegionMeasure(const Base_Region *region, int connectivity, Base_RegionShape *shape);

/* The perimeter alone (see above), or -1 on the failures of
 * Base_RegionMeasure. */
double Base_RegionPerimeter(const Base_Region *region, int connectivity);

#ifdef __cplusplus
}
#endif

#endif
