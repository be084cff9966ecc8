// The median and variance filters over chord footprints.
//
// Median, three ways by footprint size and sample type:
//   - at most NETWORK_MAX pixels and no NaN: a selection network (Batcher's
//     odd-even merge sort cut down to the comparators the middle rank
//     depends on) run on blocks of pixels at once, one array per
//     footprint pixel, so that every comparator is a vector min/max;
//   - otherwise a histogram slid along each row (remove the column that
//     leaves each chord, add the one that enters), with a coarse level of
//     16-bucket chunks, and the median's bucket found by moving from the
//     last one (Huang): O(radius) per pixel. 8- and 16-bit samples are
//     their own bucket; wider samples fall into 65536 buckets by the top
//     bits of an order-preserving key, and the median is then chosen among
//     the neighbourhood's samples of its bucket (a scan of the footprint,
//     cheap against sorting it).
// Variance: per output row, the chords' sums from prefix sums of each
// source row, then sum((x - mean)^2) = S2 - S1^2 / n.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/processRank.h"
#include "processFootprint.h"

namespace base {
namespace {

using footprint::ChannelRows;

// Footprints up to this many pixels (5 x 5) go through the network.
constexpr std::int64_t NETWORK_MAX = 25;
// Pixels a network pass handles at once.
constexpr int BLOCK = 64;

// A comparator of the network: Both leaves the minimum in a and the maximum
// in b; Low only the minimum in a, High only the maximum in b (the other
// output is never read again).
struct Comparator {
    enum Kind : std::uint8_t { Both, Low, High };
    std::uint8_t a, b;
    Kind kind;
};

// The comparators the element of rank `rank` of n inputs depends on, out of
// Batcher's odd-even merge sort of the next power of two (inputs past n act
// as +infinity, so their comparators are no-ops and are dropped).
std::vector<Comparator> SelectionNetwork(int n, int rank)
{
    int size = 1;
    while (size < n) {
        size *= 2;
    }
    std::vector<std::pair<int, int>> sort;
    for (int p = 1; p < size; p *= 2) {
        for (int k = p; k >= 1; k /= 2) {
            for (int j = k % p; j + k < size; j += 2 * k) {
                for (int i = 0; i < std::min(k, size - j - k); ++i) {
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < n) {
                        sort.emplace_back(i + j, i + j + k);
                    }
                }
            }
        }
    }
    std::vector<bool> needed(static_cast<std::size_t>(n), false);
    needed[static_cast<std::size_t>(rank)] = true;
    std::vector<Comparator> network;
    for (auto it = sort.rbegin(); it != sort.rend(); ++it) {
        const auto [a, b] = *it;
        const bool low = needed[static_cast<std::size_t>(a)];
        const bool high = needed[static_cast<std::size_t>(b)];
        if (!low && !high) {
            continue;
        }
        const auto kind =
            low && high ? Comparator::Both : (low ? Comparator::Low : Comparator::High);
        network.push_back({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), kind});
        needed[static_cast<std::size_t>(a)] = needed[static_cast<std::size_t>(b)] = true;
    }
    std::reverse(network.begin(), network.end());
    return network;
}

template <typename T>
[[gnu::always_inline]] inline void RunNetworkOn(const Comparator *network, std::size_t count,
                                                T *values)
{
    for (std::size_t c = 0; c < count; ++c) {
        T *__restrict a = values + network[c].a * BLOCK;
        T *__restrict b = values + network[c].b * BLOCK;
        switch (network[c].kind) {
        case Comparator::Both:
            for (int i = 0; i < BLOCK; ++i) {
                const T lo = std::min(a[i], b[i]);
                const T hi = std::max(a[i], b[i]);
                a[i] = lo;
                b[i] = hi;
            }
            break;
        case Comparator::Low:
            for (int i = 0; i < BLOCK; ++i) {
                a[i] = std::min(a[i], b[i]);
            }
            break;
        case Comparator::High:
            for (int i = 0; i < BLOCK; ++i) {
                b[i] = std::max(a[i], b[i]);
            }
            break;
        }
    }
}

