// Operations on the Ev form (scaled eigenvectors as rows), checked against
// the quoted values, the form's identities and Eigen.
#include "matrix.h"

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include <cmath>
#include <random>
#include <vector>

#include "matrix_eigen_testutil.h"

namespace {

using namespace matrixtest;

// A symmetric positive definite matrix with eigenvalues spread over 0.5..n.
Eigen::MatrixXd RandomSpd(int n, unsigned seed)
{
    // A fixed seed makes the matrix reproducible for each (n, seed) pair.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Eigen::MatrixXd r(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            r(i, j) = dist(gen);
    // The Q factor of a QR decomposition is orthogonal, so Q diag(lambda) Q^T is symmetric with
    // exactly the eigenvalues in lambda, all positive.
    const Eigen::MatrixXd q = r.householderQr().householderQ();
    const Eigen::VectorXd lambda = Eigen::VectorXd::LinSpaced(n, 0.5, n);
    return q * lambda.asDiagonal() * q.transpose();
}

// Non-owning view into the Eigen vector's storage; it is valid only while v lives and keeps its
// size.
Vector View(Eigen::VectorXd &v)
{
    return Vector{v.data(), static_cast<int>(v.size())};
}

// The destination is cols by cols because MatrixEvDecomposeK can cut the form's row count to k
// while its column count stays n.
MatrixPtr Composed(Matrix *e)
{
    MatrixPtr d(MatrixCreate(e->cols, e->cols));
    MatrixEvCompose(e, d.get());
    return d;
}

const int kSizes[] = {1, 2, 5, 24};

// For diag(4, 9) each row is an eigenvector scaled by the square root of its eigenvalue, giving 2
// and 3; an eigenvector's sign is free, so only magnitudes are compared. Keeping k = 1 leaves the
// row for 9, the largest eigenvalue, and the data block keeps its 4 elements.
TEST(MatrixEvDecompose, DiagonalExample)
{
    MatrixPtr a = MatrixFrom(2, 2, {4, 0, 0, 9});
    MatrixEvDecompose(a.get());
    EXPECT_EQ(std::abs(a->rowPtr[0][0]), 2.0);
    EXPECT_EQ(a->rowPtr[0][1], 0.0);
    EXPECT_EQ(a->rowPtr[1][0], 0.0);
    EXPECT_EQ(std::abs(a->rowPtr[1][1]), 3.0);

    MatrixPtr k = MatrixFrom(2, 2, {4, 0, 0, 9});
    MatrixEvDecomposeK(k.get(), 1);
    ASSERT_EQ(k->rows, 1);
    EXPECT_EQ(k->len, 4);  // the blocks keep their size
    EXPECT_EQ(k->rowPtr[0][0], 0.0);
    EXPECT_EQ(std::abs(k->rowPtr[0][1]), 3.0);
}

// k above n keeps all 3 rows and k of 0 or below keeps none. Rows come in descending order,
// magnitudes 3, 2, 1 from eigenvalues 9, 4, 1. The quadratic form of the ones vector sums the
// squared row dot products, 9 + 4 + 1 = 14, and is 0, an empty sum, when no row is kept.
TEST(MatrixEvDecomposeK, KOutsideOneToNIsClamped)
{
    struct Case {
        int k, rows;
    };
    for (Case c : {Case{5, 3}, Case{3, 3}, Case{0, 0}, Case{-2, 0}}) {
        SCOPED_TRACE(c.k);
        MatrixPtr a = MatrixFrom(3, 3, {1, 0, 0, 0, 4, 0, 0, 0, 9});
        MatrixEvDecomposeK(a.get(), c.k);
        ASSERT_EQ(a->rows, c.rows);
        for (int i = 0; i < a->rows; ++i)  // descending: 3, 2, 1
            EXPECT_DOUBLE_EQ(std::abs(a->rowPtr[i][2 - i]), 3.0 - i);
        Eigen::VectorXd x = Eigen::VectorXd::Ones(3);
        Vector xv = View(x);
        EXPECT_DOUBLE_EQ(MatrixEvQuad(a.get(), &xv), c.rows == 3 ? 14.0 : 0.0);
    }
}

TEST(MatrixEvCompose, IdentitiesOfTheForm)
{
    for (int n : kSizes) {
        SCOPED_TRACE(n);
        const Eigen::MatrixXd a = RandomSpd(n, 200 + n);
        MatrixPtr e = FromEigen(a);
        MatrixEvDecompose(e.get());
        // Composing the decomposition must give a back; the tolerance grows with n.
        EXPECT_TRUE(IsNear(E(Composed(e.get()).get()), a, 1e-10 * n));

        MatrixPtr inv(MatrixCopy(e.get()));
        MatrixEvInvert(inv.get());
        EXPECT_TRUE(IsNear(E(Composed(inv.get()).get()), a.inverse(), 1e-10 * n));

        MatrixPtr sq(MatrixCopy(e.get()));
        MatrixEvPow(sq.get(), 2.0);
        // Squaring must compose to a times a; its entries grow about as n squared, and so does the
        // tolerance.
        EXPECT_TRUE(IsNear(E(Composed(sq.get()).get()), a * a, 1e-9 * n * n));

        MatrixPtr same(MatrixCopy(e.get()));
        MatrixEvPow(same.get(), 1.0);
        // Power 1 must leave every element bit-identical.
        EXPECT_EQ(E(same.get()), E(e.get()));

        MatrixPtr minusOne(MatrixCopy(e.get()));
        MatrixEvPow(minusOne.get(), -1.0);
        EXPECT_TRUE(IsNear(E(minusOne.get()), E(inv.get()), 1e-13));

        MatrixPtr unit(MatrixCopy(e.get()));
        MatrixEvPow(unit.get(), 0.0);
        // Power 0 must leave every row of unit length.
        EXPECT_TRUE(IsNear(E(unit.get()).rowwise().norm(), Eigen::VectorXd::Ones(n), 1e-14));
    }
}

// The product promises the plain loop's order: bit-identical results, for
// a full and a truncated form and in place.
TEST(MatrixEvCompose, BitIdenticalToPlainLoop)
{
    // Checks the full form and one of (n + 1) / 2 rows, e.g. 5 of 9, against a sum over rows r in
    // ascending order, the order the product is required to use.
    for (int n : {3, 9, 37}) {
        SCOPED_TRACE(n);
        for (int k : {n, (n + 1) / 2}) {
            MatrixPtr e = FromEigen(RandomSpd(n, 300 + n));
            MatrixEvDecomposeK(e.get(), k);
            std::vector<double> want(static_cast<size_t>(n) * n);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    double s = 0.0;
                    for (int r = 0; r < e->rows; ++r)
                        s += e->rowPtr[r][i] * e->rowPtr[r][j];
                    want[static_cast<size_t>(i) * n + j] = s;
                }
            MatrixPtr d = Composed(e.get());
            ASSERT_TRUE(HasElements(d.get(), want)) << "k " << k;
            // In place is tried only with all n rows, when the form itself is n by n and so has
            // the destination's shape.
            if (k == n) {
                MatrixEvCompose(e.get(), e.get());
                ASSERT_TRUE(HasElements(e.get(), want)) << "in place";
            }
        }
    }
}

