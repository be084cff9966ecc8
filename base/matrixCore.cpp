// Dense row-major matrices of doubles: creation, copies, shape changes and
// the products the LAPACK wrappers need.
#include "base/vector.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

bool ElementCount(int rows, int cols, int *count)
{
    if (rows < 0 || cols < 0)
        return false;
    long long n = static_cast<long long>(rows) * cols;
    if (n > INT_MAX)
        return false;
    *count = static_cast<int>(n);
    return true;
}

// The row-pointer array always has room for at least one entry, so that an
// empty matrix owns a block like any other.
double **AllocRowPointers(int rows)
{
    return static_cast<double **>(std::malloc(sizeof(double *) * (rows > 0 ? rows : 1)));
}

void PointRows(Matrix *m)
{
    for (int i = 0; i < m->rows; ++i)
        m->rowPtr[i] = m->data + static_cast<std::size_t>(i) * m->cols;
}

// Gives m the shape rows x cols over its present block (same element
// count) with a new row-pointer array; false, m unchanged, when memory runs
// out.
bool SetShape(Matrix *m, int rows, int cols)
{
    double **ptrs = AllocRowPointers(rows);
    if (!ptrs)
        return false;
    std::free(m->rowPtr);
    m->rowPtr = ptrs;
    m->rows = rows;
    m->cols = cols;
    PointRows(m);
    return true;
}

void TransposeInto(const Matrix *m, double *out)
{
    const int rows = m->rows, cols = m->cols;
    constexpr int kBlock = 32;  // a block of both matrices stays in cache
    for (int i0 = 0; i0 < rows; i0 += kBlock)
        for (int j0 = 0; j0 < cols; j0 += kBlock) {
            const int i1 = std::min(rows, i0 + kBlock), j1 = std::min(cols, j0 + kBlock);
            for (int i = i0; i < i1; ++i)
                for (int j = j0; j < j1; ++j)
                    out[static_cast<std::size_t>(j) * rows + i] = m->rowPtr[i][j];
        }
}

// ---------------------------------------------------------------------------
// a^T a with a fixed summation order.
//
// Element (i, j) is 0.0 + a(0,i)a(0,j) + a(1,i)a(1,j) + ... in exactly that
// order, as in the plain triple loop, yet computed GEMM-style: the columns
// of a are packed into panels (rows of a streamed once), and a tile of the
// result is held in vector registers while k runs over a block of kDepth
// rows.  Only tiles on or above the diagonal are computed; a(k,i)a(k,j) ==
// a(k,j)a(k,i) exactly, so mirroring gives the same values the lower
// triangle would have summed.  Vector lanes are independent elements, and
// nothing here fuses a multiply with its add, so the order holds for every
// instruction set the processor offers; the widest is chosen at run time.

constexpr int kDepth = 128;  // rows of a per pass; the panel slices stay in cache

template <int Lanes>
struct VectorOf;
template <>
struct VectorOf<2> {
    typedef double type __attribute__((vector_size(16)));
};
template <>
struct VectorOf<4> {
    typedef double type __attribute__((vector_size(32)));
};
template <>
struct VectorOf<8> {
    typedef double type __attribute__((vector_size(64)));
};

// Panel: columns of a per packed panel, the width of a result tile.
// TileRows: rows of a result tile.  Lanes: doubles per vector register.
template <int Panel, int TileRows, int Lanes>
struct Tiling {
    typedef typename VectorOf<Lanes>::type Vec;
    static constexpr int kVectors = Panel / Lanes;

    // tile (TileRows x Panel, row-major) += sum over k of pi[k] (x) pj[k],
    // both panels advancing by Panel doubles per k.
    __attribute__((always_inline)) static inline void Accumulate(const double *pi, const double *pj,
                                                                 int depth, double *tile)
    {
        // The fixed loops are unrolled at every optimisation level, so that
        // the accumulators live in registers.
        Vec acc[TileRows][kVectors];
#pragma GCC unroll 16
        for (int r = 0; r < TileRows; ++r)
#pragma GCC unroll 4
            for (int v = 0; v < kVectors; ++v)
                std::memcpy(&acc[r][v], tile + r * Panel + v * Lanes, sizeof(Vec));
        for (int k = 0; k < depth; ++k) {
            Vec row[kVectors];
#pragma GCC unroll 4
            for (int v = 0; v < kVectors; ++v)
                std::memcpy(&row[v], pj + k * Panel + v * Lanes, sizeof(Vec));
#pragma GCC unroll 16
            for (int r = 0; r < TileRows; ++r) {
                const double s = pi[k * Panel + r];
                Vec b;
#pragma GCC unroll 8
                for (int l = 0; l < Lanes; ++l)
                    b[l] = s;
#pragma GCC unroll 4
                for (int v = 0; v < kVectors; ++v)
                    acc[r][v] += b * row[v];
            }
        }
#pragma GCC unroll 16
        for (int r = 0; r < TileRows; ++r)
#pragma GCC unroll 4
            for (int v = 0; v < kVectors; ++v)
                std::memcpy(tile + r * Panel + v * Lanes, &acc[r][v], sizeof(Vec));
    }

