// LAPACK-backed dense operations, checked against quoted values, identities
// and Eigen as an independent oracle.  Non-symmetric and non-square inputs
// throughout: a symmetric matrix would hide every transposition fault.
#include "matrix.h"

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <string_view>
#include <vector>

#include "matrix_eigen_testutil.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using namespace matrixtest;

// A shape and the rank that RandomOfRank gives a matrix of it.
struct RankedShape {
    // rank is the inner size of the two factors that RandomOfRank multiplies.
    int rows, cols, rank;
};

// This lets SCOPED_TRACE print the shape being run.
std::ostream &operator<<(std::ostream &os, const RankedShape &s)
{
    return os << s.rows << " x " << s.cols << " rank " << s.rank;
}

// Product of a rows x rank and a rank x cols factor: rank exactly s.rank.
MatrixPtr RandomOfRank(const RankedShape &s, unsigned seed)
{
    // The second factor uses seed + 1 so that it differs from the first; {8, 5, 2}, for example,
    // gives an 8 x 5 matrix of rank 2, which makes the least-squares and pseudo-inverse cases
    // rank-deficient.
    MatrixPtr f = RandomMatrix(s.rows, s.rank, seed), g = RandomMatrix(s.rank, s.cols, seed + 1);
    MatrixPtr m(MatrixCreate(s.rows, s.cols));
    MatrixMultiply(m.get(), f.get(), g.get());
    return m;
}

std::vector<double> Elements(const Matrix *m)
{
    // The count is computed as size_t; the copy is used to show that an operation left A's
    // elements unchanged.
    return std::vector<double>(m->data, m->data + static_cast<size_t>(m->rows) * m->cols);
}

// ---------------------------------------------------------------------------

struct DeterminantCase {
    const char *name;
    int rows, cols;
    std::vector<double> values;
    double want;
};

