// Vignette: the fade values, settings fallbacks, the row walk, bottom-up images, and the AVX2 kernel
// against the portable one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "color/vignette.hpp"
#include "frame/cpu.hpp"
#include "quorvalith_fx.h"
#include "support.hpp"
#include "variants.hpp"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

uint32_t grey(uint32_t c, uint32_t a = 0xFF) { return (a << 24) | (c << 16) | (c << 8) | c; }

struct Settings {
    double strength = 1, radius = 0, softness = 1;
    uint32_t color = 0xFF000000u;
};

// Runs the vignette on a width x height image of one word and returns the words row by row.
std::vector<uint32_t> vignetted(int32_t width, int32_t height, uint32_t fill, const Settings& s) {
    std::vector<uint32_t> words(static_cast<size_t>(width * height), fill);
    EXPECT_EQ(tq_fx_vignette(words.data(), width, height, width * 4, s.strength, s.radius, s.softness, s.color), 0);
    return words;
}

std::vector<uint32_t> greys(std::initializer_list<uint32_t> levels) {
    std::vector<uint32_t> words;
    for (uint32_t c : levels) words.push_back(grey(c));
    return words;
}

TEST(Vignette, FadeValues) {
    const uint32_t white = grey(255);
    EXPECT_EQ(vignetted(4, 1, white, {}), greys({0, 111, 217, 111}));
    EXPECT_EQ(vignetted(3, 3, white, {}), greys({0, 41, 41, 41, 188, 188, 41, 188, 188}));
    EXPECT_EQ(vignetted(1, 1, white, {1, 0, 1, 0x00336699u}), std::vector<uint32_t>{0xFF336699u});
    EXPECT_EQ(vignetted(3, 3, white, {1, 0.5, 0.5}), greys({0, 131, 131, 131, 255, 255, 131, 255, 255}));
    // A fade width of zero falls back to 0.001.
    EXPECT_EQ(vignetted(1, 1, white, {1, 0.9999, 0}), greys({247}));
    EXPECT_EQ(vignetted(1, 1, white, {1, 0.9995, 0}), greys({127}));
    EXPECT_EQ(vignetted(1, 1, white, {1, 1, 0}), greys({255}));
    EXPECT_EQ(vignetted(1, 1, white, {1, 0.9995, nan}), greys({127}));
    EXPECT_EQ(vignetted(1, 1, white, {1, 0.9995, -3}), greys({127}));
    // Overshoot saturates: strength 2 toward white on grey 128.
    EXPECT_EQ(vignetted(3, 3, grey(128), {2, 0, 1, 0xFFFFFFFFu}),
              greys({255, 255, 255, 255, 193, 193, 255, 193, 193}));
    // NaN radius: full weight everywhere; NaN strength: every channel 255.
    EXPECT_EQ(vignetted(3, 2, white, {1, nan, 1}), std::vector<uint32_t>(6, grey(0)));
    EXPECT_EQ(vignetted(3, 2, grey(7), {nan, 0, 1}), std::vector<uint32_t>(6, grey(255)));
}

TEST(Vignette, RedOnBlackAndColourAlphaIgnored) {
    for (uint32_t alpha : {0x00u, 0xFFu}) {
        const std::vector<uint32_t> out = vignetted(3, 3, 0x80000000u, {0.5, 0, 1, (alpha << 24) | 0xFF0000u});
        EXPECT_EQ(out[0], 0x807F0000u);
        EXPECT_EQ(out[1], 0x806A0000u);
        EXPECT_EQ(out[3], 0x806A0000u);
        for (uint32_t w : out) EXPECT_EQ(w & 0xFF00FFFFu, 0x80000000u);
    }
}

TEST(Vignette, StrengthZeroAndRowWalk) {
    qfx_test::TestImage image(7, 5, 2, 3);
    const std::vector<uint32_t> before = image.words;
    ASSERT_EQ(tq_fx_vignette(image.data(), 7, 5, image.stride_bytes(), 0.0, 0.2, 0.5, 0xFF123456u), 0);
    EXPECT_EQ(image.words, before);
    ASSERT_EQ(tq_fx_vignette(image.data(), 7, 5, image.stride_bytes() + 3, 0.9, 0.1, 0.5, 0xFF123456u), 0);
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 9; ++x) {
            const uint32_t was = before[static_cast<size_t>(y * 9 + x)];
            if (x >= 7) EXPECT_EQ(image.at(x, y), was) << "padding " << x << "," << y;
            else EXPECT_EQ(image.at(x, y) >> 24, was >> 24);
        }
    }
    EXPECT_NE(image.at(0, 0), before[0]);
}

