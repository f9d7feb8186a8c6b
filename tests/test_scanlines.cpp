// Scanlines: line factors, row selection, the row walk, bottom-up images, rejections, and the AVX2
// byte-table kernel (shared with the tone mapping and the colour grade) against the portable one.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "color/scanlines.hpp"
#include "frame/byte_table.hpp"
#include "frame/cpu.hpp"
#include "quorvalith_fx.h"
#include "support.hpp"
#include "variants.hpp"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// Packs one level into the three colour channels below alpha: grey(100, 0x5A) is 0x5A646464.
// Nothing masks c, so it must stay within 0 to 255 or it would spill into the next channel.
uint32_t grey(uint32_t c, uint32_t a = 0xFF) { return (a << 24) | (c << 16) | (c << 8) | c; }

// Each case is a single pixel with spacing 1, so row 0 is selected. The alpha 0x5A must come
// through unchanged.
TEST(Scanlines, LineFactors) {
    struct Case {
        double intensity;
        uint32_t in, out;
    };
    // Products are cut off, not rounded: 255 at intensity 0.5 gives 127.5 and so 127, and 255 at
    // 0.7 gives 76.5 and so 76. Intensities below 0 act as 0, those above 1 as 1, and NaN blackens
    // like 1.
    const Case cases[] = {
        {0.5, 255, 127}, {0.5, 128, 64},  {0.5, 3, 1},     {0.5, 1, 0},     {0.25, 255, 191},
        {0.25, 100, 75}, {0.7, 255, 76},  {0.7, 100, 30},  {0, 200, 200},   {-2, 200, 200},
        {1, 200, 0},     {5, 255, 0},     {nan, 255, 0},   {0.5, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t word = grey(c.in, 0x5A);
        ASSERT_EQ(tq_fx_scanlines(&word, 1, 1, 4, 1, c.intensity), 0);
        EXPECT_EQ(word, grey(c.out, 0x5A)) << c.intensity << " " << c.in;
    }
}

// Rows y with y % spacing == 0 change (their first width words only); every other word stays.
TEST(Scanlines, SelectedRowsOnly) {
    const int32_t width = 5, height = 7, padding = 2;
    // With seven rows, spacings 7, 8 and 1000 all select row 0 alone.
    for (int32_t spacing : {1, 2, 3, 7, 8, 1000}) {
        qfx_test::TestImage image(width, height, padding, static_cast<uint32_t>(spacing));
        const std::vector<uint32_t> before = image.words;
        // The extra byte makes the stride no multiple of four; rows must still lie whole words
        // apart, at the same pitch as without it.
        ASSERT_EQ(tq_fx_scanlines(image.data(), width, height, image.stride_bytes() + 1, spacing, 0.5), 0);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width + padding; ++x) {
                const uint32_t was = before[static_cast<size_t>(y * (width + padding) + x)];
                uint32_t expected = was;
                if (y % spacing == 0 && x < width) {
                    // Integer halving equals the factor 0.5 with its fraction cut off, for example
                    // 255 to 127; alpha is masked through.
                    expected = (was & 0xFF000000u) | ((((was >> 16) & 0xFF) / 2) << 16) |
                               ((((was >> 8) & 0xFF) / 2) << 8) | ((was & 0xFF) / 2);
                }
                EXPECT_EQ(image.at(x, y), expected) << "spacing " << spacing << " at " << x << "," << y;
            }
        }
    }
}

TEST(Scanlines, BottomUpImageIsTheMirroredTopDownImage) {
    const int32_t width = 6, height = 5, pitch = 8;
    qfx_test::TestImage top_down(width, height, pitch - width, 4);
    std::vector<uint32_t> bottom_up(top_down.words.size());
    for (int32_t y = 0; y < height; ++y) {
        // Copies the whole pitch, so the padding moves with its row and is compared too. Row 0
        // lands at word 32, the start of the last stored row.
        std::copy_n(&top_down.at(0, y), pitch, &bottom_up[static_cast<size_t>((height - 1 - y) * pitch)]);
    }
    ASSERT_EQ(tq_fx_scanlines(top_down.data(), width, height, pitch * 4, 2, 0.3), 0);
    // A negative stride needs the pointer at the last stored row, which is the image's first; each
    // further row then lies 32 bytes lower.
    ASSERT_EQ(tq_fx_scanlines(bottom_up.data() + (height - 1) * pitch, width, height, -pitch * 4, 2, 0.3), 0);
    for (int32_t y = 0; y < height; ++y) {
        EXPECT_TRUE(std::equal(&top_down.at(0, y), &top_down.at(0, y) + pitch,
                               &bottom_up[static_cast<size_t>((height - 1 - y) * pitch)])) << y;
    }
}

