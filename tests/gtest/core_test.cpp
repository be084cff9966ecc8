// The core matrix, vector and list library.
#include "base/list.h"
#include "base/vector.h"
#include "base/vectorI.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "matrix_testutil.h"

// The core's seam for running each instruction-set variant of a^T a
// (0 baseline, 1 AVX2, 2 AVX-512); -1 when the processor lacks it.
int BaseCoreTransposeTimesSelfAt(int level, Matrix *dest, const Matrix *a);

namespace {

using matrixtest::HasElements;
using matrixtest::HasShape;
using matrixtest::MatrixPtr;
using matrixtest::RandomMatrix;

// Each listed shape, including those with zero rows or zero columns, must give a non-null matrix
// that passes HasShape; SCOPED_TRACE tags any failure with the shape being tried.
TEST(MatrixCreate, ShapesAndRowPointers)
{
    // Spelling std::pair on the first element lets the remaining braced pairs deduce to the same
    // type, so the initializer list iterates as pairs of int.
    for (auto [rows, cols] : {std::pair{0, 0}, {0, 5}, {5, 0}, {1, 1}, {3, 7}, {7, 3}}) {
        SCOPED_TRACE(testing::Message() << rows << " x " << cols);
        MatrixPtr m(MatrixCreate(rows, cols));
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(HasShape(m.get(), rows, cols));
    }
}

// Sizes below zero, and sizes whose element count does not fit in an int, must be refused with
// null rather than wrapped into a small allocation.
TEST(MatrixCreate, RejectsNegativeAndOverflowingSizes)
{
    EXPECT_EQ(MatrixCreate(-1, 3), nullptr);
    EXPECT_EQ(MatrixCreate(3, -1), nullptr);
    EXPECT_EQ(MatrixCreate(65536, 32768), nullptr);  // 2^31 elements
    // INT_MAX times 2 is 4294967294, almost twice the int range.
    EXPECT_EQ(MatrixCreate(INT_MAX, 2), nullptr);
    EXPECT_EQ(VectorCreate(-1), nullptr);
    EXPECT_EQ(VectorICreate(-1), nullptr);
}

// For each shape the plain copy must reproduce the element sequence exactly, and both the
// transposing copy and the in-place transpose must put a's element (i, j) at (j, i); the 0 by 3
// case checks only shapes, since the element loops never run.
TEST(MatrixCopy, CopiesAndTransposes)
{
    for (auto [rows, cols] : {std::pair{0, 3}, {1, 1}, {3, 3}, {2, 5}, {40, 33}}) {
        SCOPED_TRACE(testing::Message() << rows << " x " << cols);
        MatrixPtr a = RandomMatrix(rows, cols, 1);
        MatrixPtr c(MatrixCopy(a.get()));
        ASSERT_TRUE(HasShape(c.get(), rows, cols));
        EXPECT_EQ(std::vector<double>(c->data, c->data + c->len),
                  std::vector<double>(a->data, a->data + a->len));

        MatrixPtr t(MatrixTransposeCopy(a.get()));
        ASSERT_TRUE(HasShape(t.get(), cols, rows));
        // The in-place transpose works on a copy so that a stays unchanged as the reference.
        MatrixPtr inPlace(MatrixCopy(a.get()));
        ASSERT_EQ(MatrixTranspose(inPlace.get()), 1);
        ASSERT_TRUE(HasShape(inPlace.get(), cols, rows));
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) {
                EXPECT_EQ(t->rowPtr[j][i], a->rowPtr[i][j]);
                EXPECT_EQ(inPlace->rowPtr[j][i], a->rowPtr[i][j]);
            }
    }
}

// Reference product with the textbook summation order, k rising from 0, stored row-major as rows
// of a by columns of b; it assumes a->cols equals b->rows and does no shape check.
std::vector<double> NaiveProduct(const Matrix *a, const Matrix *b)
{
    // The cast widens before multiplying, so the size is computed in size_t rather than int.
    std::vector<double> p(static_cast<size_t>(a->rows) * b->cols);
    for (int i = 0; i < a->rows; ++i)
        for (int j = 0; j < b->cols; ++j) {
            double s = 0.0;
            for (int k = 0; k < a->cols; ++k)
                s += a->rowPtr[i][k] * b->rowPtr[k][j];
            p[static_cast<size_t>(i) * b->cols + j] = s;
        }
    return p;
}

