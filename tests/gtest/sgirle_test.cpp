// The run-length codec: the code of known rows for every pair of widths,
// round trips, and the refusal of widths other than 1 and 2.

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sgi_testutil.h"

namespace {

// Codes are listed as values, apart from any width. A count with 0x80 set is followed by that many
// literal units, a count without it is followed by one unit repeated count times, and 0 ends the
// row.
struct CodeCase {
    const char *name;
    std::vector<unsigned> samples;
    std::vector<unsigned> codes;
};

// Covers the half-open range, so Range(0, 130) holds 130 values.
std::vector<unsigned> Range(unsigned from, unsigned to)
{
    std::vector<unsigned> v;
    for (unsigned i = from; i < to; ++i) {
        v.push_back(i);
    }
    return v;
}

std::vector<CodeCase> CodeTable()
{
    std::vector<unsigned> distinct = Range(0, 130);
    // 0xFE is 0x80 | 126, a literal group that holds samples 0 to 125.
    std::vector<unsigned> distinctCodes = {0xFE};
    for (unsigned i = 0; i < 126; ++i) {
        distinctCodes.push_back(i);
    }
    // The last four samples: a literal group for 126 and 127, then 128 and 129 each as a run of
    // one, then the end. That makes 135 units in all.
    for (unsigned u : {0x82u, 126u, 127u, 1u, 128u, 1u, 129u, 0u}) {
        distinctCodes.push_back(u);
    }
    return {
        {"none", {}, {0}},
        {"one", {7}, {1, 7, 0}},
        {"two equal", {7, 7}, {2, 7, 0}},
        {"three equal", {7, 7, 7}, {3, 7, 0}},
        {"three distinct", {1, 2, 3}, {0x81, 1, 1, 2, 1, 3, 0}},
        {"runs around literals", {5, 5, 5, 5, 7, 8, 9, 9, 9}, {4, 5, 0x82, 7, 8, 3, 9, 0}},
        {"pairs stay literal", {1, 1, 2, 2, 3, 3}, {0x84, 1, 1, 2, 2, 2, 3, 0}},
        {"single between runs", {0, 0, 0, 1, 0, 0, 0}, {3, 0, 0x81, 1, 3, 0, 0}},
        {"long run", std::vector<unsigned>(300, 4), {126, 4, 126, 4, 48, 4, 0}},
        {"130 distinct", distinct, distinctCodes},
    };
}

// Packs values into units of `width` bytes in host order.
std::vector<unsigned char> Pack(const std::vector<unsigned> &values, int width)
{
    // The 8 spare bytes leave room for an encoder that reads a little past the row.
    std::vector<unsigned char> out(values.size() * width + 8);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (width == 1) {
            out[i] = static_cast<unsigned char>(values[i]);
        } else {
            const auto v = static_cast<std::uint16_t>(values[i]);
            std::memcpy(&out[i * 2], &v, 2);
        }
    }
    return out;
}

std::vector<unsigned> Unpack(const unsigned char *bytes, std::size_t count, int width)
{
    std::vector<unsigned> out;
    for (std::size_t i = 0; i < count; ++i) {
        if (width == 1) {
            out.push_back(bytes[i]);
        } else {
            std::uint16_t v;
            std::memcpy(&v, bytes + i * 2, 2);
            out.push_back(v);
        }
    }
    return out;
}

class RleWidths : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(RleWidths, KnownRowsEncodeAndDecode)
{
    const auto [sampleWidth, codeWidth] = GetParam();
    for (const CodeCase &c : CodeTable()) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> samples = Pack(c.samples, sampleWidth);
        // The buffer is filled with 0xAA well past the expected count, so a unit written beyond
        // the returned count shows up at codes[units * codeWidth].
        std::vector<unsigned char> codes(c.codes.size() * codeWidth + 64, 0xAA);
        const int units = img_rle_compact(samples.data(), sampleWidth, codes.data(), codeWidth,
                                          static_cast<int>(c.samples.size()));
        ASSERT_EQ(units, static_cast<int>(c.codes.size()));
        EXPECT_EQ(Unpack(codes.data(), units, codeWidth), c.codes);
        EXPECT_EQ(codes[units * codeWidth], 0xAA) << "wrote past its count";

        // The decoder is fed the table's codes rather than the encoder's, so each direction is
        // checked on its own.
        const std::vector<unsigned char> packedCodes = Pack(c.codes, codeWidth);
        std::vector<unsigned char> decoded(c.samples.size() * sampleWidth + 16, 0xCC);
        // img_rle_expand takes no length and stops at a zero count. The 0xCC guard catches any
        // output past the row.
        img_rle_expand(packedCodes.data(), codeWidth, decoded.data(), sampleWidth);
        EXPECT_EQ(Unpack(decoded.data(), c.samples.size(), sampleWidth), c.samples);
        EXPECT_EQ(decoded[c.samples.size() * sampleWidth], 0xCC) << "decoded past the row";
    }
}

