// Colour grade: the grade table, the saturation step, the whole-buffer walk, and the AVX2 kernel
// against the portable one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "color/color_grade.hpp"
#include "frame/cpu.hpp"
#include "quorvalith_fx.h"
#include "support.hpp"
#include "variants.hpp"

namespace {

// Checks the exported colour grade call against hand-worked values, and then every instruction-set
// and runner pairing against the portable words. The value tests go through levels(), which grades
// a grey ramp at saturation 1 so that only the brightness, contrast and gamma table shows in the
// result. The saturation tests then set those three to neutral, so a pixel passes through the
// neutral table first and the saturation step second. Expected numbers therefore depend on that
// order and on truncation to whole levels.
const double nan = std::numeric_limits<double>::quiet_NaN();

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0xFF) { return (a << 24) | (r << 16) | (g << 8) | b; }

// Grades the 256 grey levels (saturation 1, each with its own alpha) and returns the new levels.
std::array<uint32_t, 256> levels(double brightness, double contrast, double gamma) {
    std::vector<uint32_t> words(256);
    // Alpha runs opposite to the level, so a grade that changed alpha or moved a word would show
    // below.
    for (uint32_t c = 0; c < 256; ++c) words[c] = rgb(c, c, c, 255 - c);
    // The stride is 1024 bytes, exactly 256 words of 4 bytes, so the single row has no padding.
    EXPECT_EQ(tq_fx_color_grade(words.data(), 256, 1, 1024, brightness, contrast, 1.0, gamma), 0);
    std::array<uint32_t, 256> out{};
    for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t w = words[c];
        EXPECT_EQ(w >> 24, 255 - c);
        EXPECT_EQ((w >> 16) & 0xFF, w & 0xFF);
        EXPECT_EQ((w >> 8) & 0xFF, w & 0xFF);
        out[c] = w & 0xFF;
    }
    return out;
}

TEST(ColorGrade, NeutralSettingsLowerTwentyLevels) {
    // These levels come back one lower although every setting is neutral: 50 becomes 49, while 51
    // stays 51. Neutral settings are therefore not the identity, and other tests here depend on
    // it.
    const std::vector<uint32_t> lowered = {1, 2, 5, 9, 10, 13, 17, 18, 21, 25, 26, 29, 33, 34, 41, 42, 49, 50, 57, 58};
    const std::array<uint32_t, 256> out = levels(0.0, 1.0, 1.0);
    for (uint32_t c = 0; c < 256; ++c) {
        const bool down = std::find(lowered.begin(), lowered.end(), c) != lowered.end();
        EXPECT_EQ(out[c], down ? c - 1 : c) << c;
    }
}

TEST(ColorGrade, TableValues) {
    struct Case {
        double brightness, contrast, gamma;
        uint32_t in, out;
    };
    // Contrast pivots on the middle of the range: at 2, level c becomes 2c - 127.5, clamped and
    // truncated, so 65 gives 2.5 and then 2, and 192 gives 256.5 and then 255. Brightness 0.1 adds
    // 25.5, taking 16 to 41. Gamma raises the level to the power 1/gamma: at 2, 16 becomes 255 *
    // sqrt(16/255) = 63.9, stored as 63.
    const Case cases[] = {
        {0, 2, 1, 64, 0},      {0, 2, 1, 65, 2},      {0, 2, 1, 127, 126},   {0, 2, 1, 128, 128},
        {0, 2, 1, 191, 254},   {0, 2, 1, 192, 255},   {0.1, 1, 1, 0, 25},    {0.1, 1, 1, 16, 41},
        {0.1, 1, 1, 128, 153}, {0.1, 1, 1, 230, 255}, {0, 1, 2, 1, 15},      {0, 1, 2, 16, 63},
        {0, 1, 2, 64, 127},    {0, 1, 2, 128, 180},   {0, 1, 2, 192, 221},   {0, 1, 2, 255, 255},
        {0, 1, 0.5, 16, 1},    {0, 1, 0.5, 64, 16},   {0, 1, 0.5, 128, 64},  {0, 1, 0.5, 192, 144},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(levels(c.brightness, c.contrast, c.gamma)[c.in], c.out)
            << c.brightness << " " << c.contrast << " " << c.gamma << " level " << c.in;
    }
    const std::array<uint32_t, 256> bright = levels(0.1, 1, 1);
    // Level 230 is the first to reach the top, as 230 + 25.5 = 255.5; level 229 stops at 254.5.
    for (uint32_t c = 230; c < 256; ++c) EXPECT_EQ(bright[c], 255u) << c;
}

