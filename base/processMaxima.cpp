// Markers for declumping: regional maxima (plateaus whose every neighbour
// is lower), h-maxima (the pixels whose value exceeds by at least h the
// reconstruction by dilation of the image lowered by h), and peaks kept at
// a minimum distance from higher ones. The h-maxima repeat the arithmetic
// of the lowered image sample type by sample type, so that the pixels that
// land exactly at h are decided as scikit-image decides them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <numeric>
#include <vector>

#include "base/processDistance.h"
#include "regionParts.h"

namespace base {
namespace {

using parts::Forest;

constexpr double INF = std::numeric_limits<double>::infinity();

// The samples as doubles, NaN as -inf (lower than every number).
std::vector<double> Samples(const ImageView &source)
{
    std::vector<double> f(static_cast<std::size_t>(source.width) *
                          static_cast<std::size_t>(source.height));
    VisitSampleType(source.type, [&]<typename T>() {
        std::size_t i = 0;
        for (int y = 0; y < source.height; ++y) {
            for (int x = 0; x < source.width; ++x, ++i) {
                const auto v = static_cast<double>(source.At<T>(x, y, 0));
                f[i] = std::isnan(v) ? -INF : v;
            }
        }
    });
    return f;
}

// The neighbours of (x, y) that come before it in raster order, for
// 4- or 8-connectivity: left, then the row above.
template <typename Visit>
void ForEachEarlierNeighbour(int x, int y, int width, int connectivity, Visit &&visit)
{
    if (x > 0) {
        visit(x - 1, y);
    }
    if (y == 0) {
        return;
    }
    if (connectivity == 8 && x > 0) {
        visit(x - 1, y - 1);
    }
    visit(x, y - 1);
    if (connectivity == 8 && x + 1 < width) {
        visit(x + 1, y - 1);
    }
}

template <typename Visit>
void ForEachNeighbour8(int x, int y, int width, int height, Visit &&visit)
{
    for (int dy = -1; dy <= 1; ++dy) {
        const int ny = y + dy;
        if (ny < 0 || ny >= height) {
            continue;
        }
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx;
            if ((dx != 0 || dy != 0) && nx >= 0 && nx < width) {
                visit(nx, ny);
            }
        }
    }
}

// Plateaus (8-connected pixels of equal value) none of whose pixels has a
// higher neighbour; NaN pixels never.
std::vector<std::uint8_t> RegionalMaxima(const std::vector<double> &f, int width, int height)
{
    const std::size_t n = f.size();
    Forest forest(n);
    std::vector<std::uint8_t> lower(n, 0);  // has a higher neighbour
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * width + x;
            ForEachEarlierNeighbour(x, y, width, 8, [&](int nx, int ny) {
                const std::size_t q = static_cast<std::size_t>(ny) * width + nx;
                if (f[q] == f[p]) {
                    forest.Join(static_cast<std::uint32_t>(q), static_cast<std::uint32_t>(p));
                }
            });
            ForEachNeighbour8(x, y, width, height, [&](int nx, int ny) {
                if (f[static_cast<std::size_t>(ny) * width + nx] > f[p]) {
                    lower[p] = 1;
                }
            });
        }
    }
    for (std::size_t p = 0; p < n; ++p) {
        if (lower[p]) {
            lower[forest.Find(static_cast<std::uint32_t>(p))] = 1;
        }
    }
    std::vector<std::uint8_t> markers(n, 0);
    for (std::size_t p = 0; p < n; ++p) {
        markers[p] = f[p] != -INF && !lower[forest.Find(static_cast<std::uint32_t>(p))];
    }
    return markers;
}

