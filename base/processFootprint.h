// What the rank filters and the grey morphology share (private to
// base_process): one channel's rows read through the edge rule, and the
// sample types' identities for minima and maxima.
#ifndef BASE_PROCESS_FOOTPRINT_H
#define BASE_PROCESS_FOOTPRINT_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "base/processMorphology.h"

namespace base::footprint {

// One channel of a view read as rows of T extended past the border by the
// edge rule. Rows are named by their index in the source (RowIndex), -1
// standing for a Constant row past the top or bottom.
template <typename T>
class ChannelRows {
public:
    ChannelRows(const ImageView &view, const Neighbourhood &neighbourhood)
        : view_(view),
          edge_(neighbourhood.edge),
          cval_(SaturateCast<T>(neighbourhood.cval)),
          contiguous_(view.pixelStride == static_cast<std::ptrdiff_t>(sizeof(T)))
    {}

    int Width() const { return view_.width; }
    int Height() const { return view_.height; }
    T Cval() const { return cval_; }

    int RowIndex(int y) const
    {
        if (y >= 0 && y < view_.height) {
            return y;
        }
        if (edge_ == Edge::Constant) {
            return -1;
        }
        return static_cast<int>(EdgeIndex(y, view_.height, edge_));
    }

    // Row `row` as contiguous samples when the view stores them so, else
    // null (then Load them).
    const T *Direct(int row) const
    {
        return contiguous_ && row >= 0 ? reinterpret_cast<const T *>(Address(row, 0)) : nullptr;
    }

    // The sample of row `row` at column x (any x).
    T At(int row, int x) const
    {
        if (row < 0) {
            return cval_;
        }
        if (x < 0 || x >= view_.width) {
            if (edge_ == Edge::Constant) {
                return cval_;
            }
            x = static_cast<int>(EdgeIndex(x, view_.width, edge_));
        }
        T value;
        std::memcpy(&value, Address(row, x), sizeof value);
        return value;
    }

    // Samples x0 .. x1 - 1 of row `row` (any x0 <= x1) into out[0 ..].
    void Load(int row, int x0, int x1, T *out) const
    {
        const int inner0 = std::clamp(x0, 0, view_.width);
        const int inner1 = std::clamp(x1, inner0, view_.width);
        for (int x = x0; x < std::min(inner0, x1); ++x) {
            *out++ = At(row, x);
        }
        if (row < 0) {
            std::fill(out, out + (inner1 - inner0), cval_);
            out += inner1 - inner0;
        } else if (contiguous_) {
            std::memcpy(out, Address(row, inner0),
                        static_cast<std::size_t>(inner1 - inner0) * sizeof(T));
            out += inner1 - inner0;
        } else {
            const std::byte *p = Address(row, inner0);
            for (int x = inner0; x < inner1; ++x, p += view_.pixelStride) {
                std::memcpy(out++, p, sizeof(T));
            }
        }
        for (int x = std::max(inner1, x0); x < x1; ++x) {
            *out++ = At(row, x);
        }
    }

    // Whether any sample of the channel (or the constant it reads past the
    // border) is NaN.
    bool HasNan() const
    {
        if constexpr (std::is_floating_point_v<T>) {
            if (edge_ == Edge::Constant && std::isnan(cval_)) {
                return true;
            }
            std::vector<T> row(static_cast<std::size_t>(view_.width));
            for (int y = 0; y < view_.height; ++y) {
                Load(y, 0, view_.width, row.data());
                if (std::any_of(row.begin(), row.end(), [](T v) { return std::isnan(v); })) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    const std::byte *Address(int row, int x) const
    {
        return view_.origin + row * view_.rowStride + x * view_.pixelStride;
    }

    ImageView view_;
    Edge edge_;
    T cval_;
    bool contiguous_;
};

// The value no sample lowers (for minima) or raises (for maxima).
template <typename T>
constexpr T Highest()
{
    return std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity()
                                                : std::numeric_limits<T>::max();
}
template <typename T>
constexpr T Lowest()
{
    return std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity()
                                                : std::numeric_limits<T>::lowest();
}

// Output rows in bands, for ParallelFor: enough rows per piece that the
// per-row set-up stays small.
constexpr int ROW_GRAIN = 8;

}  // namespace base::footprint

#endif