TEST(ColorGrade, WholeTables) {
    const std::array<uint32_t, 256> neutral = levels(0, 1, 1);
    // A gamma that is zero, negative or NaN is ignored, which must give the neutral table with its
    // twenty lowered levels, not an untouched ramp.
    for (double gamma : {0.0, -1.0, nan}) EXPECT_EQ(levels(0, 1, gamma), neutral) << gamma;
    std::array<uint32_t, 256> all;
    // Contrast 0 collapses every level onto the midpoint, 127.5, which truncates to 127.
    all.fill(127);
    EXPECT_EQ(levels(0, 0, 1), all);
    all.fill(255);
    // Unlike a NaN gamma, a NaN in brightness or contrast is not ignored: it sends every level to
    // 255.
    EXPECT_EQ(levels(nan, 1, 1), all);
    EXPECT_EQ(levels(0, nan, 1), all);
}

TEST(ColorGrade, SaturationValues) {
    struct Case {
        double saturation;
        uint32_t in, out;
    };
    // Each channel becomes (channel - luma) * saturation + luma, with luma weights 0.299, 0.587
    // and 0.114. For 200, 100, 50 the neutral table first lowers 50 to 49, so luma is 59.8 + 58.7
    // + 5.586 = 124.086. At 0.5 the blue is then (49 - 124.086) * 0.5 + 124.086 = 86.5, stored as
    // 86; starting from 50 it would be 87.
    const Case cases[] = {
        {0, rgb(255, 0, 0), rgb(76, 76, 76)},         {0, rgb(0, 255, 0), rgb(149, 149, 149)},
        {0, rgb(0, 0, 255), rgb(29, 29, 29)},         {0, rgb(255, 255, 255), rgb(255, 255, 255)},
        {0, rgb(128, 128, 128), rgb(127, 127, 127)},  {2, rgb(200, 100, 50), rgb(255, 75, 0)},
        {0.5, rgb(200, 100, 50), rgb(162, 112, 86)},  {-1, rgb(200, 100, 50), rgb(48, 148, 199)},
        {nan, rgb(0, 0, 0, 0x12), rgb(255, 255, 255, 0x12)},
        {nan, rgb(200, 100, 50, 0x80), rgb(255, 255, 255, 0x80)},
        {0.5, rgb(200, 100, 50, 0x3C), rgb(162, 112, 86, 0x3C)},
    };
    for (const Case& c : cases) {
        uint32_t word = c.in;
        ASSERT_EQ(tq_fx_color_grade(&word, 1, 1, 4, 0.0, 1.0, c.saturation, 1.0), 0);
        EXPECT_EQ(word, c.out) << c.saturation << " " << std::hex << c.in;
    }
}

// Saturation exactly 1 gives the table's bytes and nothing else.
TEST(ColorGrade, SaturationOneIsTheTableAlone) {
    qfx_test::TestImage image(64, 64, 0, 5);
    const qfx::ByteTable table = qfx::grade_table(0.02, 1.1, 1.3);
    std::vector<uint32_t> expected = image.words;
    // The expected words come from the table alone, so a saturation step run at 1.0 would show
    // wherever its rounding moved a channel.
    for (uint32_t& w : expected) w = qfx::map_rgb(w, table);
    ASSERT_EQ(tq_fx_color_grade(image.data(), 64, 64, 256, 0.02, 1.1, 1.0, 1.3), 0);
    EXPECT_EQ(image.words, expected);
}

TEST(ColorGrade, WholeBufferWalkGradesPadding) {
    for (double saturation : {1.0, 0.6}) {
        qfx_test::TestImage image(5, 3, 2, 9);
        std::vector<uint32_t> per_word = image.words;
        // Grading each word as its own 1 x 1 image gives the expected buffer, padding words
        // included, because the grade of a word does not depend on its position.
        for (uint32_t& w : per_word) ASSERT_EQ(tq_fx_color_grade(&w, 1, 1, 4, 0.05, 1.2, saturation, 0.8), 0);
        // The stride remainder of 3 bytes plays no part.
        ASSERT_EQ(tq_fx_color_grade(image.data(), 5, 3, image.stride_bytes() + 3, 0.05, 1.2, saturation, 0.8), 0);
        EXPECT_EQ(qfx_test::first_difference(image.words, per_word), -1) << saturation;
    }
}

TEST(ColorGrade, RejectedCallsTouchNothing) {
    // The last case has a valid shape but is too large: 131072 bytes are 32768 words a row, and
    // 65536 such rows make 2^31 words, one more than int32_t can hold.
    const struct { int32_t width, height, stride; } cases[] = {
        {0, 2, 8}, {-1, 2, 8}, {2, 0, 8}, {2, -5, 8}, {2, 2, 7}, {2, 2, -8}, {1, 65536, 131072},
    };
    std::vector<uint32_t> words(8, rgb(10, 20, 30));
    const std::vector<uint32_t> before = words;
    for (const auto& c : cases) {
        EXPECT_EQ(tq_fx_color_grade(words.data(), c.width, c.height, c.stride, 0.1, 2, 0.5, 2), TQ_FX_REJECTED);
        EXPECT_EQ(words, before);
    }
    EXPECT_EQ(tq_fx_color_grade(nullptr, 2, 2, 8, 0.1, 2, 0.5, 2), TQ_FX_REJECTED);
}

