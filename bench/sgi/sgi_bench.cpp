// The SGI image library at 2048 x 2048 and 4096 x 4096 RGB, 1 byte a sample:
// decoding a run-length file with getrow over every row and channel (in
// file order, and in the photo reader's order: loads of 16 rows from the
// top, the channels in turn) against a plain read of the file's bytes (the
// floor), and encoding with putrow.
// bench/sgi/sgi.py times Pillow and netpbm on the same pixels and files, and
// bench/sgi/sgi.tcl the photo format, Tk's ppm reader and the Img package.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sgiimage.h"

namespace {

// The benchmark picture, identical to bench/sgi/sgi.py's: flat bands in red,
// rows of one value in green, a slow gradient in blue.
std::uint16_t Sample(unsigned x, unsigned y, unsigned z)
{
    switch (z) {
    case 0:
        return static_cast<std::uint16_t>(((x >> 4) * 16) & 255);
    case 1:
        return static_cast<std::uint16_t>(((y >> 3) * 8) & 255);
    default:
        return static_cast<std::uint16_t>(((x * y) >> 10) & 255);
    }
}

// Rows as putrow takes them: channel by channel, bottom row first.
std::vector<std::vector<std::uint16_t>> Rows(unsigned size)
{
    std::vector<std::vector<std::uint16_t>> rows;
    for (unsigned z = 0; z < 3; ++z) {
        for (unsigned y = 0; y < size; ++y) {
            std::vector<std::uint16_t> row(size);
            for (unsigned x = 0; x < size; ++x) {
                row[x] = Sample(x, size - 1 - y, z);
            }
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

std::string ScratchFile(const char *what, unsigned size)
{
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/sgi_bench_" + std::to_string(getpid()) + "_" + what +
           std::to_string(size) + ".sgi";
}

bool WriteImage(const std::string &path, unsigned size,
                const std::vector<std::vector<std::uint16_t>> &rows)
{
    ImageHandle *image = iopen(path.c_str(), "w", IMG_RLE(1), 3u, size, size, 3u);
    if (image == nullptr) {
        return false;
    }
    for (unsigned z = 0; z < 3; ++z) {
        for (unsigned y = 0; y < size; ++y) {
            putrow(image, rows[z * size + y].data(), y, z);
        }
    }
    return iclose(image) == 0;
}

// Every row once, channel by channel in file order, or as the photo
// reader asks for them.
void ReadRows(ImageHandle *image, unsigned size, bool photoLoads, std::vector<std::uint16_t> &row)
{
    constexpr unsigned LOAD = 16;
    if (!photoLoads) {
        for (unsigned z = 0; z < 3; ++z) {
            for (unsigned y = 0; y < size; ++y) {
                getrow(image, row.data(), y, z);
            }
        }
        return;
    }
    for (unsigned top = size; top > 0; top -= std::min(top, LOAD)) {
        for (unsigned z = 0; z < 3; ++z) {
            for (unsigned y = top - std::min(top, LOAD); y < top; ++y) {
                getrow(image, row.data(), y, z);
            }
        }
    }
}

void Decode(benchmark::State &state, unsigned size, bool photoLoads)
{
    const std::string path = ScratchFile("decode", size);
    if (!WriteImage(path, size, Rows(size))) {
        state.SkipWithError("cannot write the image");
        return;
    }
    std::vector<std::uint16_t> row(size);
    for (auto _ : state) {
        ImageHandle *image = iopen(path.c_str(), "r");
        ReadRows(image, size, photoLoads, row);
        benchmark::DoNotOptimize(row.data());
        iclose(image);
    }
    unlink(path.c_str());
}

void ReadBytes(benchmark::State &state, unsigned size)
{
    const std::string path = ScratchFile("floor", size);
    if (!WriteImage(path, size, Rows(size))) {
        state.SkipWithError("cannot write the image");
        return;
    }
    std::vector<char> bytes(std::size_t{size} * size * 4);
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        while (read(fd, bytes.data(), bytes.size()) > 0) {
        }
        close(fd);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetLabel("ref");
    unlink(path.c_str());
}

void Encode(benchmark::State &state, unsigned size)
{
    const std::string path = ScratchFile("encode", size);
    const auto rows = Rows(size);
    for (auto _ : state) {
        WriteImage(path, size, rows);
    }
    state.SetLabel("ref");
    unlink(path.c_str());
}

void Register()
{
    for (unsigned size : {2048u, 4096u}) {
        const std::string s = std::to_string(size);
        benchmark::RegisterBenchmark(("sgi_decode_" + s + "/read_bytes").c_str(), ReadBytes, size)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("sgi_decode_" + s + "/getrow").c_str(), Decode, size, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("sgi_decode_" + s + "/getrow_loads").c_str(), Decode, size,
                                     true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("sgi_encode_" + s + "/putrow").c_str(), Encode, size)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