// One entry per sample type, each built for AVX2 and for the baseline and
// chosen at load time.
#define TOOLKIT_NETWORK(T)                                             \
    __attribute__((target_clones("avx2", "default"))) void RunNetwork( \
        const Comparator *network, std::size_t count, T *values)       \
    {                                                                  \
        RunNetworkOn(network, count, values);                          \
    }
TOOLKIT_NETWORK(std::uint8_t)
TOOLKIT_NETWORK(std::int8_t)
TOOLKIT_NETWORK(std::uint16_t)
TOOLKIT_NETWORK(std::int16_t)
TOOLKIT_NETWORK(std::uint32_t)
TOOLKIT_NETWORK(std::int32_t)
TOOLKIT_NETWORK(float)
TOOLKIT_NETWORK(double)
#undef TOOLKIT_NETWORK

// The footprint's pixels as (dy, dx), row by row.
std::vector<std::pair<int, int>> FootprintOffsets(const std::vector<int> &chords)
{
    const int radius = static_cast<int>(chords.size()) - 1;
    std::vector<std::pair<int, int>> offsets;
    for (int dy = -radius; dy <= radius; ++dy) {
        const int w = chords[static_cast<std::size_t>(std::abs(dy))];
        for (int dx = -w; dx <= w; ++dx) {
            offsets.emplace_back(dy, dx);
        }
    }
    return offsets;
}

template <typename T>
void NetworkMedian(const ChannelRows<T> &rows, const std::vector<int> &chords, const Plane &result)
{
    const std::vector<std::pair<int, int>> offsets = FootprintOffsets(chords);
    const int n = static_cast<int>(offsets.size());
    const std::vector<Comparator> network = SelectionNetwork(n, n / 2);
    const int width = rows.Width();
    ParallelFor(rows.Height(), footprint::ROW_GRAIN, [&](int begin, int end) {
        std::vector<T> values(static_cast<std::size_t>(n) * BLOCK);
        for (int y = begin; y < end; ++y) {
            for (int x0 = 0; x0 < width; x0 += BLOCK) {
                for (int e = 0; e < n; ++e) {
                    const auto [dy, dx] = offsets[static_cast<std::size_t>(e)];
                    rows.Load(rows.RowIndex(y + dy), x0 + dx, x0 + dx + BLOCK,
                              values.data() + static_cast<std::size_t>(e) * BLOCK);
                }
                RunNetwork(network.data(), network.size(), values.data());
                const T *median = values.data() + static_cast<std::size_t>(n / 2) * BLOCK;
                for (int i = 0; i < BLOCK && x0 + i < width; ++i) {
                    result.Set(x0 + i, y, median[i]);
                }
            }
        }
    });
}

// Square 3 x 3 and 5 x 5 medians --------------------------------------------
//
// One output row at a time from the source rows it reads, padded by the
// edge rule so that the loops have no branch and vectorise across pixels.
// Each padded column is sorted once and serves every window that holds it:
// for 3 x 3 the median is then the median of the largest of the minima,
// the median of the middles and the smallest of the maxima; for 5 x 5 the
// sorted rows of the window (sorted columns stay sorted) leave 13 samples
// that can be the median, of which it is the middle one. Only for windows
// without NaN (min/max would not leave it out): a row that meets one is
// done again by the histogram.

// Compare-exchange: the minimum into a, the maximum into b.
template <typename T>
[[gnu::always_inline]] inline void Order(T &a, T &b)
{
    const T lo = std::min(a, b);
    b = std::max(a, b);
    a = lo;
}

