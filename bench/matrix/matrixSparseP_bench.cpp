// Sparse matrix against Eigen's SparseMatrix (row-major) on the same
// sequences: a fill row by row, random inserts and random look-ups. Building
// the empty matrices is outside the timed region for both (see
// sparse_create for that cost).

#include "matrixSparseP.h"
#include "owned.h"

#include <benchmark/benchmark.h>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using EigenSparse = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
using toolkit::SparsePtr;
using Position = std::pair<int, int>;

SparsePtr CreateSparse(int rows, int cols)
{
    // The owning pointer releases the matrix when it goes out of scope, so each benchmark builds
    // its matrix once and frees it on exit.
    return SparsePtr(MatrixSparsePCreate(rows, cols));
}

// Empties every row without touching the pool: valid as long as no row
// outgrew its room, which none of these sequences does.
void ClearRows(MatrixSparseP *s)
{
    // Setting each row's end back to its start makes every row's length zero. The storage the
    // earlier inserts used is reused on the next pass.
    std::copy(s->rowStart, s->rowStart + s->rows, s->rowEnd);
}

// `perRow` distinct random columns for every row, rows in order, columns in
// random order within a row.
std::vector<Position> RowByRowSequence(int rows, int cols, int perRow)
{
    // A fixed seed makes the sequence the same for the Eigen and the sparse runs.
    std::mt19937 random(1);
    std::vector<int> all(static_cast<std::size_t>(cols));
    std::iota(all.begin(), all.end(), 0);
    std::vector<Position> sequence;
    sequence.reserve(static_cast<std::size_t>(rows) * perRow);
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < perRow; ++k) {
            // This is a partial shuffle. The column at slot k is swapped with one from k..cols-1,
            // so the first perRow slots hold distinct columns. The array is not reset between
            // rows, so each row starts from the previous row's permutation. perRow must not exceed
            // cols, or the range would be empty. For example, with cols = 5 and perRow = 2, slot 0
            // swaps with one of 0..4 and slot 1 with one of 1..4.
            std::uniform_int_distribution<int> pick(k, cols - 1);
            std::swap(all[k], all[pick(random)]);
            sequence.emplace_back(r, all[k]);
        }
    }
    return sequence;
}

// `count` distinct random positions in random order.
std::vector<Position> RandomSequence(int rows, int cols, int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pickRow(0, rows - 1), pickCol(0, cols - 1);
    // Positions already drawn are rejected, so count must not exceed rows * cols, or the loop
    // never ends. 100,000 of 4,000,000 leaves few rejections.
    std::set<Position> seen;
    std::vector<Position> sequence;
    while (static_cast<int>(sequence.size()) < count) {
        const Position p{pickRow(random), pickCol(random)};
        if (seen.insert(p).second)
            sequence.push_back(p);
    }
    return sequence;
}

Eigen::VectorXi EntriesPerRow(int rows, const std::vector<Position> &sequence)
{
    // These exact per-row counts are given to Eigen's reserve, so its inserts fit the room set
    // aside for them.
    Eigen::VectorXi counts = Eigen::VectorXi::Zero(rows);
    for (const auto &[r, c] : sequence)
        ++counts[r];
    return counts;
}

