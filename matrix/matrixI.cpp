// matrixI: integer matrices and their text and binary stream formats.

#include "matrixI.h"
#include "owned.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using IntBlock = toolkit::MallocPtr<int>;

// Binary reading reserves room for at most this many ints (or as many as have
// already arrived) before reading them, so memory follows the data that
// actually arrives, not the size that a header promises.
constexpr std::size_t MATRIXI_READ_STEP = std::size_t{1} << 20;
// Output is formatted into a buffer of this size and written in one piece.
constexpr std::size_t MATRIXI_PRINT_BUFFER = 1 << 16;
// Longest "%d " item: sign, ten digits and the space.
constexpr std::size_t MATRIXI_MAX_ITEM = 12;

void ReportCannotAllocate(int rows, int cols)
{
    std::fprintf(stderr, "Cannot allocate %d by %d matrix\n", rows, cols);
}

// rows x cols as an element count, or false when a size is negative or the
// count does not fit in an int.
bool ElementCount(int rows, int cols, int *len)
{
    if (rows < 0 || cols < 0 || (cols > 0 && rows > INT_MAX / cols))
        return false;
    *len = rows * cols;
    return true;
}

// malloc(0) may answer null; one element keeps null meaning failure.
template <typename T>
T *AllocateAtLeastOne(std::size_t count)
{
    return static_cast<T *>(std::malloc((count == 0 ? 1 : count) * sizeof(T)));
}

// A malloc'ed int block that grows by realloc (which can extend large blocks
// in place) and is finally handed to MatrixIFromData without a copy.
class GrowingBlock {
public:
    std::size_t size() const { return size_; }
    int *end() { return block_.get() + size_; }

    // Makes room for `more` ints after the current ones.
    bool Reserve(std::size_t more)
    {
        if (capacity_ - size_ >= more)
            return true;
        std::size_t wanted = capacity_ < 1024 ? 1024 : capacity_ * 2;
        if (wanted < size_ + more)
            wanted = size_ + more;
        void *p = std::realloc(block_.get(), wanted * sizeof(int));
        if (p == nullptr)
            return false;
        Adopt(p, wanted);
        return true;
    }
    bool Append(int value)
    {
        if (size_ == capacity_ && !Reserve(1))
            return false;
        block_.get()[size_++] = value;
        return true;
    }
    void Added(std::size_t count) { size_ += count; }
    void Truncate(std::size_t count) { size_ = count; }
    // Hands over the block, first trimmed to its contents (at least one int,
    // so that an empty matrix still has a block); null only when there was
    // no block and none can be had.
    int *Release()
    {
        const std::size_t keep = size_ == 0 ? 1 : size_;
        if (keep != capacity_) {
            if (void *p = std::realloc(block_.get(), keep * sizeof(int)))
                Adopt(p, keep);
            else if (capacity_ == 0)
                return nullptr;
        }
        return block_.release();
    }

private:
    // Takes over the block that realloc returned in place of the old one.
    void Adopt(void *p, std::size_t capacity)
    {
        (void)block_.release();
        block_.reset(static_cast<int *>(p));
        capacity_ = capacity;
    }

    IntBlock block_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// White space as "%d" skips it: space, and \t \n \v \f \r, which are 9 to 13.
bool IsSpace(int c)
{
    return c == ' ' || static_cast<unsigned>(c - '\t') <= '\r' - '\t';
}

bool IsDigit(int c)
{
    return static_cast<unsigned>(c - '0') < 10;
}

// Character input from a stream held locked for the reader's lifetime, so
// the per-character reads can skip locking.
class StreamReader {
public:
    explicit StreamReader(FILE *stream) : stream_(stream) { flockfile(stream_); }
    ~StreamReader() { funlockfile(stream_); }
    StreamReader(const StreamReader &) = delete;
    StreamReader &operator=(const StreamReader &) = delete;

