// matrixSparseP: entries kept row after row in one pool of slots, with free
// room between rows, so that most insertions are a plain append.

#include "matrixSparseP.h"
#include "owned.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Marks a slot that never held an entry.
constexpr int SPARSE_NO_COLUMN = INT_MIN;
// Capacity of a matrix whose rows x cols is 0, so that it can still grow.
constexpr int SPARSE_EMPTY_CAPACITY = 16;

using toolkit::MallocPtr;

template <typename T>
MallocPtr<T> AllocateArray(std::size_t count, bool zeroed)
{
    void *p = zeroed ? std::calloc(count, sizeof(T)) : std::malloc(count * sizeof(T));
    return MallocPtr<T>(static_cast<T *>(p));
}

bool RowInside(const MatrixSparseP *s, int row)
{
    return static_cast<unsigned>(row) < static_cast<unsigned>(s->rows);
}

bool RowHasRoom(const MatrixSparseP *s, int row)
{
    return s->rowEnd[row] < s->rowStart[row + 1];
}

void ReportNoMemory()
{
    std::fputs("MatrixSparsePInsert: Cannot allocate memory\n", stderr);
}

void ReportCannotCreate(int rows, int cols)
{
    std::fprintf(stderr, "MatrixSparsePCreate: Cannot allocate %d by %d matrix\n", rows, cols);
}

// Resizes both slot arrays to hold newCapacity + 1 slots. Either both succeed
// and `capacity` follows, or the matrix keeps its old capacity: a column array
// that did grow is merely larger than needed, which is harmless.
bool GrowSlots(MatrixSparseP *s, int newCapacity)
{
    const std::size_t oldSlots = static_cast<std::size_t>(s->capacity) + 1;
    const std::size_t newSlots = static_cast<std::size_t>(newCapacity) + 1;
    void *column = std::realloc(s->column, newSlots * sizeof(int));
    if (column == nullptr)
        return false;
    s->column = static_cast<int *>(column);
    std::fill(s->column + oldSlots, s->column + newSlots, SPARSE_NO_COLUMN);

    void *value = std::realloc(s->value, newSlots * sizeof(MatrixSparsePItem));
    if (value == nullptr)
        return false;
    s->value = static_cast<MatrixSparsePItem *>(value);
    std::fill(s->value + oldSlots, s->value + newSlots, MatrixSparsePItem{0});
    s->capacity = newCapacity;
    return true;
}

// Moves the zero slot up by one, growing the pool by half when it is full
// (and at least to absent + 1 slots, which the half of a capacity of 1 would
// not reach). On failure nothing has changed. The caller's shift carries the
// zero slot's item along to the new position.
bool Enlarge(MatrixSparseP *s)
{
    std::fputs("Enlarge\n", stderr);
    // rowEnd[rows] = absent + 1 must stay representable.
    if (s->absent > INT_MAX - 2) {
        ReportNoMemory();
        return false;
    }
    const int newAbsent = s->absent + 1;
    if (s->capacity < newAbsent + 1) {
        const long long grown = static_cast<long long>(s->capacity) + s->capacity / 2;
        const long long wanted = std::max<long long>(grown, newAbsent + 1);
        if (!GrowSlots(s, static_cast<int>(std::min<long long>(wanted, INT_MAX)))) {
            ReportNoMemory();
            return false;
        }
    }
    s->absent = newAbsent;
    return true;
}

// Row `row` is full: rows row + 1 to `last` move up one slot each, and the
// slot freed at the end of row `row` is returned. Each shifted row moves only
// its first entry, to just past its last one.
int ShiftRowsUp(MatrixSparseP *s, int row, int last)
{
    int t = s->rowEnd[last]++;
    for (int r = last; r > row; --r) {
        const int s0 = s->rowStart[r]++;
        s->column[t] = s->column[s0];
        s->value[t] = s->value[s0];
        s->rowEnd[r - 1] = s0 + 1;
        t = s0;
    }
    return t;
}

}  // namespace