TEST(Vignette, BottomUpImageIsTheMirroredTopDownImage) {
    for (auto [width, height] : {std::pair{4, 3}, std::pair{9, 6}, std::pair{1, 5}, std::pair{45, 8}}) {
        const int32_t pitch = width + 2;
        qfx_test::TestImage top_down(width, height, 2, 11);
        std::vector<uint32_t> bottom_up(top_down.words.size());
        for (int32_t y = 0; y < height; ++y) {
            std::copy_n(&top_down.at(0, y), pitch, &bottom_up[static_cast<size_t>((height - 1 - y) * pitch)]);
        }
        ASSERT_EQ(tq_fx_vignette(top_down.data(), width, height, pitch * 4, 1.3, 0.1, 0.6, 0xFF4080C0u), 0);
        uint32_t* last_row = bottom_up.data() + static_cast<size_t>((height - 1) * pitch);
        ASSERT_EQ(tq_fx_vignette(last_row, width, height, -pitch * 4, 1.3, 0.1, 0.6, 0xFF4080C0u), 0);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < pitch; ++x) {
                ASSERT_EQ(bottom_up[static_cast<size_t>((height - 1 - y) * pitch + x)], top_down.at(x, y))
                    << width << "x" << height << " at " << x << "," << y;
            }
        }
    }
}

TEST(Vignette, RejectedCallsTouchNothing) {
    const struct { int32_t width, height, stride; } cases[] = {
        {0, 2, 8}, {-1, 2, 8}, {2, 0, 8}, {2, -5, 8}, {2, 2, 7}, {2, 2, -7}, {1, 65536, 131072},
    };
    std::vector<uint32_t> words(8, grey(100));
    for (const auto& c : cases) {
        EXPECT_EQ(tq_fx_vignette(words.data() + 4, c.width, c.height, c.stride, 1, 0, 1, 0), TQ_FX_REJECTED);
        EXPECT_EQ(words, std::vector<uint32_t>(8, grey(100)));
    }
    EXPECT_EQ(tq_fx_vignette(nullptr, 2, 2, 8, 1, 0, 1, 0), TQ_FX_REJECTED);
}

// The fast kernel replaces hypot by the correctly rounded sqrt(x * x + y * y) wherever a few ulps of
// distance cannot change a byte, which relies on hypot staying within a few ulps of it.
TEST(Vignette, HypotIsCloseToCorrectlyRounded) {
    for (int a = 0; a < 4000; a += 3) {
        for (int b = 0; b < 3000; b += 7) {
            const double x = a * 0.5, y = b * 0.5;
            const double exact = std::sqrt(x * x + y * y), h = qfx::hypot(x, y);
            ASSERT_LE(std::fabs(h - exact), 2 * (std::nextafter(exact, INFINITY) - exact)) << x << " " << y;
        }
    }
}

TEST(Vignette, EveryWayMatchesPortable) {
    const auto ways = qfx_test::ways_of(qfx::vignette_tables());
    const Settings settings[] = {
        {},
        {0.8, 0.3, 0.4, 0xFF2040A0u},
        {2.0, 0.0, 1.0, 0xFFFFFFFFu},
        {-0.5, 0.2, 0.7, 0x00FF8000u},
        {1.0, 0.7, 0.1, 0xFF000000u},
        {1.0, 0.5, 0.0, 0xFF0000FFu},       // fade width 0.001
        {1.0, 0.6, 1e-9, 0xFF00FF00u},      // steeper than the fallback width
        {1.0, nan, 1.0, 0xFF808080u},
        {nan, 0.0, 1.0, 0xFF808080u},
        {1.0, 1e300, 1.0, 0xFF808080u},
        {1e10, 0.5, 0.5, 0xFF808080u},
        {1.0, -std::numeric_limits<double>::infinity(), 1.0, 0xFF808080u},
    };
    uint32_t seed = 0;
    const auto vignette = [](const qfx_test::TestImage& image, const Settings& s) {
        return [&image, s](qfx::Isa isa, const qfx::Runner& runner, uint32_t* p) {
            qfx::vignette_call(isa, runner, p, image.width, image.height, image.stride_bytes(), s.strength, s.radius,
                               s.softness, s.color);
        };
    };
    auto compare = [&](int32_t width, int32_t height, int32_t padding, const Settings& s) {
        const qfx_test::TestImage image(width, height, padding, ++seed);
        return qfx_test::ways_match(ways, image, vignette(image, s),
                                    "strength " + std::to_string(s.strength) + " radius " + std::to_string(s.radius) +
                                        " softness " + std::to_string(s.softness));
    };
    for (auto [width, height] : qfx_test::awkward_sizes()) {
        for (int32_t padding : {0, 3}) {
            for (const Settings& s : settings) ASSERT_TRUE(compare(width, height, padding, s));
        }
    }
    // An image already in the vignette colour keeps u on an integer for every distance, so the fast
    // kernel must hand nearly every faded pixel to std::hypot.
    for (const Settings& s : {Settings{0.7, 0.1, 0.8, 0xFF808080u}, Settings{1.6, 0.0, 1.0, 0xFFC0C0C0u}}) {
        qfx_test::TestImage image(97, 41, 1, 5);
        for (uint32_t& word : image.words) word = (word & 0xFF000000u) | (s.color & 0xFFFFFFu);
        ASSERT_TRUE(qfx_test::ways_match(ways, image, vignette(image, s), "in its own colour"));
    }
    // Larger images reach many more distances, and so the rare pixels that need std::hypot; rows
    // wider than 1024 span several blocks of weights.
    for (const Settings& s : settings) {
        ASSERT_TRUE(compare(640, 361, 1, s));
        ASSERT_TRUE(compare(333, 480, 0, s));
        ASSERT_TRUE(compare(2501, 6, 2, s));
    }
}

}  // namespace
