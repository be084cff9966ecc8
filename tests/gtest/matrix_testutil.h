// Helpers of the matrix tests: owning pointers for the core's records,
// matrices made from values or at random, the shape check that every dense
// record (Matrix, MatrixI) must pass after it is made or reshaped, and the
// exact comparison of elements.
#ifndef MATRIX_TESTUTIL_H
#define MATRIX_TESTUTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include "base/vector.h"
#include "owned.h"

namespace matrixtest {

using toolkit::MatrixPtr;
using toolkit::VectorPtr;

// A rows x cols matrix holding `values` row by row.
inline MatrixPtr MatrixFrom(int rows, int cols, const std::vector<double> &values)
{
    MatrixPtr m(MatrixCreate(rows, cols));
    std::copy(values.begin(), values.end(), m->data);
    return m;
}

// Elements drawn uniformly from [-1, 1), the same for the same seed.
inline MatrixPtr RandomMatrix(int rows, int cols, unsigned seed)
{
    MatrixPtr m(MatrixCreate(rows, cols));
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int i = 0; i < m->len; ++i)
        m->data[i] = dist(gen);
    return m;
}

// The record's shape fields, its element block and its row-pointer table,
// as one assertion the caller states, so that a null record stops the
// caller too.  For Matrix and MatrixI, which share the layout.
template <typename Record>
testing::AssertionResult HasShape(const Record *m, int rows, int cols)
{
    if (m == nullptr)
        return testing::AssertionFailure() << "matrix is null";
    if (m->rows != rows || m->cols != cols || m->len != rows * cols)
        return testing::AssertionFailure() << "shape is " << m->rows << " x " << m->cols << " (len "
                                           << m->len << "), expected " << rows << " x " << cols;
    if (m->data == nullptr)
        return testing::AssertionFailure() << "element block is null";
    for (int i = 0; i < rows; ++i)
        if (m->rowPtr[i] != m->data + i * cols)
            return testing::AssertionFailure() << "row pointer " << i << " is off";
    return testing::AssertionSuccess();
}

// The rows x cols elements equal `want` exactly, in row-major order: for
// results that promise the plain loop's summation order.
inline testing::AssertionResult HasElements(const Matrix *m, const std::vector<double> &want)
{
    if (static_cast<std::size_t>(m->rows) * m->cols != want.size())
        return testing::AssertionFailure()
               << m->rows << " x " << m->cols << " elements, expected " << want.size();
    for (std::size_t i = 0; i < want.size(); ++i)
        if (m->data[i] != want[i])
            return testing::AssertionFailure()
                   << "element " << i << " is " << m->data[i] << ", expected " << want[i];
    return testing::AssertionSuccess();
}

}  // namespace matrixtest

#endif