TEST(MatrixDeterminant, QuotedValuesExactly)
{
    // The non-square and empty cases both expect 0.0, not 1. The 3 x 3 case works out as 2(3·4 -
    // 2·1) + 1(1·4 - 2·0) = 20 + 4 = 24. The swap case (-1) and the cyclic case (+1) check the
    // sign that row interchanges bring.
    const DeterminantCase cases[] = {
        {"not square", 2, 3, {1, 2, 3, 4, 5, 6}, 0.0},
        {"empty", 0, 0, {}, 0.0},
        {"1x1", 1, 1, {5}, 5.0},
        {"2x2", 2, 2, {1, 2, 3, 4}, -2.0},
        {"row of zeros", 3, 3, {1, 2, 3, 0, 0, 0, 4, 5, 6}, 0.0},
        {"swap of first two rows", 3, 3, {0, 1, 0, 1, 0, 0, 0, 0, 1}, -1.0},
        {"3x3 non-symmetric", 3, 3, {2, -1, 0, 1, 3, 2, 0, 1, 4}, 24.0},
        {"cyclic permutation", 3, 3, {0, 1, 0, 0, 0, 1, 1, 0, 0}, 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MatrixPtr a = MatrixFrom(c.rows, c.cols, c.values);
        // Exact equality holds because every value is a small integer.
        EXPECT_EQ(MatrixDeterminant(a.get()), c.want);
        EXPECT_EQ(Elements(a.get()), c.values);
    }
}

TEST(MatrixDeterminant, MatchesEigen)
{
    for (int n : {3, 4, 7, 30}) {
        SCOPED_TRACE(n);
        MatrixPtr a = RandomMatrix(n, n, 10 + n);
        const double want = E(a.get()).determinant();
        // The tolerance is relative to the determinant's size, but never tighter than 1e-12.
        EXPECT_NEAR(MatrixDeterminant(a.get()), want, 1e-12 * std::max(1.0, std::abs(want)));
    }
}

// ---------------------------------------------------------------------------

TEST(MatrixSolve, DiagonalExampleLeavesAUnchanged)
{
    // Row 2 is (1, 0, 1), so x2 = 3 - x0 = 2. Solving with the transpose instead would give x =
    // (-0.5, 1, 3), so a transposition is caught.
    MatrixPtr a = MatrixFrom(3, 3, {2, 0, 0, 0, 4, 0, 1, 0, 1});
    const std::vector<double> before = Elements(a.get());
    double b[] = {2, 4, 3};
    ASSERT_EQ(MatrixSolve(a.get(), b), 1);
    EXPECT_DOUBLE_EQ(b[0], 1.0);
    EXPECT_DOUBLE_EQ(b[1], 1.0);
    EXPECT_DOUBLE_EQ(b[2], 2.0);
    EXPECT_EQ(Elements(a.get()), before);
}

TEST(MatrixSolve, SingularReportsAndLeavesB)
{
    // Row 1 is twice row 0, so the factorization finds a zero pivot.
    MatrixPtr a = MatrixFrom(3, 3, {1, 2, 3, 2, 4, 6, 1, 0, 1});
    double b[] = {1, 2, 3};
    CaptureStderr();
    EXPECT_EQ(MatrixSolve(a.get(), b), 0);
    EXPECT_EQ(GetCapturedStderr(), "MatrixSolve: dgetrf reports singular matrix\n");
    // On failure b keeps its input values.
    EXPECT_EQ(b[0], 1.0);
    EXPECT_EQ(b[1], 2.0);
    EXPECT_EQ(b[2], 3.0);
}

TEST(MatrixSolve, MatchesEigen)
{
    for (int n : {1, 2, 5, 40}) {
        SCOPED_TRACE(n);
        MatrixPtr a = RandomMatrix(n, n, 20 + n);
        Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(n, -1.0, 2.0);
        // MatrixSolve overwrites its right-hand side with the solution, so it works on a copy of
        // b.
        Eigen::VectorXd x = b;
        ASSERT_EQ(MatrixSolve(a.get(), x.data()), 1);
        EXPECT_TRUE(IsNear(x, E(a.get()).partialPivLu().solve(b), 1e-9));
    }
}

// ---------------------------------------------------------------------------

TEST(MatrixLLS, ExactSolutionOfTallSystem)
{
    // x = (1, -2): b = A x exactly.
    MatrixPtr a = MatrixFrom(3, 2, {1, 2, 3, 4, 5, 7});
    // Check: 1 - 4 = -3, 3 - 8 = -5, 5 - 14 = -9.
    const double b[] = {-3, -5, -9};
    double x[2] = {};
    ASSERT_EQ(MatrixLLS(a.get(), b, x), 1);
    EXPECT_NEAR(x[0], 1.0, 1e-12);
    EXPECT_NEAR(x[1], -2.0, 1e-12);
    // b is const here, so these checks confirm that it is only read.
    EXPECT_EQ(b[0], -3.0);
    EXPECT_EQ(b[1], -5.0);
    EXPECT_EQ(b[2], -9.0);
}

TEST(MatrixLLS, MinimumNormSolutionMatchesEigen)
{
    // The shapes are tall, wide and square, full rank and rank-deficient.
    const RankedShape shapes[] = {{6, 3, 3}, {3, 6, 3}, {5, 5, 5},   {8, 5, 2},
                                  {4, 7, 2}, {1, 4, 1}, {40, 25, 25}};
    for (const RankedShape &s : shapes) {
        SCOPED_TRACE(s);
        MatrixPtr a = RandomOfRank(s, 30 + s.rows * s.cols);
        const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(s.rows, 1.0, -2.0);
        Eigen::VectorXd x(s.cols);
        ASSERT_EQ(MatrixLLS(a.get(), b.data(), x.data()), 1);
        // Eigen's complete orthogonal decomposition gives the least-squares solution of minimum
        // norm, which is unique even when A is rank-deficient, so x must match it.
        const Eigen::VectorXd want = E(a.get()).completeOrthogonalDecomposition().solve(b);
        EXPECT_TRUE(IsNear(x, want, 1e-9));
    }
}

TEST(MatrixLLS, EmptyMatrixGivesZero)
{
    MatrixPtr a(MatrixCreate(0, 3));
    double x[3] = {7, 7, 7};
    // With zero rows b is never read and may be null; x is set to zero, overwriting the 7s.
    EXPECT_EQ(MatrixLLS(a.get(), nullptr, x), 1);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(x[2], 0.0);
}

// ---------------------------------------------------------------------------

TEST(MatrixInvert, SquareMatchesEigen)
{
    MatrixPtr one = MatrixFrom(1, 1, {2});
    ASSERT_EQ(MatrixInvert(one.get()), 1);
    // 1 / 2 is exact in binary, so EXPECT_EQ is used.
    EXPECT_EQ(one->data[0], 0.5);
    for (int n : {2, 3, 6, 50}) {
        SCOPED_TRACE(n);
        MatrixPtr a = RandomMatrix(n, n, 40 + n);
        const Eigen::MatrixXd want = E(a.get()).inverse();
        ASSERT_EQ(MatrixInvert(a.get()), 1);
        EXPECT_TRUE(IsNear(E(a.get()), want, 1e-9));
    }
}

TEST(MatrixInvert, NonSquareIsOneSidedInverse)
{
    for (auto [rows, cols] : {std::pair{3, 2}, {2, 3}, {9, 4}, {4, 9}}) {
        SCOPED_TRACE(testing::Message() << rows << " x " << cols);
        MatrixPtr a = RandomMatrix(rows, cols, 50 + rows);
        const Eigen::MatrixXd original = E(a.get());
        // A is replaced by its inverse and takes the transposed shape, cols x rows.
        ASSERT_EQ(MatrixInvert(a.get()), 1);
        ASSERT_EQ(a->rows, cols);
        ASSERT_EQ(a->cols, rows);
        const Eigen::MatrixXd p = E(a.get());
        // For a tall A, P A is the cols x cols identity (a left inverse); for a wide A, A P is the
        // rows x rows identity (a right inverse).
        if (rows > cols) {
            EXPECT_TRUE(IsNear(p * original, Eigen::MatrixXd::Identity(cols, cols), 1e-10));
        } else {
            EXPECT_TRUE(IsNear(original * p, Eigen::MatrixXd::Identity(rows, rows), 1e-10));
        }
        EXPECT_TRUE(IsNear(p, original.completeOrthogonalDecomposition().pseudoInverse(), 1e-9));
    }
}

TEST(MatrixInvert, FailuresReport)
{
    MatrixPtr singular = MatrixFrom(3, 3, {1, 2, 3, 2, 4, 6, 1, 0, 1});
    CaptureStderr();
    EXPECT_EQ(MatrixInvert(singular.get()), 0);
    EXPECT_EQ(GetCapturedStderr(), "MatrixInvert: dgetrf reports singular matrix\n");

    // Dependent columns: A^T A is exactly singular; A keeps shape and values.
    MatrixPtr tall = MatrixFrom(3, 2, {1, 2, 2, 4, 3, 6});
    const std::vector<double> before = Elements(tall.get());
    CaptureStderr();
    // The non-square case reports with the same dgetrf message as the square one.
    EXPECT_EQ(MatrixInvert(tall.get()), 0);
    EXPECT_EQ(GetCapturedStderr(), "MatrixInvert: dgetrf reports singular matrix\n");
    EXPECT_EQ(tall->rows, 3);
    EXPECT_EQ(tall->cols, 2);
    EXPECT_EQ(Elements(tall.get()), before);
}

// ---------------------------------------------------------------------------

struct Svd {
    // This is the thin decomposition: U is rows x k, V is cols x k and S has k = min(rows, cols)
    // entries.
    MatrixPtr U, V;
    VectorPtr S;
};

Svd Decompose(const Matrix *a)
{
    const int k = std::min(a->rows, a->cols);
    Svd r{MatrixPtr(MatrixCreate(a->rows, k)), MatrixPtr(MatrixCreate(a->cols, k)),
          VectorPtr(VectorCreate(k))};
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(MatrixSVD(a, r.U.get(), r.V.get(), r.S.get()), 1);
    return r;
}

// Descending singular values that match Eigen's, U S V^T == A, and
// orthonormal columns in U and V.
testing::AssertionResult IsValidSvd(const Matrix *a, const Svd &d)
{
    const int k = std::min(a->rows, a->cols);
    const Eigen::Map<const Eigen::VectorXd> s(d.S->data, k);
    for (int i = 1; i < k; ++i)
        if (!(s[i - 1] >= s[i]))
            return testing::AssertionFailure() << "singular values not descending at " << i;
    const Eigen::MatrixXd u = E(d.U.get()), v = E(d.V.get());
    const Eigen::VectorXd want = Eigen::JacobiSVD<Eigen::MatrixXd>(E(a)).singularValues();
    const Eigen::MatrixXd identity = Eigen::MatrixXd::Identity(k, k);
    // Reconstruction is checked first; it is the check that catches a transposed or misordered U
    // or V.
    if (auto r = IsNear(u * s.asDiagonal() * v.transpose(), E(a), 1e-12); !r)
        return r << "\n(U S V^T against A)";
    if (auto r = IsNear(u.transpose() * u, identity, 1e-12); !r)
        return r << "\n(U^T U)";
    if (auto r = IsNear(v.transpose() * v, identity, 1e-12); !r)
        return r << "\n(V^T V)";
    if (auto r = IsNear(s, want, 1e-12); !r)
        return r << "\n(S against Eigen)";
    return testing::AssertionSuccess();
}

TEST(MatrixSVD, ReconstructsShapesAndLeavesA)
{
    for (auto [rows, cols] :
         {std::pair{3, 2}, {2, 3}, {1, 1}, {1, 4}, {5, 5}, {30, 11}, {11, 30}}) {
        SCOPED_TRACE(testing::Message() << rows << " x " << cols);
        MatrixPtr a = RandomMatrix(rows, cols, 60 + rows * cols);
        const std::vector<double> before = Elements(a.get());
        EXPECT_TRUE(IsValidSvd(a.get(), Decompose(a.get())));
        EXPECT_EQ(Elements(a.get()), before);
    }
}

// Where V is not symmetric, reconstruction catches a transposed V.
TEST(MatrixSVD, ReconstructsWhenVIsNotSymmetric)
{
    // Rotation-scaled 2 x 2: A = R(0.3) diag(3, 1) R(t)^T.  This LAPACK
    // returns V as a reflection (symmetric) here, so a 3 x 3 case with
    // general orthogonal factors follows.
    auto rotation = [](double t) {
        Eigen::Matrix2d r;
        r << std::cos(t), -std::sin(t), std::sin(t), std::cos(t);
        return r;
    };
    for (double t : {0.4, 1.1, 2.0, -0.8}) {
        SCOPED_TRACE(t);
        MatrixPtr a =
            FromEigen(rotation(0.3) * Eigen::Vector2d(3, 1).asDiagonal() * rotation(t).transpose());
        EXPECT_TRUE(IsValidSvd(a.get(), Decompose(a.get())));
    }
    // The Q factors of random matrices give orthogonal factors that are neither symmetric nor
    // reflections.
    MatrixPtr q1 = RandomMatrix(3, 3, 71), q2 = RandomMatrix(3, 3, 72);
    const Eigen::MatrixXd left = E(q1.get()).householderQr().householderQ();
    const Eigen::MatrixXd right = E(q2.get()).householderQr().householderQ();
    MatrixPtr a = FromEigen(left * Eigen::Vector3d(3, 2, 1).asDiagonal() * right.transpose());
    const Svd d = Decompose(a.get());
    EXPECT_TRUE(IsValidSvd(a.get(), d));
    const Eigen::MatrixXd v = E(d.V.get());
    // V must differ from its transpose by more than 0.1, so that a transposed V would fail
    // reconstruction in IsValidSvd.
    EXPECT_GT((v - v.transpose()).cwiseAbs().maxCoeff(), 0.1);
}

TEST(MatrixSVDDeathTest, ShapeChecksStopTheProgramInEveryBuild)
{
    struct BadShape {
        int urows, ucols, vrows, vcols, slen;
        const char *condition;
    };
    // A is 4 x 3, rank 3.
    const BadShape cases[] = {
        {3, 3, 3, 3, 3, "U->rows == A->rows"}, {4, 2, 3, 3, 3, "U->cols == rank"},
        {4, 3, 4, 3, 3, "V->rows == A->cols"}, {4, 3, 3, 2, 3, "V->cols == rank"},
        {4, 3, 3, 3, 4, "S->len == rank"},
    };
    MatrixPtr a = RandomMatrix(4, 3, 70);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.condition);
        MatrixPtr u(MatrixCreate(c.urows, c.ucols)), v(MatrixCreate(c.vrows, c.vcols));
        VectorPtr s(VectorCreate(c.slen));
        // No character of the conditions is special in an extended regex.
        const std::string pattern =
            std::string("MatrixSVD: Assertion `") + c.condition + "' failed";
        // EXPECT_DEATH runs the call in a child process and matches its stderr against the
        // pattern.
        EXPECT_DEATH(MatrixSVD(a.get(), u.get(), v.get(), s.get()), pattern);
    }
}

