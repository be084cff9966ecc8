/* The region library's example: a 10 x 10 square polygon as a region. */
#include <stdio.h>

#include "base/region.h"

int main(void)
{
    Base_Polygon *p = Base_PolygonCreate();
    const Base_Point pts[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    for (int i = 0; i < 4; ++i) {
        Base_PolygonAddPoint(p, &pts[i]);
    }
    Base_Region *r = Base_RegionFromPolygon(p);
    /* The polygon is freed right after conversion, so it is released whether or not a region came
       back. */
    Base_PolygonFree(p);
    if (r == NULL) {
        return 1;
    }
    /* Probes (9, 9) inside the square and (10, 9) on its right edge, x = 10. */
    printf("area %ld contains %d %d\n", (long)Base_RegionArea(r), Base_RegionContains(r, 9, 9),
           Base_RegionContains(r, 10, 9));
    Base_RegionFree(r);
    return 0;
}