TEST(ColorGrade, EveryWayMatchesPortable) {
    const auto ways = qfx_test::ways_of(qfx::color_grade_tables());
    // 1.0000000000000002 is the next double above 1, so it must take the saturation step that
    // exactly 1 skips.
    const double saturations[] = {0.0, 0.5, 2.0, -1.0, 1.0, 1.0000000000000002, 7.3, -20.0, 1048576.0, -1048576.0, 3e6, -1e300, nan,
                                  std::numeric_limits<double>::infinity()};
    uint32_t seed = 1;
    for (auto [width, height] : qfx_test::awkward_sizes()) {
        for (int32_t padding : {0, 3}) {
            for (double saturation : saturations) {
                // The seed advances with every image, so brightness and contrast change along with
                // the pixels.
                const qfx_test::TestImage image(width, height, padding, ++seed);
                const double brightness = 0.03 * (seed % 7), contrast = 0.5 + (seed % 5) * 0.3;
                ASSERT_TRUE(qfx_test::ways_match(ways, image, [&](qfx::Isa isa, const qfx::Runner& runner, uint32_t* p) {
                    qfx::color_grade_call(isa, runner, p, image.width, image.height, image.stride_bytes(), brightness, contrast,
                                          saturation, 1.7);
                }, "saturation " + std::to_string(saturation)));
            }
        }
    }
}

// The vector kernels skip the clamps in double precision while |saturation| <= 2^20, where no channel
// leaves 32 bits before truncation. A channel far from its luma, 255 beside two of 0 or 0 beside two of
// 255, passes 2^31 once |saturation| reaches about 9.5e6, where the unclamped path would write 0 for
// 255. Saturations on each side of that switch and of the first overflow, found for each such pixel
// with the kernels' own order of operations, on images of those pixels: every way gives the portable
// words.
TEST(ColorGrade, EveryWayAtTheFastPathsLimits) {
    const auto ways = qfx_test::ways_of(qfx::color_grade_tables());
    const double limit = 1048576.0, two31 = 2147483648.0;
    struct Far {
        uint32_t word;
        double channel, luma, sign;  // the channel farthest from luma, and the saturation's sign that lifts it
    };
    const Far far[] = {{rgb(0, 0, 255), 255.0, 255.0 * 0.114, 1.0},
                       {rgb(255, 255, 0), 0.0, 255.0 * 0.299 + 255.0 * 0.587, -1.0},
                       {rgb(255, 0, 0), 255.0, 255.0 * 0.299, 1.0},
                       {rgb(0, 255, 255), 0.0, 255.0 * 0.587 + 255.0 * 0.114, -1.0}};
    // The switch itself belongs to the unclamped side, so the limit and the next double beyond it
    // are both listed, for each sign.
    std::vector<double> saturations{limit, std::nextafter(limit, 2 * limit), -limit, -std::nextafter(limit, 2 * limit),
                                    two31, -two31, 1e12, -1e12};
    for (const Far& f : far) {
        const auto lifted = [&](double saturation) { return (f.channel - f.luma) * saturation + f.luma; };
        // Bisection over the doubles: lifted(low) < 2^31 <= lifted(high).
        double low = f.sign * limit, high = f.sign * 1e9;
        // Stops when low and high are neighbouring doubles, which pins the first overflow exactly.
        while (std::nextafter(low, high) != high) {
            const double mid = low + (high - low) / 2;
            (lifted(mid) >= two31 ? high : low) = mid;
        }
        saturations.insert(saturations.end(), {low, high, std::nextafter(high, 2 * high)});
    }
    qfx_test::TestImage image(37, 3, 3, 5);
    for (size_t k = 0; k < image.words.size(); ++k) {
        // Four words in five become extreme pixels that keep their random alpha; the fifth stays
        // random. A period of 5 shares no factor with 8, so each kind of pixel visits every lane
        // of an eight-word vector.
        if (k % 5 != 4) image.words[k] = far[k % 5 % 4].word | (image.words[k] & 0xFF000000u);
    }
    for (const double saturation : saturations) {
        ASSERT_TRUE(qfx_test::ways_match(ways, image, [&](qfx::Isa isa, const qfx::Runner& runner, uint32_t* p) {
            // Neutral settings keep levels 0 and 255 as they are, so the saturation step receives
            // the same channels the bisection used.
            qfx::color_grade_call(isa, runner, p, image.width, image.height, image.stride_bytes(), 0.0, 1.0,
                                  saturation, 1.0);
        }, "saturation " + std::to_string(saturation)));
    }
}

}  // namespace
