// Dense linear algebra on row-major Matrix records through LAPACK's
// reference interface.
//
// A row-major n x m block read column-major with leading dimension m is the
// transpose of the matrix.  Each operation below either works on that
// transpose on purpose (det(A^T) = det(A), A^T has A's eigenvalues, the
// inverse of A^T read back row-major is A^-1, UPLO 'U' of A^T is the lower
// triangle of A) or says how it undoes it.
#include "matrix.h"
#include "owned.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {

const int kOne = 1;

using MatrixHolder = toolkit::MatrixPtr;
using VectorHolder = toolkit::VectorPtr;

// 1 when LAPACK's INFO is 0, else 0.  INFO < 0: LAPACK rejected argument -info,
// which only a call outside the preconditions can cause; it is reported as
// "<operation>: <routine> argument <i> is illegal".  INFO > 0 is a numerical
// outcome, reported with `failure` (a whole line) unless that is null.
int InfoOk(const char *operation, const char *routine, int info, const char *failure)
{
    if (info < 0)
        std::fprintf(stderr, "%s: %s argument %d is illegal\n", operation, routine, -info);
    else if (info > 0 && failure)
        std::fputs(failure, stderr);
    return info == 0 ? 1 : 0;
}

// Scratch space comes from std::vector; running out of memory must not
// cross the C interface as an exception.
template <typename Result, typename Body>
Result Guarded(const char *operation, Result onFailure, Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s: out of memory\n", operation);
        return onFailure;
    }
}

std::vector<double> WorkingCopy(const Matrix *A)
{
    return std::vector<double>(A->data, A->data + A->len);
}

// Stands in for a caller's optional output array.
double *OrScratch(double *given, std::vector<double> &scratch, int n)
{
    if (given)
        return given;
    scratch.assign(static_cast<std::size_t>(n), 0.0);
    return scratch.data();
}

