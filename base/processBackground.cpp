// Background subtraction by grey erosion with a ball or a paraboloid
// (include/base/processBackground.h).
//
// The ball is the union of its chords: the offsets (t, k) with
// t^2 + k^2 <= R^2. For every input row and every chord row k, the row's
// erosion by the 1-D function lift(t, k) = R - sqrt(R^2 - t^2 - k^2) is
// taken over the symmetric pairs min(f(x - t), f(x + t)) (computed once per
// t and shared by every k), then folded into the output rows r - k and
// r + k. That is about pi R^2 / 4 additions per pixel, against the pi R^2 of
// visiting the whole disc, and the loops run over contiguous rows of a
// 256-column tile, which the compiler vectorises. Each tile owns its
// columns, so the result does not depend on how tiles meet threads.
//
// The paraboloid is separable: a row pass and a column pass over 2-D tiles,
// in scaled integers where the source holds integers, so both are exact.

#include "base/processBackground.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/parallel.h"

namespace base {
namespace {

constexpr int TILE_COLUMNS = 256;
constexpr int TILE_ROWS = 256;

// skimage.util.invert: what a light background is seen through.
template <typename T>
T Invert(T v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return -v;
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<T>(-1 - v);
    } else {
        return static_cast<T>(std::numeric_limits<T>::max() - v);
    }
}

template <typename T>
T SampleAt(const ImageView &view, int x, int y)
{
    T value;
    std::memcpy(&value, view.origin + y * view.rowStride + x * view.pixelStride, sizeof value);
    return value;
}

// The samples of row y from column x0 - pad to x1 + pad as V, inverted for
// a light background, scaled by `scale`; NaN and columns outside the image
// read +inf, which no minimum takes.
template <typename T, typename V>
void LoadRow(const ImageView &view, int y, int x0, int x1, int pad, bool light, V scale, V *out)
{
    constexpr V INF = std::numeric_limits<V>::infinity();
    for (int x = x0 - pad; x < x1 + pad; ++x) {
        V value = INF;
        if (x >= 0 && x < view.width) {
            T sample = SampleAt<T>(view, x, y);
            if (light) {
                sample = Invert(sample);
            }
            value = static_cast<V>(sample);
            value = std::isnan(value) ? INF : value * scale;
        }
        *out++ = value;
    }
}

template <typename V>
inline V Min(V a, V b)
{
    return b < a ? b : a;
}

// Writes the result for row y of a tile from its background values (in the
// inverted frame when the background is light): the background, or the
// source minus it clamped at 0, saturated to T.
template <typename T, typename V>
void EmitRow(const ImageView &view, const Plane &out, const BackgroundOptions &options, int y,
             int x0, int x1, const V *background)
{
    for (int x = x0; x < x1; ++x) {
        const T source = SampleAt<T>(view, x, y);
        const V low = background[x - x0];
        T value;
        if constexpr (std::is_floating_point_v<T>) {
            // Only NaN neighbours (and +inf): the pixel stays NaN.
            value = std::isinf(low) && low > 0 && std::isnan(source)
                        ? std::numeric_limits<T>::quiet_NaN()
                        : static_cast<T>(low);
        } else {
            value = static_cast<T>(low);  // truncated toward zero, as numpy's astype
        }
        if (!options.showBackground) {
            const T seen = options.light ? Invert(source) : source;
            const double difference = static_cast<double>(seen) - static_cast<double>(value);
            value = SaturateCast<T>(difference < 0 ? 0.0 : difference);
        }
        out.Set<T>(x, y, options.light ? Invert(value) : value);
    }
}

// The ball's lifts for every chord row k and offset t along it: reach[k] is
// the largest t of row k, lift[k * (R + 1) + t] = R - sqrt(R^2 - t^2 - k^2)
// in V, as skimage's ball_kernel computes it.
template <typename V>
struct Ball {
    explicit Ball(int radius) : radius(radius)
    {
        const auto side = static_cast<std::size_t>(radius) + 1;
        reach.resize(side);
        lift.assign(side * side, std::numeric_limits<V>::infinity());
        const std::int64_t r2 = static_cast<std::int64_t>(radius) * radius;
        for (int k = 0; k <= radius; ++k) {
            int t = 0;
            while (t < radius &&
                   static_cast<std::int64_t>(t + 1) * (t + 1) + std::int64_t(k) * k <= r2) {
                ++t;
            }
            reach[static_cast<std::size_t>(k)] = t;
            for (int u = 0; u <= t; ++u) {
                const double height =
                    std::sqrt(static_cast<double>(r2 - std::int64_t(u) * u - std::int64_t(k) * k));
                lift[static_cast<std::size_t>(k) * side + static_cast<std::size_t>(u)] =
                    static_cast<V>(radius) - static_cast<V>(height);
            }
        }
    }
    int radius;
    std::vector<int> reach;
    std::vector<V> lift;
};

// The ball's erosion over columns [x0, x1), every row, with a ring of
// 2R + 1 output rows that each input row folds into. Columns go in blocks
// of LANES that stay in registers while a chord row sums up.
template <typename T, typename V>
class BallTile {
public:
    static constexpr int LANES = 128 / static_cast<int>(sizeof(V));