template <typename T>
[[gnu::always_inline]] inline T MedianOf3(T a, T b, T c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

template <typename T>
[[gnu::always_inline]] inline bool IsNanVector(T v)
{
    return v != v;  // NOLINT(misc-redundant-expression): true only for NaN
}

// The 3 x 3 medians of `width` pixels from three rows padded by one pixel
// each side; `sorted` holds 3 * (width + 2) samples. Whether a NaN was met.
template <typename T>
[[gnu::always_inline]] inline bool Median3x3RowOn(const T *__restrict r0, const T *__restrict r1,
                                                  const T *__restrict r2, int width,
                                                  T *__restrict sorted, T *__restrict out)
{
    const int n = width + 2;
    T *__restrict lo = sorted;
    T *__restrict mid = sorted + n;
    T *__restrict hi = sorted + 2 * n;
    bool nan = false;
    for (int x = 0; x < n; ++x) {
        T a = r0[x], b = r1[x], c = r2[x];
        nan |= IsNanVector(a) | IsNanVector(b) | IsNanVector(c);
        Order(a, b);
        Order(b, c);
        Order(a, b);
        lo[x] = a;
        mid[x] = b;
        hi[x] = c;
    }
    for (int x = 0; x < width; ++x) {
        const T l = std::max(std::max(lo[x], lo[x + 1]), lo[x + 2]);
        const T h = std::min(std::min(hi[x], hi[x + 1]), hi[x + 2]);
        out[x] = MedianOf3(l, MedianOf3(mid[x], mid[x + 1], mid[x + 2]), h);
    }
    return nan;
}

// The comparators that leave the median of a 5 x 5 window whose columns
// are sorted (window sample i * 5 + j: rank i in column j) in sample 12:
// each row sorted, then the middle of the 13 samples neither 13 others
// lie at or above nor 13 at or below, all cut to what the median depends on.
constexpr Comparator MEDIAN_OF_SORTED_COLUMNS[] = {
#define B Comparator::Both
#define L Comparator::Low
#define H Comparator::High
    {0, 1, B},   {3, 4, B},   {2, 4, B},   {2, 3, H},   {0, 3, H},   {1, 4, B},   {1, 3, H},
    {5, 6, B},   {8, 9, B},   {7, 9, B},   {7, 8, B},   {5, 8, B},   {5, 7, H},   {6, 9, B},
    {6, 8, B},   {6, 7, H},   {10, 11, B}, {13, 14, B}, {12, 14, B}, {12, 13, B}, {10, 13, B},
    {10, 12, H}, {11, 14, L}, {11, 13, B}, {11, 12, B}, {15, 16, B}, {18, 19, B}, {17, 19, B},
    {17, 18, B}, {15, 18, B}, {15, 17, B}, {16, 19, L}, {16, 18, L}, {16, 17, B}, {20, 21, B},
    {23, 24, B}, {22, 24, B}, {22, 23, B}, {20, 23, B}, {20, 22, B}, {21, 24, L}, {21, 23, L},
    {21, 22, L}, {3, 4, B},   {7, 8, B},   {9, 11, B},  {12, 13, B}, {15, 16, B}, {17, 20, B},
    {3, 7, B},   {4, 8, B},   {9, 12, B},  {11, 13, B}, {15, 17, B}, {16, 20, B}, {4, 7, B},
    {11, 12, B}, {16, 17, B}, {3, 9, B},   {4, 11, B},  {7, 12, B},  {8, 13, L},  {15, 21, B},
    {7, 9, B},   {8, 11, B},  {17, 21, B}, {4, 7, B},   {8, 9, B},   {11, 12, B}, {16, 17, B},
    {20, 21, B}, {3, 15, H},  {4, 16, H},  {7, 17, H},  {8, 20, L},  {9, 21, L},  {9, 15, H},
    {11, 16, L}, {12, 17, L}, {8, 11, H},  {12, 15, L}, {11, 12, H},
#undef B
#undef L
#undef H
};

template <typename T, std::size_t... I>
[[gnu::always_inline]] inline void RunFixedNetwork(T *v, std::index_sequence<I...>)
{
    (
        [&] {
            constexpr Comparator c = MEDIAN_OF_SORTED_COLUMNS[I];
            if constexpr (c.kind == Comparator::Both) {
                Order(v[c.a], v[c.b]);
            } else if constexpr (c.kind == Comparator::Low) {
                v[c.a] = std::min(v[c.a], v[c.b]);
            } else {
                v[c.b] = std::max(v[c.a], v[c.b]);
            }
        }(),
        ...);
}

// The 5 x 5 medians of `width` pixels from five rows padded by two pixels
// each side; `sorted` holds 5 * (width + 4) samples. Whether a NaN was met.
template <typename T>
[[gnu::always_inline]] inline bool Median5x5RowOn(const T *const *rows, int width,
                                                  T *__restrict sorted, T *__restrict out)
{
    const int n = width + 4;
    const T *__restrict r0 = rows[0];
    const T *__restrict r1 = rows[1];
    const T *__restrict r2 = rows[2];
    const T *__restrict r3 = rows[3];
    const T *__restrict r4 = rows[4];
    T *__restrict s0 = sorted;
    T *__restrict s1 = sorted + n;
    T *__restrict s2 = sorted + 2 * n;
    T *__restrict s3 = sorted + 3 * n;
    T *__restrict s4 = sorted + 4 * n;
    bool nan = false;
    for (int x = 0; x < n; ++x) {
        T a = r0[x], b = r1[x], c = r2[x], d = r3[x], e = r4[x];
        nan |= IsNanVector(a) | IsNanVector(b) | IsNanVector(c) | IsNanVector(d) | IsNanVector(e);
        Order(a, b);
        Order(d, e);
        Order(c, e);
        Order(c, d);
        Order(a, d);
        Order(a, c);
        Order(b, e);
        Order(b, d);
        Order(b, c);
        s0[x] = a;
        s1[x] = b;
        s2[x] = c;
        s3[x] = d;
        s4[x] = e;
    }
    for (int x = 0; x < width; ++x) {
        T v[25] = {s0[x], s0[x + 1], s0[x + 2], s0[x + 3], s0[x + 4],  //
                   s1[x], s1[x + 1], s1[x + 2], s1[x + 3], s1[x + 4],  //
                   s2[x], s2[x + 1], s2[x + 2], s2[x + 3], s2[x + 4],  //
                   s3[x], s3[x + 1], s3[x + 2], s3[x + 3], s3[x + 4],  //
                   s4[x], s4[x + 1], s4[x + 2], s4[x + 3], s4[x + 4]};
        RunFixedNetwork(v, std::make_index_sequence<std::size(MEDIAN_OF_SORTED_COLUMNS)>{});
        out[x] = v[12];
    }
    return nan;
}

// Per sample type, built for AVX2 and for the baseline and chosen at load
// time.
#define TOOLKIT_SQUARE_MEDIAN(T)                                             \
    __attribute__((target_clones("avx2", "default"))) bool Median3x3Row(     \
        const T *r0, const T *r1, const T *r2, int width, T *sorted, T *out) \
    {                                                                        \
        return Median3x3RowOn(r0, r1, r2, width, sorted, out);               \
    }                                                                        \
    __attribute__((target_clones("avx2", "default"))) bool Median5x5Row(     \
        const T *const *rows, int width, T *sorted, T *out)                  \
    {                                                                        \
        return Median5x5RowOn(rows, width, sorted, out);                     \
    }
TOOLKIT_SQUARE_MEDIAN(std::uint8_t)
TOOLKIT_SQUARE_MEDIAN(std::int8_t)
TOOLKIT_SQUARE_MEDIAN(std::uint16_t)
TOOLKIT_SQUARE_MEDIAN(std::int16_t)
TOOLKIT_SQUARE_MEDIAN(std::uint32_t)
TOOLKIT_SQUARE_MEDIAN(std::int32_t)
TOOLKIT_SQUARE_MEDIAN(float)
TOOLKIT_SQUARE_MEDIAN(double)
#undef TOOLKIT_SQUARE_MEDIAN

// Order-preserving keys of 8- and 16-bit samples.
template <typename T>
unsigned KeyOf(T v)
{
    using U = std::make_unsigned_t<T>;
    constexpr unsigned flip = std::is_signed_v<T> ? 1U << (8 * sizeof(T) - 1) : 0U;
    return static_cast<unsigned>(static_cast<U>(v)) ^ flip;
}
template <typename T>
T SampleOf(unsigned key)
{
    using U = std::make_unsigned_t<T>;
    constexpr unsigned flip = std::is_signed_v<T> ? 1U << (8 * sizeof(T) - 1) : 0U;
    return static_cast<T>(static_cast<U>(key ^ flip));
}

// Counts of keys below 2^bits, fine and in chunks of 16, and a current
// key m with the count of keys below it. Neighbouring medians of noisy
// 16-bit data lie tens of keys apart: chunks of 16 keep both walks short.
class SlidingHistogram {
public:
    explicit SlidingHistogram(int bits)
        : fine_(std::size_t{1} << bits), coarse_(fine_.size() >> CHUNK_BITS)
    {}

    void Add(unsigned key)
    {
        ++fine_[key];
        ++coarse_[key >> CHUNK_BITS];
        below_ += key < m_ ? 1 : 0;
    }
    void Remove(unsigned key)
    {
        --fine_[key];
        --coarse_[key >> CHUNK_BITS];
        below_ -= key < m_ ? 1 : 0;
    }

    // How many keys lie below the last key Seek returned.
    std::int64_t Below() const { return below_; }

    // The key of rank `rank` (from 0) among those counted.
    unsigned Seek(std::int64_t rank)
    {
        while (below_ > rank) {
            if ((m_ & CHUNK_MASK) == 0) {
                unsigned c = (m_ >> CHUNK_BITS) - 1;
                while (below_ - coarse_[c] > rank) {
                    below_ -= coarse_[c];
                    --c;
                }
                m_ = (c + 1) << CHUNK_BITS;
            }
            --m_;
            below_ -= fine_[m_];
        }
        while (below_ + fine_[m_] <= rank) {
            below_ += fine_[m_];
            ++m_;
            if ((m_ & CHUNK_MASK) == 0) {
                unsigned c = m_ >> CHUNK_BITS;
                while (below_ + coarse_[c] <= rank) {
                    below_ += coarse_[c];
                    ++c;
                }
                m_ = c << CHUNK_BITS;
            }
        }
        return m_;
    }

private:
    static constexpr unsigned CHUNK_BITS = 4;
    static constexpr unsigned CHUNK_MASK = (1U << CHUNK_BITS) - 1;
    std::vector<std::uint32_t> fine_;
    std::vector<std::uint32_t> coarse_;
    unsigned m_ = 0;
    std::int64_t below_ = 0;
};

// The histogram bucket of a sample: the whole key of 8- and 16-bit
// samples, the top 16 bits of an order-preserving key for wider ones
// (floats: the bits, all flipped for negatives and the sign set for
// positives, order as the numbers do).
template <typename T>
unsigned BucketOf(T v)
{
    if constexpr (sizeof(T) <= 2) {
        return KeyOf(v);
    } else if constexpr (std::is_same_v<T, float>) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        return ((bits >> 31) != 0 ? ~bits : bits | 0x80000000U) >> 16;
    } else if constexpr (std::is_same_v<T, double>) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        return static_cast<unsigned>(((bits >> 63) != 0 ? ~bits : bits | 0x8000000000000000ULL) >>
                                     48);
    } else {
        constexpr std::uint32_t flip = std::is_signed_v<T> ? 0x80000000U : 0U;
        return (static_cast<std::uint32_t>(v) ^ flip) >> 16;
    }
}

