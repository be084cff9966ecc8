/* Reads an SGI image file through the installed libimage and prints its
 * size and the samples of the top-left pixel. */
#include <stdio.h>

#include "sgiimage.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: sgi_info FILE\n");
        return 2;
    }
    ImageHandle *in = iopen(argv[1], "r");
    if (in == NULL) {
        return 1;
    }
    uint16_t row[64];
    if (in->xsize > 64) {
        iclose(in);
        return 1;
    }
    printf("%u %u %u", in->xsize, in->ysize, in->zsize);
    for (unsigned z = 0; z < in->zsize; ++z) {
        if (getrow(in, row, in->ysize - 1, z) < 0) {
            iclose(in);
            return 1;
        }
        printf(" %u", row[0]);
    }
    printf("\n");
    return iclose(in) == 0 ? 0 : 1;
}
