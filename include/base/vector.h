/* Dense matrices and vectors of doubles.
 *
 * A Matrix keeps its rows x cols elements in one contiguous row-major block
 * `data` (no gaps, so LAPACK can take it directly), and `rowPtr[i]` points at
 * row i inside that block, so callers may write m->rowPtr[i][j] as well as
 * m->data[i * m->cols + j].  Records and blocks come from malloc; every
 * creator has its release function.  Creators return null when a size is
 * negative, when rows x cols does not fit in an int, or when memory runs out.
 */
#ifndef BASE_VECTOR_H
#define BASE_VECTOR_H

#include "base/base.h"

BASE_BEGIN_DECLS

typedef struct Vector {
    double *data;
    int len;
} Vector;

typedef struct Matrix {
    double *data; /* rows x cols doubles, row-major, contiguous */
    int len;      /* rows x cols */
    int cols;
    double **rowPtr; /* rowPtr[i] == data + i * cols */
    int rows;
} Matrix;

/* New rows x cols matrix; the elements are not initialised. */
Matrix *MatrixCreate(int rows, int cols);
/* Releases the record and its blocks; null is allowed. */
void MatrixFree(Matrix *m);
/* New matrix of the same shape and elements. */
Matrix *MatrixCopy(const Matrix *m);
/* New cols x rows matrix holding the transpose of m. */
Matrix *MatrixTransposeCopy(const Matrix *m);
/* Transposes m in place; rows, cols and rowPtr follow.  Returns 1, or 0
 * (m unchanged) when memory runs out. */
int MatrixTranspose(Matrix *m);
/* dest = a * b.  dest must already be a->rows x b->cols; it may be the same
 * record as a or b.  Returns 1, or 0 (dest unchanged) when the shapes do not
 * agree or memory runs out. */
int MatrixMultiply(Matrix *dest, const Matrix *a, const Matrix *b);
/* dest (a->cols x a->cols) = a^T * a.  Every element is a sum that starts at
 * 0.0 and adds a(k,i) * a(k,j) for k = 0, 1, ... in that order, so results
 * are bit-identical to the plain triple loop.  dest must not be a.  Returns
 * 1, or 0 (dest unchanged) on a shape mismatch or when memory runs out. */
int MatrixTransposeTimesSelf(Matrix *dest, const Matrix *a);
/* dest (a->rows x a->rows) = a * a^T, in the same summation order; dest
 * must not be a.  Returns 1, or 0 (dest unchanged) on a shape mismatch or
 * when memory runs out. */
int MatrixSelfTimesTranspose(Matrix *dest, const Matrix *a);
/* Views the same element sequence as rows x cols (rows * cols must equal
 * m->len); rows, cols and rowPtr follow.  Returns 1, or 0 (m unchanged). */
int MatrixReshape(Matrix *m, int rows, int cols);
/* Reverses the order of the rows in place. */
void MatrixFlipV(Matrix *m);

/* New vector of len doubles, not initialised. */
Vector *VectorCreate(int len);
/* Releases the record and its block; null is allowed. */
void VectorFree(Vector *v);

BASE_END_DECLS

#endif