template <typename T>
bool IsNan(T v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return std::isnan(v);
    } else {
        (void)v;
        return false;
    }
}

// The median of one output row: the histogram of buckets slides along
// the row; 8- and 16-bit samples are their bucket, wider ones are chosen
// among the neighbourhood's samples of the median's bucket.
template <typename T>
class HistogramRow {
public:
    HistogramRow(const ChannelRows<T> &rows, const std::vector<int> &chords)
        : rows_(rows),
          radius_(static_cast<int>(chords.size()) - 1),
          histogram_(sizeof(T) == 1 ? 8 : 16)
    {
        for (int dy = -radius_; dy <= radius_; ++dy) {
            reach_.push_back(chords[static_cast<std::size_t>(std::abs(dy))]);
        }
        rowOf_.resize(reach_.size());
    }

    void Run(int y, const Plane &result)
    {
        const int width = rows_.Width();
        for (int dy = -radius_; dy <= radius_; ++dy) {
            rowOf_[static_cast<std::size_t>(dy + radius_)] = rows_.RowIndex(y + dy);
        }
        ForWindow(0, [&](T v) { Add(v); });
        result.Set(0, y, Median(0));
        for (int x = 1; x < width; ++x) {
            for (std::size_t i = 0; i < rowOf_.size(); ++i) {
                if (rowOf_[i] >= 0) {  // a constant row: what leaves is what enters
                    Remove(Sample(i, x - 1 - reach_[i]));
                    Add(Sample(i, x + reach_[i]));
                }
            }
            result.Set(x, y, Median(x));
        }
        ForWindow(width - 1, [&](T v) { Remove(v); });
    }

private:
    T Sample(std::size_t i, int x) const
    {
        if (x >= 0 && x < rows_.Width()) {
            if (const T *direct = rows_.Direct(rowOf_[i])) {
                return direct[x];
            }
        }
        return rows_.At(rowOf_[i], x);
    }