extern "C" MatrixSparseP *MatrixSparsePCreate(int rows, int cols)
{
    // rowEnd[rows] = rows x cols + 1 and the loop bound rows + 1 must fit.
    if (rows < 0 || cols < 0 || rows == INT_MAX || (cols > 0 && rows > (INT_MAX - 1) / cols)) {
        ReportCannotCreate(rows, cols);
        return nullptr;
    }
    const int cells = rows * cols;
    const int capacity = cells == 0 ? SPARSE_EMPTY_CAPACITY : cells;
    const std::size_t slots = static_cast<std::size_t>(capacity) + 1;
    const std::size_t bounds = static_cast<std::size_t>(rows) + 1;

    MallocPtr<MatrixSparseP> s = AllocateArray<MatrixSparseP>(1, false);
    // Items start zeroed (lazily, for large pools), so no slot ever holds an
    // indeterminate value.
    MallocPtr<MatrixSparsePItem> value = AllocateArray<MatrixSparsePItem>(slots, true);
    MallocPtr<int> column = AllocateArray<int>(slots, false);
    MallocPtr<int> rowStart = AllocateArray<int>(bounds, false);
    MallocPtr<int> rowEnd = AllocateArray<int>(bounds, false);
    if (!s || !value || !column || !rowStart || !rowEnd) {
        ReportCannotCreate(rows, cols);
        return nullptr;
    }
    std::fill(column.get(), column.get() + slots, SPARSE_NO_COLUMN);
    for (int r = 0; r <= rows; ++r)
        rowStart.get()[r] = rowEnd.get()[r] = r * cols;
    rowEnd.get()[rows] += 1;  // the zero row holds the zero slot

    MatrixSparseP *m = s.release();
    m->value = value.release();
    m->absent = cells;
    m->cols = cols;
    m->column = column.release();
    m->rows = rows;
    m->rowStart = rowStart.release();
    m->rowEnd = rowEnd.release();
    m->capacity = capacity;
    return m;
}

extern "C" void MatrixSparsePFree(MatrixSparseP *s)
{
    if (s == nullptr)
        return;
    std::free(s->value);
    std::free(s->column);
    std::free(s->rowStart);
    std::free(s->rowEnd);
    std::free(s);
}

extern "C" int MatrixSparsePIndex(MatrixSparseP *s, int row, int col)
{
    if (!RowInside(s, row))
        return s->absent;
    // Sentinel search: col planted in the slot after the row ends the scan
    // without a bound test.
    int *const column = s->column;
    const int e = s->rowEnd[row];
    const int saved = column[e];
    column[e] = col;
    int p = s->rowStart[row];
    while (column[p] != col)
        ++p;
    column[e] = saved;
    return p < e ? p : s->absent;
}

extern "C" int MatrixSparsePDelete(MatrixSparseP *s, int row, int col)
{
    const int p = MatrixSparsePIndex(s, row, col);
    if (p == s->absent)
        return p;
    const int last = --s->rowEnd[row];
    if (p < last) {
        s->column[p] = s->column[last];
        s->value[p] = s->value[last];
    }
    return p;
}

extern "C" int MatrixSparsePInsert(MatrixSparseP *s, int row, int col, MatrixSparsePItem item)
{
    if (!RowInside(s, row)) {
        std::fprintf(stderr, "MatrixSparsePInsert: row %d outside a matrix of %d rows\n", row,
                     s->rows);
        return 0;
    }
    int slot;
    if (RowHasRoom(s, row)) {
        slot = s->rowEnd[row]++;
    } else {
        int i = row + 1;
        while (i < s->rows && !RowHasRoom(s, i))
            ++i;
        if (i == s->rows && !Enlarge(s))
            return 0;
        slot = ShiftRowsUp(s, row, i);
    }
    s->column[slot] = col;
    s->value[slot] = item;
    return 1;
}
