// Operations on a symmetric positive semi-definite matrix M kept as its Ev
// form E: row i is sqrt(lambda_i) e_i, so M = E^T E and each eigenvalue is
// read back as the squared length of its row.  All sums start at 0.0 and
// add their terms for the index running upward.
#include "matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

const double kLn2Pi = 1.8378770664093453;

double SquaredLength(const double *row, int n)
{
    double s = 0.0;
    for (int j = 0; j < n; ++j)
        s += row[j] * row[j];
    return s;
}

void ScaleRow(double *row, int n, double factor)
{
    for (int j = 0; j < n; ++j)
        row[j] *= factor;
}

// Half of: d^2 + ln 2pi - ln s for row i, with d the row's projection of
// x - m and s its squared length (both in one pass).
double MahalanobisTotal(const Vector *x, const Vector *m, const Matrix *E)
{
    const int n = E->cols;
    double total = 0.0;
    for (int i = 0; i < E->rows; ++i) {
        const double *row = E->rowPtr[i];
        double d = 0.0, s = 0.0;
        for (int j = 0; j < n; ++j) {
            d += (x->data[j] - m->data[j]) * row[j];
            s += row[j] * row[j];
        }
        total += d * d;
        total += kLn2Pi - std::log(s);
    }
    return total;
}

}  // namespace

extern "C" {

void MatrixEvDecompose(Matrix *A)
{
    const int n = A->rows;
    std::vector<double> w;
    try {
        w.assign(static_cast<std::size_t>(n > 0 ? n : 1), 0.0);
    } catch (const std::bad_alloc &) {
        return;
    }
    // A failure has been reported by the solver; A is then unspecified.
    MatrixEigenvectorsSym(A, w.data());
    for (int i = 0; i < n; ++i)
        ScaleRow(A->rowPtr[i], A->cols, std::sqrt(w[i]));
}

void MatrixEvDecomposeK(Matrix *A, int k)
{
    const int n = A->rows;
    k = std::clamp(k, 0, n);
    MatrixEvDecompose(A);
    MatrixFlipV(A);
    // The rows past k stay in the blocks, outside the matrix.
    A->rows = k;
}

void MatrixEvCompose(Matrix *E, Matrix *D)
{
    // The core's product keeps this module's order: each element is 0.0
    // plus E(k,i) E(k,j) for k upward.
    if (D != E) {
        MatrixTransposeTimesSelf(D, E);
        return;
    }
    const int n = E->cols;
    Matrix *T = MatrixCreate(n, n);
    if (!T)
        return;
    if (MatrixTransposeTimesSelf(T, E))
        std::memcpy(E->data, T->data, sizeof(double) * T->len);
    MatrixFree(T);
}

void MatrixEvInvert(Matrix *E)
{
    for (int i = 0; i < E->rows; ++i) {
        double *row = E->rowPtr[i];
        const double s = SquaredLength(row, E->cols);
        for (int j = 0; j < E->cols; ++j)
            row[j] = row[j] / s;
    }
}

void MatrixEvPow(Matrix *E, double p)
{
    const double f = (p - 1.0) / 2.0;
    for (int i = 0; i < E->rows; ++i) {
        double *row = E->rowPtr[i];
        ScaleRow(row, E->cols, std::pow(SquaredLength(row, E->cols), f));
    }
}

double MatrixEvQuad(const Matrix *E, const Vector *x)
{
    double total = 0.0;
    for (int i = 0; i < E->rows; ++i) {
        const double *row = E->rowPtr[i];
        double t = 0.0;
        for (int j = 0; j < E->cols; ++j)
            t += x->data[j] * row[j];
        total += t * t;
    }
    return total;
}

double VectorMahalanobisEv(const Vector *x, const Vector *m, const Matrix *E)
{
    return MahalanobisTotal(x, m, E) / 2;
}

double VectorDivergenceEv(const Vector *x, const Vector *y, const Matrix *E1, const Matrix *E2)
{
    return VectorMahalanobisEv(x, y, E1) + VectorMahalanobisEv(y, x, E2);
}

}  // extern "C"
