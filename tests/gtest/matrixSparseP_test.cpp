// Sparse matrix: layout after creation, the documented insert, shift, grow
// and delete cases, rows outside the matrix, refusal to grow, and a random
// sequence of operations checked against a simple model.

#include "matrixSparseP.h"
#include "owned.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using toolkit::SparsePtr;

SparsePtr Create(int rows, int cols)
{
    return SparsePtr(MatrixSparsePCreate(rows, cols));
}

MatrixSparsePItem ItemAt(MatrixSparseP *s, int row, int col)
{
    // The result is read from the slot MatrixSparsePIndex reports, so an entry that is not stored
    // reads the zero slot, and the answer is 0; in a fresh 3 x 2 matrix every cell reads value[6].
    return s->value[MatrixSparsePIndex(s, row, col)];
}

// The layout rules that every operation must keep.
testing::AssertionResult KeepsLayout(const MatrixSparseP *s)
{
    // Rows own consecutive runs of slots in row order, starting at slot 0; the used part of row r
    // is [rowStart[r], rowEnd[r]), and the gap before rowStart[r + 1] is that row's free room.
    if (s->rowStart[0] != 0)
        return testing::AssertionFailure() << "row 0 starts at " << s->rowStart[0];
    // rowStart is read at index rows, so both row arrays need rows + 1 entries; the extra entry is
    // the zero row checked next.
    for (int r = 0; r < s->rows; ++r)
        if (!(s->rowStart[r] <= s->rowEnd[r] && s->rowEnd[r] <= s->rowStart[r + 1]))
            return testing::AssertionFailure()
                   << "row " << r << " spans " << s->rowStart[r] << " to " << s->rowEnd[r]
                   << ", next row starts at " << s->rowStart[r + 1];
    // The zero row is an extra row that spans exactly one slot, the zero slot, so a failed look-up
    // can answer with absent.
    if (s->rowStart[s->rows] != s->absent || s->rowEnd[s->rows] != s->absent + 1)
        return testing::AssertionFailure() << "zero row spans " << s->rowStart[s->rows] << " to "
                                           << s->rowEnd[s->rows] << ", zero slot is " << s->absent;
    // absent may equal capacity: a fresh 3 x 2 matrix has absent 6 and capacity 6, and value[6] is
    // still read below.
    if (s->absent > s->capacity)
        return testing::AssertionFailure()
               << "zero slot " << s->absent << " past capacity " << s->capacity;
    // Look-ups of missing entries return this slot, so anything but 0 here would show up as a
    // stored value everywhere.
    if (s->value[s->absent] != 0)
        return testing::AssertionFailure() << "zero slot holds " << s->value[s->absent];
    return testing::AssertionSuccess();
}

// Stores item 10 r + c + 1 at (r, c) for the first `rows` rows, columns 0
// to cols - 1, row by row.
void FillRows(MatrixSparseP *s, int rows, int cols)
{
    // Each cell gets its own item, so an entry moved into the wrong slot is caught: (1, 0) holds
    // 11 and (2, 1) holds 22.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            MatrixSparsePInsert(s, r, c, 10 * r + c + 1);
}

// What FillRows stored is all still found.
testing::AssertionResult HoldsFilledRows(MatrixSparseP *s, int rows, int cols)
{
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (ItemAt(s, r, c) != 10 * r + c + 1)
                return testing::AssertionFailure()
                       << "(" << r << ", " << c << ") holds " << ItemAt(s, r, c);
    return testing::AssertionSuccess();
}

// Every field and every used slot, to show that a refused call changed nothing.
std::vector<long long> Snapshot(const MatrixSparseP *s)
{
    // It lists the four scalar fields, then both bounds of every row including the zero row, then
    // column and item of each slot up to and including the zero slot; free slots past absent are
    // left out.
    std::vector<long long> all{s->absent, s->cols, s->rows, s->capacity};
    for (int r = 0; r <= s->rows; ++r) {
        all.push_back(s->rowStart[r]);
        all.push_back(s->rowEnd[r]);
    }
    for (int p = 0; p <= s->absent; ++p) {
        all.push_back(s->column[p]);
        all.push_back(s->value[p]);
    }
    return all;
}