    template <typename Apply>
    void ForWindow(int x, Apply &&apply) const
    {
        for (std::size_t i = 0; i < rowOf_.size(); ++i) {
            for (int dx = -reach_[i]; dx <= reach_[i]; ++dx) {
                apply(Sample(i, x + dx));
            }
        }
    }

    void Add(T v)
    {
        if (!IsNan(v)) {
            histogram_.Add(BucketOf(v));
            ++numbers_;
        }
    }
    void Remove(T v)
    {
        if (!IsNan(v)) {
            histogram_.Remove(BucketOf(v));
            --numbers_;
        }
    }

    T Median(int x)
    {
        if (numbers_ == 0) {
            return std::numeric_limits<T>::quiet_NaN();
        }
        const std::int64_t rank = numbers_ / 2;
        const unsigned bucket = histogram_.Seek(rank);
        if constexpr (sizeof(T) <= 2) {
            (void)x;
            return SampleOf<T>(bucket);
        } else {
            CollectBucket(x, bucket);
            const auto nth = bucketSamples_.begin() + (rank - histogram_.Below());
            std::nth_element(bucketSamples_.begin(), nth, bucketSamples_.end());
            return *nth;
        }
    }

    // The neighbourhood's numbers in `bucket` into bucketSamples_: written
    // unconditionally and kept by advancing, which avoids a branch per
    // sample.
    void CollectBucket(int x, unsigned bucket)
    {
        bucketSamples_.resize(reach_.size() * (2 * reach_[radius_] + 1));
        T *out = bucketSamples_.data();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < rowOf_.size(); ++i) {
            const int w = reach_[i];
            const T *direct = rows_.Direct(rowOf_[i]);
            if (direct != nullptr && x - w >= 0 && x + w < rows_.Width()) {
                const T *p = direct + (x - w);
                for (int k = 0; k <= 2 * w; ++k) {
                    const T v = p[k];
                    out[kept] = v;
                    kept += (!IsNan(v) && BucketOf(v) == bucket) ? 1 : 0;
                }
            } else {
                for (int dx = -w; dx <= w; ++dx) {
                    const T v = Sample(i, x + dx);
                    out[kept] = v;
                    kept += (!IsNan(v) && BucketOf(v) == bucket) ? 1 : 0;
                }
            }
        }
        bucketSamples_.resize(kept);
    }

    const ChannelRows<T> &rows_;
    int radius_;
    std::vector<int> reach_;
    std::vector<int> rowOf_;
    SlidingHistogram histogram_;
    std::int64_t numbers_ = 0;
    std::vector<T> bucketSamples_;
};

