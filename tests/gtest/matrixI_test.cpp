// Integer matrices: creation and its size checks, rows and columns, and the
// text and binary formats with their documented endings.

#include "matrixI.h"

#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "matrix_testutil.h"
#include "owned.h"

namespace {

using matrixtest::HasShape;
using toolkit::FilePtr;
using toolkit::MatrixIPtr;
using toolkit::VectorIPtr;

// The single place where a raw MatrixI result is wrapped in a MatrixIPtr, so every test holds its
// matrices through that type.
MatrixIPtr Own(MatrixI *m)
{
    return MatrixIPtr(m);
}

// Builds a matrix and copies cells into it row-major; cells must hold no more than rows times cols
// values, and an empty cells or a refused size skips the copy.
MatrixIPtr FromRows(int rows, int cols, const std::vector<int> &cells)
{
    MatrixIPtr m = Own(MatrixICreate(rows, cols));
    if (m && !cells.empty())
        std::memcpy(m->data, cells.data(), cells.size() * sizeof(int));
    return m;
}

// Snapshot of all len cells in row-major order, for comparison as a std::vector.
std::vector<int> Cells(const MatrixI *m)
{
    return std::vector<int>(m->data, m->data + m->len);
}

// A stream holding `bytes`, positioned at its start.
FilePtr StreamWith(const std::string &bytes)
{
    // The bytes go into a temporary file so readers get a real, seekable FILE stream; rewinding
    // after writing puts the reader at the first byte.
    FilePtr f(std::tmpfile());
    std::fwrite(bytes.data(), 1, bytes.size(), f.get());
    std::rewind(f.get());
    return f;
}

// Rewinds first, so it returns every byte written wherever the writer left the position.
std::string Contents(FILE *f)
{
    std::string bytes;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
        bytes.push_back(static_cast<char>(c));
    return bytes;
}

// Runs a writer on a fresh temporary file and returns the exact bytes it produced.
template <typename Writer>
std::string Written(Writer write)
{
    FilePtr f(std::tmpfile());
    write(f.get());
    return Contents(f.get());
}

// A header line of the two sizes, then the cells as raw ints in native byte order; for 2 by 3 that
// is the 4 header bytes 2, space, 3, newline plus 24 bytes of cells with 4-byte ints.
std::string BinaryImage(int rows, int cols, const std::vector<int> &cells)
{
    std::string bytes = std::to_string(rows) + " " + std::to_string(cols) + "\n";
    bytes.append(reinterpret_cast<const char *>(cells.data()), cells.size() * sizeof(int));
    return bytes;
}

// Runs a reader on `bytes` and keeps what it wrote on stderr.
struct ScanResult {
    // Empty when the reader returned null.
    MatrixIPtr m{};
    std::string messages;
};

// Capture surrounds only the reader call, so messages holds exactly what that call printed on
// stderr.
ScanResult Scan(MatrixI *(*reader)(FILE *), const std::string &bytes)
{
    FilePtr f = StreamWith(bytes);
    ScanResult result;
    testing::internal::CaptureStderr();
    result.m = Own(reader(f.get()));
    result.messages = testing::internal::GetCapturedStderr();
    return result;
}

// Zero-row and zero-column shapes must still give a matrix.
TEST(MatrixICreate, SetsShapeAndRowPointers)
{
    for (auto [rows, cols] :
         {std::pair{3, 4}, std::pair{1, 1}, std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        SCOPED_TRACE(testing::Message() << rows << " x " << cols);
        MatrixIPtr m = Own(MatrixICreate(rows, cols));
        ASSERT_TRUE(HasShape(m.get(), rows, cols));
    }
}

// Each refused size must print the same allocation message. 65536 squared is 2^32 and INT_MAX
// times 2 overflows int; 46341 squared is 2147488281, just over INT_MAX, while 46340 squared would
// still fit.
TEST(MatrixICreate, RefusesNegativeAndOverflowingSizes)
{
    for (auto [rows, cols] : {std::pair{-1, 2}, std::pair{2, -1}, std::pair{65536, 65536},
                              std::pair{INT_MAX, 2}, std::pair{46341, 46341}}) {
        SCOPED_TRACE(testing::Message() << rows << " x " << cols);
        testing::internal::CaptureStderr();
        EXPECT_EQ(MatrixICreate(rows, cols), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot allocate " +
                                                              std::to_string(rows) + " by " +
                                                              std::to_string(cols) + " matrix\n");
    }
}

// The matrix must use the given block itself, not a copy; rowPtr[2][1] is block[2 * 2 + 1], which
// holds 5.
TEST(MatrixIFromData, AdoptsTheBlock)
{
    int *block = static_cast<int *>(std::malloc(6 * sizeof(int)));
    for (int k = 0; k < 6; ++k)
        block[k] = k;
    MatrixIPtr m = Own(MatrixIFromData(3, 2, block));
    ASSERT_TRUE(HasShape(m.get(), 3, 2));
    EXPECT_EQ(m->data, block);
    EXPECT_EQ(m->rowPtr[2][1], 5);
}

// The block is passed straight from malloc, so the refusing call is its only owner.
TEST(MatrixIFromData, ReleasesTheBlockWhenRefusing)
{
    // Under AddressSanitizer a block that is neither adopted nor released
    // shows up as a leak.
    testing::internal::CaptureStderr();
    EXPECT_EQ(MatrixIFromData(-2, 3, static_cast<int *>(std::malloc(sizeof(int)))), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot allocate -2 by 3 matrix\n");
}

// Changing the original after copying must not show in the copy, so the two blocks are distinct; a
// 0 by 4 source must copy to a 0 by 4 result.
TEST(MatrixICopy, CopiesIntoItsOwnBlock)
{
    MatrixIPtr m = FromRows(2, 3, {1, 2, 3, 4, 5, 6});
    MatrixIPtr copy = Own(MatrixICopy(m.get()));
    ASSERT_TRUE(HasShape(copy.get(), 2, 3));
    EXPECT_EQ(Cells(copy.get()), Cells(m.get()));
    m->data[0] = 99;
    EXPECT_EQ(copy->data[0], 1);
    MatrixIPtr empty = Own(MatrixICreate(0, 4));
    ASSERT_TRUE(HasShape(MatrixIPtr(MatrixICopy(empty.get())).get(), 0, 4));
}

// Six values split into 2 rows give 2 by 3, row-major: column 1 is 2, 5 and row 1 is 4, 5, 6. Row
// counts of 0, -1 and 4 are refused because 6 values do not split evenly into them.
TEST(MatrixIFromVector, RowsColumnsAndRefusals)
{
    VectorIPtr v(VectorICreate(6));
    for (int k = 0; k < 6; ++k)
        v->data[k] = k + 1;
    MatrixIPtr m = Own(MatrixIFromVector(v.get(), 2));
    ASSERT_TRUE(HasShape(m.get(), 2, 3));
    EXPECT_EQ(Cells(m.get()), (std::vector<int>{1, 2, 3, 4, 5, 6}));

    VectorIPtr column(MatrixIColumn(m.get(), 1));
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(std::vector<int>(column->data, column->data + column->len), (std::vector<int>{2, 5}));
    VectorIPtr row(MatrixIRow(m.get(), 1));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(std::vector<int>(row->data, row->data + row->len), (std::vector<int>{4, 5, 6}));

    for (int rows : {0, -1, 4}) {
        SCOPED_TRACE(rows);
        testing::internal::CaptureStderr();
        EXPECT_EQ(MatrixIFromVector(v.get(), rows), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "MatrixIFromVector: 6 values do not fill " + std::to_string(rows) + " rows\n");
    }
}

// Row index 2 and column index 3 are one past the end; each refusal prints its own line, in call
// order.
TEST(MatrixIRowColumn, IndicesOutsideTheMatrixGiveNull)
{
    MatrixIPtr m = FromRows(2, 3, {1, 2, 3, 4, 5, 6});
    testing::internal::CaptureStderr();
    EXPECT_EQ(MatrixIRow(m.get(), 2), nullptr);
    EXPECT_EQ(MatrixIRow(m.get(), -1), nullptr);
    EXPECT_EQ(MatrixIColumn(m.get(), 3), nullptr);
    EXPECT_EQ(MatrixIColumn(m.get(), -1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MatrixIRow: no row 2 in a 2 by 3 matrix\n"
              "MatrixIRow: no row -1 in a 2 by 3 matrix\n"
              "MatrixIColumn: no column 3 in a 2 by 3 matrix\n"
              "MatrixIColumn: no column -1 in a 2 by 3 matrix\n");
}

// Each value is followed by a space and each row by a newline, so a 2 by 0 matrix prints two bare
// newlines and a 0 by 3 matrix prints nothing; INT_MIN and INT_MAX check the full width.
TEST(MatrixIPrint, WritesOneLinePerRowWithTrailingSpaces)
{
    struct Case {
        int rows, cols;
        std::vector<int> cells;
        const char *text;
    };
    const Case cases[] = {
        {2, 2, {1, -2, 30, 4}, "1 -2 \n30 4 \n"},
        {1, 3, {INT_MIN, 0, INT_MAX}, "-2147483648 0 2147483647 \n"},
        {0, 3, {}, ""},
        {2, 0, {}, "\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        MatrixIPtr m = FromRows(c.rows, c.cols, c.cells);
        EXPECT_EQ(Written([&](FILE *f) { MatrixIPrint(f, m.get()); }), c.text);
    }
}

// Rows of -1 marks an input the reader must refuse.
struct TextCase {
    const char *input;
    int rows, cols;  // rows == -1: null expected
    std::vector<int> cells;
};

// The first line's count of integers sets the column count; later values are read regardless of
// line breaks, and a trailing partial row is dropped, as with 7 8 after two 3-column rows. Spaces,
// tabs, carriage returns, form feeds and vertical tabs all separate values, and blank lines are
// skipped. In 3 4.5 the token 4.5 is not an integer, so only the first row survives.
TEST(MatrixIScan, ReadsRowsAndEndsOnEveryInput)
{
    const TextCase cases[] = {
        {"1 -2 \n30 4 \n", 2, 2, {1, -2, 30, 4}},
        {"1 2 3\n4 5 6\n7 8", 2, 3, {1, 2, 3, 4, 5, 6}},
        {"1 2\n3\n4 5 6\n", 3, 2, {1, 2, 3, 4, 5, 6}},
        {"1 2\n3 4", 2, 2, {1, 2, 3, 4}},
        {" 7\t-8 \r\n", 1, 2, {7, -8}},
        {"1 2 3", 1, 3, {1, 2, 3}},
        {"5\n", 1, 1, {5}},
        {"+5 -0 2147483647 -2147483648\n", 1, 4, {5, 0, INT_MAX, INT_MIN}},
        {"1 2\n\n\n 3\t4 \f5\v6\r\n", 3, 2, {1, 2, 3, 4, 5, 6}},
        // A token that is not an integer ends the reading after the rows
        // completed before it.
        {"1 2\n3 4\n5 x 6 7\n", 2, 2, {1, 2, 3, 4}},
        {"1 2\n3 4 5 6x\n", 2, 2, {1, 2, 3, 4}},
        {"1 2\n3 4.5\n", 1, 2, {1, 2}},
        {"1\n2 - 3\n", 2, 1, {1, 2}},
        {"1\n2 2147483648 3\n", 2, 1, {1, 2}},
        {"1\n2 -99999999999999999999999999\n", 2, 1, {1, 2}},
        // Without a usable first line there is no column count.
        {"", -1, 0, {}},
        {"\n1 2\n", -1, 0, {}},
        {"   \t\r\n1 2\n", -1, 0, {}},
        {"x 1\n2 3\n", -1, 0, {}},
        {"1 2x\n3 4\n", -1, 0, {}},
        {"1 2 #\n3 4\n", -1, 0, {}},
        {"2147483648\n", -1, 0, {}},
        {"-\n", -1, 0, {}},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.input << '"');
        ScanResult r = Scan(&MatrixIScan, c.input);
        // Every refusal prints the same message about the first line.
        if (c.rows < 0) {
            EXPECT_EQ(r.m, nullptr);
            EXPECT_EQ(r.messages, "MatrixIScan: first line is not a row of integers\n");
            continue;
        }
        // Accepted input must produce no message at all.
        ASSERT_TRUE(HasShape(r.m.get(), c.rows, c.cols));
        EXPECT_EQ(Cells(r.m.get()), c.cells);
        EXPECT_EQ(r.messages, "");
    }
}

// Random values over the whole int range must survive print then scan unchanged, including a 7 by
// 5000 matrix with long lines.
TEST(MatrixIScan, ReadsBackWhatPrintWrote)
{
    std::mt19937 random(3);
    std::uniform_int_distribution<int> any(INT_MIN, INT_MAX);
    for (auto [rows, cols] : {std::pair{1, 1}, std::pair{300, 70}, std::pair{7, 5000}}) {
        SCOPED_TRACE(testing::Message() << rows << " x " << cols);
        std::vector<int> cells(static_cast<std::size_t>(rows) * cols);
        for (int &x : cells)
            x = any(random);
        MatrixIPtr m = FromRows(rows, cols, cells);
        const std::string text = Written([&](FILE *f) { MatrixIPrint(f, m.get()); });
        ScanResult r = Scan(&MatrixIScan, text);
        ASSERT_TRUE(HasShape(r.m.get(), rows, cols));
        EXPECT_EQ(Cells(r.m.get()), cells);
    }
}

// An independent reading of the documented text rules, on whole strings
// split at white space, for comparison on random inputs.
std::optional<int> ParseToken(const std::string &token)
{
    // std::from_chars accepts a leading minus but not a plus, so a plus directly followed by a
    // digit is skipped; a lone + or +- stays and fails.
    std::size_t start = 0;
    if (token.size() > 1 && token[0] == '+' && token[1] >= '0' && token[1] <= '9')
        start = 1;
    int value;
    const char *end = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(token.data() + start, end, value);
    // ptr != end rejects a token with trailing characters such as 6x or 4.5, and an out-of-range
    // value such as 2147483648 sets ec.
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

struct Expected {
    // The default is the refusal case, so every early return in the rule reader below means null.
    bool null = true;
    int rows = 0, cols = 0;
    std::vector<int> cells;
};

// Splits at the first newline: every token on the first line must parse, or the result is null,
// and an empty first line is null too. The rest is one whitespace-separated stream read until the
// first bad token and cut to whole rows; e.g. with 3 columns and 7 pending values, 6 are kept and
// rows is (3 + 6) / 3 = 3.
Expected ReadByTheRules(const std::string &text)
{
    Expected e;
    const std::size_t newline = text.find('\n');
    std::istringstream first(text.substr(0, newline)),
        rest(newline == std::string::npos ? "" : text.substr(newline + 1));
    std::string token;
    while (first >> token) {
        const auto value = ParseToken(token);
        if (!value)
            return e;
        e.cells.push_back(*value);
    }
    if (e.cells.empty())
        return e;
    e.null = false;
    e.cols = static_cast<int>(e.cells.size());
    std::vector<int> pending;
    while (rest >> token) {
        const auto value = ParseToken(token);
        if (!value)
            break;
        pending.push_back(*value);
    }
    pending.resize(pending.size() / e.cols * e.cols);
    e.cells.insert(e.cells.end(), pending.begin(), pending.end());
    e.rows = static_cast<int>(e.cells.size()) / e.cols;
    return e;
}

// 3000 random texts of 0 to 40 pieces each, from a fixed seed; only the matrix is compared with
// the rules, not the messages.
TEST(MatrixIScan, RandomInputsFollowTheRules)
{
    // Mostly digits and separators, with signs, letters and long numbers
    // mixed in, so that every ending is met often.
    const std::vector<std::string> pieces{
        "0",  "7", "12", "-3", "+4", " ",          "  ",          "\n",         "\t",
        "\r", "-", "+",  "x",  ".5", "2147483647", "-2147483648", "2147483648", "99999999999"};
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 40);
    for (int trial = 0; trial < 3000; ++trial) {
        std::string text;
        for (int k = length(random); k > 0; --k)
            text += pieces[pick(random)];
        SCOPED_TRACE(testing::Message() << '"' << text << '"');
        const Expected expected = ReadByTheRules(text);
        ScanResult r = Scan(&MatrixIScan, text);
        if (expected.null) {
            ASSERT_EQ(r.m, nullptr);
            continue;
        }
        ASSERT_TRUE(HasShape(r.m.get(), expected.rows, expected.cols));
        ASSERT_EQ(Cells(r.m.get()), expected.cells);
    }
}

// Header sizes range over -2 to 6 and 0 to 40 random bytes follow the header; whatever matrix the
// reader returns must have the header's shape.
TEST(MatrixIScanBinary, RandomBytesNeverOverrun)
{
    // Arbitrary bytes after a plausible header: under AddressSanitizer any
    // read or write outside the blocks fails the test.
    std::mt19937 random(13);
    std::uniform_int_distribution<int> size(-2, 6), byte(0, 255), extra(0, 40);
    for (int trial = 0; trial < 2000; ++trial) {
        const int rows = size(random), cols = size(random);
        // Indexing the literal with trial % 3 picks one of its characters, so trials cycle through
        // newline, space and x after the sizes.
        std::string bytes = std::to_string(rows) + " " + std::to_string(cols) + "\n x"[trial % 3];
        for (int k = extra(random); k > 0; --k)
            bytes.push_back(static_cast<char>(byte(random)));
        ScanResult r = Scan(&MatrixIScanBinary, bytes);
        if (r.m) {
            ASSERT_TRUE(HasShape(r.m.get(), rows, cols));
        }
    }
}

// The output must be the same header-and-raw-cells image BinaryImage builds, 28 bytes in all with
// 4-byte ints.
TEST(MatrixIPrintBinary, WritesHeaderLineAndRawCells)
{
    MatrixIPtr m = FromRows(2, 3, {1, -2, 3, 40000, 5, INT_MIN});
    const std::string bytes = Written([&](FILE *f) { MatrixIPrintBinary(f, m.get()); });
    EXPECT_EQ(bytes, BinaryImage(2, 3, Cells(m.get())));
    EXPECT_EQ(bytes.size(), 4u + 24u);
}

// 10, 32, 9, 13, 11 and 12 are newline, space, tab, carriage return, vertical tab and form feed;
// 0x0a000000 has a newline in its high byte and 0x20202020 a space in every byte, so a reader that
// skipped white space after the header newline would lose cell bytes.
TEST(MatrixIScanBinary, ReadsBackExactly)
{
    // First cells whose leading byte (on either byte order) is a white-space
    // code must not be taken for part of the header.
    for (int first : {10, 32, 9, 13, 11, 12, 0x0a000000, 0x20202020, 0, -1}) {
        SCOPED_TRACE(first);
        const std::vector<int> cells{first, -2, 3, 40000, 5, INT_MIN};
        MatrixIPtr m = FromRows(2, 3, cells);
        ScanResult r =
            Scan(&MatrixIScanBinary, Written([&](FILE *f) { MatrixIPrintBinary(f, m.get()); }));
        ASSERT_TRUE(HasShape(r.m.get(), 2, 3));
        EXPECT_EQ(Cells(r.m.get()), cells);
    }
}

TEST(MatrixIScanBinary, HeaderVariantsAndConsecutiveMatrices)
{
    // White space before each size and anything else on the header line is
    // skipped; the cells start right after the newline.
    const std::vector<int> cells{7, 8};
    // substr(4) drops the four header bytes 0, space, 0, newline, leaving only the raw bytes of 7
    // and 8 behind the hand-written header.
    ScanResult r = Scan(&MatrixIScanBinary,
                        std::string(" \n 1\t2 comment\n") + BinaryImage(0, 0, cells).substr(4));
    ASSERT_TRUE(HasShape(r.m.get(), 1, 2));
    EXPECT_EQ(Cells(r.m.get()), cells);

    // Reading takes exactly one matrix from the stream.
    FilePtr f = StreamWith(BinaryImage(1, 2, {10, 11}) + BinaryImage(0, 4, {}) +
                           BinaryImage(2, 1, {12, 32}));
    // Three calls read the three images in turn; the empty 0 by 4 middle one must consume only its
    // header, so the third call starts at its own header.
    MatrixIPtr a = Own(MatrixIScanBinary(f.get()));
    MatrixIPtr b = Own(MatrixIScanBinary(f.get()));
    MatrixIPtr c = Own(MatrixIScanBinary(f.get()));
    ASSERT_TRUE(HasShape(a.get(), 1, 2));
    ASSERT_TRUE(HasShape(b.get(), 0, 4));
    ASSERT_TRUE(HasShape(c.get(), 2, 1));
    EXPECT_EQ(Cells(a.get()), (std::vector<int>{10, 11}));
    EXPECT_EQ(Cells(c.get()), (std::vector<int>{12, 32}));
}

// A missing or unparseable size, including 99999999999 beyond int, gives the header message;
// negative sizes are named; a size too big to allocate gives the allocation message; a short
// stream reports how many whole cells arrived.
TEST(MatrixIScanBinary, RefusesBadHeadersAndShortStreams)
{
    struct Case {
        std::string bytes;
        const char *message;
    };
    // 2 3 without a newline still parses as a header but no cells follow, hence 0 of 6; the
    // 28-byte image cut to 27 leaves 5 whole cells and 3 bytes of the sixth, hence 5 of 6; 40000
    // by 40000 is 1600000000 cells, still within int.
    const Case cases[] = {
        {"x", "MatrixIScanBinary: no matrix size in the header\n"},
        {"", "MatrixIScanBinary: no matrix size in the header\n"},
        {"2\n", "MatrixIScanBinary: no matrix size in the header\n"},
        {"2 x\n", "MatrixIScanBinary: no matrix size in the header\n"},
        {"2 99999999999\n", "MatrixIScanBinary: no matrix size in the header\n"},
        {"-1 3\n", "MatrixIScanBinary: bad size -1 by 3\n"},
        {"3 -4\n", "MatrixIScanBinary: bad size 3 by -4\n"},
        {"65536 65536\n", "Cannot allocate 65536 by 65536 matrix\n"},
        {"2 3", "MatrixIScanBinary: stream ends after 0 of 6 cells\n"},
        {BinaryImage(2, 3, {1, 2, 3, 4, 5}), "MatrixIScanBinary: stream ends after 5 of 6 cells\n"},
        {BinaryImage(2, 3, {1, 2, 3, 4, 5, 6}).substr(0, 27),
         "MatrixIScanBinary: stream ends after 5 of 6 cells\n"},
        // A huge promise with a few bytes behind it allocates little.
        {BinaryImage(40000, 40000, {1, 2}),
         "MatrixIScanBinary: stream ends after 2 of "
         "1600000000 cells\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ScanResult r = Scan(&MatrixIScanBinary, c.bytes);
        // Every case must return null as well as print its message.
        EXPECT_EQ(r.m, nullptr);
        EXPECT_EQ(r.messages, c.message);
    }
}

}  // namespace