TEST_P(RleWidths, RandomRowsRoundTripWithinTheBound)
{
    const auto [sampleWidth, codeWidth] = GetParam();
    std::mt19937 random(42);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t n = random() % 700;
        std::vector<unsigned> row;
        while (row.size() < n) {
            // Values stay below 256 whenever either width is 1, so that each value fits the
            // narrower unit.
            const unsigned value = random() % (codeWidth == 1 || sampleWidth == 1 ? 256 : 65536);
            // One row in four gets long runs of up to 300, which must be split at the count limit.
            const std::size_t repeat = random() % 4 == 0 ? 1 + random() % 300 : 1 + random() % 3;
            for (std::size_t r = 0; r < repeat && row.size() < n; ++r) {
                row.push_back(value);
            }
        }
        const auto samples = Pack(row, sampleWidth);
        // With 0 samples the bound is 1, the end mark only. With 1 sample it is 3. Otherwise it is
        // n + ceil((n - 2) / 126) + 3: n = 130 gives 130 + 2 + 3 = 135, exactly the count in the
        // 130 distinct case.
        const std::size_t bound = n == 0 ? 1 : n == 1 ? 3 : n + (n - 2 + 125) / 126 + 3;
        // The buffer holds exactly the bound.
        std::vector<unsigned char> codes(bound * codeWidth);
        const int units = img_rle_compact(samples.data(), sampleWidth, codes.data(), codeWidth,
                                          static_cast<int>(n));
        ASSERT_LE(static_cast<std::size_t>(units), bound);
        std::vector<unsigned char> decoded(n * sampleWidth + 1);
        img_rle_expand(codes.data(), codeWidth, decoded.data(), sampleWidth);
        ASSERT_EQ(Unpack(decoded.data(), n, sampleWidth), row) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(AllPairs, RleWidths,
                         ::testing::Values(std::pair{1, 1}, std::pair{1, 2}, std::pair{2, 1},
                                           std::pair{2, 2}));

// 256 and 0 share a low byte but are compared at 16 bits, so they form no run. Each is then stored
// as its low byte 0: a literal of one, then two runs of one, then the end, 7 units in all.
TEST(Rle, SamplesCompareAtFullWidthEvenIntoByteCodes)
{
    const std::uint16_t samples[] = {256, 0, 256};
    unsigned char codes[16];
    ASSERT_EQ(img_rle_compact(samples, 2, codes, 1, 3), 7);
    EXPECT_EQ(Unpack(codes, 7, 1), (std::vector<unsigned>{0x81, 0, 1, 0, 1, 0, 0}));
}

TEST(Rle, DecoderStopsAtAnyZeroCountAndTakes127FromOtherEncoders)
{
    // 0x80 is a literal count of zero and ends the row, so 3 and 5 are never decoded.
    const unsigned char stop[] = {2, 9, 0x80, 3, 5, 0};
    std::uint16_t out[8] = {};
    img_rle_expand(stop, 1, out, 2);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[2], 0) << "0x80 ends the row";

    // 0x7F asks for a run of 127 sixes, and 0xFF for 127 literals 0 to 126. Together that is 254
    // samples, so index 254 keeps its guard.
    std::vector<unsigned char> codes = {0x7F, 6, 0xFF};
    for (unsigned i = 0; i < 127; ++i) {
        codes.push_back(static_cast<unsigned char>(i));
    }
    codes.push_back(0);
    std::vector<unsigned char> decoded(254 + 1, 0xEE);
    img_rle_expand(codes.data(), 1, decoded.data(), 1);
    EXPECT_EQ(decoded[126], 6);
    EXPECT_EQ(decoded[127], 0);
    EXPECT_EQ(decoded[253], 126);
    EXPECT_EQ(decoded[254], 0xEE);
}

TEST(Rle, WidthsOtherThanOneAndTwoAreRefused)
{
    sgitest::Messages().clear();
    i_seterror(sgitest::RecordMessage);
    unsigned char samples[4] = {1, 2, 3, 4};
    unsigned char codes[16] = {};
    // A refused width returns 0 units.
    EXPECT_EQ(img_rle_compact(samples, 3, codes, 1, 4), 0);
    const unsigned char code[] = {1, 7, 0};
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    img_rle_expand(code, 1, out, 3);
    EXPECT_EQ(out[0], 0xEE);
    i_seterror(nullptr);
    // Each message gives the two widths in the order the call takes them: sample then code for
    // compact, code then sample for expand.
    EXPECT_EQ(sgitest::Messages(), (std::vector<std::string>{"rle_compact: bad bpp: 3 1\n",
                                                             "rle_expand: bad bpp: 1 3\n"}));
}

}  // namespace