template <typename T>
void HistogramMedian(const ChannelRows<T> &rows, const std::vector<int> &chords,
                     const Plane &result)
{
    ParallelFor(rows.Height(), footprint::ROW_GRAIN, [&](int begin, int end) {
        HistogramRow<T> row(rows, chords);
        for (int y = begin; y < end; ++y) {
            row.Run(y, result);
        }
    });
}

// 3 x 3 and 5 x 5 squares: padded rows through Median3x3Row or
// Median5x5Row; a row whose windows meet a NaN goes through the histogram.
template <typename T>
void SquareMedian(const ChannelRows<T> &rows, const std::vector<int> &chords, int radius,
                  const Plane &result)
{
    const int width = rows.Width();
    const auto padded = static_cast<std::size_t>(width + 2 * radius);
    const auto span = static_cast<std::size_t>(2 * radius + 1);
    ParallelFor(rows.Height(), footprint::ROW_GRAIN, [&](int begin, int end) {
        std::vector<T> source(span * padded);
        std::vector<T> sorted(span * padded);
        std::vector<T> out(static_cast<std::size_t>(width));
        std::vector<const T *> rowsOf(span);
        std::unique_ptr<HistogramRow<T>> histogram;  // made at the first NaN
        for (int y = begin; y < end; ++y) {
            for (std::size_t i = 0; i < span; ++i) {
                const int dy = static_cast<int>(i) - radius;
                rows.Load(rows.RowIndex(y + dy), -radius, width + radius,
                          source.data() + i * padded);
                rowsOf[i] = source.data() + i * padded;
            }
            // Straight into the result's row when its samples are adjacent.
            const bool direct = result.pixelStride == static_cast<std::ptrdiff_t>(sizeof(T));
            T *target =
                direct ? reinterpret_cast<T *>(result.origin + y * result.rowStride) : out.data();
            const bool nan =
                radius == 1
                    ? Median3x3Row(rowsOf[0], rowsOf[1], rowsOf[2], width, sorted.data(), target)
                    : Median5x5Row(rowsOf.data(), width, sorted.data(), target);
            if (nan) {
                if (!histogram) {
                    histogram = std::make_unique<HistogramRow<T>>(rows, chords);
                }
                histogram->Run(y, result);
            } else if (!direct) {
                for (int x = 0; x < width; ++x) {
                    result.Set(x, y, out[static_cast<std::size_t>(x)]);
                }
            }
        }
    });
}

