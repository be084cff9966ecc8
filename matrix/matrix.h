/* matrix: dense linear algebra on the core's Matrix and Vector records
 * through LAPACK (module mlapack), operations on a symmetric matrix held as
 * its scaled eigenvectors (module matrixEv), integer matrices (matrixI) and
 * sparse matrices (matrixSparseP).  Usable from C and C++.
 *
 * Link: -lmatrix -llapack -lblas -lm (the archive also holds the core).
 *
 * Conventions: int results are 1 for success and 0 for failure; failures
 * are reported by one line on the standard error stream that starts with
 * the operation's name.  Every record an operation returns belongs to the
 * caller; scratch space is released before an operation returns.
 */
#ifndef MATRIX_MATRIX_H
#define MATRIX_MATRIX_H

#include <stddef.h>

#include "base/base.h"
#include "base/list.h"
#include "base/vector.h"
#include "base/vectorI.h"

BASE_BEGIN_DECLS

/* ------------------------------------------------------------------------
 * LAPACK, reference (Fortran) interface: every argument by address, integers
 * 32-bit, and one trailing hidden length per CHARACTER argument (gfortran 8
 * and later pass them as size_t; callers pass 1).
 */
void dgetrf_(const int *m, const int *n, double *a, const int *lda, int *ipiv, int *info);
void dgetrs_(const char *trans, const int *n, const int *nrhs, const double *a, const int *lda,
             const int *ipiv, double *b, const int *ldb, int *info, size_t trans_len);
void dgetri_(const int *n, double *a, const int *lda, const int *ipiv, double *work,
             const int *lwork, int *info);
void dgelsx_(const int *m, const int *n, const int *nrhs, double *a, const int *lda, double *b,
             const int *ldb, int *jpvt, const double *rcond, int *rank, double *work, int *info);
void dgesvd_(const char *jobu, const char *jobvt, const int *m, const int *n, double *a,
             const int *lda, double *s, double *u, const int *ldu, double *vt, const int *ldvt,
             double *work, const int *lwork, int *info, size_t jobu_len, size_t jobvt_len);
void dgeev_(const char *jobvl, const char *jobvr, const int *n, double *a, const int *lda,
            double *wr, double *wi, double *vl, const int *ldvl, double *vr, const int *ldvr,
            double *work, const int *lwork, int *info, size_t jobvl_len, size_t jobvr_len);
void dsyev_(const char *jobz, const char *uplo, const int *n, double *a, const int *lda, double *w,
            double *work, const int *lwork, int *info, size_t jobz_len, size_t uplo_len);
void dsyevx_(const char *jobz, const char *range, const char *uplo, const int *n, double *a,
             const int *lda, const double *vl, const double *vu, const int *il, const int *iu,
             const double *abstol, int *m, double *w, double *z, const int *ldz, double *work,
             const int *lwork, int *iwork, int *ifail, int *info, size_t jobz_len, size_t range_len,
             size_t uplo_len);
void dpotrf_(const char *uplo, const int *n, double *a, const int *lda, int *info, size_t uplo_len);

/* ------------------------------------------------------------------------
 * mlapack.  A is rows x cols; n is rows where a square matrix is needed
 * (squareness is the caller's precondition).  LAPACK reads the row-major
 * block as the column-major transpose; each operation accounts for that.
 *
 * An illegal argument reported by LAPACK (INFO < 0, only possible outside
 * the preconditions) gives "<operation>: <routine> argument <i> is
 * illegal" and the result 0 (0.0 for the determinant).  A matrix without
 * rows or columns needs no LAPACK call: the operations succeed at once
 * (the determinant of a 0 x 0 matrix is 0.0).
 */

/* det(A); 0.0 when A is not square or exactly singular.  A unchanged. */
double MatrixDeterminant(const Matrix *A);
/* Solves A x = b for n x n A; b (n doubles) becomes x.  0 when singular
 * ("MatrixSolve: dgetrf reports singular matrix"), b then unchanged. */
int MatrixSolve(const Matrix *A, double *b);
/* Minimum-norm least-squares solution of A x ~ b (dgelsx, RCOND 1e-5):
 * b has rows doubles and is not changed, x receives cols doubles.  0 when
 * LAPACK's INFO is not 0 (no message unless an argument was illegal). */
