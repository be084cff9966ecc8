/* A research program using the matrix library: solve a small system, then
 * score a point under a Gaussian held in Ev form.
 *
 *   cc -Imatrix -Iinclude demo/matrix_example.c -Lbuild/lib -lmatrix \
 *      -llapack -lblas -lstdc++ -lm -o matrix_example
 */
#include <stdio.h>

#include "matrix.h"

static Matrix *MatrixFromRows(int rows, int cols, const double *values)
{
    Matrix *m = MatrixCreate(rows, cols);
    if (m)
        for (int i = 0; i < m->len; i++)
            m->data[i] = values[i];
    return m;
}

int main(void)
{
    const double a[] = {2, 0, 0, 0, 4, 0, 1, 0, 1};
    double b[] = {2, 4, 3};
    Matrix *A = MatrixFromRows(3, 3, a);
    if (!A)
        return 1;
    printf("det(A) = %g\n", MatrixDeterminant(A));
    if (!MatrixSolve(A, b))
        return 1;
    printf("x = %g %g %g\n", b[0], b[1], b[2]);
    MatrixFree(A);

    /* Covariance with eigenvalues 1 and 3; its Ev form inverted is the
     * form of the inverse covariance that VectorMahalanobisEv expects. */
    const double cov[] = {2, 1, 1, 2};
    Matrix *E = MatrixFromRows(2, 2, cov);
    Vector *x = VectorCreate(2), *mean = VectorCreate(2);
    if (!E || !x || !mean)
        return 1;
    x->data[0] = 1;
    x->data[1] = 0;
    mean->data[0] = 0;
    mean->data[1] = 0;
    MatrixEvDecomposeK(E, 2);
    MatrixEvInvert(E);
    printf("-log p(x) = %.6f\n", VectorMahalanobisEv(x, mean, E));
    VectorFree(x);
    VectorFree(mean);
    MatrixFree(E);
    return 0;
}