TEST(MatrixSparsePCreate, SizesAndInitialLayout)
{
    struct Case {
        int rows, cols, capacity;
    };
    // Capacity equals rows x cols when that is positive and 16 when it is zero, as in 0 x 5, 4 x 0
    // and 0 x 0; 1 x 1 gives exactly 1.
    for (const Case c :
         {Case{3, 2, 6}, Case{1, 1, 1}, Case{0, 5, 16}, Case{4, 0, 16}, Case{0, 0, 16}}) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
        SparsePtr s = Create(c.rows, c.cols);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->capacity, c.capacity);
        EXPECT_EQ(s->absent, c.rows * c.cols);
        EXPECT_EQ(s->rows, c.rows);
        EXPECT_EQ(s->cols, c.cols);
        // Each row starts with cols reserved slots, so rowStart[r] is r x cols; at r == rows this
        // is the zero slot, rows x cols.
        for (int r = 0; r <= c.rows; ++r)
            EXPECT_EQ(s->rowStart[r], r * c.cols);
        // INT_MIN in column marks a slot that holds no entry.
        for (int p = 0; p < c.capacity; ++p)
            EXPECT_EQ(s->column[p], INT_MIN);
        ASSERT_TRUE(KeepsLayout(s.get()));
    }
}

TEST(MatrixSparsePCreate, NewMatrixAnswersTheZeroSlotEverywhere)
{
    SparsePtr s = Create(3, 2);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(MatrixSparsePIndex(s.get(), r, c), 6);
    EXPECT_EQ(s->value[6], 0);
}

TEST(MatrixSparsePCreate, RejectsNegativeAndOverflowingSizes)
{
    // 65536 x 65536 is 2^32, which is past the int range; INT_MAX rows is refused even with zero
    // columns.
    for (auto [rows, cols] : {std::pair{-1, 3}, std::pair{3, -1}, std::pair{65536, 65536},
                              std::pair{INT_MAX, 1}, std::pair{INT_MAX, 0}}) {
        SCOPED_TRACE(testing::Message() << rows << " x " << cols);
        testing::internal::CaptureStderr();
        EXPECT_EQ(MatrixSparsePCreate(rows, cols), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "MatrixSparsePCreate: Cannot allocate " +
                                                              std::to_string(rows) + " by " +
                                                              std::to_string(cols) + " matrix\n");
    }
}

TEST(MatrixSparsePInsert, AppendsWithinTheRowsRoom)
{
    SparsePtr s = Create(3, 2);
    // Each entry is appended at the row's end in the order it arrives rather than sorted by
    // column, so (0, 1) takes slot 0 and (0, 0) takes slot 1.
    ASSERT_EQ(MatrixSparsePInsert(s.get(), 0, 1, 11), 1);
    ASSERT_EQ(MatrixSparsePInsert(s.get(), 0, 0, 22), 1);
    EXPECT_EQ(MatrixSparsePIndex(s.get(), 0, 1), 0);
    EXPECT_EQ(MatrixSparsePIndex(s.get(), 0, 0), 1);
    // Row 1 reserved slots 2 and 3 but stores nothing, so its cells still answer the zero slot 6.
    EXPECT_EQ(MatrixSparsePIndex(s.get(), 1, 0), 6);
    EXPECT_EQ(ItemAt(s.get(), 0, 1), 11);
    EXPECT_EQ(ItemAt(s.get(), 0, 0), 22);
}

TEST(MatrixSparsePInsert, FullRowShiftsTheNextRowWithRoomSilently)
{
    SparsePtr s = Create(3, 2);
    MatrixSparsePInsert(s.get(), 0, 1, 11);
    MatrixSparsePInsert(s.get(), 0, 0, 22);
    MatrixSparsePInsert(s.get(), 2, 1, 33);
    testing::internal::CaptureStderr();
    // Row 0 is full in slots 0 to 1, and row 1 is empty at slot 2 with room up to slot 4, so row 1
    // moves up to start at 3, row 0 grows into slot 2, and nothing is printed.
    ASSERT_EQ(MatrixSparsePInsert(s.get(), 0, 5, 44), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s->rowStart[1], 3);
    EXPECT_EQ(s->rowEnd[1], 3);
    EXPECT_EQ(s->rowEnd[0], 3);
    EXPECT_EQ(s->absent, 6);
    EXPECT_EQ(ItemAt(s.get(), 0, 1), 11);
    EXPECT_EQ(ItemAt(s.get(), 0, 0), 22);
    EXPECT_EQ(ItemAt(s.get(), 0, 5), 44);
    EXPECT_EQ(ItemAt(s.get(), 2, 1), 33);
    ASSERT_TRUE(KeepsLayout(s.get()));
}

