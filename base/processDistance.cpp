// The exact Euclidean distance transform in two separable passes: down and
// up each column for the vertical distance to the column's nearest
// background pixel, then along each row the lower envelope of the
// parabolas (sampleX (x - q))^2 + column(q) (Felzenszwalb and
// Huttenlocher). Every value is a sum of two exact squares, so the result
// does not depend on how the work is split between threads.

#include "base/processDistance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/parallel.h"

namespace base {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Doubles with strides counted in doubles.
struct Grid {
    double *origin = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t pixel = 1;
    std::ptrdiff_t row = 0;

    double &At(int x, int y) const { return origin[y * row + x * pixel]; }
};

Grid GridOf(const Plane &plane)
{
    return {reinterpret_cast<double *>(plane.origin), plane.width, plane.height,
            plane.pixelStride / static_cast<std::ptrdiff_t>(sizeof(double)),
            plane.rowStride / static_cast<std::ptrdiff_t>(sizeof(double))};
}

Grid GridOf(std::vector<double> &samples, int width, int height)
{
    return {samples.data(), width, height, 1, width};
}

// Columns x0 .. x1 - 1: the squared vertical distance (sampleY rows) to
// the column's nearest background pixel, +inf in a column without one.
// Foreground is a non-zero sample, or a zero one when `invert`.
template <typename T>
void ColumnPass(const ImageView &mask, const Grid &grid, double sampleY, bool invert, int x0,
                int x1)
{
    std::vector<double> run(static_cast<std::size_t>(x1 - x0), INF);
    for (int y = 0; y < grid.height; ++y) {
        for (int x = x0; x < x1; ++x) {
            double &r = run[static_cast<std::size_t>(x - x0)];
            const bool foreground = (mask.At<T>(x, y, 0) != T(0)) != invert;
            r = foreground ? r + 1 : 0;
            grid.At(x, y) = r;
        }
    }
    std::fill(run.begin(), run.end(), INF);
    for (int y = grid.height - 1; y >= 0; --y) {
        for (int x = x0; x < x1; ++x) {
            double &r = run[static_cast<std::size_t>(x - x0)];
            double &g = grid.At(x, y);
            r = g == 0 ? 0 : r + 1;
            const double rows = std::min(g, r) * sampleY;
            g = rows * rows;
        }
    }
}

// The lower envelope of the parabolas over one row: calls
// finish(x, squared distance) for every x. `f` holds the column distances
// of the row (squared, +inf for none); v and z are scratch of f's size
// and one more.
template <typename Finish>
void RowEnvelope(std::span<const double> f, double sampleX, std::span<int> v, std::span<double> z,
                 Finish &&finish)
{
    const int n = static_cast<int>(f.size());
    const double w = sampleX * sampleX;
    int k = -1;
    for (int q = 0; q < n; ++q) {
        if (f[q] == INF) {
            continue;
        }
        const double fq = f[q] + w * q * q;
        if (k < 0) {
            k = 0;
            v[0] = q;
            z[0] = -INF;
            z[1] = INF;
            continue;
        }
        double s = 0;
        for (;;) {
            const int p = v[k];
            s = (fq - (f[p] + w * p * p)) / (2 * w * (q - p));
            if (s > z[k]) {
                break;
            }
            --k;
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = INF;
    }
    if (k < 0) {
        for (int x = 0; x < n; ++x) {
            finish(x, INF);
        }
        return;
    }
    k = 0;
    for (int x = 0; x < n; ++x) {
        while (z[k + 1] < x) {
            ++k;
        }
        const double across = (x - v[k]) * sampleX;
        finish(x, across * across + f[v[k]]);
    }
}

// Rows of the grid through the envelope; finish(x, y, squared) receives
// each result (it may overwrite the grid: the row is copied first).
// Pieces of at least this many pixels: a thread costs tens of microseconds
// to start, more than a small particle's whole transform (splitting
// particles calls this once per particle).
constexpr int PIECE_PIXELS = 1 << 16;

int Grain(int minimum, int length)
{
    return std::max(minimum, PIECE_PIXELS / std::max(length, 1));
}

template <typename Finish>
void RowPass(const Grid &grid, double sampleX, Finish &&finish)
{
    ParallelFor(grid.height, Grain(8, grid.width), [&](int begin, int end) {
        const auto n = static_cast<std::size_t>(grid.width);
        std::vector<double> f(n);
        std::vector<int> v(n);
        std::vector<double> z(n + 1);
        for (int y = begin; y < end; ++y) {
            for (int x = 0; x < grid.width; ++x) {
                f[static_cast<std::size_t>(x)] = grid.At(x, y);
            }
            RowEnvelope(f, sampleX, v, z, [&](int x, double squared) { finish(x, y, squared); });
        }
    });
}

void Columns(const ImageView &mask, const Grid &grid, double sampleY, bool invert)
{
    VisitSampleType(mask.type, [&]<typename T>() {
        ParallelFor(grid.width, Grain(64, grid.height),
                    [&](int x0, int x1) { ColumnPass<T>(mask, grid, sampleY, invert, x0, x1); });
    });
}

}  // namespace

void DistanceTransform(const ImageView &mask, const Plane &out, const DistanceOptions &options)
{
    if (!(options.sampleX > 0) || !(options.sampleY > 0) || !std::isfinite(options.sampleX) ||
        !std::isfinite(options.sampleY)) {
        throw ProcessError({"VALUE", "SAMPLING"}, "pixel sizes must be finite and above 0");
    }
    const int width = mask.width, height = mask.height;
    // A float64 result is its own working grid; other types need one.
    std::vector<double> scratch;
    Grid grid;
    if (out.type == SampleType::F64) {
        grid = GridOf(out);
    } else {
        scratch.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        grid = GridOf(scratch, width, height);
    }
    Columns(mask, grid, options.sampleY, false);
    VisitSampleType(out.type, [&]<typename T>() {
        if (!options.isSigned) {
            RowPass(grid, options.sampleX, [&](int x, int y, double squared) {
                out.Set<T>(x, y, SaturateCast<T>(std::sqrt(squared)));
            });
            return;
        }
        RowPass(grid, options.sampleX,
                [&](int x, int y, double squared) { grid.At(x, y) = squared; });
        std::vector<double> inside(static_cast<std::size_t>(width) *
                                   static_cast<std::size_t>(height));
        const Grid background = GridOf(inside, width, height);
        Columns(mask, background, options.sampleY, true);
        RowPass(background, options.sampleX, [&](int x, int y, double squared) {
            const double positive = grid.At(x, y);
            // Each pixel has one of the two distances 0; the other is
            // its own (a mask of one kind only leaves it infinite).
            const double value = positive > 0 ? std::sqrt(positive) : -std::sqrt(squared);
            out.Set<T>(x, y, SaturateCast<T>(value));
        });
    });
}

}  // namespace base