// A 1 by 2 destination cannot hold the 2 by 2 product, so both 7s must remain.
TEST(MatrixEvCompose, DestinationOfWrongShapeIsLeftAlone)
{
    MatrixPtr e = MatrixFrom(2, 2, {2, 0, 0, 3});
    MatrixPtr d = MatrixFrom(1, 2, {7, 7});
    MatrixEvCompose(e.get(), d.get());
    EXPECT_EQ(d->data[0], 7.0);
    EXPECT_EQ(d->data[1], 7.0);
}

// The form of diag(4, 9) has rows (±2, 0) and (0, ±3); with x = (1, 0) the squared dot products
// are 4 and 0, so x^T a x is 4.
TEST(MatrixEvQuad, QuadraticForm)
{
    MatrixPtr e = MatrixFrom(2, 2, {4, 0, 0, 9});
    MatrixEvDecompose(e.get());
    Eigen::VectorXd x(2);
    x << 1, 0;
    Vector xv = View(x);
    EXPECT_DOUBLE_EQ(MatrixEvQuad(e.get(), &xv), 4.0);

    for (int n : kSizes) {
        SCOPED_TRACE(n);
        const Eigen::MatrixXd a = RandomSpd(n, 400 + n);
        MatrixPtr f = FromEigen(a);
        MatrixEvDecompose(f.get());
        Eigen::VectorXd y = Eigen::VectorXd::LinSpaced(n, -1.0, 1.5);
        Vector yv = View(y);
        const double want = y.dot(a * y);
        // The relative tolerance scales with n, and the 1e-14 floor covers a result near zero.
        EXPECT_NEAR(MatrixEvQuad(f.get(), &yv), want, 1e-12 * n * std::abs(want) + 1e-14);
    }
}