// Reconstruction by dilation of `seed` (at most `mask` everywhere) under
// `mask`, 8-connected, in place: two raster scans, then a queue for what
// they left (Vincent's hybrid algorithm). The result is unique, whatever
// the order of propagation.
void Reconstruct(std::vector<double> &rec, const std::vector<double> &mask, int width, int height)
{
    auto at = [width](int x, int y) { return static_cast<std::size_t>(y) * width + x; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double m = rec[at(x, y)];
            ForEachEarlierNeighbour(x, y, width, 8,
                                    [&](int nx, int ny) { m = std::max(m, rec[at(nx, ny)]); });
            rec[at(x, y)] = std::min(m, mask[at(x, y)]);
        }
    }
    std::deque<std::uint32_t> queue;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = width - 1; x >= 0; --x) {
            const std::size_t p = at(x, y);
            // The later neighbours are the earlier ones of the mirrored image.
            auto later = [&](auto &&visit) {
                ForEachEarlierNeighbour(
                    width - 1 - x, height - 1 - y, width, 8,
                    [&](int mx, int my) { visit(at(width - 1 - mx, height - 1 - my)); });
            };
            double m = rec[p];
            later([&](std::size_t q) { m = std::max(m, rec[q]); });
            rec[p] = std::min(m, mask[p]);
            bool grows = false;
            later([&](std::size_t q) { grows = grows || (rec[q] < rec[p] && rec[q] < mask[q]); });
            if (grows) {
                queue.push_back(static_cast<std::uint32_t>(p));
            }
        }
    }
    while (!queue.empty()) {
        const std::uint32_t p = queue.front();
        queue.pop_front();
        const int x = static_cast<int>(p % static_cast<std::uint32_t>(width));
        const int y = static_cast<int>(p / static_cast<std::uint32_t>(width));
        ForEachNeighbour8(x, y, width, height, [&](int nx, int ny) {
            const std::size_t q = at(nx, ny);
            if (rec[q] < rec[p] && mask[q] != rec[q]) {
                rec[q] = std::min(rec[p], mask[q]);
                queue.push_back(static_cast<std::uint32_t>(q));
            }
        });
    }
}

// The image lowered by h, as scikit-image lowers it: floats (and integers
// with a fractional h, taken as float64) in their own precision, minus a
// further 2 x the type's resolution x |value| so that every pixel ends at
// least h below; integers with a whole h clamped at the type's minimum.
std::vector<double> Lowered(const ImageView &source, const std::vector<double> &f, double h)
{
    std::vector<double> seed(f.size());
    const bool wholeH = h == std::floor(h);
    VisitSampleType(source.type, [&]<typename T>() {
        for (std::size_t i = 0; i < f.size(); ++i) {
            if (f[i] == -INF) {
                seed[i] = -INF;
            } else if constexpr (std::is_same_v<T, float>) {
                const auto v = static_cast<float>(f[i]);
                const float resolution = 2.0F * 1e-6F * std::fabs(v);
                const float lowered = v - static_cast<float>(h);
                seed[i] = static_cast<double>(lowered - resolution);
            } else if (std::is_floating_point_v<T> || !wholeH) {
                seed[i] = (f[i] - h) - 2e-15 * std::fabs(f[i]);
            } else {
                seed[i] = std::max(f[i] - h, static_cast<double>(std::numeric_limits<T>::min()));
            }
        }
    });
    return seed;
}