// ---------------------------------------------------------------------------

TEST(MatrixPseudoInvert, ZeroesNegligibleSingularValues)
{
    // Next to the singular value 1, the value 1e-20 counts as negligible, so its reciprocal is set
    // to 0 rather than 1e20.
    MatrixPtr a = MatrixFrom(2, 2, {1, 0, 0, 1e-20});
    ASSERT_EQ(MatrixPseudoInvert(a.get()), 1);
    EXPECT_TRUE(IsNear(E(a.get()), Eigen::Matrix2d{{1, 0}, {0, 0}}, 1e-15));
}

TEST(MatrixPseudoInvert, MatchesEigenOnEveryShape)
{
    const RankedShape shapes[] = {{4, 4, 4}, {6, 3, 3}, {3, 6, 3},   {7, 5, 2},
                                  {5, 7, 2}, {1, 1, 1}, {25, 40, 25}};
    for (const RankedShape &s : shapes) {
        SCOPED_TRACE(s);
        MatrixPtr a = RandomOfRank(s, 80 + s.rows * s.cols);
        const Eigen::MatrixXd original = E(a.get());
        ASSERT_EQ(MatrixPseudoInvert(a.get()), 1);
        ASSERT_EQ(a->rows, s.cols);
        ASSERT_EQ(a->cols, s.rows);
        const Eigen::MatrixXd p = E(a.get());
        EXPECT_TRUE(IsNear(p, original.completeOrthogonalDecomposition().pseudoInverse(), 1e-9));
        // The first two Penrose conditions are checked on top of agreement with Eigen, so a result
        // that merely matches within tolerance cannot hide the wrong structure.
        EXPECT_TRUE(IsNear(original * p * original, original, 1e-10));  // Penrose 1
        EXPECT_TRUE(IsNear(p * original * p, p, 1e-10));                // Penrose 2
        // Only a square full-rank matrix has an ordinary inverse to compare with.
        if (s.rows == s.cols && s.rank == s.rows) {
            EXPECT_TRUE(IsNear(p, original.inverse(), 1e-9));
        }
    }
}