// Returns an AssertionResult so that a failure names the first element off by more than tol; a
// size mismatch is reported before any element is compared.
testing::AssertionResult ElementsNear(const Matrix *m, const std::vector<double> &want, double tol)
{
    if (static_cast<size_t>(m->rows) * m->cols != want.size())
        return testing::AssertionFailure()
               << m->rows << " x " << m->cols << " elements, expected " << want.size();
    // The test is written as not-less-or-equal so that a NaN element, for which every comparison
    // is false, counts as a failure.
    for (size_t i = 0; i < want.size(); ++i)
        if (!(std::abs(m->data[i] - want[i]) <= tol))
            return testing::AssertionFailure() << "element " << i << " is " << m->data[i]
                                               << ", expected " << want[i] << " within " << tol;
    return testing::AssertionSuccess();
}

// Products are compared with the naive reference within 1e-12, and dest may alias either operand;
// the 0 by 3 by 3 shape yields an empty product, for which ElementsNear compares no elements.
TEST(MatrixMultiply, SeparateAndAliasedDestinations)
{
    // {rows of a, inner, cols of b}
    const int shapes[][3] = {{1, 1, 1}, {3, 3, 3}, {4, 2, 4}, {2, 5, 3}, {17, 9, 17}, {0, 3, 3}};
    for (auto &s : shapes) {
        SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1] << " x " << s[2]);
        MatrixPtr a = RandomMatrix(s[0], s[1], 2);
        MatrixPtr b = RandomMatrix(s[1], s[2], 3);
        const std::vector<double> want = NaiveProduct(a.get(), b.get());

        MatrixPtr d(MatrixCreate(s[0], s[2]));
        ASSERT_EQ(MatrixMultiply(d.get(), a.get(), b.get()), 1);
        EXPECT_TRUE(ElementsNear(d.get(), want, 1e-12));

        // dest may be an operand when it has the product's shape.
        if (s[1] == s[2]) {
            // a times b has a's shape only when the inner size equals b's column count, e.g. 3 x 3
            // x 3 but not 4 x 2 x 4, so only then can a copy of a receive the result.
            MatrixPtr a2(MatrixCopy(a.get()));
            ASSERT_EQ(MatrixMultiply(a2.get(), a2.get(), b.get()), 1);
            EXPECT_TRUE(ElementsNear(a2.get(), want, 1e-12));
        }
        // Likewise b's shape matches the product only when a is square, its rows equal to the
        // inner size.
        if (s[0] == s[1]) {
            MatrixPtr b2(MatrixCopy(b.get()));
            ASSERT_EQ(MatrixMultiply(b2.get(), a.get(), b2.get()), 1);
            EXPECT_TRUE(ElementsNear(b2.get(), want, 1e-12));
        }
    }
}

// a and b are both 2 by 3, so a's 3 columns do not match b's 2 rows; the call must return 0 and
// leave the sentinel 42 in dest unwritten.
TEST(MatrixMultiply, RejectsShapeMismatch)
{
    MatrixPtr a = RandomMatrix(2, 3, 4), b = RandomMatrix(2, 3, 5);
    MatrixPtr d(MatrixCreate(2, 3));
    d->data[0] = 42.0;
    EXPECT_EQ(MatrixMultiply(d.get(), a.get(), b.get()), 0);
    EXPECT_EQ(d->data[0], 42.0);
}

