// The grey level of a colour, the one formula of the toolkit (thresholds,
// measurement, the viewer's overlay): 0.299 R + 0.587 G + 0.114 B.
// Integer samples give (299 R + 587 G + 114 B + 500) / 1000 rounded down,
// the nearest integer with halves up, so that grey statistics stay exact
// and fall into a histogram's bins and a grey pixel (R = G = B) keeps its
// value; float samples give the unrounded value.
#ifndef BASE_GREY_H
#define BASE_GREY_H

#include <cstdint>
#include <type_traits>

namespace base {

template <typename T>
constexpr auto GreyLevel(T r, T g, T b)
{
    if constexpr (std::is_floating_point_v<T>) {
        return 0.299 * r + 0.587 * g + 0.114 * b;
    } else if constexpr (std::is_unsigned_v<T>) {
        // 32 bits hold the sum for samples of up to 16 bits.
        using Sum = std::conditional_t<sizeof(T) <= 2, std::uint32_t, std::uint64_t>;
        return (299 * Sum{r} + 587 * Sum{g} + 114 * Sum{b} + 500) / 1000;
    } else {
        const std::int64_t sum =
            299 * std::int64_t{r} + 587 * std::int64_t{g} + 114 * std::int64_t{b} + 500;
        return sum >= 0 ? sum / 1000 : -((-sum + 999) / 1000);
    }
}

}  // namespace base

#endif
