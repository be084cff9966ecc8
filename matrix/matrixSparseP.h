/*
 * matrixSparseP: a sparse matrix addressed by row and column.
 *
 * Entries (row, column, item) live in one pool of slots, row after row, with
 * free room between rows. Row r's entries occupy slots rowStart[r] to
 * rowEnd[r] - 1 in no particular order; slots rowEnd[r] to rowStart[r + 1] - 1
 * are its free room. A look-up that misses returns the zero slot `absent`,
 * whose item is always 0, so the item of any (row, col) can be read as
 *
 *     s->value[MatrixSparsePIndex(s, row, col)]
 *
 * without testing for absence.
 *
 * Arguments:
 *   - Rows are checked: a row outside 0 to rows - 1 is never stored. Index and
 *     Delete answer `absent` for it, Insert refuses it with a message.
 *   - Columns are keys and are not checked against `cols`; any int is stored,
 *     and a column may be stored more than once in a row (look-up finds the
 *     lower slot). INT_MIN marks slots that never held an entry.
 *
 * Memory: a new matrix gives every row room for `cols` entries, so it takes
 * rows x cols slots of sizeof(MatrixSparsePItem) + sizeof(int) bytes each.
 * When a row has no room left, the following rows move up one slot each; when
 * no row has room, the pool grows by half ("Enlarge" on stderr each time).
 *
 * A look-up briefly writes a sentinel into the matrix: calls on one matrix
 * must not overlap, even look-ups.
 */
#ifndef MATRIX_SPARSE_P_H
#define MATRIX_SPARSE_P_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An item is one pointer-sized word that the matrix stores and moves without
 * interpreting: an integer, or a pointer cast to intptr_t. */
typedef intptr_t MatrixSparsePItem;

typedef struct MatrixSparseP {
    MatrixSparsePItem *value; /* capacity + 1 items, one per slot */
    int absent;               /* the zero slot; value[absent] is always 0 */
    int cols;                 /* column count given at creation */
    int *column;              /* capacity + 1 column indices, one per slot */
    int rows;                 /* row count */
    int *rowStart;            /* rows + 1: first slot of each row's region */
    int *rowEnd;              /* rows + 1: one past each row's last used slot */
    int capacity;             /* number of slots; the slot arrays have one more */
} MatrixSparseP;

/* New empty rows x cols matrix with room for cols entries in every row
 * (capacity rows x cols, or 16 when that is 0). Null, with a message on
 * stderr, when rows or cols is negative, rows x cols does not fit in an int,
 * or memory runs out. */
MatrixSparseP *MatrixSparsePCreate(int rows, int cols);

/* Releases the matrix and its arrays; accepts null. */
void MatrixSparsePFree(MatrixSparseP *s);

/* Slot of (row, col), or s->absent when it is not stored. */
int MatrixSparsePIndex(MatrixSparseP *s, int row, int col);

/* Removes (row, col): the row's last entry moves into its slot. Returns the
 * slot the entry held, or s->absent (nothing changed) when it is not stored. */
int MatrixSparsePDelete(MatrixSparseP *s, int row, int col);

/* Appends (row, col, item) to the row without looking for an entry already
 * stored there. Returns 1 when stored. Returns 0 and leaves the matrix exactly
 * as it was when row is outside the matrix ("MatrixSparsePInsert: row %d
 * outside a matrix of %d rows") or the pool cannot grow ("MatrixSparsePInsert: Cannot
 * allocate memory"); both messages go to stderr. */
int MatrixSparsePInsert(MatrixSparseP *s, int row, int col, MatrixSparsePItem item);

#ifdef __cplusplus
}
#endif

#endif /* MATRIX_SPARSE_P_H */