TEST(MatrixPseudoInvert, EmptyMatrixBecomesItsEmptyTranspose)
{
    MatrixPtr a(MatrixCreate(0, 3));
    // A 0 x 3 matrix succeeds and is reshaped to 3 x 0.
    ASSERT_EQ(MatrixPseudoInvert(a.get()), 1);
    EXPECT_EQ(a->rows, 3);
    EXPECT_EQ(a->cols, 0);
}

// ---------------------------------------------------------------------------

std::vector<std::complex<double>> Sorted(std::vector<std::complex<double>> v)
{
    // The order is real part first, then imaginary part, so both lists line up whatever order
    // LAPACK returns.
    std::sort(v.begin(), v.end(), [](auto x, auto y) {
        return x.real() != y.real() ? x.real() < y.real() : x.imag() < y.imag();
    });
    return v;
}

TEST(MatrixEigenvalues, ComplexPairPositiveImaginaryFirst)
{
    // Rotation by 90 degrees (non-symmetric) embedded with a real eigenvalue 2.
    MatrixPtr a = MatrixFrom(3, 3, {0, -1, 0, 1, 0, 0, 0, 0, 2});
    const std::vector<double> before = Elements(a.get());
    double wr[3], wi[3];
    ASSERT_EQ(MatrixEigenvalues(a.get(), wr, wi), 1);
    EXPECT_EQ(Elements(a.get()), before);
    // The conjugate pair comes either first or after the real eigenvalue; either way its positive
    // imaginary part comes first.
    int pair = wi[0] != 0.0 ? 0 : 1;
    EXPECT_NEAR(wr[pair], 0.0, 1e-15);
    EXPECT_NEAR(wi[pair], 1.0, 1e-15);
    EXPECT_NEAR(wi[pair + 1], -1.0, 1e-15);
    EXPECT_NEAR(wr[pair == 0 ? 2 : 0], 2.0, 1e-15);
    // Either output may be left out.
    EXPECT_EQ(MatrixEigenvalues(a.get(), nullptr, wi), 1);
    EXPECT_EQ(MatrixEigenvalues(a.get(), wr, nullptr), 1);
    EXPECT_EQ(MatrixEigenvalues(a.get(), nullptr, nullptr), 1);
}

