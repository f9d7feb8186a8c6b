// Film grain: the generator, the noise values, the whole-buffer walk, and the AVX2 kernel against the
// portable one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "color/film_grain.hpp"
#include "frame/cpu.hpp"
#include "quorvalith_fx.h"
#include "support.hpp"
#include "variants.hpp"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

uint32_t grey(uint32_t c, uint32_t a = 0xFF) { return (a << 24) | (c << 16) | (c << 8) | c; }

// Grains `count` opaque grey-128 words and returns them.
std::vector<uint32_t> grained_grey(size_t count, double amount, uint32_t seed) {
    std::vector<uint32_t> words(count, grey(128));
    EXPECT_EQ(tq_fx_film_grain(words.data(), static_cast<int32_t>(count), 1,
                               static_cast<int32_t>(count * 4), amount, seed), 0);
    return words;
}

TEST(FilmGrain, GeneratorStates) {
    uint32_t s = qfx::grain_start_state(0);
    EXPECT_EQ(s, 123456789u);
    s = qfx::xorshift32(s);
    EXPECT_EQ(s, 2714967881u);
    const uint32_t low[] = {8009, 38100, 43777, 6896, 6726, 32592};
    s = qfx::grain_start_state(0);
    for (uint32_t expected : low) {
        s = qfx::xorshift32(s);
        EXPECT_EQ(s & 0xFFFFu, expected);
    }
    EXPECT_EQ(qfx::xorshift32(qfx::grain_start_state(1)), 270369u);
}

// The AVX2 kernel's division-free level, for every 16-bit value.
TEST(FilmGrain, LevelWithoutDivisionIsExact) {
    for (uint32_t u = 0; u <= 0xFFFFu; ++u) {
        ASSERT_EQ(qfx::grain_level_by_products(u), static_cast<double>(u) / 65535.0) << u;
    }
}