    // packed[(p * rows + k) * Panel + t] = a(k, p * Panel + t), zero past
    // the last column.
    static std::vector<double> Pack(const Matrix *a, int panels)
    {
        const int rows = a->rows, cols = a->cols;
        std::vector<double> packed(static_cast<std::size_t>(panels) * rows * Panel, 0.0);
        for (int k = 0; k < rows; ++k) {
            const double *row = a->rowPtr[k];
            for (int p = 0; p < panels; ++p) {
                const int width = std::min(Panel, cols - p * Panel);
                std::memcpy(&packed[(static_cast<std::size_t>(p) * rows + k) * Panel],
                            row + p * Panel, sizeof(double) * width);
            }
        }
        return packed;
    }

    // One result tile: rows i0.. of dest, columns j0.., over a block of k.
    __attribute__((always_inline)) static inline void Update(Matrix *dest, const double *pi,
                                                             const double *pj, int depth, int i0,
                                                             int j0, bool first)
    {
        const int n = dest->cols;
        const int tileRows = std::min(TileRows, n - i0), tileCols = std::min(Panel, n - j0);
        double tile[TileRows * Panel] = {};
        if (!first)
            for (int r = 0; r < tileRows; ++r)
                std::memcpy(tile + r * Panel, dest->rowPtr[i0 + r] + j0, sizeof(double) * tileCols);
        Accumulate(pi, pj, depth, tile);
        for (int r = 0; r < tileRows; ++r)
            std::memcpy(dest->rowPtr[i0 + r] + j0, tile + r * Panel, sizeof(double) * tileCols);
    }

    // The upper triangle of dest = a^T a, tile by tile.
    __attribute__((always_inline)) static inline void UpperProduct(Matrix *dest, const Matrix *a)
    {
        const int n = dest->cols, rows = a->rows;
        const int panels = (n + Panel - 1) / Panel;
        const std::vector<double> packed = Pack(a, panels);
        for (int k0 = 0; k0 < rows; k0 += kDepth) {
            const int depth = std::min(kDepth, rows - k0);
            for (int pj = 0; pj < panels; ++pj) {
                const double *panelJ = &packed[(static_cast<std::size_t>(pj) * rows + k0) * Panel];
                for (int pi = 0; pi <= pj; ++pi) {
                    const double *panelI =
                        &packed[(static_cast<std::size_t>(pi) * rows + k0) * Panel];
                    for (int part = 0; part < Panel; part += TileRows) {
                        const int i0 = pi * Panel + part;
                        if (i0 >= n)
                            break;
                        Update(dest, panelI + part, panelJ, depth, i0, pj * Panel, k0 == 0);
                    }
                }
            }
        }
    }
};

// Register budgets: 16 accumulators of 8 lanes (32 registers), 8 of 4 lanes
// (16 registers), 8 of 2 lanes (SSE2's 16 registers).
__attribute__((target("avx512f"))) void UpperProductAvx512(Matrix *dest, const Matrix *a)
{
    Tiling<16, 8, 8>::UpperProduct(dest, a);
}

__attribute__((target("avx2"))) void UpperProductAvx2(Matrix *dest, const Matrix *a)
{
    Tiling<8, 4, 4>::UpperProduct(dest, a);
}

void UpperProductBaseline(Matrix *dest, const Matrix *a)
{
    Tiling<4, 4, 2>::UpperProduct(dest, a);
}

using UpperProductProc = void (*)(Matrix *, const Matrix *);

// Index: 0 baseline, 1 AVX2, 2 AVX-512; null when the processor lacks it.
UpperProductProc UpperProductFor(int level)
{
    __builtin_cpu_init();
    switch (level) {
    case 0:
        return UpperProductBaseline;
    case 1:
        return __builtin_cpu_supports("avx2") ? UpperProductAvx2 : nullptr;
    case 2:
        return __builtin_cpu_supports("avx512f") ? UpperProductAvx512 : nullptr;
    default:
        return nullptr;
    }
}

UpperProductProc BestUpperProduct()
{
    static const UpperProductProc best = [] {
        for (int level = 2;; --level)
            if (UpperProductProc proc = UpperProductFor(level))
                return proc;
    }();
    return best;
}

void MirrorUpperToLower(Matrix *m)
{
    const int n = m->rows;
    constexpr int kBlock = 32;
    for (int i0 = 0; i0 < n; i0 += kBlock)
        for (int j0 = i0; j0 < n; j0 += kBlock) {
            const int i1 = std::min(n, i0 + kBlock), j1 = std::min(n, j0 + kBlock);
            for (int i = i0; i < i1; ++i)
                for (int j = std::max(j0, i + 1); j < j1; ++j)
                    m->rowPtr[j][i] = m->rowPtr[i][j];
        }
}