    int Get() { return getc_unlocked(stream_); }
    void Unget(int c)
    {
        if (c != EOF)
            ungetc(c, stream_);
    }
    int SkipSpace(int c)
    {
        while (IsSpace(c))
            c = Get();
        return c;
    }
    // Reads what "%d" accepts: an optional sign, then digits, starting with
    // the character c already taken. The character after the digits is left
    // in *next. False when there are no digits or the value does not fit.
    bool ReadInt(int c, int *value, int *next)
    {
        const bool negative = c == '-';
        if (c == '-' || c == '+')
            c = Get();
        if (!IsDigit(c)) {
            *next = c;
            return false;
        }
        // Past 10^10 the value is out of range anyway; stop accumulating so
        // that a long run of digits cannot wrap around.
        std::uint64_t magnitude = 0;
        do {
            if (magnitude < 10'000'000'000ULL)
                magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
            c = Get();
        } while (IsDigit(c));
        *next = c;
        const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
        if (magnitude > limit)
            return false;
        *value = negative ? static_cast<int>(-static_cast<std::int64_t>(magnitude))
                          : static_cast<int>(magnitude);
        return true;
    }
    // A whole white-space separated token that is an integer.
    bool ReadIntToken(int c, int *value, int *next)
    {
        return ReadInt(c, value, next) && (*next == EOF || IsSpace(*next));
    }
    // One "%d" conversion: white space skipped, the following character left
    // in the stream.
    bool ScanInt(int *value)
    {
        int next;
        const bool ok = ReadInt(SkipSpace(Get()), value, &next);
        Unget(next);
        return ok;
    }
    void SkipLine()
    {
        int c;
        do
            c = Get();
        while (c != '\n' && c != EOF);
    }
    std::size_t Read(int *cells, std::size_t count)
    {
        return fread_unlocked(cells, sizeof(int), count, stream_);
    }

private:
    FILE *stream_;
};

// The first line fixes the column count: its integers become the first row.
// False when the line holds no integer or anything that is not one. The
// character that ended the line is left in *next.
bool ScanFirstRow(StreamReader &in, GrowingBlock &cells, int *next)
{
    int c = in.Get();
    for (;;) {
        while (c != '\n' && IsSpace(c))
            c = in.Get();
        if (c == '\n' || c == EOF)
            break;
        int value;
        if (!in.ReadIntToken(c, &value, &c) || !cells.Append(value))
            return false;
    }
    *next = c;
    return cells.size() > 0 && cells.size() <= INT_MAX;
}

// The rest of the input, line breaks no longer mattering, in groups of cols
// integers that become further rows; *rows counts the first row and every
// complete group, and the incomplete rest is dropped. Reading stops at the
// end of the input or at a token that is not an integer. False when memory
// runs out or the element count would pass INT_MAX.
bool ScanFurtherRows(StreamReader &in, GrowingBlock &cells, int cols, int *rows)
{
    const int maxRows = INT_MAX / cols;
    std::size_t rowStart = cells.size();
    *rows = 1;
    int c = in.SkipSpace(in.Get());
    int value;
    while (c != EOF && in.ReadIntToken(c, &value, &c)) {
        if (!cells.Append(value))
            return false;
        if (cells.size() - rowStart == static_cast<std::size_t>(cols)) {
            if (*rows == maxRows)
                return false;
            ++*rows;
            rowStart = cells.size();
        }
        c = in.SkipSpace(c);
    }
    cells.Truncate(rowStart);
    return true;
}

// Formats output into a fixed buffer and writes it in large pieces.
class OutputBuffer {
public:
    explicit OutputBuffer(FILE *stream) : stream_(stream) {}
    ~OutputBuffer() { Flush(); }
    OutputBuffer(const OutputBuffer &) = delete;
    OutputBuffer &operator=(const OutputBuffer &) = delete;

    // One "%d " item.
    void PutItem(int value)
    {
        if (sizeof buffer_ - used_ < MATRIXI_MAX_ITEM)
            Flush();
        char *const start = buffer_ + used_;
        char *const digits = std::to_chars(start, start + MATRIXI_MAX_ITEM - 1, value).ptr;
        *digits = ' ';
        used_ += static_cast<std::size_t>(digits - start) + 1;
    }
    void PutNewline()
    {
        if (used_ == sizeof buffer_)
            Flush();
        buffer_[used_++] = '\n';
    }

private:
    void Flush()
    {
        std::fwrite(buffer_, 1, used_, stream_);
        used_ = 0;
    }