int MatrixLLS(const Matrix *A, const double *b, double *x);
/* In place: A becomes A^-1 when square, else the cols x rows normal-
 * equation pseudo-inverse ((A^T A)^-1 A^T when tall, A^T (A A^T)^-1 when
 * wide).  0 when singular; a square A then holds LAPACK's partial results,
 * a non-square A is unchanged. */
int MatrixInvert(Matrix *A);
/* A = U diag(S) V^T with rank = min(rows, cols): U rows x rank, V cols x rank
 * (column j is the j-th right singular vector), S rank values descending.
 * A unchanged.  Wrong shapes stop the program with a message quoting the
 * failed condition, in every build type.  0 on "MatrixSVD failed". */
int MatrixSVD(const Matrix *A, Matrix *U, Matrix *V, Vector *S);
/* In place: A (rows x cols) becomes its cols x rows pseudo-inverse
 * V diag(S+) U^T; singular values up to S[0] * max(rows, cols) * 1e-15 count
 * as zero.  A matrix without rows or columns becomes its (empty) cols x rows
 * transpose with result 1.  0 when the decomposition fails, A unchanged. */
int MatrixPseudoInvert(Matrix *A);
/* Eigenvalues of n x n A in LAPACK's order (conjugate pairs adjacent,
 * positive imaginary part first): real parts in wr, imaginary in wi, each
 * n doubles or null (not wanted).  A unchanged. */
int MatrixEigenvalues(const Matrix *A, double *wr, double *wi);
/* Symmetric n x n A (only the lower triangle, diagonal included, is read)
 * becomes its eigenvectors: row i is the unit eigenvector of w[i], w (n
 * doubles, or null) ascending. */
int MatrixEigenvectorsSym(Matrix *A, double *w);
/* The k largest eigenvalues of symmetric n x n A, ascending, in w[0..k-1]
 * (w holds n doubles, or null), Z's row j the unit eigenvector of w[j]; Z has
 * at least k rows and at least n columns.  A's lower triangle is destroyed.
 * k outside 1 to n, or a smaller Z, gives a message and 0 before LAPACK is
 * called (LAPACK would write past Z). */
int MatrixEigenvectorsSymX(Matrix *A, double *w, int k, Matrix *Z);
/* Symmetric positive definite n x n A becomes its lower Cholesky factor L,
 * A = L L^T, with zeros above the diagonal.  0 when not positive definite
 * ("MatrixCholesky: matrix is not positive definite"); A then holds
 * LAPACK's partial results. */
int MatrixCholesky(Matrix *A);

/* ------------------------------------------------------------------------
 * matrixEv.  An Ev form E of a symmetric positive semi-definite n x n
 * matrix M has n columns and one row r_i = sqrt(lambda_i) e_i per retained
 * eigenpair, so M = E^T E and |r_i|^2 = lambda_i.  Vectors hold at least n
 * values (their len is not read).  Sums run upward from index 0, starting
 * at 0.0.  Nothing is printed here; the eigen-solver's own message is the
 * only report of a failed decomposition.
 */

/* A becomes its Ev form, all n rows, ascending eigenvalues. */
void MatrixEvDecompose(Matrix *A);
/* A becomes the Ev form of its k largest components, descending; A's rows
 * becomes k while its blocks keep their full size.  k is clamped to 0..n:
 * k > n keeps all n components, k <= 0 keeps none (rows 0). */
void MatrixEvDecomposeK(Matrix *A, int k);
/* D = E^T E (n x n), D already n x n or E itself (then E must be square). */
void MatrixEvCompose(Matrix *E, Matrix *D);
/* E now represents M^-1 on the retained components. */
void MatrixEvInvert(Matrix *E);
/* E now represents M^p. */
void MatrixEvPow(Matrix *E, double p);
/* x^T M x. */
double MatrixEvQuad(const Matrix *E, const Vector *x);
/* With E the Ev form of an inverse covariance: the negative log of the
 * Gaussian density of x with mean m, over E's components. */
double VectorMahalanobisEv(const Vector *x, const Vector *m, const Matrix *E);
/* VectorMahalanobisEv(x, y, E1) + VectorMahalanobisEv(y, x, E2). */
double VectorDivergenceEv(const Vector *x, const Vector *y, const Matrix *E1, const Matrix *E2);

BASE_END_DECLS

#include "matrixI.h"
#include "matrixSparseP.h"

#endif