TEST(MatrixEigenvalues, MatchesEigen)
{
    for (int n : {1, 2, 5, 20}) {
        SCOPED_TRACE(n);
        MatrixPtr a = RandomMatrix(n, n, 90 + n);
        std::vector<double> wr(n), wi(n);
        ASSERT_EQ(MatrixEigenvalues(a.get(), wr.data(), wi.data()), 1);
        std::vector<std::complex<double>> got;
        for (int i = 0; i < n; ++i) {
            got.emplace_back(wr[i], wi[i]);
            // A positive imaginary part must be followed at once by its exact negation, the other
            // half of the pair.
            if (wi[i] > 0) {
                ASSERT_LT(i + 1, n);
                EXPECT_EQ(wi[i + 1], -wi[i]) << "pair not adjacent";
            }
        }
        const Eigen::VectorXcd e = E(a.get()).eigenvalues();
        const auto want = Sorted(std::vector<std::complex<double>>(e.begin(), e.end()));
        got = Sorted(got);
        for (int i = 0; i < n; ++i)
            EXPECT_LT(std::abs(got[i] - want[i]), 1e-10) << got[i] << " vs " << want[i];
    }
}

// ---------------------------------------------------------------------------

TEST(MatrixEigenvectorsSym, DiagonalExample)
{
    MatrixPtr a = MatrixFrom(2, 2, {2, 0, 0, 1});
    double w[2];
    // Eigenvalues come back ascending and eigenvectors as rows of A: row 0 belongs to 1, so it is
    // (0, ±1), and the sign is not fixed.
    ASSERT_EQ(MatrixEigenvectorsSym(a.get(), w), 1);
    EXPECT_DOUBLE_EQ(w[0], 1.0);
    EXPECT_DOUBLE_EQ(w[1], 2.0);
    EXPECT_EQ(a->rowPtr[0][0], 0.0);
    EXPECT_EQ(std::abs(a->rowPtr[0][1]), 1.0);
    EXPECT_EQ(std::abs(a->rowPtr[1][0]), 1.0);
    EXPECT_EQ(a->rowPtr[1][1], 0.0);
}