TEST(FilmGrain, GrainValues) {
    struct Case {
        double amount;
        std::vector<uint32_t> levels;
    };
    const Case cases[] = {
        {0.1, {108, 132, 136, 107, 107, 127}},
        {-0.1, {147, 123, 119}},
        {1.0, {0, 169, 213}},
        {0.0, {128, 128, 128, 128}},
        {nan, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        const std::vector<uint32_t> words = grained_grey(c.levels.size(), c.amount, 0);
        for (size_t k = 0; k < c.levels.size(); ++k) EXPECT_EQ(words[k], grey(c.levels[k])) << c.amount << " word " << k;
    }
}

TEST(FilmGrain, OneOffsetForAllChannelsAlphaKept) {
    std::vector<uint32_t> words(64);
    for (size_t k = 0; k < words.size(); ++k) words[k] = (static_cast<uint32_t>(k * 37) << 24) | 0x5A7896u;
    ASSERT_EQ(tq_fx_film_grain(words.data(), 8, 8, 32, 0.05, 77), 0);
    for (size_t k = 0; k < words.size(); ++k) {
        const uint32_t w = words[k];
        EXPECT_EQ(w >> 24, static_cast<uint32_t>(k * 37) & 0xFF);
        const int dr = static_cast<int>((w >> 16) & 0xFF) - 0x5A, dg = static_cast<int>((w >> 8) & 0xFF) - 0x78,
                  db = static_cast<int>(w & 0xFF) - 0x96;
        // c + noise is rounded before truncation, so a sum within an ulp of an integer may land on it:
        // the channels agree to within one step.
        EXPECT_LE(std::abs(dr - dg), 1);
        EXPECT_LE(std::abs(dg - db), 1);
    }
}

TEST(FilmGrain, SeedZeroIsTheDefaultSeed) {
    qfx_test::TestImage a(13, 7, 1, 3), b = a;
    ASSERT_EQ(tq_fx_film_grain(a.data(), 13, 7, a.stride_bytes(), 0.3, 0), 0);
    ASSERT_EQ(tq_fx_film_grain(b.data(), 13, 7, b.stride_bytes(), 0.3, 123456789u), 0);
    EXPECT_EQ(a.words, b.words);
}

// Every word of the buffer, padding included, takes one step: the padded image is grained exactly like
// the same words treated as one flat column.
TEST(FilmGrain, PaddingWordsTakeGrainAndSteps) {
    qfx_test::TestImage image(6, 5, 3, 4);
    std::vector<uint32_t> flat = image.words;
    ASSERT_EQ(tq_fx_film_grain(image.data(), 6, 5, image.stride_bytes() + 2, 0.2, 99), 0);
    ASSERT_EQ(tq_fx_film_grain(flat.data(), 1, static_cast<int32_t>(flat.size()), 4, 0.2, 99), 0);
    EXPECT_EQ(qfx_test::first_difference(image.words, flat), -1);
    qfx_test::TestImage tight(6, 5, 0, 4);
    ASSERT_EQ(tq_fx_film_grain(tight.data(), 6, 5, 24, 0.2, 99), 0);
    EXPECT_NE(tight.at(0, 1), image.at(0, 1));  // row 1 starts 9 steps in, not 6
}

TEST(FilmGrain, RejectedCallsTouchNothing) {
    const struct { int32_t width, height, stride; } cases[] = {
        {0, 2, 8}, {-1, 2, 8}, {2, 0, 8}, {2, -5, 8}, {2, 2, 7}, {2, 2, -8}, {1, 65536, 131072},
    };
    std::vector<uint32_t> words(8, grey(100));
    for (const auto& c : cases) {
        EXPECT_EQ(tq_fx_film_grain(words.data(), c.width, c.height, c.stride, 0.5, 1), TQ_FX_REJECTED);
        EXPECT_EQ(words, std::vector<uint32_t>(8, grey(100)));
    }
    EXPECT_EQ(tq_fx_film_grain(nullptr, 2, 2, 8, 0.5, 1), TQ_FX_REJECTED);
}

TEST(FilmGrain, EveryWayMatchesPortable) {
    const auto ways = qfx_test::ways_of(qfx::film_grain_tables());
    const double amounts[] = {0.1, 1.0, -1.0, -0.37, 0.0, 1.0001, 3.5, -80.0, 1e-300, nan, std::numeric_limits<double>::infinity()};
    const auto grain = [](const qfx_test::TestImage& image, double amount, uint32_t seed) {
        return [&image, amount, seed](qfx::Isa isa, const qfx::Runner& runner, uint32_t* p) {
            qfx::film_grain_call(isa, runner, p, image.width, image.height, image.stride_bytes(), amount, seed);
        };
    };
    uint32_t seed = 0;
    for (auto [width, height] : qfx_test::awkward_sizes()) {
        for (int32_t padding : {0, 1, 6}) {
            for (double amount : amounts) {
                const qfx_test::TestImage image(width, height, padding, seed + 100);
                ASSERT_TRUE(qfx_test::ways_match(ways, image, grain(image, amount, seed * 2654435761u),
                                                 "amount " + std::to_string(amount)));
                ++seed;
            }
        }
    }
    // A noise a hair below -3: 128 + noise rounds up to 125, one more than 128 + floor(noise), so a
    // fast kernel must notice the fraction next to 1 and take the scalar path.
    {
        const uint32_t first = qfx::xorshift32(qfx::grain_start_state(0));
        const double n = qfx::grain_noise(first, 1.0);
        const double target = std::nextafter(-3.0, -4.0);
        double scale = target / n;
        for (int step = 0; step < 64 && qfx::grain_noise(first, scale) != target; ++step) {
            scale = std::nextafter(scale, qfx::grain_noise(first, scale) > target ? 1e9 : 0.0);
        }
        ASSERT_EQ(qfx::grain_noise(first, scale), target);
        qfx_test::TestImage image(640, 1, 0, 1);
        image.fill(grey(128));
        ASSERT_TRUE(qfx_test::ways_match(ways, image, grain(image, scale / 255.0, 0), "noise below -3"));
        std::vector<uint32_t> portable = image.words;
        qfx::film_grain_call(qfx::Isa::portable, qfx::serial_runner, portable.data(), 640, 1, 2560, scale / 255.0, 0);
        EXPECT_EQ(portable[0], grey(125));
    }
    // Long runs and many rows: every split of the generator into lanes, bands and the tails after them.
    for (auto [width, height] : {std::pair{511, 1}, {512, 1}, {513, 3}, {4096 + 77, 2}, {100003, 1}, {333, 97}}) {
        const qfx_test::TestImage image(width, height, 1, 7);
        ASSERT_TRUE(qfx_test::ways_match(ways, image, grain(image, 0.4, 5u), "long run"));
    }
}

// The generator jumped ahead equals the generator stepped.
TEST(FilmGrain, JumpAheadEqualsSteps) {
    uint32_t state = qfx::grain_start_state(77);
    const uint32_t start = state;
    for (int64_t k = 1; k <= 3000; ++k) {
        state = qfx::xorshift32(state);
        if (k < 70 || k % 997 == 0) {
            ASSERT_EQ(qfx::grain_jump(k).apply(start), state) << k;
        }
    }
    EXPECT_EQ(qfx::grain_jump(0).apply(start), start);
}

}  // namespace
