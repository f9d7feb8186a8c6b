// ACES tone mapping: curve values, alpha, the whole-buffer walk and validation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "color/tone_map_aces.hpp"
#include "quorvalith_fx.h"
#include "support.hpp"
#include "variants.hpp"

namespace {

uint32_t grey(uint32_t c, uint32_t alpha = 0xFF) { return (alpha << 24) | (c << 16) | (c << 8) | c; }

// Tone-maps one opaque grey pixel of level c and returns its (equal) colour bytes.
uint32_t mapped(uint32_t c, double exposure) {
    // The pixel is opaque and grey, so once the checks below hold, the low byte stands for all
    // three channels.
    uint32_t word = grey(c);
    EXPECT_EQ(tq_fx_tone_map_aces(&word, 1, 1, 4, exposure), 0);
    EXPECT_EQ(word >> 24, 0xFFu);
    EXPECT_EQ((word >> 16) & 0xFF, word & 0xFF);
    EXPECT_EQ((word >> 8) & 0xFF, word & 0xFF);
    return word & 0xFF;
}

struct CurveCase {
    double exposure;
    uint32_t in, out;
};

TEST(ToneMapAces, CurveValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Exposure scales the level before the curve: 16 at exposure 2 and 64 at 0.5 both give 43, as
    // 32 does at 1. A negative exposure is not treated as 0, since level 32 at -1 gives 87.
    // Infinity times level 0 is NaN and ends at 255 like a NaN exposure, whereas the finite 1e300
    // keeps level 0 at 0.
    const CurveCase cases[] = {
        {1, 0, 0},     {1, 16, 16},   {1, 32, 43},    {1, 64, 95},   {1, 128, 157}, {1, 192, 187},
        {1, 255, 204}, {2, 16, 43},   {2, 64, 157},   {2, 128, 205}, {2, 255, 233}, {0.5, 64, 43},
        {0.5, 128, 95}, {0.5, 255, 157}, {0, 0, 0},   {0, 128, 0},   {0, 255, 0},   {-1, 0, 0},
        {-1, 5, 0},    {-1, 6, 1},    {-1, 32, 87},   {-1, 62, 255}, {-1, 255, 255}, {nan, 0, 255},
        {nan, 200, 255}, {inf, 0, 255}, {inf, 7, 255}, {-inf, 0, 255}, {-inf, 255, 255},
        {1e300, 0, 0}, {1e300, 1, 255},
    };
    for (const CurveCase& c : cases) EXPECT_EQ(mapped(c.in, c.exposure), c.out) << c.exposure << " " << c.in;
    // These two loops pin both flat ends of the curve at exposure -1; between them, level 6
    // already gives 1.
    for (uint32_t c = 0; c <= 5; ++c) EXPECT_EQ(mapped(c, -1), 0u);
    for (uint32_t c = 62; c <= 255; ++c) EXPECT_EQ(mapped(c, -1), 255u);
}

TEST(ToneMapAces, ChannelsIndependentAlphaKept) {
    uint32_t word = 0x80FF4000u;  // A 128, R 255, G 64, B 0
    ASSERT_EQ(tq_fx_tone_map_aces(&word, 1, 1, 4, 1.0), 0);
    // Each channel follows the curve values above by itself: 255 to 204 (CC), 64 to 95 (5F) and 0
    // to 0, with alpha still 80.
    EXPECT_EQ(word, 0x80CC5F00u);
    uint32_t white = grey(255, 128);
    ASSERT_EQ(tq_fx_tone_map_aces(&white, 1, 1, 4, 1.0), 0);
    EXPECT_EQ(white, grey(204, 128));
}

TEST(ToneMapAces, WholeBufferWalkTransformsPadding) {
    qfx_test::TestImage image(3, 4, 2, 7);
    std::vector<uint32_t> per_word = image.words;
    // Every word, padding included, is mapped as its own 1 x 1 image. The walk over the buffer
    // must give the same 20 words, so padding is transformed here, unlike in the scanlines.
    for (uint32_t& word : per_word) ASSERT_EQ(tq_fx_tone_map_aces(&word, 1, 1, 4, 1.3), 0);
    ASSERT_EQ(tq_fx_tone_map_aces(image.data(), 3, 4, image.stride_bytes(), 1.3), 0);
    EXPECT_EQ(qfx_test::first_difference(image.words, per_word), -1);
}

TEST(ToneMapAces, GeometryOnlyThroughBufferWords) {
    // A stride remainder plays no part; width matters only for validation.
    qfx_test::TestImage a(5, 6, 0, 3), b = a, c(1, 1);
    ASSERT_EQ(tq_fx_tone_map_aces(a.data(), 5, 6, 20, 0.8), 0);
    // 23 bytes still hold only five whole words, the same row pitch as 20 bytes.
    ASSERT_EQ(tq_fx_tone_map_aces(b.data(), 5, 6, 23, 0.8), 0);
    EXPECT_EQ(a.words, b.words);

    std::vector<uint32_t> wide(3 * 500), narrow;
    // The multiplication spreads the index over all four bytes, and the cast keeps the low 32
    // bits.
    for (size_t k = 0; k < wide.size(); ++k) wide[k] = static_cast<uint32_t>(k * 2654435761u);
    narrow = wide;
    ASSERT_EQ(tq_fx_tone_map_aces(wide.data(), 500, 3, 2000, 1.0), 0);
    // With width 1 the other 499 words of each row count as padding, yet all 1500 words must come
    // out as they do for width 500.
    ASSERT_EQ(tq_fx_tone_map_aces(narrow.data(), 1, 3, 2000, 1.0), 0);
    EXPECT_EQ(wide, narrow);

    // stride 10 with width 2: row_pitch 2, so exactly height * 2 words change.
    std::vector<uint32_t> words(8, grey(128));
    ASSERT_EQ(tq_fx_tone_map_aces(words.data(), 2, 3, 10, 1.0), 0);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(words[k], grey(157));
    // The row pitch is rounded down before it is multiplied by the height. Dividing the total
    // instead, 3 * 10 / 4, would give 7 words and change this one.
    EXPECT_EQ(words[6], grey(128));
}

TEST(ToneMapAces, SevenWordsAsFirstSevenOfEight) {
    qfx_test::TestImage eight(1, 8, 0, 11);
    // The copy must come before the first call, which works in place. A word's result may not
    // depend on whether it sits in a full group of eight or in a shorter run.
    std::vector<uint32_t> seven(eight.words.begin(), eight.words.begin() + 7);
    ASSERT_EQ(tq_fx_tone_map_aces(eight.data(), 1, 8, 4, 1.7), 0);
    ASSERT_EQ(tq_fx_tone_map_aces(seven.data(), 1, 7, 4, 1.7), 0);
    EXPECT_TRUE(std::equal(seven.begin(), seven.end(), eight.words.begin()));
}

TEST(ToneMapAces, RejectedCallsTouchNothing) {
    // Unlike the scanlines, this effect also rejects a negative stride that is wide enough (-8),
    // so bottom-up images are not accepted. Stride 7 holds one whole word for width 2, and the
    // last case needs 2^31 words, just beyond INT32_MAX.
    const struct { int32_t width, height, stride; } cases[] = {
        {0, 2, 8}, {-1, 2, 8}, {2, 0, 8}, {2, -5, 8}, {2, 2, 7}, {2, 2, -8}, {2, 2, 0}, {1, 65536, 131072},
    };
    std::vector<uint32_t> words(8, grey(100));
    for (const auto& c : cases) {
        // Rejection has its own status here, so both the return value and the untouched words are
        // checked.
        EXPECT_EQ(tq_fx_tone_map_aces(words.data(), c.width, c.height, c.stride, 1.0), TQ_FX_REJECTED);
        EXPECT_EQ(words, std::vector<uint32_t>(8, grey(100)));
    }
    EXPECT_EQ(tq_fx_tone_map_aces(nullptr, 2, 2, 8, 1.0), TQ_FX_REJECTED);
}

TEST(ToneMapAces, EveryWayMatchesPortable) {
    // Tone mapping runs through the same byte-table kernels as the scanlines, so a change to them
    // must pass both suites.
    const auto ways = qfx_test::ways_of(qfx::byte_table_tables());
    uint32_t seed = 0;
    for (auto [width, height] : qfx_test::awkward_sizes()) {
        for (int32_t padding : {0, 3}) {
            for (double exposure : {1.0, 0.37, 4.5}) {
                const qfx_test::TestImage image(width, height, padding, ++seed);
                // The source image is const and each run works on the pointer it is handed; the
                // exposures cover the neutral value, one below it and one above.
                ASSERT_TRUE(qfx_test::ways_match(ways, image, [&](qfx::Isa isa, const qfx::Runner& runner, uint32_t* p) {
                    qfx::tone_map_aces_call(isa, runner, p, image.width, image.height, image.stride_bytes(), exposure);
                }, "exposure " + std::to_string(exposure)));
            }
        }
    }
}

}  // namespace