TEST(MatrixSparsePInsert, ShiftMovesOnlyTheFirstEntryOfEachRow)
{
    // Rows 1 and 2 are full, row 3 has room: both move up one slot by
    // moving their first entry behind their last.
    SparsePtr s = Create(4, 2);
    // Traced: row 2's first entry moves from slot 4 to slot 6, which frees slot 4 for row 1's
    // first entry from slot 2, and that frees slot 2 for the new entry of row 0.
    FillRows(s.get(), 3, 2);
    ASSERT_EQ(MatrixSparsePInsert(s.get(), 0, 7, 99), 1);
    EXPECT_EQ(s->rowStart[1], 3);
    EXPECT_EQ(s->rowStart[2], 5);
    EXPECT_EQ(s->rowStart[3], 7);
    EXPECT_EQ(s->rowEnd[3], 7);
    EXPECT_EQ(MatrixSparsePIndex(s.get(), 1, 1), 3);  // stayed in place
    EXPECT_EQ(MatrixSparsePIndex(s.get(), 1, 0), 4);  // moved from slot 2
    EXPECT_EQ(MatrixSparsePIndex(s.get(), 0, 7), 2);
    EXPECT_TRUE(HoldsFilledRows(s.get(), 3, 2));
    ASSERT_TRUE(KeepsLayout(s.get()));
}

