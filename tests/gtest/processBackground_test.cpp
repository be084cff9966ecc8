// Background subtraction against the definitions evaluated naively (every
// offset of the ball or the paraboloid's square, at every pixel), on images
// wider than a tile and of every kind of sample type, with one thread and
// with two.
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/parallel.h"
#include "base/processBackground.h"

namespace {

using base::BackgroundMethod;
using base::BackgroundOptions;
using base::SampleType;
using base::TypedImage;

// Fills one channel row by row from a seeded Mersenne Twister, so the same seed always yields the
// same image. Each value lies between about 10 and 150, inside the range of every type tested, and
// still goes through base::SaturateCast into T.
template <typename T>
TypedImage RandomImage(int width, int height, SampleType type, unsigned seed)
{
    TypedImage image(width, height, 1, type);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(0, 1);
    for (int y = 0; y < height; ++y) {
        auto row = image.Row<T>(y);
        for (int x = 0; x < width; ++x) {
            // A slope, bumps, and noise: the erosion has work to do.
            const double v = 40 + 0.1 * x + 30 * std::sin(y / 5.0) + 50 * noise(rng);
            row[static_cast<std::size_t>(x)] = base::SaturateCast<T>(v);
        }
    }
    return image;
}

// The background at (x, y) by the definition: the ball in the working type
// V, the paraboloid in float64 with the offsets added in the documented
// order.
template <typename T, typename V>
V NaiveBackground(const TypedImage &image, int x, int y, const BackgroundOptions &options)
{
    // A radius of 0 would make the paraboloid's divisor 2r zero, so scale falls back to 1 and the
    // footprint shrinks to the pixel itself.
    const int r = options.radius;
    const bool ball = options.method == BackgroundMethod::Ball;
    const double scale = r > 0 ? 2.0 * r : 1.0;
    // Both minima start at infinity; the centre offset is always inside the image and has q = r² ≥
    // 0, so at least one sample replaces them.
    V lowestOnBall = std::numeric_limits<V>::infinity();
    double lowest = std::numeric_limits<double>::infinity();
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            const int u = x + dx, v = y + dy;
            // q is r² minus the squared offset, in 64 bits. A negative q puts the offset outside
            // the ball's disk, and that offset is skipped for the ball only, so the paraboloid
            // visits the whole square. Offsets that fall off the image are skipped for both
            // methods.
            const std::int64_t q = std::int64_t(r) * r - dx * dx - dy * dy;
            if (u < 0 || v < 0 || u >= image.Width() || v >= image.Height() || (ball && q < 0)) {
                continue;
            }
            const T f = image.Row<T>(v)[static_cast<std::size_t>(u)];
            if (ball) {
                // The ball's height above its lowest point at this offset, r - sqrt(q): 0 at the
                // centre and r on the rim. For r = 6 and offset (6, 0), q = 0 and the lift is 6.
                const V lift = static_cast<V>(r) - static_cast<V>(std::sqrt(double(q)));
                lowestOnBall = std::min(lowestOnBall, static_cast<V>(f) + lift);
            } else {
                // Each term is formed in float64 and the sum is parenthesised in a fixed order,
                // because another order can round differently and break exact equality with the
                // kernel. With r = 2, a sample of 10 at offset (1, 1) scores 4*10 + 1 + 1 = 42,
                // which is 10.5 once divided.
                lowest = std::min(lowest, (scale * double(f) + dx * dx) + dy * dy);
            }
        }
    }
    if (ball) {
        return lowestOnBall;
    }
    if constexpr (std::is_integral_v<T>) {
        // Integer samples divide in int64, which truncates toward zero: 42 / 4 gives 10, and -255
        // / 2 gives -127, which the signed test below relies on.
        return static_cast<V>(static_cast<std::int64_t>(lowest) / static_cast<std::int64_t>(scale));
    }
    return static_cast<V>(lowest / scale);
}

