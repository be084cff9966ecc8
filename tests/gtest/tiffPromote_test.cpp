// The TIFF colour promotion from tables: rows of every handled sample width,
// photometric interpretation and sample count, with the RGB bytes worked out
// by hand; and colormap normalisation over the forms writers really store.

#include <cctype>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "tiffPromote.h"

namespace {

using Bytes = std::vector<unsigned char>;

// 16-bit samples as libtiff hands them over: in the host's byte order.
Bytes Host16(std::initializer_list<std::uint16_t> samples)
{
    Bytes out;
    for (const std::uint16_t sample : samples) {
        unsigned char pair[2];
        std::memcpy(pair, &sample, 2);
        out.insert(out.end(), pair, pair + 2);
    }
    return out;
}

// Grey pixels: each level repeated as red, green and blue.
Bytes Grey(std::initializer_list<unsigned char> levels)
{
    Bytes out;
    for (const unsigned char level : levels) {
        out.insert(out.end(), {level, level, level});
    }
    return out;
}

// A palette already brought to 8-bit entries, every index telling apart in
// each channel: red i, green 255 - i, blue i ^ 0x5A.
struct Palette {
    std::vector<std::uint16_t> red, green, blue;
    Palette()
    {
        for (unsigned i = 0; i < 256; ++i) {
            red.push_back(static_cast<std::uint16_t>(i));
            green.push_back(static_cast<std::uint16_t>(255 - i));
            blue.push_back(static_cast<std::uint16_t>(i ^ 0x5A));
        }
    }
};

struct PromoteCase {
    const char *name;
    std::uint16_t bits;
    std::uint16_t spp;
    std::uint16_t photometric;
    int count;
    Bytes row;       // exactly the bytes the row occupies, padding included
    Bytes expected;  // red, green, blue per pixel; empty when refused
    int result = 0;
};

constexpr std::uint16_t BLACK0 = PHOTOMETRIC_MINISBLACK;
constexpr std::uint16_t WHITE0 = PHOTOMETRIC_MINISWHITE;
constexpr std::uint16_t RGB = PHOTOMETRIC_RGB;
constexpr std::uint16_t PALETTE = PHOTOMETRIC_PALETTE;

std::vector<PromoteCase> PromoteTable()
{
    return {
        // Grey, zero is black.
        {"1-bit grey", 1, 1, BLACK0, 8, {0xA0}, Grey({255, 0, 255, 0, 0, 0, 0, 0})},
        {"1-bit grey, 3 pixels use the top bits", 1, 1, BLACK0, 3, {0xBF}, Grey({255, 0, 255})},
        {"2-bit grey stretched", 2, 1, BLACK0, 4, {0x1B}, Grey({0, 85, 170, 255})},
        {"4-bit grey stretched", 4, 1, BLACK0, 2, {0x3C}, Grey({51, 204})},
        {"4-bit grey, odd width", 4, 1, BLACK0, 3, {0x3C, 0xF7}, Grey({51, 204, 255})},
        {"4-bit grey and alpha", 4, 2, BLACK0, 2, {0x3F, 0xC0}, Grey({51, 204})},
        {"2-bit grey and alpha, odd width", 2, 2, BLACK0, 3, {0x4E, 0x80}, Grey({85, 255, 170})},
        {"8-bit grey", 8, 1, BLACK0, 4, {0, 17, 128, 255}, Grey({0, 17, 128, 255})},
        {"8-bit grey and alpha", 8, 2, BLACK0, 3, {10, 99, 20, 99, 30, 99}, Grey({10, 20, 30})},
        {"16-bit grey keeps the high byte", 16, 1, BLACK0, 4,
         Host16({0x0000, 0x01FF, 0x8000, 0xFFFF}), Grey({0, 1, 128, 255})},
        {"16-bit grey and alpha", 16, 2, BLACK0, 2, Host16({0x1234, 0xFFFF, 0xABCD, 0x0000}),
         Grey({0x12, 0xAB})},
        // Grey, zero is white: the complement of the same levels.
        {"1-bit grey, zero white",
         1,
         1,
         WHITE0,
         8,
         {0xA0},
         Grey({0, 255, 0, 255, 255, 255, 255, 255})},
        {"2-bit grey, zero white", 2, 1, WHITE0, 4, {0x1B}, Grey({255, 170, 85, 0})},
        {"4-bit grey, zero white, odd width", 4, 1, WHITE0, 3, {0x3C, 0xF7}, Grey({204, 51, 0})},
        {"8-bit grey, zero white", 8, 1, WHITE0, 4, {0, 1, 254, 255}, Grey({255, 254, 1, 0})},
        {"8-bit grey and alpha, zero white", 8, 2, WHITE0, 2, {10, 0, 200, 0}, Grey({245, 55})},
        {"16-bit grey, zero white", 16, 1, WHITE0, 3, Host16({0x0000, 0xFF00, 0x80FF}),
         Grey({255, 0, 127})},
        // RGB.
        {"1-bit RGB, odd width",
         1,
         3,
         RGB,
         3,
         {0xAB, 0x80},
         {255, 0, 255, 0, 255, 0, 255, 255, 255}},
        {"2-bit RGB and alpha", 2, 4, RGB, 2, {0x6C, 0xE7}, {85, 170, 255, 255, 170, 85}},
        {"4-bit RGB, half a byte of padding", 4, 3, RGB, 1, {0x3C, 0xF5}, {51, 204, 255}},
        {"8-bit RGB", 8, 3, RGB, 2, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"8-bit RGB and alpha",
         8,
         4,
         RGB,
         2,
         {10, 20, 30, 40, 50, 60, 70, 80},
         {10, 20, 30, 50, 60, 70}},
        {"16-bit RGB", 16, 3, RGB, 1, Host16({0x1100, 0x22FF, 0x3380}), {0x11, 0x22, 0x33}},
        {"16-bit RGB and alpha",
         16,
         4,
         RGB,
         2,
         Host16({0x10FF, 0x20FF, 0x30FF, 0xFFFF, 0x4000, 0x5000, 0x6000, 0x0000}),
         {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}},
        // Palette: red i, green 255 - i, blue i ^ 0x5A.
        {"1-bit palette, odd width",
         1,
         1,
         PALETTE,
         3,
         {0x40},
         {0, 255, 0x5A, 1, 254, 0x5B, 0, 255, 0x5A}},
        {"2-bit palette and alpha", 2, 2, PALETTE, 2, {0xC7}, {3, 252, 0x59, 1, 254, 0x5B}},
        {"4-bit palette", 4, 1, PALETTE, 2, {0x21}, {2, 253, 0x58, 1, 254, 0x5B}},
        {"4-bit palette, odd width",
         4,
         1,
         PALETTE,
         3,
         {0x21, 0x3F},
         {2, 253, 0x58, 1, 254, 0x5B, 3, 252, 0x59}},
        {"8-bit palette",
         8,
         1,
         PALETTE,
         3,
         {0, 255, 7},
         {0, 255, 0x5A, 255, 0, 0xA5, 7, 248, 0x5D}},
        {"8-bit palette and alpha",
         8,
         2,
         PALETTE,
         2,
         {5, 200, 6, 200},
         {5, 250, 0x5F, 6, 249, 0x5C}},
        // What the packing rule cannot express is refused, writing nothing.
        {"3-bit grey refused", 3, 1, BLACK0, 2, {0xFF}, {}, -1},
        {"12-bit RGB refused", 12, 3, RGB, 1, {0, 0, 0, 0, 0}, {}, -1},
        {"16-bit palette refused", 16, 1, PALETTE, 1, Host16({1}), {}, -1},
        {"no pixels", 8, 1, BLACK0, 0, {}, {}},
    };
}

class Promote : public testing::TestWithParam<PromoteCase> {};

TEST_P(Promote, RowBecomesRGB)
{
    const PromoteCase &c = GetParam();
    const std::uint8_t maxval = c.bits >= 8 ? 255 : static_cast<std::uint8_t>((1u << c.bits) - 1);
    ASSERT_EQ(MaxVal(c.bits), maxval);

    const Palette palette;
    // The row on the heap at its exact length, so that a sanitized build
    // catches a read past it; a guard after the pixels catches a write.
    const Bytes row = c.row;
    constexpr unsigned char UNTOUCHED = 0xEE;
    const std::size_t pixelBytes = static_cast<std::size_t>(c.count) * 3;
    Bytes rgb(pixelBytes + 3, UNTOUCHED);

    EXPECT_EQ(
        TIFFPromoteTo24(row.data(), rgb.data(), c.count, c.bits, c.spp, c.photometric,
                        palette.red.data(), palette.green.data(), palette.blue.data(), maxval),
        c.result);
    const Bytes pixels(rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(pixelBytes));
    EXPECT_EQ(pixels, c.result == 0 ? c.expected : Bytes(pixelBytes, UNTOUCHED));
    EXPECT_EQ(Bytes(rgb.end() - 3, rgb.end()), Bytes(3, UNTOUCHED));
}

std::string CaseName(const testing::TestParamInfo<PromoteCase> &info)
{
    std::string name = info.param.name;
    for (char &ch : name) {
        if (std::isalnum(static_cast<unsigned char>(ch)) == 0) {
            ch = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, Promote, testing::ValuesIn(PromoteTable()), CaseName);

// Colormap normalisation: the three arrays in, the 8-bit entries out.
struct ColormapCase {
    const char *name;
    std::vector<std::uint16_t> red, green, blue;
    std::vector<std::uint16_t> wantRed, wantGreen, wantBlue;
    bool eightBit;  // announced on the standard error stream as 8-bit
};

std::vector<ColormapCase> ColormapTable()
{
    return {
        {"16-bit entries, v * 257",
         {0x0000, 0x0101, 0x8080, 0xFFFF},
         {0xFFFF, 0x8080, 0x0101, 0x0000},
         {0x1414, 0x2828, 0x3C3C, 0x5050},
         {0, 1, 128, 255},
         {255, 128, 1, 0},
         {20, 40, 60, 80},
         false},
        {"full range rounds to nearest",
         {0x7FFF, 0x8000, 0x0080, 0x0081},
         {0xFFFF, 0x0001, 0x1234, 0xFF00},
         {0, 0, 0, 0},
         {127, 128, 0, 1},
         {255, 0, 18, 254},
         {0, 0, 0, 0},
         false},
        {"8-bit values shifted up give their high bytes",
         {0x0000, 0x0100, 0x8000, 0xFF00},
         {0xFF00, 0x7F00, 0x0100, 0x0000},
         {0x0A00, 0x1400, 0x1E00, 0x2800},
         {0, 1, 128, 255},
         {255, 127, 1, 0},
         {10, 20, 30, 40},
         false},
        {"8-bit entries stay as they are",
         {0, 1, 128, 255},
         {255, 254, 2, 0},
         {7, 7, 7, 7},
         {0, 1, 128, 255},
         {255, 254, 2, 0},
         {7, 7, 7, 7},
         true},
        {"one entry of 256 makes the map 16-bit",
         {1, 2, 255, 10},
         {0, 0, 0, 0},
         {0, 0, 0, 256},
         {0, 0, 1, 0},
         {0, 0, 0, 0},
         {0, 0, 0, 1},
         false},
    };
}

TEST(Colormap, NormalisedTo8Bits)
{
    for (const ColormapCase &c : ColormapTable()) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint16_t> red = c.red, green = c.green, blue = c.blue;
        testing::internal::CaptureStderr();
        NormaliseColormap(red, green, blue);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(red, c.wantRed);
        EXPECT_EQ(green, c.wantGreen);
        EXPECT_EQ(blue, c.wantBlue);
        EXPECT_EQ(said, c.eightBit ? "Warning, assuming 8-bit colormap.\n" : "");
    }
}

}  // namespace