    FILE *stream_;
    std::size_t used_ = 0;
    char buffer_[MATRIXI_PRINT_BUFFER];
};

}  // namespace

extern "C" MatrixI *MatrixIFromData(int rows, int cols, int *data)
{
    IntBlock owned(data);
    int len;
    if (data == nullptr || !ElementCount(rows, cols, &len)) {
        ReportCannotAllocate(rows, cols);
        return nullptr;
    }
    toolkit::MallocPtr<MatrixI> m(AllocateAtLeastOne<MatrixI>(1));
    toolkit::MallocPtr<int *> rowPtr(AllocateAtLeastOne<int *>(rows));
    if (!m || !rowPtr) {
        ReportCannotAllocate(rows, cols);
        return nullptr;
    }
    for (int i = 0; i < rows; ++i)
        rowPtr.get()[i] = data + static_cast<std::size_t>(i) * cols;
    m->data = owned.release();
    m->len = len;
    m->cols = cols;
    m->rowPtr = rowPtr.release();
    m->rows = rows;
    return m.release();
}

extern "C" MatrixI *MatrixICreate(int rows, int cols)
{
    int len;
    if (!ElementCount(rows, cols, &len)) {
        ReportCannotAllocate(rows, cols);
        return nullptr;
    }
    int *data = AllocateAtLeastOne<int>(static_cast<std::size_t>(len));
    if (data == nullptr) {
        ReportCannotAllocate(rows, cols);
        return nullptr;
    }
    return MatrixIFromData(rows, cols, data);
}

extern "C" void MatrixIFree(MatrixI *m)
{
    if (m == nullptr)
        return;
    std::free(m->data);
    std::free(m->rowPtr);
    std::free(m);
}

extern "C" MatrixI *MatrixICopy(const MatrixI *m)
{
    MatrixI *copy = MatrixICreate(m->rows, m->cols);
    if (copy != nullptr && m->len > 0)
        std::memcpy(copy->data, m->data, static_cast<std::size_t>(m->len) * sizeof(int));
    return copy;
}

extern "C" MatrixI *MatrixIFromVector(const VectorI *v, int rows)
{
    // A length that rows does not divide would overrun the new block.
    if (rows <= 0 || v->len % rows != 0) {
        std::fprintf(stderr, "MatrixIFromVector: %d values do not fill %d rows\n", v->len, rows);
        return nullptr;
    }
    MatrixI *m = MatrixICreate(rows, v->len / rows);
    if (m != nullptr && v->len > 0)
        std::memcpy(m->data, v->data, static_cast<std::size_t>(v->len) * sizeof(int));
    return m;
}

extern "C" VectorI *MatrixIRow(const MatrixI *m, int i)
{
    if (i < 0 || i >= m->rows) {
        std::fprintf(stderr, "MatrixIRow: no row %d in a %d by %d matrix\n", i, m->rows, m->cols);
        return nullptr;
    }
    VectorI *v = VectorICreate(m->cols);
    if (v != nullptr && m->cols > 0)
        std::memcpy(v->data, m->rowPtr[i], static_cast<std::size_t>(m->cols) * sizeof(int));
    return v;
}

extern "C" VectorI *MatrixIColumn(const MatrixI *m, int j)
{
    if (j < 0 || j >= m->cols) {
        std::fprintf(stderr, "MatrixIColumn: no column %d in a %d by %d matrix\n", j, m->rows,
                     m->cols);
        return nullptr;
    }
    VectorI *v = VectorICreate(m->rows);
    if (v != nullptr) {
        for (int k = 0; k < m->rows; ++k)
            v->data[k] = m->rowPtr[k][j];
    }
    return v;
}

extern "C" void MatrixIPrint(FILE *stream, const MatrixI *m)
{
    OutputBuffer out(stream);
    const int *cell = m->data;
    for (int i = 0; i < m->rows; ++i) {
        for (int j = 0; j < m->cols; ++j)
            out.PutItem(*cell++);
        out.PutNewline();
    }
}

extern "C" void MatrixIPrintBinary(FILE *stream, const MatrixI *m)
{
    std::fprintf(stream, "%d %d\n", m->rows, m->cols);
    if (m->len > 0)
        std::fwrite(m->data, sizeof(int), static_cast<std::size_t>(m->len), stream);
}

extern "C" MatrixI *MatrixIScanBinary(FILE *stream)
{
    StreamReader in(stream);
    int rows, cols, len;
    if (!in.ScanInt(&rows) || !in.ScanInt(&cols)) {
        std::fputs("MatrixIScanBinary: no matrix size in the header\n", stderr);
        return nullptr;
    }
    // The cells start right after the header's newline, even when their
    // first byte is a white-space code.
    in.SkipLine();
    if (rows < 0 || cols < 0) {
        std::fprintf(stderr, "MatrixIScanBinary: bad size %d by %d\n", rows, cols);
        return nullptr;
    }
    if (!ElementCount(rows, cols, &len)) {
        ReportCannotAllocate(rows, cols);
        return nullptr;
    }
    const std::size_t total = static_cast<std::size_t>(len);
    GrowingBlock cells;
    while (cells.size() < total) {
        const std::size_t step = std::min(total - cells.size(), MATRIXI_READ_STEP);
        if (!cells.Reserve(step)) {
            ReportCannotAllocate(rows, cols);
            return nullptr;
        }
        const std::size_t got = in.Read(cells.end(), step);
        cells.Added(got);
        if (got < step) {
            std::fprintf(stderr, "MatrixIScanBinary: stream ends after %zu of %d cells\n",
                         cells.size(), len);
            return nullptr;
        }
    }
    int *block = cells.Release();
    if (block == nullptr) {
        ReportCannotAllocate(rows, cols);
        return nullptr;
    }
    return MatrixIFromData(rows, cols, block);
}

extern "C" MatrixI *MatrixIScan(FILE *stream)
{
    StreamReader in(stream);
    GrowingBlock cells;
    int next;
    if (!ScanFirstRow(in, cells, &next)) {
        std::fputs("MatrixIScan: first line is not a row of integers\n", stderr);
        return nullptr;
    }
    const int cols = static_cast<int>(cells.size());
    int rows = 1;
    if (next != EOF && !ScanFurtherRows(in, cells, cols, &rows)) {
        ReportCannotAllocate(rows, cols);
        return nullptr;
    }
    return MatrixIFromData(rows, cols, cells.Release());
}