int TransposeTimesSelfWith(UpperProductProc upper, Matrix *dest, const Matrix *a)
{
    const int n = a->cols;
    if (dest == a || dest->rows != n || dest->cols != n)
        return 0;
    if (n == 0)
        return 1;
    if (a->rows == 0) {
        std::fill(dest->data, dest->data + static_cast<std::size_t>(n) * n, 0.0);
        return 1;
    }
    try {
        upper(dest, a);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    MirrorUpperToLower(dest);
    return 1;
}

}  // namespace

// Lets the tests run every instruction-set variant the processor has, not
// only the one chosen for it.  Returns -1 when the variant is unavailable.
int BaseCoreTransposeTimesSelfAt(int level, Matrix *dest, const Matrix *a)
{
    UpperProductProc upper = UpperProductFor(level);
    return upper ? TransposeTimesSelfWith(upper, dest, a) : -1;
}

extern "C" {

Matrix *MatrixCreate(int rows, int cols)
{
    int len;
    if (!ElementCount(rows, cols, &len))
        return nullptr;
    auto *m = static_cast<Matrix *>(std::malloc(sizeof(Matrix)));
    if (!m)
        return nullptr;
    m->data = static_cast<double *>(std::malloc(sizeof(double) * (len > 0 ? len : 1)));
    m->rowPtr = AllocRowPointers(rows);
    if (!m->data || !m->rowPtr) {
        std::free(m->data);
        std::free(m->rowPtr);
        std::free(m);
        return nullptr;
    }
    m->len = len;
    m->rows = rows;
    m->cols = cols;
    PointRows(m);
    return m;
}

void MatrixFree(Matrix *m)
{
    if (!m)
        return;
    std::free(m->data);
    std::free(m->rowPtr);
    std::free(m);
}

Matrix *MatrixCopy(const Matrix *m)
{
    Matrix *c = MatrixCreate(m->rows, m->cols);
    if (c && c->len > 0)
        std::memcpy(c->data, m->data, sizeof(double) * c->len);
    return c;
}

Matrix *MatrixTransposeCopy(const Matrix *m)
{
    Matrix *t = MatrixCreate(m->cols, m->rows);
    if (t)
        TransposeInto(m, t->data);
    return t;
}

int MatrixTranspose(Matrix *m)
{
    if (m->rows == m->cols) {
        for (int i = 0; i < m->rows; ++i)
            for (int j = i + 1; j < m->cols; ++j)
                std::swap(m->rowPtr[i][j], m->rowPtr[j][i]);
        return 1;
    }
    try {
        std::vector<double> t(static_cast<std::size_t>(m->len));
        TransposeInto(m, t.data());
        // The elements change only once the new shape has been taken.
        if (!SetShape(m, m->cols, m->rows))
            return 0;
        std::copy(t.begin(), t.end(), m->data);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

int MatrixMultiply(Matrix *dest, const Matrix *a, const Matrix *b)
{
    if (a->cols != b->rows || dest->rows != a->rows || dest->cols != b->cols)
        return 0;
    const int n = a->rows, inner = a->cols, m = b->cols;
    try {
        // The product goes to a scratch block first when dest is an operand.
        std::vector<double> product(static_cast<std::size_t>(n) * m, 0.0);
        for (int i = 0; i < n; ++i) {
            double *out = product.data() + static_cast<std::size_t>(i) * m;
            for (int k = 0; k < inner; ++k) {
                const double s = a->rowPtr[i][k];
                const double *bk = b->rowPtr[k];
                for (int j = 0; j < m; ++j)
                    out[j] += s * bk[j];
            }
        }
        std::copy(product.begin(), product.end(), dest->data);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

int MatrixTransposeTimesSelf(Matrix *dest, const Matrix *a)
{
    return TransposeTimesSelfWith(BestUpperProduct(), dest, a);
}

int MatrixSelfTimesTranspose(Matrix *dest, const Matrix *a)
{
    if (dest == a || dest->rows != a->rows || dest->cols != a->rows)
        return 0;
    // a a^T is (a^T)^T (a^T): one transposed copy reuses the tiled product.
    Matrix *t = MatrixTransposeCopy(a);
    if (!t)
        return 0;
    const int ok = MatrixTransposeTimesSelf(dest, t);
    MatrixFree(t);
    return ok;
}

int MatrixReshape(Matrix *m, int rows, int cols)
{
    int len;
    if (!ElementCount(rows, cols, &len) || len != m->len)
        return 0;
    return SetShape(m, rows, cols) ? 1 : 0;
}

void MatrixFlipV(Matrix *m)
{
    for (int top = 0, bottom = m->rows - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(m->rowPtr[top], m->rowPtr[top] + m->cols, m->rowPtr[bottom]);
}

}  // extern "C"