    BallTile(const Ball<V> &ball, int width)
        : ball_(ball),
          radius_(ball.radius),
          ring_(2 * ball.radius + 1),
          stride_((width + LANES - 1) / LANES * LANES),
          line_(static_cast<std::size_t>(stride_ + 2 * ball.radius)),
          pairs_(static_cast<std::size_t>(ball.radius + 1) * stride_),
          rows_(static_cast<std::size_t>(ring_) * stride_)
    {}

    void Run(const ImageView &view, const BackgroundOptions &options, const Plane &out, int x0,
             int x1)
    {
        const int n = x1 - x0;
        const int height = view.height;
        for (int y = 0; y < std::min(radius_, height); ++y) {
            Clear(y);
        }
        for (int r = 0; r < height; ++r) {
            if (r + radius_ < height) {
                Clear(r + radius_);
            }
            LoadRow<T, V>(view, r, x0, x1, radius_, options.light, V(1), line_.data());
            FoldRow(r, (n + LANES - 1) / LANES * LANES, height);
            if (r - radius_ >= 0) {
                EmitRow<T, V>(view, out, options, r - radius_, x0, x1, Row(r - radius_));
            }
        }
        for (int y = std::max(0, height - radius_); y < height; ++y) {
            EmitRow<T, V>(view, out, options, y, x0, x1, Row(y));
        }
    }

private:
    V *Row(int y) { return rows_.data() + static_cast<std::size_t>(y % ring_) * stride_; }
    V *Pairs(int t) { return pairs_.data() + static_cast<std::size_t>(t) * stride_; }

    void Clear(int y) { std::fill(Row(y), Row(y) + stride_, std::numeric_limits<V>::infinity()); }

    // Pairs(t): min(f(x - t), f(x + t)); then for every chord row k the
    // erosion of this input row, folded into output rows r - k and r + k.
    // Columns from the tile's width up to n (a whole block) are padding.
    void FoldRow(int r, int n, int height)
    {
        const V *centre = line_.data() + radius_;
        for (int t = 0; t <= radius_; ++t) {
            V *pair = Pairs(t);
            for (int x = 0; x < n; ++x) {
                pair[x] = Min(centre[x - t], centre[x + t]);
            }
        }
        const std::size_t side = static_cast<std::size_t>(radius_) + 1;
        for (int k = 0; k <= radius_; ++k) {
            if (r - k < 0 && r + k >= height) {
                break;
            }
            const V *lift = ball_.lift.data() + static_cast<std::size_t>(k) * side;
            const int reach = ball_.reach[static_cast<std::size_t>(k)];
            V *above = r - k >= 0 ? Row(r - k) : nullptr;
            V *below = k > 0 && r + k < height ? Row(r + k) : nullptr;
            for (int x = 0; x < n; x += LANES) {
                V chord[LANES];
                const V *pair = Pairs(0) + x;
                for (int i = 0; i < LANES; ++i) {
                    chord[i] = pair[i] + lift[0];
                }
                for (int t = 1; t <= reach; ++t) {
                    pair = Pairs(t) + x;
                    const V step = lift[t];
                    for (int i = 0; i < LANES; ++i) {
                        chord[i] = Min(chord[i], pair[i] + step);
                    }
                }
                Fold(above, x, chord);
                Fold(below, x, chord);
            }
        }
    }

