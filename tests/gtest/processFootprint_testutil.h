// Shared by the rank and morphology tests: random channels of every sample
// type and a brute-force reference that visits every footprint pixel
// through its own edge rule.
#ifndef PROCESS_FOOTPRINT_TESTUTIL_H
#define PROCESS_FOOTPRINT_TESTUTIL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/processMorphology.h"

namespace footprinttest {

inline const std::vector<base::SampleType> &AllTypes()
{
    static const std::vector<base::SampleType> types{
        base::SampleType::U8,  base::SampleType::I8,  base::SampleType::U16, base::SampleType::I16,
        base::SampleType::U32, base::SampleType::I32, base::SampleType::F32, base::SampleType::F64};
    return types;
}

// A grid of samples as doubles (every sample type converts exactly).
struct Grid {
    int width = 0;
    int height = 0;
    std::vector<double> v;
    double At(int x, int y) const { return v[static_cast<std::size_t>(y) * width + x]; }
};

// An image of two channels whose channel 1 holds random samples: `spread`
// distinct levels around the type's middle (ties for small spreads), NaN
// in a `nanShare` of float samples and in the whole top-left 4 x 4 block
// when `nanShare` > 0.
inline base::TypedImage RandomImage(int width, int height, base::SampleType type, unsigned seed,
                                    double spread, double nanShare)
{
    base::TypedImage image(width, height, 2, type);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    base::VisitSampleType(type, [&]<typename T>() {
        const double low = static_cast<double>(std::numeric_limits<T>::lowest());
        const double high = static_cast<double>(std::numeric_limits<T>::max());
        const double middle = std::is_floating_point_v<T> ? 0 : std::floor((low + high) / 2);
        for (int y = 0; y < height; ++y) {
            std::span<T> row = image.Row<T>(y);
            for (int x = 0; x < width; ++x) {
                double value = middle + std::floor((unit(random) - 0.5) * spread);
                if constexpr (std::is_floating_point_v<T>) {
                    value = value / 4 + 0.125 * unit(random);
                    if (unit(random) < nanShare || (nanShare > 0 && x < 4 && y < 4)) {
                        value = std::numeric_limits<double>::quiet_NaN();
                    }
                } else {
                    value = std::clamp(value, low, high);
                }
                row[static_cast<std::size_t>(x) * 2] = T(1);
                row[static_cast<std::size_t>(x) * 2 + 1] = static_cast<T>(value);
            }
        }
    });
    return image;
}

inline Grid GridOf(const base::ImageView &view)
{
    Grid grid{view.width, view.height, {}};
    base::VisitSampleType(view.type, [&]<typename T>() {
        for (int y = 0; y < view.height; ++y) {
            for (int x = 0; x < view.width; ++x) {
                grid.v.push_back(static_cast<double>(view.At<T>(x, y, 0)));
            }
        }
    });
    return grid;
}

// The index that a coordinate past the border reads: reflect mirrors about
// the border between pixels, nearest clamps; -1 for constant.
inline int Reach(int i, int n, base::Edge edge)
{
    while (i < 0 || i >= n) {
        if (edge == base::Edge::Constant) {
            return -1;
        }
        if (edge == base::Edge::Nearest) {
            return i < 0 ? 0 : n - 1;
        }
        i = i < 0 ? -1 - i : 2 * n - 1 - i;
    }
    return i;
}

inline bool InFootprint(base::Footprint shape, int radius, int dx, int dy)
{
    switch (shape) {
    case base::Footprint::Disk:
        return dx * dx + dy * dy <= radius * radius;
    case base::Footprint::Diamond:
        return std::abs(dx) + std::abs(dy) <= radius;
    case base::Footprint::Square:
        break;
    }
    return std::abs(dx) <= radius && std::abs(dy) <= radius;
}

// The numbers (NaN left out) of pixel (x, y)'s neighbourhood; `cval` is
// the constant already in the sample type.
inline std::vector<double> Numbers(const Grid &grid, int x, int y, const base::Neighbourhood &nb,
                                   double cval)
{
    std::vector<double> out;
    for (int dy = -nb.radius; dy <= nb.radius; ++dy) {
        for (int dx = -nb.radius; dx <= nb.radius; ++dx) {
            if (!InFootprint(nb.shape, nb.radius, dx, dy)) {
                continue;
            }
            const int sx = Reach(x + dx, grid.width, nb.edge);
            const int sy = Reach(y + dy, grid.height, nb.edge);
            const double v = sx < 0 || sy < 0 ? cval : grid.At(sx, sy);
            if (!std::isnan(v)) {
                out.push_back(v);
            }
        }
    }
    return out;
}

template <typename Reduce>
Grid Reference(const Grid &grid, const base::Neighbourhood &nb, double cval, Reduce reduce)
{
    Grid out{grid.width, grid.height, {}};
    for (int y = 0; y < grid.height; ++y) {
        for (int x = 0; x < grid.width; ++x) {
            const std::vector<double> numbers = Numbers(grid, x, y, nb, cval);
            out.v.push_back(numbers.empty() ? std::numeric_limits<double>::quiet_NaN()
                                            : reduce(numbers));
        }
    }
    return out;
}

// The first pixel where two grids differ (NaN equals NaN) by more than
// `tolerance` relative, or "" when none does.
inline std::string FirstDifference(const Grid &got, const Grid &want, double tolerance = 0)
{
    for (int y = 0; y < want.height; ++y) {
        for (int x = 0; x < want.width; ++x) {
            const double a = got.At(x, y);
            const double b = want.At(x, y);
            const bool same = (std::isnan(a) && std::isnan(b)) || a == b ||
                              std::abs(a - b) <= tolerance * std::max(1.0, std::abs(b));
            if (!same) {
                return "at (" + std::to_string(x) + ", " + std::to_string(y) + "): got " +
                       std::to_string(a) + ", want " + std::to_string(b);
            }
        }
    }
    return "";
}

inline std::string Describe(base::SampleType type, const base::Neighbourhood &nb, int threads)
{
    static const char *const shapes[] = {"disk", "square", "diamond"};
    static const char *const edges[] = {"reflect", "nearest", "constant"};
    return std::string(base::SampleTypeName(type)) + " " + shapes[static_cast<int>(nb.shape)] +
           " r=" + std::to_string(nb.radius) + " " + edges[static_cast<int>(nb.edge)] +
           " threads=" + std::to_string(threads);
}

}  // namespace footprinttest

#endif
