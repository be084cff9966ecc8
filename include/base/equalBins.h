// Equal bins over [low, high] by numpy.histogram's rule: edge i is
// low + i (high - low) / bins as numpy's linspace computes it, the last edge
// exactly high; bin i holds edge[i] <= v < edge[i + 1], the last bin also
// v == high. A value's bin is first guessed from its scaled offset, then
// corrected against the edges themselves, as numpy does.
//
// Ranges wider than a double can hold (high - low overflowing, as between
// -1e308 and 1e308) are binned on halves of the values and the bounds, so
// that no difference overflows; ordinary ranges keep numpy's arithmetic
// step for step.
#ifndef BASE_EQUALBINS_H
#define BASE_EQUALBINS_H

#include <cmath>
#include <vector>

namespace base {

class EqualBins {
public:
    // bins >= 1, low < high, both finite.
    EqualBins(double low, double high, int bins)
        : bins_(bins), halved_(!std::isfinite(high - low)), edges_(bins + 1)
    {
        first_ = halved_ ? low / 2 : low;
        const double last = halved_ ? high / 2 : high;
        const double step = (last - first_) / bins;
        for (int i = 0; i < bins; ++i) {
            const double edge = i * step + first_;
            edges_[i] = halved_ ? edge * 2 : edge;
        }
        edges_[bins] = high;
        norm_ = bins / (last - first_);
    }

    int Count() const { return bins_; }
    double Edge(int i) const { return edges_[i]; }
    double Centre(int i) const
    {
        return halved_ ? edges_[i] / 2 + edges_[i + 1] / 2 : (edges_[i] + edges_[i + 1]) / 2.0;
    }

    // The bin of v, which lies in [low, high].
    int Of(double v) const
    {
        const double position = ((halved_ ? v / 2 : v) - first_) * norm_;
        int i = position >= bins_ ? bins_ - 1 : static_cast<int>(position);
        if (v < edges_[i]) {
            --i;
        } else if (i != bins_ - 1 && v >= edges_[i + 1]) {
            ++i;
        }
        return i;
    }

private:
    int bins_;
    bool halved_;
    double first_ = 0, norm_ = 0;
    std::vector<double> edges_;
};

}  // namespace base

#endif