// Rows of vecs are unit eigenvectors of sym for w, ascending.
testing::AssertionResult AreEigenpairs(const Eigen::MatrixXd &sym, const Eigen::MatrixXd &vecs,
                                       const double *w, int count)
{
    for (int i = 0; i < count; ++i) {
        // Also written with ! so that NaN fails; the check covers ascending order, unit length and
        // sym v = w v.
        if (i > 0 && !(w[i - 1] <= w[i]))
            return testing::AssertionFailure() << "eigenvalues not ascending at pair " << i;
        const Eigen::VectorXd v = vecs.row(i).transpose();
        if (!(std::abs(v.norm() - 1.0) <= 1e-12))
            return testing::AssertionFailure() << "pair " << i << ": norm " << v.norm();
        if (auto r = IsNear(sym * v, w[i] * v, 1e-10); !r)
            return r << "\n(pair " << i << ")";
    }
    return testing::AssertionSuccess();
}

TEST(MatrixEigenvectorsSym, ReadsOnlyLowerTriangleAndMatchesEigen)
{
    for (int n : {1, 3, 8, 40}) {
        SCOPED_TRACE(n);
        MatrixPtr r = RandomMatrix(n, n, 100 + n);
        const Eigen::MatrixXd sym = E(r.get()) + E(r.get()).transpose();
        MatrixPtr a = FromEigen(sym);
        // Only the strict upper triangle is overwritten; results that still match sym show that
        // only the lower triangle was read.
        for (int i = 0; i < n; ++i)  // junk in the strict upper triangle
            for (int j = i + 1; j < n; ++j)
                a->rowPtr[i][j] = 1e3 * (i + 1);
        std::vector<double> w(n);
        ASSERT_EQ(MatrixEigenvectorsSym(a.get(), w.data()), 1);
        EXPECT_TRUE(AreEigenpairs(sym, E(a.get()), w.data(), n));
        const Eigen::VectorXd want =
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(sym).eigenvalues();
        EXPECT_TRUE(IsNear(Eigen::Map<Eigen::VectorXd>(w.data(), n), want, 1e-10));
        MatrixPtr again = FromEigen(sym);
        // A null w is accepted.
        EXPECT_EQ(MatrixEigenvectorsSym(again.get(), nullptr), 1);
    }
}