// a^T a and a a^T promise the plain loop's summation order, so the results
// must be bit-identical to it, across the tile and panel edges (4, 8, 16,
// 128), in every instruction-set variant.
TEST(MatrixGram, BitIdenticalToPlainLoop)
{
    const std::pair<int, int> shapes[] = {{1, 1},    {3, 5},   {5, 3},  {9, 17},
                                          {130, 37}, {200, 8}, {7, 129}};
    for (auto [rows, cols] : shapes) {
        SCOPED_TRACE(testing::Message() << rows << " x " << cols);
        MatrixPtr a = RandomMatrix(rows, cols, 6);
        // The transposed copy feeds NaiveProduct, whose k-ascending sum over at times a is the
        // plain loop's order for a^T a.
        MatrixPtr at(MatrixTransposeCopy(a.get()));

        MatrixPtr ata(MatrixCreate(cols, cols));
        ASSERT_EQ(MatrixTransposeTimesSelf(ata.get(), a.get()), 1);
        const std::vector<double> wantAta = NaiveProduct(at.get(), a.get());
        ASSERT_TRUE(HasElements(ata.get(), wantAta)) << "a^T a";
        // Each variant gets a fresh destination, so a variant that wrote nothing cannot pass on an
        // earlier variant's result; a negative return means the processor lacks it, and any other
        // value but 1 fails.
        for (int level = 0; level <= 2; ++level) {
            MatrixPtr v(MatrixCreate(cols, cols));
            const int done = BaseCoreTransposeTimesSelfAt(level, v.get(), a.get());
            if (done < 0)
                continue;  // not on this processor
            ASSERT_EQ(done, 1);
            ASSERT_TRUE(HasElements(v.get(), wantAta)) << "variant " << level;
        }

        MatrixPtr aat(MatrixCreate(rows, rows));
        ASSERT_EQ(MatrixSelfTimesTranspose(aat.get(), a.get()), 1);
        const std::vector<double> wantAat = NaiveProduct(a.get(), at.get());
        ASSERT_TRUE(HasElements(aat.get(), wantAat)) << "a a^T";
    }
}

// A 0 by 3 factor gives a 3 by 3 a^T a made of empty sums, so all nine elements must be 0.0 and
// the call must still succeed.
TEST(MatrixGram, EmptyFactorAndRejectedDestinations)
{
    MatrixPtr a(MatrixCreate(0, 3));
    MatrixPtr d(MatrixCreate(3, 3));
    ASSERT_EQ(MatrixTransposeTimesSelf(d.get(), a.get()), 1);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(d->data[i], 0.0);

    MatrixPtr sq = RandomMatrix(3, 3, 7);
    // Unlike MatrixMultiply, the Gram product refuses dest equal to a and returns 0.
    EXPECT_EQ(MatrixTransposeTimesSelf(sq.get(), sq.get()), 0);  // dest is a
    MatrixPtr wrong(MatrixCreate(2, 3));
    // A 2 by 3 dest fits neither the 3 by 3 a^T a nor the 3 by 3 a a^T.
    EXPECT_EQ(MatrixTransposeTimesSelf(wrong.get(), sq.get()), 0);
    EXPECT_EQ(MatrixSelfTimesTranspose(wrong.get(), sq.get()), 0);
}

// Reshape changes only the shape: 2 by 6 to 12 by 1 to 3 by 4 keeps the same 12 values in the same
// order, while 5 by 2 (10 elements) is refused, and so is -3 by -4 although its product is 12;
// after both refusals the shape stays 3 by 4.
TEST(MatrixReshape, KeepsElementSequence)
{
    MatrixPtr m = RandomMatrix(2, 6, 8);
    const std::vector<double> before(m->data, m->data + m->len);
    ASSERT_EQ(MatrixReshape(m.get(), 12, 1), 1);
    ASSERT_TRUE(HasShape(m.get(), 12, 1));
    ASSERT_EQ(MatrixReshape(m.get(), 3, 4), 1);
    ASSERT_TRUE(HasShape(m.get(), 3, 4));
    EXPECT_EQ(std::vector<double>(m->data, m->data + m->len), before);
    EXPECT_EQ(MatrixReshape(m.get(), 5, 2), 0);
    EXPECT_EQ(MatrixReshape(m.get(), -3, -4), 0);
    ASSERT_TRUE(HasShape(m.get(), 3, 4));
}

