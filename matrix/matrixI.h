/*
 * matrixI: dense matrices of 32-bit signed integers, with a text and a binary
 * stream format.
 *
 * A MatrixI has the layout of Matrix with ints: `data` holds rows x cols ints
 * row-major without gaps, `rowPtr[i]` points at row i inside `data`. It owns
 * three malloc'ed blocks (record, elements, row pointers); MatrixIFree
 * releases them. Elements of a new matrix are not initialised. Every creator
 * checks that rows x cols fits in an int before allocating, and returns null
 * with "Cannot allocate %d by %d matrix" on stderr when it does not, when a
 * size is negative, or when memory runs out.
 *
 * Text format (MatrixIPrint): one line per row, each element written as "%d "
 * and each row ended by "\n":  [[1, -2], [30, 4]]  ->  "1 -2 \n30 4 \n".
 *
 * Text reading (MatrixIScan): the integers of the first line fix the column
 * count and form the first row. After that line breaks no longer matter: the
 * remaining integers, separated by any white space, fill rows of that many
 * columns until the input ends, and a final incomplete row is dropped. A
 * token is an integer when it is an optional sign and decimal digits whose
 * value fits in 32 bits, followed by white space or the end of the input.
 * Reading always ends:
 *   - an empty input, a first line without an integer, or a first line with
 *     any other token gives null (message "MatrixIScan: first line is not a
 *     row of integers");
 *   - a later token that is not an integer ends the reading: the rows
 *     completed before it are the result, and the stream is left part-way
 *     into or just past that token;
 *   - input that ends before the first newline is a one-row matrix.
 *
 * Binary format (MatrixIPrintBinary): the text line "%d %d\n" (rows, cols),
 * then the rows x cols elements as raw 4-byte ints in row-major order and
 * the writing host's byte order, nothing else. It reads back correctly only
 * on a host of the same byte order.
 *
 * Binary reading (MatrixIScanBinary) gives null, with a message on stderr,
 * when the header lacks two integers, holds a negative size, or its element
 * count overflows, and when the stream ends before all the cells promised
 * (the partly read matrix is released). Memory is taken as the cells arrive,
 * so a short stream with a huge header allocates little.
 *
 * Streams are opened and closed by the caller. Write errors are not reported
 * here: check ferror(stream) after printing.
 */
#ifndef MATRIX_MATRIX_I_H
#define MATRIX_MATRIX_I_H

#include <stdio.h>

#include "base/vectorI.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MatrixI {
    int *data; /* rows x cols ints, row-major, contiguous */
    int len;   /* rows x cols */
    int cols;
    int **rowPtr; /* rowPtr[i] == data + i * cols */
    int rows;
} MatrixI;

/* New rows x cols matrix that adopts `data` (rows x cols ints from malloc),
 * which MatrixIFree releases. The block is adopted in every case: when the
 * matrix cannot be made (null result), it is released at once. */
MatrixI *MatrixIFromData(int rows, int cols, int *data);

/* New rows x cols matrix, elements not initialised; null on failure. */
MatrixI *MatrixICreate(int rows, int cols);

/* Releases the record, the elements and the row pointers; accepts null. */
void MatrixIFree(MatrixI *m);

/* New matrix of the same shape and elements. */
MatrixI *MatrixICopy(const MatrixI *m);

/* New rows x (v->len / rows) matrix filled row by row with v's values.
 * Null, with "MatrixIFromVector: %d values do not fill %d rows", unless rows
 * is positive and divides v->len. */
MatrixI *MatrixIFromVector(const VectorI *v, int rows);

/* New VectorI (release it with VectorIFree) holding row i, or column j.
 * Null, with a message, for an index outside the matrix. */
VectorI *MatrixIRow(const MatrixI *m, int i);
VectorI *MatrixIColumn(const MatrixI *m, int j);

/* Writes m in the text format; a matrix without rows writes nothing. */
void MatrixIPrint(FILE *stream, const MatrixI *m);

/* Writes m in the binary format. */
void MatrixIPrintBinary(FILE *stream, const MatrixI *m);

/* Reads one matrix in the binary format; null on failure (see above). */
MatrixI *MatrixIScanBinary(FILE *stream);

/* Reads one matrix in the text format up to the end of the input; null on
 * failure (see above). */
MatrixI *MatrixIScan(FILE *stream);

#ifdef __cplusplus
}
#endif

#endif /* MATRIX_MATRIX_I_H */
