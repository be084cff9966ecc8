// What the image-processing kernels share: one channel of an image to read
// or write, the edge rule of neighbourhood operations, the conversion of a
// computed value to a sample type, and the failure a kernel reports.
//
// Kernels work on one channel at a time: a ChannelView to read (any strides,
// a typed image's channel or a photo's red, green or blue) and a Plane to
// write (one channel of a typed image). Multi-channel images run the kernel
// once per channel.
#ifndef BASE_PROCESS_H
#define BASE_PROCESS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "base/typedImage.h"

namespace base {

// Channel c of a view, as a one-channel view of the same samples.
inline ImageView ChannelView(const ImageView &view, int c)
{
    ImageView channel = view;
    channel.channels = 1;
    channel.channelOffset[0] = view.channelOffset[c];
    for (int i = 1; i < ImageView::MAX_CHANNELS; ++i) {
        channel.channelOffset[i] = 0;
    }
    return channel;
}

// Channel c of a typed image (any channel, not only the first four).
inline ImageView ChannelView(const TypedImage &image, int c)
{
    ImageView view;
    const auto sample = static_cast<std::ptrdiff_t>(SampleBytes(image.Type()));
    view.origin = image.Bytes().data() + c * sample;
    view.width = image.Width();
    view.height = image.Height();
    view.channels = 1;
    view.type = image.Type();
    view.pixelStride = sample * image.Channels();
    view.rowStride = static_cast<std::ptrdiff_t>(image.RowBytes());
    return view;
}

// One channel of a typed image to write: samples of `type`, pixelStride
// bytes apart in a row, rows rowStride bytes apart.
struct Plane {
    std::byte *origin = nullptr;
    int width = 0;
    int height = 0;
    SampleType type = SampleType::U8;
    std::ptrdiff_t pixelStride = 0;
    std::ptrdiff_t rowStride = 0;

    template <typename T>
    void Set(int x, int y, T value) const
    {
        std::memcpy(origin + y * rowStride + x * pixelStride, &value, sizeof value);
    }
    template <typename T>
    T At(int x, int y) const
    {
        T value;
        std::memcpy(&value, origin + y * rowStride + x * pixelStride, sizeof value);
        return value;
    }
    // The plane as a one-channel view, to read back what was written.
    ImageView View() const
    {
        ImageView view;
        view.origin = origin;
        view.width = width;
        view.height = height;
        view.channels = 1;
        view.type = type;
        view.pixelStride = pixelStride;
        view.rowStride = rowStride;
        return view;
    }
};

inline Plane PlaneOf(TypedImage &image, int c)
{
    const auto sample = static_cast<std::ptrdiff_t>(SampleBytes(image.Type()));
    Plane plane;
    plane.origin = image.Bytes().data() + c * sample;
    plane.width = image.Width();
    plane.height = image.Height();
    plane.type = image.Type();
    plane.pixelStride = sample * image.Channels();
    plane.rowStride = static_cast<std::ptrdiff_t>(image.RowBytes());
    return plane;
}

// How a neighbourhood reaches past the image's border, scipy.ndimage's
// modes: Reflect mirrors about the edge of the last pixel (d c b a | a b c
// d | d c b a), Nearest repeats the edge pixel, Constant reads `constant`.
enum class Edge : std::uint8_t { Reflect, Nearest, Constant };

// The index inside [0, n) that Reflect or Nearest reads for index i (any
// i, also far outside: a 3-pixel row reflected across a radius of 100).
inline std::int64_t EdgeIndex(std::int64_t i, std::int64_t n, Edge edge)
{
    if (i >= 0 && i < n) {
        return i;
    }
    if (edge == Edge::Nearest || n == 1) {
        return i < 0 ? 0 : n - 1;
    }
    const std::int64_t period = 2 * n;
    std::int64_t m = i % period;
    if (m < 0) {
        m += period;
    }
    return m < n ? m : period - 1 - m;
}

// A computed value as a sample of T: integers are rounded to the nearest,
// halves away from zero, and clamped to T's range, NaN becoming 0; floats
// are converted as C++ converts (float64 to float32 rounds to nearest).
template <typename T>
T SaturateCast(double value)
{
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(value);
    } else if constexpr (sizeof(T) <= 4) {
        // Written without branches so that loops over samples vectorise.
        // Clamping first is the same as clamping the rounded value (the
        // bounds are integers, rounding is monotonic), and afterwards the
        // value fits Wide. v - trunc(v) is exact, so comparing it with 0.5
        // rounds halves away from zero where v + 0.5 would round
        // 0.49999999999999994 up.
        using Wide =
            std::conditional_t<std::is_same_v<T, std::uint32_t>, std::int64_t, std::int32_t>;
        constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
        constexpr double high = static_cast<double>(std::numeric_limits<T>::max());
        double v = value == value ? value : 0.0;
        v = v < low ? low : v;
        v = v > high ? high : v;
        const Wide truncated = static_cast<Wide>(v);
        const double fraction = v - static_cast<double>(truncated);
        return static_cast<T>(truncated + static_cast<Wide>(fraction >= 0.5) -
                              static_cast<Wide>(fraction <= -0.5));
    } else {
        if (std::isnan(value)) {
            return 0;
        }
        const double rounded = std::round(value);
        if (rounded <= static_cast<double>(std::numeric_limits<T>::min())) {
            return std::numeric_limits<T>::min();
        }
        if (rounded >= static_cast<double>(std::numeric_limits<T>::max())) {
            return std::numeric_limits<T>::max();
        }
        return static_cast<T>(rounded);
    }
}

// What a kernel throws on input it refuses: the words of the error code
// after PROCESS (e.g. {"VALUE", "SIGMA"}) and the message.
class ProcessError : public std::invalid_argument {
public:
    ProcessError(std::vector<std::string> code, const std::string &message)
        : std::invalid_argument(message), code_(std::move(code))
    {}
    const std::vector<std::string> &Code() const { return code_; }

private:
    std::vector<std::string> code_;
};

}  // namespace base

#endif