// Whether the kernel's result equals the definition at every pixel; the
// first pixel that differs otherwise.
template <typename T>
::testing::AssertionResult MatchesNaive(SampleType type, int width, int height,
                                        const BackgroundOptions &options)
{
    using V = std::conditional_t<std::is_same_v<T, float>, float, double>;
    const TypedImage image = RandomImage<T>(width, height, type, 7);
    TypedImage out(width, height, 1, type);
    base::SubtractBackground(base::ChannelView(image, 0), options, base::PlaneOf(out, 0));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const T background = static_cast<T>(NaiveBackground<T, V>(image, x, y, options));
            const T source = image.Row<T>(y)[static_cast<std::size_t>(x)];
            const double difference = double(source) - double(background);
            // Showing the background writes it unchanged. Otherwise the difference is floored at 0
            // before SaturateCast, so a pixel below its background gives 0 rather than a negative
            // value.
            const T want = options.showBackground
                               ? background
                               : base::SaturateCast<T>(difference < 0 ? 0.0 : difference);
            const T got = out.Row<T>(y)[static_cast<std::size_t>(x)];
            // The unary + on the next lines prints 8-bit samples as numbers rather than
            // characters.
            if (!(got == want)) {
                return ::testing::AssertionFailure()
                       << "at " << x << ", " << y << ": got " << +got << ", want " << +want;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// The parameter is the worker-thread count, set before each test. TearDown sets it back to 0 so
// the count does not carry into tests that run later.
class Background : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { base::SetProcessThreads(GetParam()); }
    void TearDown() override { base::SetProcessThreads(0); }
};

TEST_P(Background, MatchesTheDefinitionOverTiles)
{
    for (const auto method : {BackgroundMethod::Ball, BackgroundMethod::Paraboloid}) {
        // Radius 0 reduces the footprint to the pixel alone. Radius 17 exceeds the heights 7, 9
        // and 13, so many offsets fall off the image.
        for (const int radius : {0, 2, 6, 17}) {
            for (const bool show : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "method " << int(method) << " radius "
                                                  << radius << " show " << show);
                BackgroundOptions options;
                options.radius = radius;
                options.method = method;
                options.showBackground = show;
                EXPECT_TRUE(MatchesNaive<std::uint8_t>(SampleType::U8, 300, 13, options));
                EXPECT_TRUE(MatchesNaive<std::int8_t>(SampleType::I8, 20, 29, options));
                EXPECT_TRUE(MatchesNaive<std::uint32_t>(SampleType::U32, 270, 9, options));
                EXPECT_TRUE(MatchesNaive<float>(SampleType::F32, 33, 21, options));
                EXPECT_TRUE(MatchesNaive<double>(SampleType::F64, 260, 7, options));
            }
        }
    }
}

// Every TEST_P in the suite runs once with one worker thread and once with two.
INSTANTIATE_TEST_SUITE_P(Threads, Background, ::testing::Values(1, 2));

// At radius 1 the NaN in the middle is skipped. Its neighbours 5 and 7 are each at distance 1 with
// q = 0, so they lift to 6 and 8, and the minimum is 6. At radius 0 only the NaN itself is in
// reach, and it comes out as NaN.
TEST(BackgroundRules, NanIsIgnoredUnlessNothingElseIsInReach)
{
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    TypedImage image(3, 1, 1, SampleType::F64);
    auto row = image.Row<double>(0);
    row[0] = 5;
    row[1] = NaN;
    row[2] = 7;
    TypedImage out(3, 1, 1, SampleType::F64);
    BackgroundOptions options;
    options.radius = 1;
    options.showBackground = true;
    base::SubtractBackground(base::ChannelView(image, 0), options, base::PlaneOf(out, 0));
    EXPECT_EQ(out.Row<double>(0)[1], 6.0);  // 5 + lift of the ball at distance 1
    options.radius = 0;
    base::SubtractBackground(base::ChannelView(image, 0), options, base::PlaneOf(out, 0));
    EXPECT_TRUE(std::isnan(out.Row<double>(0)[1]));
}

// The paraboloid with r = 1 gives a scale of 2. At pixel 1 the candidates are 2*127 = 254 and
// 2*(-128) + 1 = -255, so the minimum is -255.
TEST(BackgroundRules, LightBackgroundsAreInvertedAndSignedResultsSaturate)
{
    TypedImage image(2, 1, 1, SampleType::I8);
    image.Row<std::int8_t>(0)[0] = -128;
    image.Row<std::int8_t>(0)[1] = 127;
    TypedImage out(2, 1, 1, SampleType::I8);
    BackgroundOptions options;
    options.radius = 1;
    options.method = BackgroundMethod::Paraboloid;
    base::SubtractBackground(base::ChannelView(image, 0), options, base::PlaneOf(out, 0));
    // 127 - (-128 + 1/2, truncated to -127) = 254, saturated.
    EXPECT_EQ(out.Row<std::int8_t>(0)[1], 127);
    options.light = true;
    base::SubtractBackground(base::ChannelView(image, 0), options, base::PlaneOf(out, 0));
    // Inverted: 127 and -128; 127 - (-127) saturates to 127, inverted back to -128.
    EXPECT_EQ(out.Row<std::int8_t>(0)[0], -128);
    // Inverted, pixel 1 becomes -128. Its background is 2*(-128)/2 = -128, which leaves 0. The
    // inversion swaps 127 and -128, so 0 comes back as -1.
    EXPECT_EQ(out.Row<std::int8_t>(0)[1], -1);
}

// The samples play no part here: only the radius, one past base::MAX_BACKGROUND_RADIUS, is
// expected to make SubtractBackground throw.
TEST(BackgroundRules, RefusesARadiusOutOfRange)
{
    const TypedImage image(2, 2, 1, SampleType::U8);
    TypedImage out(2, 2, 1, SampleType::U8);
    BackgroundOptions options;
    options.radius = base::MAX_BACKGROUND_RADIUS + 1;
    EXPECT_THROW(
        base::SubtractBackground(base::ChannelView(image, 0), options, base::PlaneOf(out, 0)),
        base::ProcessError);
}

}  // namespace