// Data is filled 0, 1, 2, ... so row i starts as 2i, 2i + 1; after the flip row i must hold what
// row rows - 1 - i held, e.g. with 4 rows row 0 becomes 6, 7. The odd count 5 keeps a middle row
// in place, and 0 rows must pass through with its shape intact.
TEST(MatrixFlipV, ReversesRows)
{
    for (int rows : {0, 1, 4, 5}) {
        SCOPED_TRACE(rows);
        MatrixPtr m(MatrixCreate(rows, 2));
        for (int i = 0; i < m->len; ++i)
            m->data[i] = i;
        MatrixFlipV(m.get());
        ASSERT_TRUE(HasShape(m.get(), rows, 2));
        for (int i = 0; i < rows; ++i) {
            EXPECT_EQ(m->rowPtr[i][0], 2.0 * (rows - 1 - i));
            EXPECT_EQ(m->rowPtr[i][1], 2.0 * (rows - 1 - i) + 1);
        }
    }
}

// Writing every slot lets AddressSanitizer catch a block shorter than len; lengths 0 and 1000
// cover the empty and a larger block, and both free functions must accept null.
TEST(Vector, CreateAndFree)
{
    for (int len : {0, 1, 1000}) {
        Vector *v = VectorCreate(len);
        VectorI *vi = VectorICreate(len);
        ASSERT_NE(v, nullptr);
        ASSERT_NE(vi, nullptr);
        EXPECT_EQ(v->len, len);
        EXPECT_EQ(vi->len, len);
        for (int i = 0; i < len; ++i) {  // the whole block is usable
            v->data[i] = i;
            vi->data[i] = i;
        }
        VectorFree(v);
        VectorIFree(vi);
    }
    VectorFree(nullptr);
    VectorIFree(nullptr);
}

// Walks from head along next and reads each item as a long, so it applies only to lists whose
// items point at long storage.
std::vector<long> Items(const List *l)
{
    std::vector<long> out;
    for (ListNode *n = l->head; n; n = n->next)
        out.push_back(*static_cast<long *>(n->item));
    return out;
}

// Heap item so that a list created with GenericFree can release it when the list is freed; the
// malloc result is used unchecked.
long *NewItem(long value)
{
    auto *p = static_cast<long *>(std::malloc(sizeof(long)));
    *p = value;
    return p;
}

// Front and rear insertion must give 1, 2, 3 with count 3, and reversing must give 3, 2, 1;
// reversing the empty list first must leave count at 0.
TEST(List, AddReverseAndFreeItems)
{
    List *l = ListCreate(GenericFree);
    ASSERT_NE(l, nullptr);
    ListReverse(l);  // empty
    EXPECT_EQ(l->count, 0);
    ASSERT_EQ(ListAddRear(l, NewItem(2)), 1);
    ASSERT_EQ(ListAddFront(l, NewItem(1)), 1);
    ASSERT_EQ(ListAddRear(l, NewItem(3)), 1);
    EXPECT_EQ(Items(l), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(l->count, 3);
    ListReverse(l);
    EXPECT_EQ(Items(l), (std::vector<long>{3, 2, 1}));
    // Appending after a reversal goes to the new end.
    ASSERT_EQ(ListAddRear(l, NewItem(0)), 1);
    // 0 can land after 1 only if the reversal made the old head the list's rear.
    EXPECT_EQ(Items(l), (std::vector<long>{3, 2, 1, 0}));
    EXPECT_EQ(l->count, 4);
    ListFree(l);  // items released through GenericFree; ASan reports leaks
}

// Count of CountFree calls; it lives at namespace scope so that CountFree, passed as a plain
// function pointer, can reach it.
int freedItems = 0;
void CountFree(void *)
{
    ++freedItems;
}

TEST(List, FreeCallsItemReleaseOncePerNode)
{
    // The items are static storage, not heap blocks, so the release function may only count them;
    // static also keeps their addresses valid beyond the loop.
    static long values[3];
    // Reset first, so a repeated run of the test starts again from zero.
    freedItems = 0;
    List *l = ListCreate(CountFree);
    for (long &v : values)
        ListAddFront(l, &v);
    ListFree(l);
    // Three nodes, three calls: one release per node.
    EXPECT_EQ(freedItems, 3);

    // With a null release function ListFree must leave the items alone, which matters because
    // values are not heap blocks; ListFree must also accept a null list.
    List *plain = ListCreate(nullptr);  // items not owned
    ListAddRear(plain, &values[0]);
    ListFree(plain);
    ListFree(nullptr);
}

}  // namespace