template <typename T>
void Median(const ImageView &source, const Plane &result, const Neighbourhood &neighbourhood)
{
    const ChannelRows<T> rows(source, neighbourhood);
    const std::vector<int> chords = ChordHalfWidths(neighbourhood.shape, neighbourhood.radius);
    if (neighbourhood.shape == Footprint::Square &&
        (neighbourhood.radius == 1 || neighbourhood.radius == 2)) {
        SquareMedian(rows, chords, neighbourhood.radius, result);
        return;
    }
    const std::int64_t count = FootprintCount(neighbourhood.shape, neighbourhood.radius);
    const bool hasNan = rows.HasNan();
    if (count <= NETWORK_MAX && !hasNan) {
        NetworkMedian(rows, chords, result);
    } else {
        HistogramMedian(rows, chords, result);
    }
}

// Variance ------------------------------------------------------------------

// Sums of one output pixel's neighbourhood: integers exactly (squares of
// 32-bit samples in 128 bits), floats as differences from a shift in
// extended precision, with counts of numbers and of infinities.
template <typename T>
struct Moments {
    static constexpr bool FLOAT = std::is_floating_point_v<T>;
    using Sum = std::conditional_t<FLOAT, long double, std::int64_t>;
    using Square = std::conditional_t<FLOAT, long double,
                                      std::conditional_t<(sizeof(T) <= 2), std::int64_t, __int128>>;
};

template <typename T>
long double ShiftOf(const ChannelRows<T> &rows)
{
    if constexpr (std::is_floating_point_v<T>) {
        long double sum = 0;
        std::int64_t n = 0;
        std::vector<T> row(static_cast<std::size_t>(rows.Width()));
        for (int y = 0; y < rows.Height(); ++y) {
            rows.Load(y, 0, rows.Width(), row.data());
            for (const T v : row) {
                if (std::isfinite(v)) {
                    sum += v;
                    ++n;
                }
            }
        }
        return n > 0 ? sum / static_cast<long double>(n) : 0;
    } else {
        (void)rows;
        return 0;
    }
}

