// Integer matrix text format: MatrixIPrint and MatrixIScan of a 2000 x 2000
// matrix through a file, against a plain fprintf/fscanf loop and a
// std::to_chars/from_chars loop on the same values. numpy's savetxt and
// loadtxt (bench/matrix/matrixI_numpy.py) are the groups' references; the values
// come from the same formula there.

#include "matrixI.h"
#include "owned.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// 2000 x 2000 gives 4,000,000 cells. The readers' result is checked against SIZE * SIZE, and the
// fscanf and from_chars loops reserve that many cells up front.
constexpr int SIZE = 2000;

using toolkit::FilePtr;
using toolkit::MatrixIPtr;

// Values in -100000 to 100000 from a multiplicative hash of the index.
MatrixIPtr MakeMatrix()
{
    MatrixIPtr m(MatrixICreate(SIZE, SIZE));
    for (int k = 0; k < m->len; ++k) {
        // The multiply is done in unsigned 32-bit arithmetic, so it wraps modulo 2^32 with no
        // overflow. h % 200001 lies in 0..200000, and subtracting 100000 gives -100000..100000.
        // For example, k = 1 gives h = 2654435761 and 2654435761 % 200001 = 22489, so the cell
        // holds -77511.
        const std::uint32_t h = static_cast<std::uint32_t>(k) * 2654435761u;
        m->data[k] = static_cast<int>(h % 200001u) - 100000;
    }
    return m;
}

std::string TempPath()
{
    // The process id keeps runs of this binary that happen at the same time from writing to the
    // same file.
    return "/tmp/matrixI_bench_" + std::to_string(getpid()) + ".txt";
}

FilePtr Open(const std::string &path, const char *mode)
{
    return FilePtr(std::fopen(path.c_str(), mode));
}

long FileSize(const std::string &path)
{
    // The file is opened in binary mode and the position is read at the end, so ftell returns the
    // byte count used for the throughput figure.
    FilePtr f = Open(path, "rb");
    std::fseek(f.get(), 0, SEEK_END);
    return std::ftell(f.get());
}

void WriteWithMatrixIPrint(FILE *f, const MatrixI *m)
{
    MatrixIPrint(f, m);
}

void WriteWithFprintf(FILE *f, const MatrixI *m)
{
    for (int i = 0; i < m->rows; ++i) {
        for (int j = 0; j < m->cols; ++j)
            std::fprintf(f, "%d ", m->rowPtr[i][j]);
        std::fputc('\n', f);
    }
}

void WriteWithToChars(FILE *f, const MatrixI *m)
{
    char buffer[1 << 16];
    std::size_t used = 0;
    for (int i = 0; i < m->rows; ++i) {
        for (int j = 0; j < m->cols; ++j) {
            // Any int fits in 11 characters, so one cell and its space take at most 12. Flushing
            // whenever fewer than 16 bytes remain leaves room for that cell and for the newline
            // written after the row, which is not checked separately.
            if (sizeof buffer - used < 16) {
                std::fwrite(buffer, 1, used, f);
                used = 0;
            }
            // The flush check above makes room for every value, so the error code of to_chars is
            // not examined.
            char *end = std::to_chars(buffer + used, buffer + sizeof buffer, m->rowPtr[i][j]).ptr;
            *end++ = ' ';
            used = static_cast<std::size_t>(end - buffer);
        }
        buffer[used++] = '\n';
    }
    std::fwrite(buffer, 1, used, f);
}

long ReadWithMatrixIScan(FILE *f)
{
    MatrixIPtr m(MatrixIScan(f));
    return m->len;
}

long ReadWithFscanf(FILE *f)
{
    std::vector<int> cells;
    cells.reserve(static_cast<std::size_t>(SIZE) * SIZE);
    // The loop ends at the first conversion failure or at end of file. The count is then compared
    // with SIZE * SIZE by BenchRead.
    for (int x; std::fscanf(f, "%d", &x) == 1;)
        cells.push_back(x);
    return static_cast<long>(cells.size());
}

long ReadWithFromChars(FILE *f)
{
    std::string text;
    char chunk[1 << 16];
    // The whole file is read into memory before parsing, so the timing includes the fread copies
    // as well as the conversions.
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        text.append(chunk, got);
    std::vector<int> cells;
    cells.reserve(static_cast<std::size_t>(SIZE) * SIZE);
    const char *p = text.data();
    const char *const end = p + text.size();
    for (;;) {
        // Only spaces and newlines are skipped. At the end of the text, or at any other character,
        // from_chars reports an error and the loop stops.
        while (p < end && (*p == ' ' || *p == '\n'))
            ++p;
        int x;
        const auto result = std::from_chars(p, end, x);
        if (result.ec != std::errc())
            break;
        cells.push_back(x);
        p = result.ptr;
    }
    return static_cast<long>(cells.size());
}

void BenchWrite(benchmark::State &state, void (*write)(FILE *, const MatrixI *))
{
    const MatrixIPtr m = MakeMatrix();
    const std::string path = TempPath();
    for (auto _ : state) {
        // Mode "w" truncates the file on each iteration. The FilePtr closes it, flushing stdio's
        // buffer, at the end of the iteration, so the flush and close are inside the timed region.
        FilePtr f = Open(path, "w");
        write(f.get(), m.get());
    }
    // Every iteration writes the same text, so the final file size times the iteration count gives
    // the bytes written.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FileSize(path));
    std::remove(path.c_str());
}

void BenchRead(benchmark::State &state, long (*read)(FILE *))
{
    const std::string path = TempPath();
    {
        const MatrixIPtr m = MakeMatrix();
        FilePtr f = Open(path, "w");
        MatrixIPrint(f.get(), m.get());
    }
    for (auto _ : state) {
        FilePtr f = Open(path, "r");
        if (read(f.get()) != static_cast<long>(SIZE) * SIZE)
            state.SkipWithError("wrong element count");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FileSize(path));
    std::remove(path.c_str());
}

}  // namespace

// BENCHMARK_CAPTURE passes the writer as the extra argument, and Name replaces the generated name
// with the group/case form.
BENCHMARK_CAPTURE(BenchWrite, MatrixIPrint, WriteWithMatrixIPrint)
    ->Name("matrixI_write/MatrixIPrint")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchWrite, fprintf, WriteWithFprintf)
    ->Name("matrixI_write/fprintf_loop")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchWrite, to_chars, WriteWithToChars)
    ->Name("matrixI_write/to_chars_loop")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchRead, MatrixIScan, ReadWithMatrixIScan)
    ->Name("matrixI_read/MatrixIScan")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchRead, fscanf, ReadWithFscanf)
    ->Name("matrixI_read/fscanf_loop")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchRead, from_chars, ReadWithFromChars)
    ->Name("matrixI_read/from_chars_loop")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