TEST(MatrixEigenvectorsSymX, LargestKMatchEigen)
{
    MatrixPtr diag = MatrixFrom(3, 3, {1, 0, 0, 0, 5, 0, 0, 0, 2});
    MatrixPtr z1(MatrixCreate(1, 3));
    double w1[3];
    // The single largest eigenvalue of diag(1, 5, 2) is 5, and its eigenvector is ±e1, the one in
    // column 1.
    ASSERT_EQ(MatrixEigenvectorsSymX(diag.get(), w1, 1, z1.get()), 1);
    EXPECT_DOUBLE_EQ(w1[0], 5.0);
    EXPECT_EQ(std::abs(z1->rowPtr[0][1]), 1.0);

    const int n = 12;
    MatrixPtr r = RandomMatrix(n, n, 110);
    // R R^T is symmetric with eigenvalues of at least 0.
    const Eigen::MatrixXd sym = E(r.get()) * E(r.get()).transpose();
    const Eigen::VectorXd all = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(sym).eigenvalues();
    for (int k : {1, 4, n}) {
        SCOPED_TRACE(k);
        MatrixPtr a = FromEigen(sym);
        // Z wider than n: its cols is LAPACK's leading dimension.
        MatrixPtr z(MatrixCreate(k + 1, n + 3));
        std::vector<double> w(n);
        ASSERT_EQ(MatrixEigenvectorsSymX(a.get(), w.data(), k, z.get()), 1);
        // The k values returned are the largest k in ascending order, the same as the tail of
        // Eigen's ascending list.
        EXPECT_TRUE(IsNear(Eigen::Map<Eigen::VectorXd>(w.data(), k), all.tail(k), 1e-10));
        // Only the first n columns of Z hold the eigenvector; the extra row and columns are not
        // checked.
        EXPECT_TRUE(AreEigenpairs(sym, E(z.get()).leftCols(n), w.data(), k));
    }
}