TEST(MatrixSparsePInsert, FullMatrixEnlargesByHalf)
{
    SparsePtr s = Create(3, 2);
    // Every row is full and none has room, so the only way to make a slot is to grow the arrays.
    FillRows(s.get(), 3, 2);
    testing::internal::CaptureStderr();
    ASSERT_EQ(MatrixSparsePInsert(s.get(), 0, 9, 77), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Enlarge\n");
    // The zero row shifts like any other row, from slot 6 to slot 7; capacity goes from 6 to 9,
    // which is 6 + 6 / 2.
    EXPECT_EQ(s->absent, 7);
    EXPECT_EQ(s->capacity, 9);
    EXPECT_EQ(s->value[s->absent], 0);
    EXPECT_EQ(ItemAt(s.get(), 0, 9), 77);
    EXPECT_TRUE(HoldsFilledRows(s.get(), 3, 2));
    ASSERT_TRUE(KeepsLayout(s.get()));
}

TEST(MatrixSparsePInsert, GrowthFromCapacityOneReachesEnoughSlots)
{
    SparsePtr s = Create(1, 1);
    testing::internal::CaptureStderr();
    for (int c = 0; c < 20; ++c) {
        // The first insertion fills the single reserved slot; each later one finds no room in the
        // only row, so the test expects growth every time.
        ASSERT_EQ(MatrixSparsePInsert(s.get(), 0, c, c + 100), 1);
        ASSERT_GE(s->capacity, s->absent + (c == 0 ? 0 : 1));
        ASSERT_TRUE(KeepsLayout(s.get()));
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // The log is counted by its newlines, and each "Enlarge" line ends with one: 19 lines for the
    // 19 insertions after the first.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 19);  // "Enlarge" each time
    for (int c = 0; c < 20; ++c)
        EXPECT_EQ(ItemAt(s.get(), 0, c), c + 100);
}

TEST(MatrixSparsePInsert, EmptyMatrixGrowsFromSixteenSlots)
{
    // With zero columns no row reserves a slot, so every insertion has to shift or grow.
    SparsePtr s = Create(5, 0);
    testing::internal::CaptureStderr();
    // Filling from row 4 down to row 0 means each new row must push every row above it one slot
    // up.
    for (int r = 4; r >= 0; --r)
        for (int c = 0; c < 5; ++c)
            ASSERT_EQ(MatrixSparsePInsert(s.get(), r, c, r * 5 + c + 1), 1);
    // Only the growth messages are dropped here; their count is not checked.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s->absent, 25);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(ItemAt(s.get(), r, c), r * 5 + c + 1);
    ASSERT_TRUE(KeepsLayout(s.get()));
}

TEST(MatrixSparsePInsert, SameColumnTwiceStoresTwoEntries)
{
    SparsePtr s = Create(2, 4);
    // Insert does not look for an existing entry in the same column, so the row ends up with two
    // entries for column 3.
    MatrixSparsePInsert(s.get(), 1, 3, 5);
    MatrixSparsePInsert(s.get(), 1, 3, 6);
    EXPECT_EQ(s->rowEnd[1] - s->rowStart[1], 2);
    EXPECT_EQ(ItemAt(s.get(), 1, 3), 5);  // the lower slot
    // Delete returns the slot it freed, 4, which is row 1's first slot in a 2 x 4 matrix; the
    // remaining entry (item 6) is then found in that same slot.
    EXPECT_EQ(MatrixSparsePDelete(s.get(), 1, 3), 4);
    EXPECT_EQ(ItemAt(s.get(), 1, 3), 6);
    EXPECT_EQ(MatrixSparsePDelete(s.get(), 1, 3), 4);
    // With both copies gone, the look-up falls back to the zero slot.
    EXPECT_EQ(MatrixSparsePIndex(s.get(), 1, 3), s->absent);
}

TEST(MatrixSparsePInsert, StoresAnyColumnAndPointerSizedItems)
{
    // Items have the size of a pointer, so a pointer stored as an item comes back unchanged.
    static_assert(sizeof(MatrixSparsePItem) == sizeof(void *));
    SparsePtr s = Create(2, 2);
    int target = 0;
    const auto pointer = reinterpret_cast<MatrixSparsePItem>(&target);
    // Columns are not checked against cols: INT_MAX and -7 are both stored in a 2-column row.
    MatrixSparsePInsert(s.get(), 0, INT_MAX, pointer);
    MatrixSparsePInsert(s.get(), 0, -7, INTPTR_MIN);
    EXPECT_EQ(ItemAt(s.get(), 0, INT_MAX), pointer);
    EXPECT_EQ(ItemAt(s.get(), 0, -7), INTPTR_MIN);
}

TEST(MatrixSparsePDelete, LastEntryFillsTheHole)
{
    SparsePtr s = Create(2, 3);
    MatrixSparsePInsert(s.get(), 0, 0, 1);
    MatrixSparsePInsert(s.get(), 0, 1, 2);
    MatrixSparsePInsert(s.get(), 0, 2, 3);
    // The row's last entry (column 2, item 3, slot 2) is moved into the freed slot 0, so the order
    // inside a row is not kept.
    EXPECT_EQ(MatrixSparsePDelete(s.get(), 0, 0), 0);
    EXPECT_EQ(s->rowEnd[0], 2);
    EXPECT_EQ(s->column[0], 2);
    EXPECT_EQ(s->value[0], 3);
    EXPECT_EQ(MatrixSparsePIndex(s.get(), 0, 0), s->absent);
    EXPECT_EQ(ItemAt(s.get(), 0, 1), 2);
    EXPECT_EQ(ItemAt(s.get(), 0, 2), 3);
    // Deleting the row's last entry moves nothing.
    EXPECT_EQ(MatrixSparsePDelete(s.get(), 0, 1), 1);
    EXPECT_EQ(s->column[0], 2);
    EXPECT_EQ(s->rowEnd[0], 1);
}

TEST(MatrixSparsePDelete, MissingEntryChangesNothing)
{
    SparsePtr s = Create(2, 3);
    MatrixSparsePInsert(s.get(), 1, 2, 9);
    const auto before = Snapshot(s.get());
    // Column 2 is stored only in row 1, so looking it up in row 0 must not find it; both misses
    // return absent and touch nothing.
    EXPECT_EQ(MatrixSparsePDelete(s.get(), 1, 1), s->absent);
    EXPECT_EQ(MatrixSparsePDelete(s.get(), 0, 2), s->absent);
    EXPECT_EQ(Snapshot(s.get()), before);
}

TEST(MatrixSparseP, RowsOutsideTheMatrixAreNeverStored)
{
    SparsePtr s = Create(3, 2);
    MatrixSparsePInsert(s.get(), 2, 0, 5);
    // Column INT_MIN is the marker of unused slots; the zero slot's column
    // is whatever the last shift left there.
    s->column[s->absent] = 0;
    const auto before = Snapshot(s.get());
    // Row 3 equals rows, the index of the internal zero row, so it must be refused like any row
    // that lies outside the matrix.
    for (int row : {-1, 3, 4, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(MatrixSparsePIndex(s.get(), row, 0), s->absent);
        EXPECT_EQ(MatrixSparsePDelete(s.get(), row, 0), s->absent);
        testing::internal::CaptureStderr();
        // Insert returns 0 for a refused row and prints one line that names the row and the row
        // count.
        EXPECT_EQ(MatrixSparsePInsert(s.get(), row, 0, 1), 0);
        EXPECT_EQ(
            testing::internal::GetCapturedStderr(),
            "MatrixSparsePInsert: row " + std::to_string(row) + " outside a matrix of 3 rows\n");
        EXPECT_EQ(Snapshot(s.get()), before);
    }
}

TEST(MatrixSparsePInsert, RefusedGrowthLeavesTheMatrixAsItWas)
{
    // A pool whose zero slot sits at the largest representable position
    // cannot grow: the insertion is refused before any slot is touched, so
    // the record can claim far more slots than its arrays hold.
    int rowStart[2] = {0, INT_MAX - 1};
    int rowEnd[2] = {INT_MAX - 1, INT_MAX};
    MatrixSparseP s{};
    s.rows = 1;
    s.cols = 1;
    s.absent = INT_MAX - 1;
    s.capacity = INT_MAX - 1;
    s.rowStart = rowStart;
    s.rowEnd = rowEnd;
    testing::internal::CaptureStderr();
    // Growing by half from INT_MAX - 1 slots goes past the int range: "Enlarge" is printed first,
    // then the refusal, and Insert returns 0.
    EXPECT_EQ(MatrixSparsePInsert(&s, 0, 3, 4), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Enlarge\nMatrixSparsePInsert: Cannot allocate memory\n");
    EXPECT_EQ(s.absent, INT_MAX - 1);
    EXPECT_EQ(s.capacity, INT_MAX - 1);
    // Row 0 ends exactly where the zero row starts, so it has no room; all three bounds are
    // checked to be untouched.
    EXPECT_EQ(rowStart[1], INT_MAX - 1);
    EXPECT_EQ(rowEnd[0], INT_MAX - 1);
    EXPECT_EQ(rowEnd[1], INT_MAX);
}

using RowContents = std::multiset<std::pair<int, MatrixSparsePItem>>;

RowContents StoredRow(const MatrixSparseP *s, int row)
{
    // The row's used slots are collected as a multiset, so their order is ignored but duplicate
    // (column, item) pairs are counted.
    RowContents stored;
    for (int q = s->rowStart[row]; q < s->rowEnd[row]; ++q)
        stored.emplace(s->column[q], s->value[q]);
    return stored;
}

int LowestSlotOf(const MatrixSparseP *s, int row, int col)
{
    // The lowest slot with the column is the answer the test expects from MatrixSparsePIndex, and
    // absent when the row has no such entry.
    for (int q = s->rowStart[row]; q < s->rowEnd[row]; ++q)
        if (s->column[q] == col)
            return q;
    return s->absent;
}

// Random inserts (duplicates included), deletes and look-ups on small
// matrices, so that shifts and growth happen often, compared with a model
// that keeps each row's entries as a multiset of (column, item).
TEST(MatrixSparseP, RandomOperationsMatchAModel)
{
    // A fixed seed makes each run repeat the same 3000 steps per shape.
    std::mt19937 random(7);
    struct Shape {
        int rows, cols, columnRange;
    };
    // columnRange is wider than cols, so rows fill up past their reserved room and force shifts; 8
    // x 0 starts with no room at all.
    for (const Shape shape : {Shape{1, 1, 3}, Shape{5, 2, 6}, Shape{8, 0, 5}, Shape{12, 3, 12}}) {
        SCOPED_TRACE(testing::Message() << shape.rows << " x " << shape.cols);
        SparsePtr s = Create(shape.rows, shape.cols);
        std::vector<RowContents> model(shape.rows);
        std::uniform_int_distribution<int> pickRow(0, shape.rows - 1);
        std::uniform_int_distribution<int> pickColumn(0, shape.columnRange - 1);
        testing::internal::CaptureStderr();
        for (int step = 1; step <= 3000; ++step) {
            const int row = pickRow(random);
            const int col = pickColumn(random);
            const int lowest = LowestSlotOf(s.get(), row, col);
            // Checked before every operation, so a wrong look-up shows up at the step where it
            // first happens.
            ASSERT_EQ(MatrixSparsePIndex(s.get(), row, col), lowest);
            if (random() % 2 == 0) {
                ASSERT_EQ(MatrixSparsePInsert(s.get(), row, col, step), 1);
                model[row].emplace(col, step);
            } else {
                // The item is read before Delete, because Delete may overwrite that slot with the
                // row's last entry; for a missing entry lowest is absent and the value read is 0.
                const MatrixSparsePItem item = s->value[lowest];
                ASSERT_EQ(MatrixSparsePDelete(s.get(), row, col), lowest);
                if (lowest != s->absent)
                    model[row].erase(model[row].find({col, item}));
            }
            ASSERT_TRUE(KeepsLayout(s.get()));
            // A shift moves entries of other rows too.
            for (int r = 0; r < shape.rows; ++r)
                ASSERT_EQ(StoredRow(s.get(), r), model[r]) << "step " << step << ", row " << r;
        }
        // The growth messages are discarded; they are captured only to keep the test output quiet.
        testing::internal::GetCapturedStderr();
    }
}

}  // namespace
