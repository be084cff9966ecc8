/* Vectors of 32-bit ints, laid out like Vector. */
#ifndef BASE_VECTORI_H
#define BASE_VECTORI_H

#include "base/base.h"

BASE_BEGIN_DECLS

typedef struct VectorI {
    int *data;
    int len;
} VectorI;

/* New vector of len ints, not initialised; null when len is negative or
 * memory runs out. */
VectorI *VectorICreate(int len);
/* Releases the record and its block; null is allowed. */
void VectorIFree(VectorI *v);

BASE_END_DECLS

#endif
