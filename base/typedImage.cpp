// Typed sample images: size checks, the memory limit, type names.
#include "base/typedImage.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace base {
namespace {

// Converted to and from SampleType by static_cast of the index, so this order defines which name
// belongs to which type.
constexpr std::array<std::string_view, 8> TYPE_NAMES = {"uint8",  "int8",  "uint16",  "int16",
                                                        "uint32", "int32", "float32", "float64"};

// Starts at 4 GiB (4 << 30 bytes); relaxed atomic loads and stores let threads read and set it
// without a data race, but order nothing else.
std::atomic<std::uint64_t> memoryLimit{std::uint64_t{4} << 30};

// Bytes of the whole sample buffer; the size is checked before anything is
// allocated, wide enough that no claim can wrap.
std::size_t CheckedSampleBytes(int width, int height, int channels, SampleType type)
{
    if (width < 1 || height < 1 || channels < 1 || channels > TypedImage::MAX_CHANNELS) {
        throw std::invalid_argument("image size out of range: " + std::to_string(width) + " x " +
                                    std::to_string(height) + " x " + std::to_string(channels));
    }
    // 2^31 x 2^31 x 64 x 8 passes 64 bits: multiplied in 128.
    const unsigned __int128 wide = static_cast<unsigned __int128>(width) *
                                   static_cast<unsigned>(height) * static_cast<unsigned>(channels) *
                                   SampleBytes(type);
    // Saturates at UINT64_MAX, so a product beyond 64 bits still compares above any limit instead
    // of wrapping to a small size.
    const std::uint64_t bytes = wide > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(wide);
    if (bytes > TypedImageMemoryLimit()) {
        throw ImageTooLarge("image of " + std::to_string(width) + " x " + std::to_string(height) +
                            " x " + std::to_string(channels) + " " +
                            std::string(SampleTypeName(type)) + " samples needs " +
                            std::to_string(bytes) + " bytes, more than the limit of " +
                            std::to_string(TypedImageMemoryLimit()));
    }
    return static_cast<std::size_t>(bytes);
}

// Buffers from this size on are aligned for huge pages.
constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;
// Buffers of 4 MiB or more take the huge-page path in AllocateSamples and FreeSamples.
constexpr std::size_t HUGE_BUFFER_BYTES = 2 * HUGE_PAGE_BYTES;

std::size_t HugeRounded(std::size_t bytes)
{
    // Rounds up to a whole number of 2 MiB pages, e.g. 5 MiB becomes 6 MiB; aligned_alloc requires
    // the size to be a multiple of the alignment.
    return (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
}

template <typename T>
double LoadSample(const std::byte *where)
{
    T value;
    // memcpy reads the sample from any byte address without alignment or aliasing trouble.
    std::memcpy(&value, where, sizeof value);
    return static_cast<double>(value);
}

}  // namespace

template <typename T>
void *SampleAllocator<T>::AllocateSamples(std::size_t bytes)
{
    // The byte count chooses the allocator, so FreeSamples must be given the same count to release
    // the block the matching way: operator delete here, free for aligned_alloc.
    if (bytes < HUGE_BUFFER_BYTES) {
        return ::operator new(bytes);
    }
    void *p = std::aligned_alloc(HUGE_PAGE_BYTES, HugeRounded(bytes));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    madvise(p, HugeRounded(bytes), MADV_HUGEPAGE);  // a hint: failure changes nothing
    return p;
}

template <typename T>
void SampleAllocator<T>::FreeSamples(void *p, std::size_t bytes) noexcept
{
    if (bytes < HUGE_BUFFER_BYTES) {
        ::operator delete(p);
    } else {
        std::free(p);
    }
}

template struct SampleAllocator<std::byte>;

std::string_view SampleTypeName(SampleType type)
{
    return TYPE_NAMES[static_cast<std::size_t>(type)];
}

std::optional<SampleType> ParseSampleType(std::string_view name)
{
    for (std::size_t i = 0; i < TYPE_NAMES.size(); ++i) {
        if (TYPE_NAMES[i] == name) {
            return static_cast<SampleType>(i);
        }
    }
    return std::nullopt;
}

std::uint64_t TypedImageMemoryLimit()
{
    return memoryLimit.load(std::memory_order_relaxed);
}

void SetTypedImageMemoryLimit(std::uint64_t bytes)
{
    memoryLimit.store(bytes, std::memory_order_relaxed);
}

TypedImage::TypedImage(int width, int height, int channels, SampleType type)
    : width_(width),
      height_(height),
      channels_(channels),
      type_(type),
      rowBytes_(0),
      samples_(CheckedSampleBytes(width, height, channels, type))
{
    // Computed only after samples_ is built, since CheckedSampleBytes throws first for bad sizes
    // or a breached limit.
    rowBytes_ = static_cast<std::size_t>(width) * channels * SampleBytes(type);
}

double TypedImage::Value(int x, int y, int channel) const
{
    // Samples are interleaved per pixel: e.g. float32 with 3 channels, x = 2, channel 1 starts (2
    // × 3 + 1) × 4 = 28 bytes into the row.
    const std::byte *where =
        RowBytesAt(y).data() +
        (static_cast<std::size_t>(x) * channels_ + channel) * SampleBytes(type_);
    return VisitSampleType(type_, [&]<typename T>() { return LoadSample<T>(where); });
}

}  // namespace base