// With x equal to the mean only the constant remains: 0.5 ln(2 pi) = 0.9189385332046727. A form
// entry of 0.5 means precision 0.25 and variance 4; with x - m = 2 the result is 0.5 (0.25 * 4 +
// ln(2 pi) + ln 4) = 2.112085713764618.
TEST(VectorMahalanobisEv, QuotedValues)
{
    Eigen::VectorXd x(1), m(1);
    x << 3;
    m << 1;
    Vector xv = View(x), mv = View(m);
    MatrixPtr one = MatrixFrom(1, 1, {1});
    EXPECT_DOUBLE_EQ(VectorMahalanobisEv(&xv, &xv, one.get()), 0.9189385332046727);
    MatrixPtr half = MatrixFrom(1, 1, {0.5});
    EXPECT_DOUBLE_EQ(VectorMahalanobisEv(&xv, &mv, half.get()), 2.112085713764618);
}

// With E the Ev form of the inverse covariance: the negative log density of
// a Gaussian, over all n or the k largest covariance components.
TEST(VectorMahalanobisEv, NegativeLogDensityMatchesEigen)
{
    for (int n : kSizes) {
        for (int k : {n, (n + 1) / 2}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " k " << k);
            const Eigen::MatrixXd cov = RandomSpd(n, 500 + n);
            MatrixPtr e = FromEigen(cov);
            // The covariance is decomposed and cut to its k largest components first, and only
            // then inverted, so the form describes the inverse covariance over those components.
            MatrixEvDecomposeK(e.get(), k);
            MatrixEvInvert(e.get());
            Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(n, 0.0, 2.0);
            Eigen::VectorXd m = Eigen::VectorXd::LinSpaced(n, 1.0, -1.0);
            Vector xv = View(x), mv = View(m);

            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(cov);
            // Eigen returns eigenvalues in ascending order, so the rightmost k columns and the
            // last k values are the k largest components.
            const Eigen::MatrixXd vecs = es.eigenvectors().rightCols(k);
            const Eigen::VectorXd vals = es.eigenvalues().tail(k);
            const Eigen::VectorXd proj = vecs.transpose() * (x - m);
            const double want = 0.5 * (proj.cwiseQuotient(vals).dot(proj) + k * std::log(2 * M_PI) +
                                       vals.array().log().sum());
            EXPECT_NEAR(VectorMahalanobisEv(&xv, &mv, e.get()), want, 1e-10 * std::abs(want));
        }
    }
}

// Equality is exact, so the divergence must come out bit-identical to the two Mahalanobis terms
// added in this order; from a point to itself with one form it is twice one term.
TEST(VectorDivergenceEv, SumOfBothDirections)
{
    const int n = 6;
    MatrixPtr e1 = FromEigen(RandomSpd(n, 600)), e2 = FromEigen(RandomSpd(n, 601));
    MatrixEvDecompose(e1.get());
    MatrixEvDecompose(e2.get());
    Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(n, 0.0, 2.0);
    Eigen::VectorXd y = Eigen::VectorXd::LinSpaced(n, 1.0, -1.0);
    Vector xv = View(x), yv = View(y);
    EXPECT_EQ(VectorDivergenceEv(&xv, &xv, e1.get(), e1.get()),
              2 * VectorMahalanobisEv(&xv, &xv, e1.get()));
    EXPECT_EQ(VectorDivergenceEv(&xv, &yv, e1.get(), e2.get()),
              VectorMahalanobisEv(&xv, &yv, e1.get()) + VectorMahalanobisEv(&yv, &xv, e2.get()));
}

// A zero eigenvalue makes its decomposed row zero; inverting must leave a NaN in that row, and the
// density at the mean, taking the log of a zero component, must be HUGE_VAL.
TEST(MatrixEv, DegenerateRowsGiveIeeeValues)
{
    // A zero eigenvalue: its row is zero.
    MatrixPtr e = MatrixFrom(2, 2, {0, 0, 0, 4});
    MatrixEvDecompose(e.get());
    MatrixPtr inv(MatrixCopy(e.get()));
    MatrixEvInvert(inv.get());
    EXPECT_TRUE(std::isnan(inv->rowPtr[0][0]) || std::isnan(inv->rowPtr[0][1]));
    Eigen::VectorXd x = Eigen::VectorXd::Zero(2);
    Vector xv = View(x);
    EXPECT_EQ(VectorMahalanobisEv(&xv, &xv, e.get()), HUGE_VAL);  // -ln 0
}

}  // namespace