template <typename T, typename Out>
void Variance(const ImageView &source, const Plane &result, const Neighbourhood &neighbourhood)
{
    using Sum = typename Moments<T>::Sum;
    using Square = typename Moments<T>::Square;
    constexpr bool FLOAT = Moments<T>::FLOAT;
    const ChannelRows<T> rows(source, neighbourhood);
    const std::vector<int> chords = ChordHalfWidths(neighbourhood.shape, neighbourhood.radius);
    const int radius = neighbourhood.radius;
    const int width = source.width;
    const long double shift = ShiftOf(rows);
    const std::int64_t fullCount = FootprintCount(neighbourhood.shape, radius);
    ParallelFor(source.height, footprint::ROW_GRAIN, [&](int begin, int end) {
        const auto extent =
            static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(chords[0]) + 1;
        std::vector<T> row(extent);
        std::vector<Sum> prefix1(extent + 1);
        std::vector<Square> prefix2(extent + 1);
        std::vector<std::int32_t> prefixNumbers, prefixInfinities;
        std::vector<Sum> s1(static_cast<std::size_t>(width));
        std::vector<Square> s2(s1.size());
        std::vector<std::int64_t> numbers, infinities;
        if constexpr (FLOAT) {
            prefixNumbers.resize(extent + 1);
            prefixInfinities.resize(extent + 1);
            numbers.resize(s1.size());
            infinities.resize(s1.size());
        }
        for (int y = begin; y < end; ++y) {
            std::fill(s1.begin(), s1.end(), Sum{0});
            std::fill(s2.begin(), s2.end(), Square{0});
            std::fill(numbers.begin(), numbers.end(), 0);
            std::fill(infinities.begin(), infinities.end(), 0);
            for (int dy = -radius; dy <= radius; ++dy) {
                const int w = chords[static_cast<std::size_t>(std::abs(dy))];
                const auto n = static_cast<std::size_t>(width + 2 * w);
                rows.Load(rows.RowIndex(y + dy), -w, width + w, row.data());
                for (std::size_t i = 0; i < n; ++i) {
                    if constexpr (FLOAT) {
                        const T v = row[i];
                        const bool finite = std::isfinite(v);
                        const long double d = finite ? static_cast<long double>(v) - shift : 0;
                        prefix1[i + 1] = prefix1[i] + d;
                        prefix2[i + 1] = prefix2[i] + d * d;
                        prefixNumbers[i + 1] = prefixNumbers[i] + (std::isnan(v) ? 0 : 1);
                        prefixInfinities[i + 1] = prefixInfinities[i] + (std::isinf(v) ? 1 : 0);
                    } else {
                        const auto v = static_cast<std::int64_t>(row[i]);
                        prefix1[i + 1] = prefix1[i] + v;
                        prefix2[i + 1] = prefix2[i] + static_cast<Square>(v) * v;
                    }
                }
                const auto span = static_cast<std::size_t>(2 * w + 1);
                for (std::size_t x = 0; x < s1.size(); ++x) {
                    s1[x] += prefix1[x + span] - prefix1[x];
                    s2[x] += prefix2[x + span] - prefix2[x];
                    if constexpr (FLOAT) {
                        numbers[x] += prefixNumbers[x + span] - prefixNumbers[x];
                        infinities[x] += prefixInfinities[x + span] - prefixInfinities[x];
                    }
                }
            }
            for (int x = 0; x < width; ++x) {
                const auto i = static_cast<std::size_t>(x);
                double variance = 0;
                if constexpr (FLOAT) {
                    if (numbers[i] == 0 || infinities[i] > 0) {
                        variance = std::numeric_limits<double>::quiet_NaN();
                    } else {
                        const auto n = static_cast<long double>(numbers[i]);
                        const long double mean = s1[i] / n;
                        variance = static_cast<double>(std::max(0.0L, s2[i] / n - mean * mean));
                    }
                } else {
                    const auto n = static_cast<__int128>(fullCount);
                    const __int128 scaled =
                        n * static_cast<__int128>(s2[i]) - static_cast<__int128>(s1[i]) * s1[i];
                    variance = static_cast<double>(static_cast<long double>(scaled) /
                                                   (static_cast<long double>(fullCount) *
                                                    static_cast<long double>(fullCount)));
                }
                result.Set(x, y, SaturateCast<Out>(variance));
            }
        }
    });
}

}  // namespace

void MedianFilter(const ImageView &source, const Plane &result, const Neighbourhood &neighbourhood)
{
    if (source.type != result.type || source.width != result.width ||
        source.height != result.height) {
        throw ProcessError({"INTERNAL"}, "the result plane must match the source");
    }
    VisitSampleType(source.type, [&]<typename T>() { Median<T>(source, result, neighbourhood); });
}

void VarianceFilter(const ImageView &source, const Plane &result,
                    const Neighbourhood &neighbourhood)
{
    if (source.width != result.width || source.height != result.height) {
        throw ProcessError({"INTERNAL"}, "the result plane must match the source");
    }
    VisitSampleType(source.type, [&]<typename T>() {
        VisitSampleType(result.type,
                        [&]<typename Out>() { Variance<T, Out>(source, result, neighbourhood); });
    });
}

SampleType VarianceType(SampleType source)
{
    switch (source) {
    case SampleType::U32:
    case SampleType::I32:
    case SampleType::F64:
        return SampleType::F64;
    default:
        return SampleType::F32;
    }
}

}  // namespace base
