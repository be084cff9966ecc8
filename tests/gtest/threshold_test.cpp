// Thresholds over image views: automatic levels equal scikit-image's on
// generated images of four sample types (tests/fixtures/segment/
// thresholds.py writes the images and skimage.filters.threshold_*'s
// answers), and the range threshold selects exactly the pixels in range,
// within a region, on a channel or the grey level.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/region.h"
#include "base/threshold.h"
#include "owned.h"

namespace {

using base::ThresholdMethod;

// A single-channel view of samples held by the caller.
base::ImageView ViewOf(const std::vector<std::byte> &bytes, int width, int height,
                       base::SampleType type, int channels = 1)
{
    base::ImageView view;
    view.origin = bytes.data();
    view.width = width;
    view.height = height;
    view.channels = channels;
    view.type = type;
    // Samples are packed with no row padding: for 3 U8 channels and width 4, sample is 1 byte,
    // pixelStride 3, rowStride 12 and channel offsets 0, 1, 2. The vector must therefore hold
    // width * height * channels samples, and it must outlive the view because the view only points
    // into it.
    const auto sample = static_cast<std::ptrdiff_t>(base::SampleBytes(type));
    view.pixelStride = sample * channels;
    view.rowStride = view.pixelStride * width;
    for (int c = 0; c < channels; ++c) {
        view.channelOffset[c] = c * sample;
    }
    return view;
}

template <typename T>
std::vector<std::byte> BytesOf(const std::vector<T> &samples)
{
    // The bytes are a plain copy in the host's byte order, so a view over them reads back exactly
    // the samples passed in.
    std::vector<std::byte> bytes(samples.size() * sizeof(T));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

TEST(AutoThreshold, EqualsScikitImage)
{
    // The expected levels come from scikit-image, so without it there is nothing to compare
    // against.
    if (std::system("/usr/bin/python3 -c 'import skimage' 2>/dev/null") != 0) {
        GTEST_SKIP() << "python3-skimage is not installed";
    }
    // The process id in the name keeps concurrent runs from sharing the directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("threshold_test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string command =
        std::string("/usr/bin/python3 ") + SEGMENT_FIXTURES + "/thresholds.py " + dir.string();
    // The script writes one raw file per image, plus levels.txt listing each image's levels.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream index(dir / "levels.txt");
    std::string line;
    int images = 0;
    // Each line holds name, sample type name, width and height, then five levels in the order of
    // the methods array below.
    while (std::getline(index, line)) {
        std::istringstream words(line);
        std::string name, dtype;
        int width = 0, height = 0;
        double expected[5] = {};
        words >> name >> dtype >> width >> height;
        for (double &level : expected) {
            words >> level;
        }
        const auto type = *base::ParseSampleType(dtype);
        std::ifstream raw(dir / (name + ".raw"), std::ios::binary);
        // The raw file must fill exactly width * height * SampleBytes bytes; a short file fails
        // the stream check below.
        std::vector<std::byte> bytes(static_cast<size_t>(width) * height * base::SampleBytes(type));
        raw.read(reinterpret_cast<char *>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(raw) << name;
        const base::ImageView view = ViewOf(bytes, width, height, type);
        // float32: scikit-image bins, shifts and iterates Li in single
        // precision, we in double; the levels agree to 1e-6 of the largest
        // magnitude among the values.
        double scale = 1.0;
        if (type == base::SampleType::F32) {
            std::vector<float> values(bytes.size() / sizeof(float));
            std::memcpy(values.data(), bytes.data(), bytes.size());
            scale = 0;
            // For float32 the tolerance scales with the largest magnitude, so the same relative
            // agreement holds whatever the image's range.
            for (const float v : values) {
                scale = std::max(scale, static_cast<double>(std::abs(v)));
            }
        }
        const ThresholdMethod methods[] = {ThresholdMethod::Otsu, ThresholdMethod::IsoData,
                                           ThresholdMethod::Triangle, ThresholdMethod::Li,
                                           ThresholdMethod::Percentile};
        const char *names[] = {"otsu", "isodata", "triangle", "li", "percentile"};
        for (int m = 0; m < 5; ++m) {
            // Channel 0 is thresholded. The last argument is the percentile, which only Percentile
            // uses; the later test shows that 101 is refused.
            const double level = base::AutoThreshold(view, 0, methods[m], 37.5);
            // Integer images must agree almost exactly: for an expected level of 127.5 the
            // tolerance is 1.275e-10, and for levels below 1 it is 1e-12.
            const double tolerance = type == base::SampleType::F32
                                         ? 1e-6 * scale
                                         : 1e-12 * std::max(1.0, std::abs(expected[m]));
            EXPECT_NEAR(level, expected[m], tolerance) << name << " " << names[m];
        }
        ++images;
    }
    // The script writes eight images, two for each of the four sample types; a shorter index fails
    // here.
    EXPECT_EQ(images, 8);
    std::filesystem::remove_all(dir);
}

TEST(ThresholdRegion, SelectsTheRangeWithinARegionOnAChannelOrGrey)
{
    // 4 x 2 RGB pixels; grey = round(0.299 R + 0.587 G + 0.114 B)
    const std::vector<uint8_t> rgb = {
        10,  10,  10,  200, 0,  0,  0,   200, 0, 0, 0, 200,  //
        255, 255, 255, 90,  90, 90, 100, 50,  0, 1, 2, 3,
    };
    const auto bytes = BytesOf(rgb);
    const base::ImageView view = ViewOf(bytes, 4, 2, base::SampleType::U8, 3);
    // greys: 10 60 117 23 / 255 90 59 2
    toolkit::RegionPtr grey = base::ThresholdRegion(view, base::GREY, 59, 117);
    // Both bounds are inclusive: the greys 60, 117, 90 and 59 are kept, and they lie in columns 1
    // and 2 of both rows.
    EXPECT_EQ(Base_RegionArea(grey.get()), 4);
    EXPECT_EQ(Base_RegionContains(grey.get(), 1, 0) + Base_RegionContains(grey.get(), 2, 0) +
                  Base_RegionContains(grey.get(), 1, 1) + Base_RegionContains(grey.get(), 2, 1),
              4);
    toolkit::RegionPtr red = base::ThresholdRegion(view, 0, 100, 255);
    EXPECT_EQ(Base_RegionArea(red.get()), 3);  // 200, 255, 100
    toolkit::RegionPtr column(Base_RegionCreate());
    // Clipped to the 4 x 2 view, the rectangle covers columns 2 and 3 of both rows, which is four
    // pixels, so the full range keeps all of them.
    Base_RegionRectangle(column.get(), 2, -5, 10, 10);  // partly outside the view
    toolkit::RegionPtr inside = base::ThresholdRegion(view, 0, 0, 255, column.get());
    EXPECT_EQ(Base_RegionArea(inside.get()), 4);
    // Green in columns 2 and 3 is 200, 0 / 50, 2; the 100th percentile is the maximum, 200.
    EXPECT_DOUBLE_EQ(base::AutoThreshold(view, 1, ThresholdMethod::Percentile, 100, column.get()),
                     200);

    // A lower bound above the upper bound is refused.
    EXPECT_THROW(base::ThresholdRegion(view, 0, 5, 4), std::invalid_argument);
    // Channel 3 does not exist in a three-channel view.
    EXPECT_THROW(base::ThresholdRegion(view, 3, 0, 1), std::invalid_argument);
    EXPECT_THROW(base::AutoThreshold(view, 0, ThresholdMethod::Percentile, 101),
                 std::invalid_argument);
    const base::ImageView single = ViewOf(bytes, 8, 1, base::SampleType::U8);
    // The same bytes seen as one channel cannot be turned into grey.
    EXPECT_THROW(base::ThresholdRegion(single, base::GREY, 0, 1), std::invalid_argument);
}

TEST(AutoThreshold, NoPixelsGiveNaNAndOneValueGivesItself)
{
    const std::vector<float> samples = {NAN, 2.5f, 2.5f, NAN};
    const auto bytes = BytesOf(samples);
    const base::ImageView view = ViewOf(bytes, 2, 2, base::SampleType::F32);
    // NaN samples are not counted, so the only remaining value, 2.5, is its own level.
    EXPECT_EQ(base::AutoThreshold(view, 0, ThresholdMethod::Otsu), 2.5);
    toolkit::RegionPtr empty(Base_RegionCreate());
    // A region that selects no pixel leaves nothing to threshold, and the level is NaN.
    EXPECT_TRUE(std::isnan(base::AutoThreshold(view, 0, ThresholdMethod::Li, 50, empty.get())));
    // Even the range that admits every value selects nothing inside an empty region.
    toolkit::RegionPtr none = base::ThresholdRegion(view, 0, -INFINITY, INFINITY, empty.get());
    EXPECT_EQ(Base_RegionArea(none.get()), 0);
    EXPECT_EQ(base::ParseThresholdMethod("mean"), std::nullopt);
}

}  // namespace