TEST(Scanlines, RejectedCallsReturnZeroAndTouchNothing) {
    // Sizes and spacings below 1, strides of 7 bytes in either direction where two pixels need 8,
    // and an image spanning 2^33 bytes.
    const struct { int32_t width, height, stride, spacing; } cases[] = {
        {0, 2, 8, 1}, {-1, 2, 8, 1}, {2, 0, 8, 1}, {2, -5, 8, 1}, {2, 2, 8, 0}, {2, 2, 8, -3},
        {2, 2, 7, 1}, {2, 2, -7, 1}, {1, 65536, 131072, 1},
    };
    std::vector<uint32_t> words(8, grey(100));
    for (const auto& c : cases) {
        // A successful call returns 0 as well, so the unchanged buffer is the real evidence;
        // intensity 1.0 would turn any processed pixel black. Starting at word 4 leaves room on
        // both sides for a stray write to show.
        EXPECT_EQ(tq_fx_scanlines(words.data() + 4, c.width, c.height, c.stride, c.spacing, 1.0), 0);
        EXPECT_EQ(words, std::vector<uint32_t>(8, grey(100)));
    }
    EXPECT_EQ(tq_fx_scanlines(nullptr, 2, 2, 8, 1, 1.0), 0);
}

TEST(Scanlines, EveryWayMatchesPortable) {
    const auto ways = qfx_test::ways_of(qfx::byte_table_tables());
    uint32_t seed = 0;
    for (auto [width, height] : qfx_test::awkward_sizes()) {
        for (int32_t padding : {0, 3}) {
            // Selection must follow the image row, not the row within a band: at spacing 5, a band
            // starting at row 3 must first darken row 5.
            for (int32_t spacing : {1, 2, 5}) {
                for (double intensity : {0.5, 0.123, 0.999}) {
                    const qfx_test::TestImage image(width, height, padding, ++seed);
                    // The callback gets a fresh copy of the pixels for each way, so the image
                    // stays the common input.
                    ASSERT_TRUE(qfx_test::ways_match(ways, image, [&](qfx::Isa isa, const qfx::Runner& runner, uint32_t* p) {
                        qfx::scanlines_call(isa, runner, p, image.width, image.height, image.stride_bytes(), spacing, intensity);
                    }, "spacing " + std::to_string(spacing)));
                }
            }
        }
    }
}

// The table kernel on arbitrary tables and every run length around its vector width.
TEST(ByteTable, EveryVariantMatchesPortableOnRandomTables) {
    // The fixed seed repeats the same tables and pixels on each run, so a failure can be
    // reproduced.
    std::mt19937 generator(17);
    for (int round = 0; round < 20; ++round) {
        qfx::ByteTable table{};
        for (uint8_t& entry : table) entry = static_cast<uint8_t>(generator());
        // Round 0 is the identity table and round 1 the inversion, which make a misplaced lookup
        // easy to read; later rounds stay random.
        if (round == 0) for (size_t i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
        if (round == 1) for (size_t i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
        for (int32_t count : {0, 1, 7, 8, 9, 31, 32, 33, 40, 63, 64, 65, 95, 256, 1027}) {
            // One word more than the run, so a kernel writing past count shows up in the
            // comparison, even at count 0.
            qfx_test::TestImage image(count + 1, 1, 0, generator());
            // Up to k = 255 all four bytes equal k; from 256 carries make them differ, as in
            // 0x01010100. The last three words stay random.
            if (count == 1027) for (uint32_t k = 0; k < 1024; ++k) image.words[k] = k * 0x01010101u;  // every byte value
            const std::vector<uint32_t> before = image.words;
            // Works in place, so image.words becomes the reference, and the input must have been
            // saved before this.
            qfx::map_rgb_words(image.data(), count, table);
            for (const qfx::Isa isa : qfx::isas) {
                if (isa == qfx::Isa::portable || !qfx::byte_table_tables().has(isa)) continue;
                std::vector<uint32_t> fast = before;
                qfx::byte_table_tables().at_most(isa).map_words(fast.data(), count, table);
                ASSERT_EQ(qfx_test::first_difference(fast, image.words), -1)
                    << qfx::isa_name(isa) << " round " << round << " count " << count;
            }
        }
    }
}

}  // namespace