    static void Fold(V *row, int x, const V *chord)
    {
        if (row != nullptr) {
            for (int i = 0; i < LANES; ++i) {
                row[x + i] = Min(row[x + i], chord[i]);
            }
        }
    }

    const Ball<V> &ball_;
    int radius_;
    int ring_;
    int stride_;
    std::vector<V> line_;
    std::vector<V> pairs_;
    std::vector<V> rows_;
};

// The largest magnitude the erosion will see in a channel.
template <typename T>
double LargestMagnitude(const ImageView &view, bool light)
{
    double largest = 0;
    for (int y = 0; y < view.height; ++y) {
        for (int x = 0; x < view.width; ++x) {
            const T sample = SampleAt<T>(view, x, y);
            largest =
                std::max(largest, std::fabs(static_cast<double>(light ? Invert(sample) : sample)));
        }
    }
    return largest;
}

// Integer sources of up to 16 bits may be eroded in float32 and still
// truncate to skimage's float64 answer: every candidate f + R - sqrt(q) is
// an exact integer (when sqrt(q) is one, also exact in float32) or lies at
// least 1 / (2R + 2) from every integer, while float32 rounding moves it
// by at most (|f| + 2R) 2^-24. With a factor of two to spare, float32 is
// used when (max |f| + 2R) (2R + 2) < 2^23.
template <typename T>
bool Float32IsExact(const ImageView &view, const BackgroundOptions &options)
{
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
        const double radius = options.radius;
        const double span = LargestMagnitude<T>(view, options.light) + 2.0 * radius;
        return span * (2.0 * radius + 2) < 8388608.0;
    }
    return false;
}

template <typename T, typename V>
void BallBackgroundIn(const ImageView &view, const BackgroundOptions &options, const Plane &out)
{
    const Ball<V> ball(options.radius);
    const int tiles = (view.width + TILE_COLUMNS - 1) / TILE_COLUMNS;
    ParallelFor(tiles, 1, [&](int begin, int end) {
        BallTile<T, V> tile(ball, std::min(TILE_COLUMNS, view.width));
        for (int i = begin; i < end; ++i) {
            const int x0 = i * TILE_COLUMNS;
            tile.Run(view, options, out, x0, std::min(view.width, x0 + TILE_COLUMNS));
        }
    });
}

// Float32 images are eroded in float32, as skimage does; small integers in
// float32 where that is exact (twice the lanes); the rest in float64.
template <typename T>
void BallBackground(const ImageView &view, const BackgroundOptions &options, const Plane &out)
{
    if (std::is_same_v<T, float> || Float32IsExact<T>(view, options)) {
        BallBackgroundIn<T, float>(view, options, out);
    } else {
        BallBackgroundIn<T, double>(view, options, out);
    }
}

// out[x] = min over |t| <= radius of centre[x + t * reach] + t^2 for the n
// outputs x: a row pass (reach 1) or a column pass (reach: the row length).
// `centre` has radius samples of margin on both sides along reach.
void ErodeBySquares(const double *centre, std::ptrdiff_t reach, int n, int radius, double *out)
{
    std::copy(centre, centre + n, out);
    for (int t = 1; t <= radius; ++t) {
        const double lift = static_cast<double>(t) * t;
        const double *before = centre - t * reach;
        const double *after = centre + t * reach;
        for (int x = 0; x < n; ++x) {
            out[x] = Min(out[x], Min(before[x], after[x]) + lift);
        }
    }
}

