// Typed sample images: size checks before allocation, the memory limit,
// type names, sample access and the strided view.
#include "base/typedImage.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using base::SampleType;
using base::TypedImage;

// Restores the process-wide limit after a test that changes it.
class LimitGuard {
public:
    LimitGuard() : saved_(base::TypedImageMemoryLimit()) {}
    ~LimitGuard() { base::SetTypedImageMemoryLimit(saved_); }

private:
    std::uint64_t saved_;
};

TEST(TypedImage, RefusesSizesOutOfRange)
{
    EXPECT_THROW(TypedImage(0, 1, 1, SampleType::U8), std::invalid_argument);
    EXPECT_THROW(TypedImage(1, -1, 1, SampleType::U8), std::invalid_argument);
    EXPECT_THROW(TypedImage(1, 1, 0, SampleType::U8), std::invalid_argument);
    EXPECT_THROW(TypedImage(1, 1, TypedImage::MAX_CHANNELS + 1, SampleType::U8),
                 std::invalid_argument);
}

TEST(TypedImage, LimitRefusesBeforeAllocatingEvenWhereTheProductPasses64Bits)
{
    const LimitGuard guard;
    base::SetTypedImageMemoryLimit(1000);
    EXPECT_THROW(TypedImage(16, 16, 1, SampleType::F32), base::ImageTooLarge);  // 1024 bytes
    EXPECT_NO_THROW(TypedImage(10, 10, 1, SampleType::F64));                    // 800 bytes
    // 2^71 bytes must not wrap to a size under the limit
    base::SetTypedImageMemoryLimit(std::uint64_t{1} << 62);
    EXPECT_THROW(TypedImage(INT32_MAX, INT32_MAX, 64, SampleType::F64), base::ImageTooLarge);
}

TEST(TypedImage, TypeNamesRoundTrip)
{
    for (int i = 0; i < 8; ++i) {
        const auto type = static_cast<SampleType>(i);
        EXPECT_EQ(base::ParseSampleType(base::SampleTypeName(type)), type);
    }
    EXPECT_FALSE(base::ParseSampleType("uint12").has_value());
    EXPECT_FALSE(base::ParseSampleType("").has_value());
}

TEST(TypedImage, RowsValuesAndViewAgree)
{
    // Large enough for the huge-page allocation path as well.
    for (const int width : {3, 2048}) {
        TypedImage image(width, 1024, 3, SampleType::I16);
        image.Row<std::int16_t>(2)[3 * 1 + 2] = -1234;  // pixel (1, 2), channel 2
        image.Row<std::int16_t>(1023)[3 * (width - 1)] = 77;
        EXPECT_EQ(image.Value(1, 2, 2), -1234.0);
        EXPECT_EQ(image.Value(0, 0, 0), 0.0);
        const base::ImageView view = base::ViewOf(image);
        EXPECT_EQ(view.At<std::int16_t>(1, 2, 2), -1234);
        EXPECT_EQ(view.At<std::int16_t>(width - 1, 1023, 0), 77);
        EXPECT_EQ(view.pixelStride, 6);
        EXPECT_EQ(view.rowStride, 6 * width);
    }
}

TEST(TypedImage, ViewShowsAtMostFourChannels)
{
    const TypedImage image(2, 2, 7, SampleType::F32);
    const base::ImageView view = base::ViewOf(image);
    EXPECT_EQ(view.channels, 4);
    EXPECT_EQ(view.pixelStride, 28);
    EXPECT_EQ(view.channelOffset[3], 12);
}

}  // namespace