TEST(MatrixEigenvectorsSymX, RejectsKAndZOutsideTheMatrix)
{
    struct Case {
        int k, zrows, zcols;
        const char *message;
    };
    // k must lie in 1 to n, and Z needs at least k rows and n columns; the larger Z above shows
    // that extra rows and columns are accepted.
    const Case cases[] = {
        {0, 3, 3, "MatrixEigenvectorsSymX: k = 0 is outside 1 to 3\n"},
        {4, 4, 3, "MatrixEigenvectorsSymX: k = 4 is outside 1 to 3\n"},
        {2, 1, 3, "MatrixEigenvectorsSymX: Z is 1 x 3, needs 2 x 3\n"},
        {2, 2, 2, "MatrixEigenvectorsSymX: Z is 2 x 2, needs 2 x 3\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        MatrixPtr a = MatrixFrom(3, 3, {2, 0, 0, 1, 3, 0, 0, 1, 4});
        MatrixPtr z(MatrixCreate(c.zrows, c.zcols));
        CaptureStderr();
        // The arguments are checked before A is used, so A need not be symmetric here.
        EXPECT_EQ(MatrixEigenvectorsSymX(a.get(), nullptr, c.k, z.get()), 0);
        EXPECT_EQ(GetCapturedStderr(), c.message);
    }
}

// ---------------------------------------------------------------------------

TEST(MatrixCholesky, QuotedFactor)
{
    // L = [[2, 0], [1, √2]] because 2·2 = 4, 2·1 = 2 and 1 + 2 = 3; the upper triangle comes back
    // as zero.
    MatrixPtr a = MatrixFrom(2, 2, {4, 2, 2, 3});
    ASSERT_EQ(MatrixCholesky(a.get()), 1);
    EXPECT_EQ(a->rowPtr[0][0], 2.0);
    EXPECT_EQ(a->rowPtr[0][1], 0.0);
    EXPECT_EQ(a->rowPtr[1][0], 1.0);
    EXPECT_DOUBLE_EQ(a->rowPtr[1][1], std::sqrt(2.0));
}

TEST(MatrixCholesky, MatchesEigenReadingLowerTriangleOnly)
{
    for (int n : {1, 3, 9, 40}) {
        SCOPED_TRACE(n);
        MatrixPtr r = RandomMatrix(n, n, 120 + n);
        const Eigen::MatrixXd spd =
            E(r.get()) * E(r.get()).transpose() + Eigen::MatrixXd::Identity(n, n);
        MatrixPtr a = FromEigen(spd);
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                a->rowPtr[i][j] = -7.0;
        ASSERT_EQ(MatrixCholesky(a.get()), 1);
        const Eigen::MatrixXd want = spd.llt().matrixL();
        // The comparison is against the full L, so the -7 entries must come back as zero.
        EXPECT_TRUE(IsNear(E(a.get()), want, 1e-10));
    }
}

TEST(MatrixCholesky, NotPositiveDefiniteReports)
{
    // The eigenvalues of [[1, 2], [2, 1]] are 3 and -1.
    MatrixPtr a = MatrixFrom(2, 2, {1, 2, 2, 1});
    CaptureStderr();
    EXPECT_EQ(MatrixCholesky(a.get()), 0);
    EXPECT_EQ(GetCapturedStderr(), "MatrixCholesky: matrix is not positive definite\n");
}

// ---------------------------------------------------------------------------

TEST(EmptyMatrices, SucceedWithoutLapack)
{
    // Every operation accepts a 0 x 0 matrix and returns 1.
    MatrixPtr a(MatrixCreate(0, 0));
    double w[1] = {0}, b[1] = {0};
    EXPECT_EQ(MatrixSolve(a.get(), b), 1);
    EXPECT_EQ(MatrixInvert(a.get()), 1);
    EXPECT_EQ(MatrixEigenvalues(a.get(), w, w), 1);
    EXPECT_EQ(MatrixEigenvectorsSym(a.get(), w), 1);
    EXPECT_EQ(MatrixCholesky(a.get()), 1);
    MatrixPtr u(MatrixCreate(0, 0)), v(MatrixCreate(0, 0));
    VectorPtr s(VectorCreate(0));
    EXPECT_EQ(MatrixSVD(a.get(), u.get(), v.get(), s.get()), 1);
}

// The file behind liblapack.so.3 (an alternatives symlink on Debian).
std::string LapackProvider()
{
    Dl_info info{};
    // dladdr finds the shared object that holds dpotrf_; realpath follows symlinks to the real
    // file, and dladdr's own path is used if that fails.
    if (!dladdr(reinterpret_cast<void *>(&dpotrf_), &info) || !info.dli_fname)
        return "unknown";
    char resolved[PATH_MAX];
    return realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
}

// An illegal argument can only come from a record that breaks the
// preconditions; LAPACK's INFO < 0 then gives one line naming it.  The
// reference LAPACK's error handler stops the program instead of returning,
// so this runs only with the OpenBLAS provider.
TEST(IllegalArgument, ReportedWithOperationAndArgument)
{
    // The search runs on the resolved path, so a provider picked through a symlink is still
    // recognized.
    if (LapackProvider().find("openblas") == std::string::npos)
        GTEST_SKIP() << "LAPACK provider is " << LapackProvider();
    double cell = 1.0;
    double *row = &cell;
    Matrix broken{&cell, 1, -1, &row, -1};  // rows -1: dpotrf's N is illegal
    CaptureStderr();
    EXPECT_EQ(MatrixCholesky(&broken), 0);
    const std::string out = GetCapturedStderr();
    // Only the end of the output is checked, so text the provider prints first is allowed.
    EXPECT_TRUE(std::string_view(out).ends_with("MatrixCholesky: dpotrf argument 2 is illegal\n"))
        << out;
}

}  // namespace