// The paraboloid's erosion of the tile [x0, x1) x [y0, y1): a row pass over
// the rows the tile's column pass reaches, then the column pass, both on
// values scaled by 2R (exact integers for integer sources).
template <typename T>
void ParaboloidTile(const ImageView &view, const BackgroundOptions &options, const Plane &out,
                    int x0, int x1, int y0, int y1, std::vector<double> &line,
                    std::vector<double> &rows, std::vector<double> &background)
{
    const int radius = options.radius;
    const int n = x1 - x0;
    const int top = std::max(0, y0 - radius);
    const int bottom = std::min(view.height, y1 + radius);
    const double scale = radius > 0 ? 2.0 * radius : 1.0;
    constexpr double INF = std::numeric_limits<double>::infinity();
    // Rows outside the image stay +inf in `rows`, indexed from y0 - radius.
    const int first = y0 - radius;
    std::fill(rows.begin(), rows.end(), INF);
    for (int r = top; r < bottom; ++r) {
        LoadRow<T, double>(view, r, x0, x1, radius, options.light, scale, line.data());
        ErodeBySquares(line.data() + radius, 1, n, radius,
                       rows.data() + static_cast<std::size_t>(r - first) * n);
    }
    for (int y = y0; y < y1; ++y) {
        ErodeBySquares(rows.data() + static_cast<std::size_t>(y - first) * n, n, n, radius,
                       background.data());
        for (int x = 0; x < n; ++x) {
            const double m = background[static_cast<std::size_t>(x)];
            if constexpr (std::is_integral_v<T>) {
                // m is an exact integer: the quotient truncated toward zero.
                background[static_cast<std::size_t>(x)] = static_cast<double>(
                    static_cast<std::int64_t>(m) / static_cast<std::int64_t>(scale));
            } else {
                background[static_cast<std::size_t>(x)] = m / scale;
            }
        }
        EmitRow<T, double>(view, out, options, y, x0, x1, background.data());
    }
}

template <typename T>
void ParaboloidBackground(const ImageView &view, const BackgroundOptions &options, const Plane &out)
{
    const int radius = options.radius;
    const int tileRows = std::max(TILE_ROWS, 2 * radius);
    const int across = (view.width + TILE_COLUMNS - 1) / TILE_COLUMNS;
    const int down = (view.height + tileRows - 1) / tileRows;
    ParallelFor(across * down, 1, [&](int begin, int end) {
        const int n = std::min(TILE_COLUMNS, view.width);
        std::vector<double> line(static_cast<std::size_t>(n + 2 * radius));
        std::vector<double> rows(static_cast<std::size_t>(tileRows + 2 * radius) * n);
        std::vector<double> background(static_cast<std::size_t>(n));
        for (int i = begin; i < end; ++i) {
            const int x0 = (i % across) * TILE_COLUMNS;
            const int y0 = (i / across) * tileRows;
            ParaboloidTile<T>(view, options, out, x0, std::min(view.width, x0 + TILE_COLUMNS), y0,
                              std::min(view.height, y0 + tileRows), line, rows, background);
        }
    });
}

}  // namespace

void SubtractBackground(const ImageView &source, const BackgroundOptions &options, const Plane &out)
{
    if (options.radius < 0 || options.radius > MAX_BACKGROUND_RADIUS) {
        throw ProcessError({"VALUE", "RADIUS"}, "bad radius " + std::to_string(options.radius) +
                                                    ": must be an integer from 0 to " +
                                                    std::to_string(MAX_BACKGROUND_RADIUS));
    }
    VisitSampleType(source.type, [&]<typename T>() {
        if (options.method == BackgroundMethod::Ball) {
            BallBackground<T>(source, options, out);
        } else {
            ParaboloidBackground<T>(source, options, out);
        }
    });
}

}  // namespace base