void SetOperations(benchmark::State &state, std::size_t operations)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * operations));
    // The value is operations * 1e-9 per iteration. The invariant-rate flag multiplies it by the
    // iteration count and divides by the elapsed seconds, which gives operations per nanosecond,
    // and kInvert turns that into nanoseconds per operation. For example, 1,000,000 operations, 10
    // iterations and 0.01 s give 1e7 operations in 1e7 ns, which is 1.
    state.counters["ns_per_op"] = benchmark::Counter(
        static_cast<double>(operations) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// --- fill row by row: 10000 x 10000, `perRow` entries per row -------------

constexpr int FILL_SIZE = 10000;

void FillEigen(benchmark::State &state)
{
    const int perRow = static_cast<int>(state.range(0));
    const auto sequence = RowByRowSequence(FILL_SIZE, FILL_SIZE, perRow);
    for (auto _ : state) {
        // Constructing the matrix and reserving perRow slots per row are paused, so only the
        // inserts are timed.
        state.PauseTiming();
        EigenSparse m(FILL_SIZE, FILL_SIZE);
        m.reserve(Eigen::VectorXi::Constant(FILL_SIZE, perRow));
        state.ResumeTiming();
        for (const auto &[r, c] : sequence)
            m.insert(r, c) = 1.0;
        benchmark::DoNotOptimize(m.valuePtr());
    }
    SetOperations(state, sequence.size());
    state.SetLabel("ref");
}

void FillSparseP(benchmark::State &state)
{
    const int perRow = static_cast<int>(state.range(0));
    const auto sequence = RowByRowSequence(FILL_SIZE, FILL_SIZE, perRow);
    // The matrix is created once. Each pass only clears its rows (paused), so the creation cost is
    // left to sparse_create.
    SparsePtr s = CreateSparse(FILL_SIZE, FILL_SIZE);
    for (auto _ : state) {
        state.PauseTiming();
        ClearRows(s.get());
        state.ResumeTiming();
        for (const auto &[r, c] : sequence)
            MatrixSparsePInsert(s.get(), r, c, 1);
        benchmark::DoNotOptimize(s->value);
    }
    SetOperations(state, sequence.size());
    // The label names the Eigen case and argument this case is compared against.
    state.SetLabel("ref=eigen_insert/" + std::to_string(perRow));
}

// --- 100,000 random inserts into 2000 x 2000 -------------------------------

constexpr int RANDOM_SIZE = 2000;
constexpr int RANDOM_INSERTS = 100000;

// Eigen's insert, or coeffRef (look up, insert when missing).
void RandomEigen(benchmark::State &state, bool coeffRef)
{
    // The same seed 2 gives the same distinct positions to the Eigen and the sparse runs. Because
    // the positions are distinct, Eigen's insert, which needs the entry to be absent, is never
    // called for a stored position.
    const auto sequence = RandomSequence(RANDOM_SIZE, RANDOM_SIZE, RANDOM_INSERTS, 2);
    const Eigen::VectorXi perRow = EntriesPerRow(RANDOM_SIZE, sequence);
    for (auto _ : state) {
        state.PauseTiming();
        EigenSparse m(RANDOM_SIZE, RANDOM_SIZE);
        m.reserve(perRow);
        state.ResumeTiming();
        if (coeffRef) {
            for (const auto &[r, c] : sequence)
                m.coeffRef(r, c) += 1.0;
        } else {
            for (const auto &[r, c] : sequence)
                m.insert(r, c) = 1.0;
        }
        benchmark::DoNotOptimize(m.valuePtr());
    }
    SetOperations(state, sequence.size());
    state.SetLabel(coeffRef ? "ref=eigen_insert" : "ref");
}

// Plain appends, or a look-up first that adds to a stored item and inserts
// only when missing: what coeffRef does.
void RandomSparseP(benchmark::State &state, bool lookUpFirst)
{
    const auto sequence = RandomSequence(RANDOM_SIZE, RANDOM_SIZE, RANDOM_INSERTS, 2);
    SparsePtr s = CreateSparse(RANDOM_SIZE, RANDOM_SIZE);
    for (auto _ : state) {
        state.PauseTiming();
        ClearRows(s.get());
        state.ResumeTiming();
        for (const auto &[r, c] : sequence) {
            // Without look-up, p is set straight to the absent marker, so every position goes to
            // MatrixSparsePInsert. With look-up, MatrixSparsePIndex is paid for on every element
            // before inserting.
            const int p = lookUpFirst ? MatrixSparsePIndex(s.get(), r, c) : s->absent;
            if (p != s->absent)
                s->value[p] += 1;
            else
                MatrixSparsePInsert(s.get(), r, c, 1);
        }
        benchmark::DoNotOptimize(s->value);
    }
    SetOperations(state, sequence.size());
    state.SetLabel(lookUpFirst ? "ref=eigen_coeffRef" : "ref=eigen_insert");
}

// --- 1,000,000 look-ups in 2000 x 2000 with `perRow` entries per row ------
// Half the look-ups hit a stored entry, half ask a random position.

constexpr int LOOKUPS = 1000000;

struct LookupData {
    std::vector<Position> stored;
    std::vector<Position> queries;
};

LookupData MakeLookups(int perRow)
{
    LookupData d;
    // The stored set uses the row-by-row generator, so each row holds exactly perRow distinct
    // columns.
    d.stored = RowByRowSequence(RANDOM_SIZE, RANDOM_SIZE, perRow);
    std::mt19937 random(3);
    std::uniform_int_distribution<int> pick(0, RANDOM_SIZE - 1);
    std::uniform_int_distribution<std::size_t> pickStored(0, d.stored.size() - 1);
    d.queries.reserve(LOOKUPS);
    for (int k = 0; k < LOOKUPS; ++k)
        d.queries.push_back(k % 2 ? d.stored[pickStored(random)]
                                  : Position{pick(random), pick(random)});
    return d;
}

void LookupEigen(benchmark::State &state)
{
    const int perRow = static_cast<int>(state.range(0));
    const LookupData d = MakeLookups(perRow);
    // Building, filling and compressing happen once, outside the timed loop. Only the coeff calls
    // are measured.
    EigenSparse m(RANDOM_SIZE, RANDOM_SIZE);
    m.reserve(Eigen::VectorXi::Constant(RANDOM_SIZE, perRow));
    for (const auto &[r, c] : d.stored)
        m.insert(r, c) = 1.0;
    m.makeCompressed();
    for (auto _ : state) {
        double sum = 0;
        for (const auto &[r, c] : d.queries)
            sum += m.coeff(r, c);
        benchmark::DoNotOptimize(sum);
    }
    SetOperations(state, d.queries.size());
    state.SetLabel("ref");
}

void LookupSparseP(benchmark::State &state)
{
    const int perRow = static_cast<int>(state.range(0));
    const LookupData d = MakeLookups(perRow);
    SparsePtr s = CreateSparse(RANDOM_SIZE, RANDOM_SIZE);
    // The matrix is filled once before timing, from the same stored positions Eigen receives.
    for (const auto &[r, c] : d.stored)
        MatrixSparsePInsert(s.get(), r, c, 1);
    for (auto _ : state) {
        MatrixSparsePItem sum = 0;
        for (const auto &[r, c] : d.queries)
            sum += s->value[MatrixSparsePIndex(s.get(), r, c)];
        benchmark::DoNotOptimize(sum);
    }
    SetOperations(state, d.queries.size());
    state.SetLabel("ref=eigen_coeff/" + std::to_string(perRow));
}

// --- creating the empty matrix ---------------------------------------------

void CreateSparseP(benchmark::State &state)
{
    const int size = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Both the creation and the release at the end of each iteration, through the owning
        // pointer, are timed.
        SparsePtr s = CreateSparse(size, size);
        benchmark::DoNotOptimize(s.get());
    }
    state.SetLabel("ref=eigen/" + std::to_string(size));
}

