// Typed sample images: the samples a camera or microscope recorded, kept in
// their own type (8-, 16-, 32-bit integers, signed or not; 32- and 64-bit
// floats) instead of the 8 bits a Tk photo holds.
//
// Layout: rows top first, pixels left to right, the channels of a pixel
// interleaved, samples in the host's byte order; a row is width * channels
// samples with no padding. Memory is the samples plus the object.
//
//     base::TypedImage image(640, 480, 1, base::SampleType::U16);
//     std::span<std::uint16_t> row = image.Row<std::uint16_t>(10);
//     double v = image.Value(5, 10, 0);
//
// Creation checks the size against a process-wide memory limit before it
// allocates; a refused size throws base::ImageTooLarge, running out of
// memory std::bad_alloc.
#ifndef BASE_TYPEDIMAGE_H
#define BASE_TYPEDIMAGE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace base {

enum class SampleType : std::uint8_t { U8, I8, U16, I16, U32, I32, F32, F64 };

// Bytes of one sample.
constexpr std::size_t SampleBytes(SampleType type)
{
    switch (type) {
    case SampleType::U8:
    case SampleType::I8:
        return 1;
    case SampleType::U16:
    case SampleType::I16:
        return 2;
    case SampleType::U32:
    case SampleType::I32:
    case SampleType::F32:
        return 4;
    case SampleType::F64:
        return 8;
    }
    return 0;
}

constexpr bool IsFloat(SampleType type)
{
    return type == SampleType::F32 || type == SampleType::F64;
}

// The names scripts use: uint8 int8 uint16 int16 uint32 int32 float32 float64.
std::string_view SampleTypeName(SampleType type);
std::optional<SampleType> ParseSampleType(std::string_view name);

// The C++ type that holds samples of a SampleType, for dispatch:
//     VisitSampleType(image.Type(), [&]<typename T>() { ... image.Row<T>(y) ... });
template <typename Visitor>
decltype(auto) VisitSampleType(SampleType type, Visitor &&visit)
{
    switch (type) {
    case SampleType::U8:
        return visit.template operator()<std::uint8_t>();
    case SampleType::I8:
        return visit.template operator()<std::int8_t>();
    case SampleType::U16:
        return visit.template operator()<std::uint16_t>();
    case SampleType::I16:
        return visit.template operator()<std::int16_t>();
    case SampleType::U32:
        return visit.template operator()<std::uint32_t>();
    case SampleType::I32:
        return visit.template operator()<std::int32_t>();
    case SampleType::F32:
        return visit.template operator()<float>();
    case SampleType::F64:
        break;
    }
    return visit.template operator()<double>();
}

// Thrown when an image would exceed the memory limit; what() says so with
// the sizes.
class ImageTooLarge : public std::length_error {
public:
    using std::length_error::length_error;
};

// The largest sample buffer an image may have, in bytes (default 4 GiB);
// settable for the whole process.
std::uint64_t TypedImageMemoryLimit();
void SetTypedImageMemoryLimit(std::uint64_t bytes);

// The allocator of sample buffers: large buffers start on a 2 MiB boundary
// and ask the kernel for huge pages, so that clearing and filling them
// takes hundreds rather than hundreds of thousands of page faults.
template <typename T>
struct SampleAllocator {
    using value_type = T;
    SampleAllocator() = default;
    template <typename U>
    SampleAllocator(const SampleAllocator<U> &) noexcept
    {}
    T *allocate(std::size_t n) { return static_cast<T *>(AllocateSamples(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n) noexcept { FreeSamples(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const SampleAllocator<U> &) const noexcept
    {
        return true;
    }

    // Throw std::bad_alloc; FreeSamples takes the size AllocateSamples got.
    static void *AllocateSamples(std::size_t bytes);
    static void FreeSamples(void *p, std::size_t bytes) noexcept;
};

class TypedImage {
public:
    // Width and height at least 1, channels 1 to MAX_CHANNELS; samples start
    // at zero. Throws std::invalid_argument for a size out of range,
    // ImageTooLarge above the memory limit, std::bad_alloc.
    TypedImage(int width, int height, int channels, SampleType type);

    static constexpr int MAX_CHANNELS = 64;

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Channels() const { return channels_; }
    SampleType Type() const { return type_; }
    std::size_t RowBytes() const { return rowBytes_; }

    std::span<std::byte> Bytes() { return samples_; }
    std::span<const std::byte> Bytes() const { return samples_; }
    std::span<std::byte> RowBytesAt(int y)
    {
        return {samples_.data() + static_cast<std::size_t>(y) * rowBytes_, rowBytes_};
    }
    std::span<const std::byte> RowBytesAt(int y) const
    {
        return {samples_.data() + static_cast<std::size_t>(y) * rowBytes_, rowBytes_};
    }

    // Row y as samples of T, which must be the C++ type of Type().
    template <typename T>
    std::span<T> Row(int y)
    {
        return {reinterpret_cast<T *>(RowBytesAt(y).data()),
                static_cast<std::size_t>(width_) * channels_};
    }
    template <typename T>
    std::span<const T> Row(int y) const
    {
        return {reinterpret_cast<const T *>(RowBytesAt(y).data()),
                static_cast<std::size_t>(width_) * channels_};
    }

    // One sample as a double (exact for every type but 64-bit integers,
    // which there are none of). No bounds check: callers check the point.
    double Value(int x, int y, int channel) const;

private:
    int width_;
    int height_;
    int channels_;
    SampleType type_;
    std::size_t rowBytes_;
    std::vector<std::byte, SampleAllocator<std::byte>> samples_;
};

// A read-only view of samples laid out with strides: a whole typed image,
// a part of one, or the 8-bit block of a Tk photo (pixels pixelSize bytes
// apart, red, green, blue and alpha at their offsets). Measurement,
// thresholds and display take views, so that photos and typed images go
// through the same code. Strides and offsets are in bytes.
struct ImageView {
    static constexpr int MAX_CHANNELS = 4;

    const std::byte *origin = nullptr;  // pixel (0, 0)
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 to MAX_CHANNELS
    SampleType type = SampleType::U8;
    std::ptrdiff_t pixelStride = 0;
    std::ptrdiff_t rowStride = 0;
    std::ptrdiff_t channelOffset[MAX_CHANNELS] = {0, 0, 0, 0};

    // Sample of channel c at (x, y) as T, the C++ type of `type`.
    template <typename T>
    T At(int x, int y, int c) const
    {
        T value;
        std::memcpy(&value, origin + y * rowStride + x * pixelStride + channelOffset[c],
                    sizeof value);
        return value;
    }
};

// The view of a typed image's first MAX_CHANNELS channels.
inline ImageView ViewOf(const TypedImage &image)
{
    ImageView view;
    view.origin = image.Bytes().data();
    view.width = image.Width();
    view.height = image.Height();
    view.channels = std::min(image.Channels(), ImageView::MAX_CHANNELS);
    view.type = image.Type();
    const auto sample = static_cast<std::ptrdiff_t>(SampleBytes(image.Type()));
    view.pixelStride = sample * image.Channels();
    view.rowStride = static_cast<std::ptrdiff_t>(image.RowBytes());
    for (int c = 0; c < view.channels; ++c) {
        view.channelOffset[c] = c * sample;
    }
    return view;
}

}  // namespace base

#endif