// The shape checks of MatrixSVD guard LAPACK's writes into U, V and S, so
// they stay in release builds, unlike assert.
[[noreturn]] void ShapeCheckFailed(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: MatrixSVD: Assertion `%s' failed.\n", file, line, condition);
    std::abort();
}
#define SVD_REQUIRE(condition) \
    ((condition) ? static_cast<void>(0) : ShapeCheckFailed(#condition, __FILE__, __LINE__))

double DeterminantBySize(const Matrix *A)
{
    const double *a = A->data;
    switch (A->rows) {
    case 0:
        return 0.0;
    case 1:
        return a[0];
    default:
        return a[0] * a[3] - a[1] * a[2];
    }
}

int InvertSquare(Matrix *A)
{
    const int n = A->rows;
    if (n == 0)
        return 1;
    std::vector<int> ipiv(static_cast<std::size_t>(n));
    int info = 0;
    dgetrf_(&n, &n, A->data, &n, ipiv.data(), &info);
    if (!InfoOk("MatrixInvert", "dgetrf", info, "MatrixInvert: dgetrf reports singular matrix\n"))
        return 0;
    const int lwork = 3 * n;
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dgetri_(&n, A->data, &n, ipiv.data(), work.data(), &lwork, &info);
    return InfoOk("MatrixInvert", "dgetri", info, "MatrixInvert: dgetri reports singular matrix\n");
}

// Tall A: (A^T A)^-1 A^T.  Wide A: A^T (A A^T)^-1.  A is left alone until
// the Gram matrix has been inverted.
int InvertByNormalEquations(Matrix *A)
{
    const bool tall = A->rows > A->cols;
    const int g = tall ? A->cols : A->rows;
    MatrixHolder G(MatrixCreate(g, g));
    if (!G)
        throw std::bad_alloc();
    const int formed =
        tall ? MatrixTransposeTimesSelf(G.get(), A) : MatrixSelfTimesTranspose(G.get(), A);
    if (!formed)
        throw std::bad_alloc();
    if (!MatrixInvert(G.get()))
        return 0;
    if (!MatrixTranspose(A))
        throw std::bad_alloc();
    const int multiplied = tall ? MatrixMultiply(A, G.get(), A) : MatrixMultiply(A, A, G.get());
    if (!multiplied)
        throw std::bad_alloc();
    return 1;
}

}  // namespace

extern "C" {

double MatrixDeterminant(const Matrix *A)
{
    if (A->rows != A->cols)
        return 0.0;
    if (A->rows <= 2)
        return DeterminantBySize(A);
    return Guarded("MatrixDeterminant", 0.0, [&] {
        const int n = A->rows;
        std::vector<double> lu = WorkingCopy(A);
        std::vector<int> ipiv(static_cast<std::size_t>(n));
        int info = 0;
        dgetrf_(&n, &n, lu.data(), &n, ipiv.data(), &info);
        if (!InfoOk("MatrixDeterminant", "dgetrf", info, nullptr))
            return 0.0;
        // The diagonal of U in the order LAPACK left it; every row swap
        // (pivots are numbered from 1) flips the sign.
        double det = 1.0;
        bool negate = false;
        for (int i = 0; i < n; ++i) {
            det *= lu[static_cast<std::size_t>(i) * n + i];
            if (ipiv[i] != i + 1)
                negate = !negate;
        }
        return negate ? -det : det;
    });
}

int MatrixSolve(const Matrix *A, double *b)
{
    const int n = A->rows;
    if (n == 0)
        return 1;
    return Guarded("MatrixSolve", 0, [&] {
        std::vector<double> lu = WorkingCopy(A);
        std::vector<int> ipiv(static_cast<std::size_t>(n));
        int info = 0;
        dgetrf_(&n, &n, lu.data(), &n, ipiv.data(), &info);
        if (!InfoOk("MatrixSolve", "dgetrf", info, "MatrixSolve: dgetrf reports singular matrix\n"))
            return 0;
        // lu factors A^T, so the system A x = b is the transposed one.
        dgetrs_("T", &n, &kOne, lu.data(), &n, ipiv.data(), b, &n, &info, 1);
        return InfoOk("MatrixSolve", "dgetrs", info, nullptr);
    });
}

int MatrixLLS(const Matrix *A, const double *b, double *x)
{
    const int m = A->rows, n = A->cols;
    if (m == 0 || n == 0) {
        // Nothing constrains x: the minimum-norm solution is zero.
        std::fill(x, x + n, 0.0);
        return 1;
    }
    return Guarded("MatrixLLS", 0, [&] {
        // The transposed copy is A itself to LAPACK, leading dimension m.
        MatrixHolder T(MatrixTransposeCopy(A));
        if (!T)
            throw std::bad_alloc();
        const int mn = std::min(m, n);
        const int ldb = std::max(m, n);
        const double rcond = 1e-5;
        int rank = mn;
        int info = 0;
        std::vector<int> jpvt(static_cast<std::size_t>(n), 0);
        std::vector<double> work(static_cast<std::size_t>(std::max(mn + 3 * n, 2 * mn + 1)));
        std::vector<double> rhs(static_cast<std::size_t>(ldb), 0.0);
        std::copy(b, b + m, rhs.begin());
        dgelsx_(&m, &n, &kOne, T->data, &m, rhs.data(), &ldb, jpvt.data(), &rcond, &rank,
                work.data(), &info);
        std::copy(rhs.begin(), rhs.begin() + n, x);
        return InfoOk("MatrixLLS", "dgelsx", info, nullptr);
    });
}

int MatrixInvert(Matrix *A)
{
    return Guarded("MatrixInvert", 0, [&] {
        return A->rows == A->cols ? InvertSquare(A) : InvertByNormalEquations(A);
    });
}

int MatrixSVD(const Matrix *A, Matrix *U, Matrix *V, Vector *S)
{
    const int rank = std::min(A->rows, A->cols);
    SVD_REQUIRE(U->rows == A->rows);
    SVD_REQUIRE(U->cols == rank);
    SVD_REQUIRE(V->rows == A->cols);
    SVD_REQUIRE(V->cols == rank);
    SVD_REQUIRE(S->len == rank);
    if (rank == 0)
        return 1;
    return Guarded("MatrixSVD", 0, [&] {
        // LAPACK decomposes A^T = (V) S (U^T): its VT, k x rows column-major,
        // is U row-major and lands in U directly; its U holds V's columns.
        const int m = A->cols, n = A->rows;
        std::vector<double> a = WorkingCopy(A);
        const int lwork = 5 * std::max(m, n);
        std::vector<double> work(static_cast<std::size_t>(lwork));
        std::vector<double> right(static_cast<std::size_t>(m) * rank);
        int info = 0;
        dgesvd_("S", "S", &m, &n, a.data(), &m, S->data, right.data(), &m, U->data, &rank,
                work.data(), &lwork, &info, 1, 1);
        if (!InfoOk("MatrixSVD", "dgesvd", info, "MatrixSVD failed\n"))
            return 0;
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < rank; ++j)
                V->rowPtr[i][j] = right[i + static_cast<std::size_t>(j) * m];
        return 1;
    });
}

int MatrixPseudoInvert(Matrix *A)
{
    const int m = A->rows, n = A->cols;
    if (m == 0 || n == 0)
        return MatrixReshape(A, n, m);
    return Guarded("MatrixPseudoInvert", 0, [&] {
        const int k = std::min(m, n);
        MatrixHolder U(MatrixCreate(m, k));
        MatrixHolder V(MatrixCreate(n, k));
        VectorHolder S(VectorCreate(k));
        if (!U || !V || !S)
            throw std::bad_alloc();
        if (!MatrixSVD(A, U.get(), V.get(), S.get()))
            return 0;
        const double tol = (S->data[0] * std::max(m, n)) * 1e-15;
        for (int i = 0; i < k; ++i) {
            const double s = S->data[i] > tol ? 1.0 / S->data[i] : 0.0;
            for (int r = 0; r < m; ++r)
                U->rowPtr[r][i] *= s;
        }
        S.reset();
        if (!MatrixTranspose(U.get()) || !MatrixReshape(A, n, m) ||
            !MatrixMultiply(A, V.get(), U.get()))
            throw std::bad_alloc();
        return 1;
    });
}

int MatrixEigenvalues(const Matrix *A, double *wr, double *wi)
{
    const int n = A->rows;
    if (n == 0)
        return 1;
    return Guarded("MatrixEigenvalues", 0, [&] {
        std::vector<double> a = WorkingCopy(A);
        std::vector<double> wrScratch, wiScratch;
        wr = OrScratch(wr, wrScratch, n);
        wi = OrScratch(wi, wiScratch, n);
        const int lwork = 3 * n;
        std::vector<double> work(static_cast<std::size_t>(lwork));
        int info = 0;
        dgeev_("N", "N", &n, a.data(), &n, wr, wi, nullptr, &kOne, nullptr, &kOne, work.data(),
               &lwork, &info, 1, 1);
        return InfoOk("MatrixEigenvalues", "dgeev", info, "MatrixEigenvalues failed\n");
    });
}

int MatrixEigenvectorsSym(Matrix *A, double *w)
{
    const int n = A->rows;
    if (n == 0)
        return 1;
    return Guarded("MatrixEigenvectorsSym", 0, [&] {
        std::vector<double> wScratch;
        w = OrScratch(w, wScratch, n);
        const int lwork = 3 * n;
        std::vector<double> work(static_cast<std::size_t>(lwork));
        int info = 0;
        // Eigenvector k comes back as LAPACK's column k: row k here.
        dsyev_("V", "U", &n, A->data, &n, w, work.data(), &lwork, &info, 1, 1);
        return InfoOk("MatrixEigenvectorsSym", "dsyev", info, "MatrixEigenvectorsSym failed\n");
    });
}

int MatrixEigenvectorsSymX(Matrix *A, double *w, int k, Matrix *Z)
{
    const int n = A->rows;
    // LAPACK would write k rows of Z->cols values: a short Z would be
    // overrun, so the shapes are checked here rather than left to INFO.
    if (k < 1 || k > n) {
        std::fprintf(stderr, "MatrixEigenvectorsSymX: k = %d is outside 1 to %d\n", k, n);
        return 0;
    }
    if (Z->rows < k || Z->cols < n) {
        std::fprintf(stderr, "MatrixEigenvectorsSymX: Z is %d x %d, needs %d x %d\n", Z->rows,
                     Z->cols, k, n);
        return 0;
    }
    return Guarded("MatrixEigenvectorsSymX", 0, [&] {
        std::vector<double> wScratch;
        w = OrScratch(w, wScratch, n);
        const int il = n - k + 1, iu = n;
        const double abstol = 0.0;
        int found = 0;
        const int lwork = 8 * n;
        std::vector<double> work(static_cast<std::size_t>(lwork));
        std::vector<int> iwork(static_cast<std::size_t>(5) * n);
        std::vector<int> ifail(static_cast<std::size_t>(n));
        int info = 0;
        dsyevx_("V", "I", "U", &n, A->data, &n, nullptr, nullptr, &il, &iu, &abstol, &found, w,
                Z->data, &Z->cols, work.data(), &lwork, iwork.data(), ifail.data(), &info, 1, 1, 1);
        // The failure line is the one of MatrixEigenvectorsSym.
        return InfoOk("MatrixEigenvectorsSymX", "dsyevx", info, "MatrixEigenvectorsSym failed\n");
    });
}

int MatrixCholesky(Matrix *A)
{
    const int n = A->rows;
    if (n == 0)
        return 1;
    int info = 0;
    // U^T U of LAPACK's view is L L^T of the row-major lower triangle.
    dpotrf_("U", &n, A->data, &n, &info, 1);
    if (!InfoOk("MatrixCholesky", "dpotrf", info,
                "MatrixCholesky: matrix is not positive definite\n"))
        return 0;
    for (int i = 0; i < n; ++i)
        std::fill(A->rowPtr[i] + i + 1, A->rowPtr[i] + n, 0.0);
    return 1;
}

}  // extern "C"
