// Helpers of the matrix tests that use Eigen as the independent oracle:
// conversions between the row-major Matrix record and Eigen, and the
// closeness check of a result against the oracle's.
#ifndef MATRIX_EIGEN_TESTUTIL_H
#define MATRIX_EIGEN_TESTUTIL_H

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include "matrix_testutil.h"

namespace matrixtest {

using EigenRowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

inline MatrixPtr FromEigen(const Eigen::MatrixXd &e)
{
    MatrixPtr m(MatrixCreate(static_cast<int>(e.rows()), static_cast<int>(e.cols())));
    Eigen::Map<EigenRowMajor>(m->data, e.rows(), e.cols()) = e;
    return m;
}

// The record's rows x cols elements as an Eigen matrix (a copy).
inline Eigen::MatrixXd E(const Matrix *m)
{
    return Eigen::Map<const EigenRowMajor>(m->data, m->rows, m->cols);
}

// Same shape, and no element further than tol from the wanted one (a NaN
// on either side counts as far).
inline testing::AssertionResult IsNear(const Eigen::MatrixXd &got, const Eigen::MatrixXd &want,
                                       double tol)
{
    if (got.rows() != want.rows() || got.cols() != want.cols())
        return testing::AssertionFailure() << "shape is " << got.rows() << " x " << got.cols()
                                           << ", expected " << want.rows() << " x " << want.cols();
    const double worst = (got - want).cwiseAbs().maxCoeff<Eigen::PropagateNaN>();
    if (!(worst <= tol))
        return testing::AssertionFailure()
               << "largest difference " << worst << " exceeds " << tol << "\ngot\n"
               << got << "\nwant\n"
               << want;
    return testing::AssertionSuccess();
}

}  // namespace matrixtest

#endif