void CreateEigen(benchmark::State &state)
{
    const int size = static_cast<int>(state.range(0));
    for (auto _ : state) {
        EigenSparse m(size, size);
        // Reserving 10 entries per row makes Eigen's figure include allocating per-row room, not
        // just the empty header.
        m.reserve(Eigen::VectorXi::Constant(size, 10));
        benchmark::DoNotOptimize(m.innerIndexPtr());
    }
    state.SetLabel("ref");
}

}  // namespace

// The argument is perRow: 10 or 32 entries in each of the 10000 rows.
BENCHMARK(FillEigen)
    ->Name("sparse_fill_rows/eigen_insert")
    ->Arg(10)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FillSparseP)
    ->Name("sparse_fill_rows/sparseP_insert")
    ->Arg(10)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RandomEigen, insert, false)
    ->Name("sparse_random_insert/eigen_insert")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RandomEigen, coeffRef, true)
    ->Name("sparse_random_insert/eigen_coeffRef")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RandomSparseP, insert, false)
    ->Name("sparse_random_insert/sparseP_insert")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RandomSparseP, index_insert, true)
    ->Name("sparse_random_insert/sparseP_index_insert")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LookupEigen)
    ->Name("sparse_lookup/eigen_coeff")
    ->Arg(10)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LookupSparseP)
    ->Name("sparse_lookup/sparseP_index")
    ->Arg(10)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond);
// The argument is the side length of the square matrix.
BENCHMARK(CreateEigen)
    ->Name("sparse_create/eigen")
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CreateSparseP)
    ->Name("sparse_create/sparseP")
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