std::vector<std::uint8_t> HMaxima(const ImageView &source, const std::vector<double> &f, double h,
                                  int width, int height)
{
    std::vector<std::uint8_t> markers(f.size(), 0);
    double low = INF, high = -INF;
    for (const double v : f) {
        if (v != -INF) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    if (high == -INF || h > high - low) {
        return markers;
    }
    std::vector<double> rec = Lowered(source, f, h);
    Reconstruct(rec, f, width, height);
    for (std::size_t i = 0; i < f.size(); ++i) {
        markers[i] = f[i] - rec[i] >= h;
    }
    return markers;
}

// The largest value over [i - d, i + d] of each position of a line (n
// values `stride` apart), clipped to the line: a monotone queue.
void SlidingMax(const double *in, double *out, int n, std::ptrdiff_t stride, int d,
                std::vector<int> &queue)
{
    queue.clear();
    std::size_t head = 0;
    int next = 0;
    for (int i = 0; i < n; ++i) {
        for (; next < n && next <= i + d; ++next) {
            while (queue.size() > head && in[queue.back() * stride] <= in[next * stride]) {
                queue.pop_back();
            }
            queue.push_back(next);
        }
        while (queue[head] < i - d) {
            ++head;
        }
        out[i * stride] = in[queue[head] * stride];
    }
}

std::vector<double> WindowMax(const std::vector<double> &f, int width, int height, int d)
{
    std::vector<double> rows(f.size()), out(f.size());
    std::vector<int> queue;
    for (int y = 0; y < height; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * width;
        SlidingMax(f.data() + at, rows.data() + at, width, 1, d, queue);
    }
    for (int x = 0; x < width; ++x) {
        SlidingMax(rows.data() + x, out.data() + x, height, width, d, queue);
    }
    return out;
}

// Keeps the candidates that are the maximum of their window, above the
// threshold, and then, highest first (ties in raster order), those no
// nearer than d (maximum norm) to one kept before.
void SpacePeaks(const std::vector<double> &f, int width, int height, int d, double threshold,
                std::vector<std::uint8_t> &markers)
{
    const std::vector<double> top = WindowMax(f, width, height, d);
    if (std::equal(f.begin(), f.end(), top.begin())) {
        std::fill(markers.begin(), markers.end(), 0);  // a flat image has no peak
        return;
    }
    std::vector<std::uint32_t> order;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (markers[i] && f[i] == top[i] && f[i] > threshold) {
            order.push_back(static_cast<std::uint32_t>(i));
        }
        markers[i] = 0;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return f[a] > f[b]; });
    // Kept peaks by cells of d x d pixels: one within d is in a cell next
    // to the candidate's.
    const int cellsX = (width + d - 1) / d, cellsY = (height + d - 1) / d;
    std::vector<std::int32_t> head(static_cast<std::size_t>(cellsX) * cellsY, -1);
    std::vector<std::int32_t> next;
    std::vector<std::uint32_t> kept;
    for (const std::uint32_t p : order) {
        const int x = static_cast<int>(p % static_cast<std::uint32_t>(width));
        const int y = static_cast<int>(p / static_cast<std::uint32_t>(width));
        const int cx = x / d, cy = y / d;
        bool near = false;
        for (int ny = std::max(cy - 1, 0); ny <= std::min(cy + 1, cellsY - 1) && !near; ++ny) {
            for (int nx = std::max(cx - 1, 0); nx <= std::min(cx + 1, cellsX - 1) && !near; ++nx) {
                for (std::int32_t k = head[static_cast<std::size_t>(ny) * cellsX + nx]; k >= 0;
                     k = next[static_cast<std::size_t>(k)]) {
                    const std::uint32_t q = kept[static_cast<std::size_t>(k)];
                    const int qx = static_cast<int>(q % static_cast<std::uint32_t>(width));
                    const int qy = static_cast<int>(q / static_cast<std::uint32_t>(width));
                    if (std::abs(qx - x) < d && std::abs(qy - y) < d) {
                        near = true;
                        break;
                    }
                }
            }
        }
        if (near) {
            continue;
        }
        const std::size_t cell = static_cast<std::size_t>(cy) * cellsX + cx;
        next.push_back(head[cell]);
        head[cell] = static_cast<std::int32_t>(kept.size());
        kept.push_back(p);
        markers[p] = 1;
    }
}

}  // namespace

std::vector<std::uint8_t> Maxima(const ImageView &source, const MaximaOptions &options)
{
    const int width = source.width, height = source.height;
    if (options.h && !(*options.h > 0 && std::isfinite(*options.h))) {
        throw ProcessError({"VALUE", "H"}, "h must be a finite number above 0");
    }
    const std::vector<double> f = Samples(source);
    std::vector<std::uint8_t> markers;
    if (options.h) {
        markers = HMaxima(source, f, *options.h, width, height);
    } else if (options.minDistance > 0) {
        markers.assign(f.size(), 1);
    } else {
        markers = RegionalMaxima(f, width, height);
    }
    if (options.minDistance > 0) {
        double threshold = INF;
        for (const double v : f) {
            if (v != -INF) {
                threshold = std::min(threshold, v);
            }
        }
        SpacePeaks(f, width, height, options.minDistance,
                   options.threshold ? *options.threshold : threshold, markers);
    } else if (options.threshold) {
        for (std::size_t i = 0; i < f.size(); ++i) {
            markers[i] = markers[i] && f[i] > *options.threshold;
        }
    }
    return markers;
}

std::uint32_t LabelComponents(std::span<const std::uint8_t> mask, int width, int height,
                              int connectivity, std::span<std::uint32_t> labels)
{
    Forest forest(mask.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * width + x;
            if (!mask[p]) {
                continue;
            }
            ForEachEarlierNeighbour(x, y, width, connectivity, [&](int nx, int ny) {
                const std::size_t q = static_cast<std::size_t>(ny) * width + nx;
                if (mask[q]) {
                    forest.Join(static_cast<std::uint32_t>(q), static_cast<std::uint32_t>(p));
                }
            });
        }
    }
    // A piece's root is its first pixel, met before any other of its pixels.
    std::uint32_t count = 0;
    for (std::size_t p = 0; p < mask.size(); ++p) {
        if (!mask[p]) {
            labels[p] = 0;
            continue;
        }
        const std::uint32_t root = forest.Find(static_cast<std::uint32_t>(p));
        labels[p] = root == p ? ++count : labels[root];
    }
    return count;
}

}  // namespace base
