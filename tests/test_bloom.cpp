// Bloom: bright pass, screen composite, path choice, padding, variants and scratch failure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "composite/bloom.hpp"
#include "frame/cpu.hpp"
#include "memory_limit.hpp"
#include "quorvalith_fx.h"
#include "reference_walks.hpp"
#include "support.hpp"
#include "variants.hpp"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// The screen kernels get no intensity of their own; it reaches them only through this table. An
// expected result must therefore use a table built with the same intensity as the call under test.
std::vector<uint8_t> screen_table(double intensity) {
    std::vector<uint8_t> table(qfx::screen_table_bytes);
    qfx::build_screen_table(table.data(), intensity);
    return table;
}

// The effect as the plain sequence of steps: full-size bright layer, downsample on the half path,
// the exported blur, the portable composite.
std::vector<uint32_t> bloom_by_steps(const qfx_test::TestImage& image, double threshold, double intensity,
                                     double sigma, uint32_t tint, bool half_path) {
    std::vector<uint32_t> out = image.words;
    // The view lies over out, so the composite at the end writes straight into the words that are
    // returned. Its last field is the word count of the whole buffer, padding included.
    const qfx::Image view{out.data(), image.width, image.height, image.row_pitch(),
                          static_cast<int32_t>(out.size())};
    const qfx::BloomSettings s = qfx::bloom_settings(threshold, intensity, tint);
    std::vector<uint32_t> bright(out.size());
    // The bright layer needs its own buffer: the composite still has to read the unblurred source
    // words in out. All words go through, padding too, because the full-size composite later runs
    // over all of them.
    qfx::bloom_bright_words_portable(out.data(), bright.data(), static_cast<int64_t>(out.size()), s);
    const std::vector<uint8_t> table = screen_table(intensity);
    if (!half_path) {
        // The blur is given the image's stride, so padding words stay out of it and keep their
        // plain bright value.
        tq_fx_gaussian_blur(bright.data(), image.width, image.height, image.stride_bytes(), sigma);
        qfx::bloom_screen_words_portable(out.data(), bright.data(), static_cast<int64_t>(out.size()), table.data());
        return out;
    }
    // Integer division drops an odd last column or row: 11 x 13 gives a 5 x 6 half layer.
    const int32_t hw = image.width / 2, hh = image.height / 2;
    std::vector<uint32_t> half_words(static_cast<size_t>(hw * hh));
    const qfx::HalfLayer half{half_words.data(), hw, hh};
    qfx_test::bloom_downsample(bright.data(), view, half);
    // The half layer is packed without padding, hence a stride of hw * 4. Sigma is halved with the
    // resolution, as one sample spans two image pixels.
    tq_fx_gaussian_blur(half_words.data(), hw, hh, hw * 4, sigma * 0.5);
    qfx::bloom_screen_half_rows_portable(view, half, 0, view.height, table.data());
    return out;
}

TEST(Bloom, WorkedValues) {
    // The level is threshold * 255 truncated: 127.5 becomes 127. The divisor is the remaining
    // span, 255 - 127 = 128, so a luma of 200 gives (200 - 127) / 128 = 73 / 128.
    const qfx::BloomSettings s = qfx::bloom_settings(0.5, 1.0, 0xFFFFFFFFu);
    EXPECT_EQ(s.level, 127);
    EXPECT_EQ(s.divisor, 128.0);
    const uint32_t pixel = 0x80F0C864u;  // A 128, R 240, G 200, B 100
    EXPECT_EQ(qfx::bloom_luma(pixel), 200u);
    EXPECT_EQ(qfx::bloom_factor(200, s), 73.0 / 128.0);
    // Each channel is multiplied by the factor and by its tint byte over 255, then truncated. In
    // the first row 240 * 73 / 128 = 136.9 gives 136; in the second, green 114.06 * 128 / 255 =
    // 57.3 gives 57. Source alpha is carried over, except where the word is skipped and the whole
    // layer word is 0.
    const struct { double threshold; uint32_t tint, source, layer; } bright[] = {
        {0.5, 0xFFFFFFFFu, pixel, 0x80887239u},          // R 136, G 114, B 57
        {0.5, 0x00FF8000u, pixel, 0x80883900u},          // R 136, G 57, B 0; tint alpha ignored
        {0.999, 0x00FFFFFFu, 0x12FFFFFFu, 0x12FFFFFFu},  // level 254, factor 1
        {1.0, 0xFFFFFFFFu, 0x12FFFFFFu, 0u},             // level 255: skipped
        {-1.0, 0xFFFFFFFFu, 0xFF646464u, 0xFF454545u},   // (100 + 255) / 510 of 100 is 69.6
    };
    for (const auto& c : bright) {
        const qfx::BloomSettings settings = qfx::bloom_settings(c.threshold, 1.0, c.tint);
        EXPECT_EQ(qfx::bright_word(c.source, settings), c.layer) << c.threshold;
        uint32_t layer = 0;
        // The array kernel must give the same word as the single-word function, here with a run of
        // length one.
        qfx::bloom_bright_words_portable(&c.source, &layer, 1, settings);
        EXPECT_EQ(layer, c.layer);
    }
    // Traced for the first entry: 255 - (255 - 100) * (255 - 136) / 255 = 182.7, truncated to 182.
    // At intensity 0.5 the layer value counts as 68, giving 141.3 and so 141. Over a source of 0,
    // a layer of 255 gives 252 at intensity 2.0 just as at 0.99, where 255 * 0.99 = 252.45.
    const struct { uint32_t s, b; double intensity; uint32_t out; } screen[] = {
        {100, 136, 1.0, 182}, {100, 136, 0.5, 141}, {0, 255, 2.0, 252}, {0, 255, 0.99, 252},
        {255, 255, 5.0, 255}, {255, 200, -3.0, 255}, {10, 255, -100.0, 0}, {0, 0, nan, 252},
    };
    for (const auto& c : screen) {
        EXPECT_EQ(qfx::screen_channel(c.s, c.b, c.intensity), c.out) << c.s << " " << c.b << " " << c.intensity;
        // The table must hold the same bytes as the direct formula, with the layer value as the
        // high part of the index: s 100 and b 136 are found at 136 * 256 + 100 = 34916.
        EXPECT_EQ(screen_table(c.intensity)[(c.b << 8) | c.s], c.out);
    }
    EXPECT_LT(qfx::screen_channel(200, 255, -1.0), 200u);  // negative intensity darkens

    // End to end on one pixel: no blur (sigma 0), layer and screen as above, alpha kept.
    uint32_t word = pixel;
    ASSERT_EQ(tq_fx_bloom(&word, 1, 1, 4, 0.5, 1.0, 0.0, 0xFFFFFFFFu), 0);
    EXPECT_EQ(word, qfx::pack_argb(128, qfx::screen_channel(240, 136, 1.0), qfx::screen_channel(200, 114, 1.0),
                                   qfx::screen_channel(100, 57, 1.0)));
}

// With no glow the composite still rewrites every colour byte: s - 1 on a fixed list, s elsewhere.
TEST(Bloom, EmptyLayerLowersTheListedValues) {
    std::vector<uint32_t> lowered;
    // Both ends of a range are included, so {1, 4} lowers 1, 2, 3 and 4. Zero is in none of them,
    // which keeps v - 1 in expected_channel from wrapping around.
    for (const auto& [lo, hi] : {std::pair{1, 4}, {9, 11}, {17, 20}, {25, 27}, {33, 36}, {41, 42}, {49, 52},
                                 {57, 58}, {66, 69}, {82, 85}, {98, 101}, {114, 117}}) {
        for (int v = lo; v <= hi; ++v) lowered.push_back(static_cast<uint32_t>(v));
    }
    // 16 x 16 pixels carry every value in each colour channel; alpha runs through all values too.
    qfx_test::TestImage image(16, 16, 0);
    // Multiplying by an odd number modulo 256 only reorders the 256 values, so green and blue
    // still meet each value once, but in another order than red. Word 2 holds A 253, R 2, G 14, B
    // 26, which would expose swapped channels.
    for (uint32_t k = 0; k < 256; ++k) image.words[k] = ((255 - k) << 24) | (k << 16) | (((k * 7) & 255) << 8) | ((k * 13) & 255);
    const auto expected_channel = [&](uint32_t v) {
        return std::find(lowered.begin(), lowered.end(), v) != lowered.end() ? v - 1 : v;
    };
    // Three ways to get no glow: a threshold whose level ends up at 255, a tint with zero colour
    // bytes, and an intensity of 0. Sigmas 5 and 6 take the half path on this 16 x 16 image and
    // the smaller ones the full path, so both composites are covered.
    const struct { double threshold, intensity, sigma; uint32_t tint; } cases[] = {
        {1.0, 1.0, 2.0, 0xFFFFFFFFu},  {1.0, 1.0, 6.0, 0xFFFFFFFFu}, {0.0, 1.0, 2.0, 0xFF000000u},
        {0.2, 0.0, 6.0, 0xFFFFFFFFu},  {nan, 2.0, 1.0, 0xFFFFFFFFu}, {1e10, 1.0, 0.0, 0xFFFFFFFFu},
        {-1e10, 1.0, 5.0, 0xFFFFFFFFu}, {inf, 1.0, 0.0, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        qfx_test::TestImage out = image;
        ASSERT_EQ(tq_fx_bloom(out.data(), 16, 16, 64, c.threshold, c.intensity, c.sigma, c.tint), 0);
        for (size_t k = 0; k < 256; ++k) {
            const uint32_t in = image.words[k];
            ASSERT_EQ(out.words[k], qfx::pack_argb(in >> 24, expected_channel(qfx::channel_r(in)),
                                                   expected_channel(qfx::channel_g(in)),
                                                   expected_channel(qfx::channel_b(in))))
                << "threshold " << c.threshold << " sigma " << c.sigma << " word " << k;
        }
    }
}

TEST(Bloom, ThresholdLevels) {
    // The product threshold * 255 is truncated toward zero, so -0.001 gives 0. It must also fit a
    // signed 32-bit integer: 8421504 * 255 = 2147483520 does, 8421505 * 255 = 2147483775 does not
    // and falls back to 255, the level that gives no glow. NaN and both infinities fall back the
    // same way.
    const struct { double threshold; int32_t level; } levels[] = {
        {0.5, 127}, {-1.0, -255}, {1.0, 255}, {-0.001, 0}, {nan, 255}, {inf, 255}, {-inf, 255},
        {8421504.0, 2147483520}, {8421505.0, 255}, {-8421504.0, -2147483520}, {-8421504.5, -2147483647},
        {-8421505.0, 255},
    };
    for (const auto& c : levels) EXPECT_EQ(qfx::bloom_settings(c.threshold, 1.0, 0).level, c.level) << c.threshold;
    // Near the lowest level luma - level leaves the 32-bit range; the factor stays exact.
    const qfx::BloomSettings low = qfx::bloom_settings(-8421504.5, 1.0, 0xFFFFFFFFu);
    // Here the numerator is 255 + 2147483647 = 2147483902, more than a signed 32-bit integer
    // holds. The divisor is the same number, so the result is exactly 1.
    EXPECT_EQ(qfx::bloom_factor(255, low), 1.0);
    EXPECT_EQ(qfx::bright_word(0x7FFFFFFFu, low), 0x7FFFFFFFu);
    EXPECT_EQ(qfx::bloom_factor(128, low), (128.0 + 2147483647.0) / (255.0 + 2147483647.0));
    // The factor is just under 1, so 128 times it is about 127.99999 and truncates to 127, or
    // 0x7F. Rounding to nearest would give 0x80 instead.
    EXPECT_EQ(qfx::bright_word(0x40808080u, low), 0x407F7F7Fu);
}

// Path choice and the whole call against the plain sequence of steps, padding words included: the
// full-resolution composite rewrites padding with its own bright word, the half-resolution one leaves it.
TEST(Bloom, PathsMatchTheirStepSequence) {
    // The half path needs a sigma above 4 and both sides at least 10, and the cases sit on those
    // edges: 9 x 20 and 20 x 9 stay full at sigma 5, 20 x 20 stays full at exactly 4.0, and 10 x
    // 10 goes half at 4.5. NaN, zero and negative sigmas stay full.
    const struct { int32_t w, h; double sigma; bool half; } cases[] = {
        {9, 20, 5.0, false}, {20, 9, 5.0, false}, {20, 20, 4.0, false}, {10, 10, 4.5, true},
        {11, 13, 6.0, true}, {37, 21, 9.0, true}, {10, 10, nan, false}, {12, 12, -1.0, false},
        {12, 12, 0.0, false}, {33, 17, 2.0, false}, {1, 1, 8.0, false},
    };
    for (const auto& c : cases) {
        // Two padding words per row make the different treatment of padding on the two paths
        // visible.
        const qfx_test::TestImage image(c.w, c.h, 2, static_cast<uint32_t>(c.w * 100 + c.h));
        qfx_test::TestImage out = image;
        ASSERT_EQ(tq_fx_bloom(out.data(), c.w, c.h, image.stride_bytes(), 0.35, 1.3, c.sigma, 0x00FFC080u), 0);
        const std::vector<uint32_t> expected = bloom_by_steps(image, 0.35, 1.3, c.sigma, 0x00FFC080u, c.half);
        EXPECT_EQ(qfx_test::first_difference(out.words, expected), -1) << c.w << "x" << c.h << " sigma " << c.sigma;
        const std::vector<uint8_t> table = screen_table(1.3);
        const qfx::BloomSettings s = qfx::bloom_settings(0.35, 1.3, 0x00FFC080u);
        for (int32_t y = 0; y < c.h; ++y) {
            for (int32_t x = 0; x < image.row_pitch(); ++x) {
                const size_t k = static_cast<size_t>(y * image.row_pitch() + x);
                // Alpha must survive in padding as well as in visible pixels, on either path, so
                // this check comes before visible words are skipped.
                EXPECT_EQ(out.words[k] >> 24, image.words[k] >> 24);
                if (x < c.w) continue;
                const uint32_t pad = image.words[k];
                // A padding word's glow is its own bright word without any blur, so the expected
                // value can be worked out from that one word alone.
                EXPECT_EQ(out.words[k], c.half ? pad : qfx::screen_word(pad, qfx::bright_word(pad, s), table.data()));
            }
        }
    }
}

TEST(Bloom, OddSizesTakeTheLastHalfSample) {
    // One bright pixel in the last full 2x2 block; the odd last row and column copy its sample.
    qfx_test::TestImage image(11, 11, 0);
    image.fill(0xFF000000u);
    // Pixel 9,9 lies in the block of columns and rows 8 to 9, which is half sample 4,4. Since 11 /
    // 2 = 5, that is the last sample, and column 10 and row 10 have none of their own.
    image.at(9, 9) = 0xFFFFFFFFu;
    const std::vector<uint8_t> table = screen_table(1.0);
    // Half layer sample 4,4 before the blur: (255 * 1) >> 2 = 63 in each colour channel.
    std::vector<uint32_t> half_words(25);
    const qfx::HalfLayer half{half_words.data(), 5, 5};
    // The fused pass thresholds and downsamples in one step. The view's fields are width, height,
    // row pitch in words and total words, 11 * 11 = 121.
    qfx::bloom_bright_half_rows_portable({image.data(), 11, 11, 11, 121}, half, 0, 5,
                                         qfx::bloom_settings(0.5, 1.0, 0xFFFFFFFFu));
    // Index 24 is row 4, column 4 of the 5 x 5 layer. Alpha is averaged too, and four times 255
    // shifted right by 2 stays 255. Index 23, its left neighbour, covers black pixels only.
    EXPECT_EQ(half_words[24], 0xFF3F3F3Fu);
    EXPECT_EQ(half_words[23], 0xFF000000u);
    qfx_test::TestImage out = image;
    // sigma 4.2: half sigma 2.1 on a 5 x 5 layer.
    ASSERT_EQ(tq_fx_bloom(out.data(), 11, 11, 44, 0.5, 1.0, 4.2, 0xFFFFFFFFu), 0);
    for (int32_t k = 8; k <= 10; ++k) {
        // Pixels sharing a half sample and a source colour must come out equal. The mask k & ~1
        // turns 9 into 8, so the comparison is with black pixel 9,8 rather than the white one at
        // 9,9, whose source differs though its sample is the same.
        EXPECT_EQ(out.at(10, k) & 0xFFFFFFu, out.at(9, k & ~1) & 0xFFFFFFu) << k;
        EXPECT_EQ(out.at(k, 10) & 0xFFFFFFu, out.at(k & ~1, 9) & 0xFFFFFFu) << k;
    }
    // A black source with no glow would stay black, as 0 is not among the lowered values. A
    // changed corner therefore shows that the glow reached the pixel that lacks a sample in both
    // directions.
    EXPECT_NE(out.at(10, 10), image.at(10, 10));
}

// Each kernel of every faster table against the portable one (and the fused half pass against the
// bright pass and the plain downsample), on awkward sizes with padding.
TEST(Bloom, KernelVariantsAgreeOnAwkwardImages) {
    // The seed picks from both lists, modulo 13 and modulo 6. These lengths share no factor, so
    // the pairings repeat only after 78 images.
    const double intensities[] = {1.0, 0.5, 2.0, 0.0, -0.7, 1e-3, 0.98995, 37.0, -1e7, 1e300, nan, inf, -inf};
    const double thresholds[] = {0.35, -1.0, 0.0, 0.999, nan, -8421504.5};
    const qfx::BloomKernels& plain_kernels = qfx::bloom_portable;
    for (const qfx::Isa isa : qfx::isas) {
        if (!qfx::bloom_tables().has(isa)) continue;
        const qfx::BloomKernels& fast_kernels = qfx::bloom_tables().at_most(isa);
        const char* name = qfx::isa_name(isa);
        uint32_t seed = 1;
        for (const auto& [w, h] : qfx_test::awkward_sizes()) {
            for (int32_t pad : {0, 3}) {
                const qfx_test::TestImage image(w, h, pad, seed), layer(w, h, pad, seed + 1);
                const int64_t n = static_cast<int64_t>(image.words.size());
                // The view type holds a mutable pointer, hence the cast. Later checks start again
                // from image.words, so the passes given this view must leave those words
                // unchanged.
                const qfx::Image view{const_cast<uint32_t*>(image.words.data()), w, h, image.row_pitch(),
                                      static_cast<int32_t>(n)};
                const double threshold = thresholds[seed % 6];
                const double intensity = intensities[seed % 13];
                // Unsigned multiplication wraps around by definition, which spreads a small seed
                // over all four bytes of the tint.
                const uint32_t tint = seed * 2654435761u;
                ++seed;
                const qfx::BloomSettings s = qfx::bloom_settings(threshold, intensity, tint);
                // The two buffers start with different fill values, so a word that both kernels
                // fail to write still shows up as a difference.
                std::vector<uint32_t> fast(image.words.size(), 1), plain(image.words.size(), 2);
                fast_kernels.bright_words(image.words.data(), fast.data(), n, s);
                plain_kernels.bright_words(image.words.data(), plain.data(), n, s);
                ASSERT_EQ(qfx_test::first_difference(fast, plain), -1) << name << " " << w << "x" << h << " bright";

                // Either half size can be 0 for an image one pixel wide or high. The half bright
                // passes are still called then and must write nothing, which the comparison of the
                // whole vectors checks through the spare word.
                const int32_t hw = w / 2, hh = h / 2;
                // One spare word past the half layer must stay as it was.
                std::vector<uint32_t> half_fast(static_cast<size_t>(hw * hh) + 1, 5), half_fused(half_fast),
                    half_steps(half_fast);
                fast_kernels.bright_half_rows(view, {half_fast.data(), hw, hh}, 0, hh, s);
                plain_kernels.bright_half_rows(view, {half_fused.data(), hw, hh}, 0, hh, s);
                // The reference half layer is made from the full-size portable bright layer, so
                // the fused passes are checked against two separate steps rather than only against
                // each other.
                qfx_test::bloom_downsample(plain.data(), view, {half_steps.data(), hw, hh});
                ASSERT_EQ(half_fast, half_steps) << name << " " << w << "x" << h << " half";
                ASSERT_EQ(half_fused, half_steps) << w << "x" << h << " half";

                const std::vector<uint8_t> table = screen_table(intensity);
                // Both copies start from the same source because the composite works in place. The
                // layer is an unrelated random image, not a bright pass result, so its values do
                // not depend on the threshold drawn for this image.
                std::vector<uint32_t> screen_fast = image.words, screen_plain = image.words;
                fast_kernels.screen_words(screen_fast.data(), layer.words.data(), n, table.data());
                plain_kernels.screen_words(screen_plain.data(), layer.words.data(), n, table.data());
                ASSERT_EQ(qfx_test::first_difference(screen_fast, screen_plain), -1)
                    << name << " " << w << "x" << h << " full " << intensity;

                // The half-size composite takes a sample for each pixel, so it needs a layer with
                // at least one.
                if (hw == 0 || hh == 0) continue;
                screen_fast = screen_plain = image.words;
                // The first hw * hh words of the random layer serve as a packed half layer,
                // whatever their place in the full-size one. They fit, since hw * hh is never more
                // than w * h.
                const qfx::HalfLayer samples{const_cast<uint32_t*>(layer.words.data()), hw, hh};
                fast_kernels.screen_half_rows({screen_fast.data(), w, h, image.row_pitch(), static_cast<int32_t>(n)},
                                              samples, 0, h, table.data());
                plain_kernels.screen_half_rows({screen_plain.data(), w, h, image.row_pitch(), static_cast<int32_t>(n)},
                                               samples, 0, h, table.data());
                ASSERT_EQ(qfx_test::first_difference(screen_fast, screen_plain), -1)
                    << name << " " << w << "x" << h << " half " << intensity;
            }
        }
    }
}

// Every (s, b) pair and every colour, through the kernels of every table.
TEST(Bloom, KernelVariantsAgreeOnEveryValue) {
    std::vector<uint32_t> sources(65536), layers(65536);
    for (uint32_t k = 0; k < 65536; ++k) {
        // The low byte of k is the source value and the high byte the layer value, so 65536 words
        // cover all 256 * 256 pairs. For k = 0x1234 the three colour bytes are 0x34 and the layer
        // word is 0x12121212.
        sources[k] = (k * 40503u) << 24 | (k & 255) << 16 | (k & 255) << 8 | (k & 255);
        layers[k] = (k >> 8) * 0x01010101u;
    }
    std::vector<uint32_t> colours(1u << 24), fast(colours.size()), plain(colours.size());
    // The low 24 bits are k itself, which covers each colour once, while alpha comes from the top
    // byte of the product and varies along the array. Each of the three buffers takes 64 MiB.
    for (uint32_t k = 0; k < colours.size(); ++k) colours[k] = k | (k * 2654435761u & 0xFF000000u);
    for (const qfx::Isa isa : qfx::isas) {
        if (!qfx::bloom_tables().has(isa)) continue;
        // The portable kernels are the reference here, so comparing them with themselves would
        // only cost time.
        if (isa == qfx::Isa::portable) continue;
        const qfx::BloomKernels& kernels = qfx::bloom_tables().at_most(isa);
        for (double intensity : {1.0, 0.5, 2.0, 0.0, -1.0, 0.75, 1.0 / 3.0, 0.99, 1.01, 255.0, -0.004, 123456.0}) {
            const std::vector<uint8_t> table = screen_table(intensity);
            std::vector<uint32_t> screen_fast = sources, screen_plain = sources;
            kernels.screen_words(screen_fast.data(), layers.data(), 65536, table.data());
            qfx::bloom_screen_words_portable(screen_plain.data(), layers.data(), 65536, table.data());
            ASSERT_EQ(qfx_test::first_difference(screen_fast, screen_plain), -1) << qfx::isa_name(isa) << " " << intensity;
        }
        const struct { double threshold; uint32_t tint; } settings[] = {
            {0.2, 0xFFFF9C0Bu}, {0.75, 0x00FFFFFFu}, {-1.0, 0xFFFF9C0Bu}, {0.0, 0x00010203u}, {0.6, 0x00FF5533u},
            {0.997, 0x00FFFFFFu}, {0.5, 0x00808080u}, {0.3, 0x00FF0000u},
        };
        for (const auto& [threshold, tint] : settings) {
            const qfx::BloomSettings s = qfx::bloom_settings(threshold, 1.0, tint);
            kernels.bright_words(colours.data(), fast.data(), static_cast<int64_t>(colours.size()), s);
            qfx::bloom_bright_words_portable(colours.data(), plain.data(), static_cast<int64_t>(colours.size()), s);
            ASSERT_EQ(qfx_test::first_difference(fast, plain), -1) << qfx::isa_name(isa) << " " << threshold;
        }
    }
}

// The whole call with every table and runner against the portable serial call, both paths, on
// random images of awkward sizes (padding words included); the tall ones, with every setting, have
// rows long and many enough for the vector kernels to stream the layer.
TEST(Bloom, EveryTableAndRunnerGivesThePortableSerialWords) {
    // Seeds count up from 6 and seed % 6 picks the entry, so the first image gets the first one.
    // The entries mix both paths with no blur at all (sigma 0), a level that gives no glow (NaN)
    // and an extreme sigma.
    const struct { double threshold, intensity, sigma; } settings[] = {
        {0.35, 1.3, 2.0}, {0.0, 0.8, 6.0}, {-1.0, 2.0, 0.0}, {0.6, 1.0, 11.0}, {nan, 1.0, 5.0}, {0.2, 0.5, 1e9},
    };
    const std::vector<qfx_test::Way> ways = qfx_test::ways_of(qfx::bloom_tables());
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (const auto& [w0, h0] : qfx_test::awkward_sizes()) {
        // Adding 9 and 10 brings even a 1 x 1 size to 10 x 11, just large enough for the half path
        // when sigma allows it. The third shape adds longer rows.
        sizes.insert(sizes.end(), {{w0, h0}, {w0 + 9, h0 + 10}, {8 * w0 + 64, h0 + 20}});
    }
    for (const std::pair<int32_t, int32_t>& tall : {std::pair{70, 261}, std::pair{137, 451}, std::pair{300, 533}}) {
        // Six copies in a row get six consecutive seeds, so seed % 6 gives each tall size every
        // setting once. Inserting fewer copies would leave some settings untested at that size.
        sizes.insert(sizes.end(), 6, tall);
    }
    uint32_t seed = 6;
    for (const auto& size : sizes) {
        const int32_t w = size.first, h = size.second;
        const qfx_test::TestImage image(w, h, static_cast<int32_t>(seed % 3), seed);
        const auto& c = settings[seed % 6];
        const uint32_t tint = seed * 2654435761u;
        ++seed;
        // A failed ASSERT_EQ inside the lambda returns from the lambda only. The outer ASSERT_TRUE
        // on the result of ways_match is what ends the test.
        ASSERT_TRUE(qfx_test::ways_match(ways, image, [&](qfx::Isa isa, const qfx::Runner& runner, uint32_t* p) {
            ASSERT_EQ(qfx::bloom_call(isa, runner, p, w, h, image.stride_bytes(), c.threshold, c.intensity, c.sigma,
                                      tint), 0);
        }, "sigma " + std::to_string(c.sigma)));
    }
}

// Rows wide enough to stream in strips of columns under a runner of several bands, at full and at
// half resolution, odd and even widths and heights.
TEST(Bloom, WideImagesGiveThePortableSerialWordsInStrips) {
    // Three sigmas are below 4 and take the full path, the other three take the half path. Each
    // size runs with all six settings, instead of one picked by the seed.
    const struct { double threshold, intensity, sigma; } settings[] = {
        {0.35, 1.3, 2.0}, {0.1, 0.8, 3.5}, {0.0, 0.8, 6.0}, {0.6, 1.0, 11.0}, {0.2, 2.0, 40.0}, {0.5, 1.0, 0.5},
    };
    const std::vector<qfx_test::Way> ways = qfx_test::ways_of(qfx::bloom_tables());
    const std::pair<int32_t, int32_t> sizes[] = {{517, 70}, {1030, 41}, {1101, 96}};
    uint32_t seed = 30;
    for (const auto& size : sizes) {
        const int32_t w = size.first, h = size.second;
        for (const auto& c : settings) {
            const qfx_test::TestImage image(w, h, static_cast<int32_t>(seed % 3), seed);
            const uint32_t tint = seed * 2654435761u;
            ++seed;
            ASSERT_TRUE(qfx_test::ways_match(ways, image, [&](qfx::Isa isa, const qfx::Runner& runner, uint32_t* p) {
                ASSERT_EQ(qfx::bloom_call(isa, runner, p, image.width, image.height, image.stride_bytes(), c.threshold, c.intensity,
                                          c.sigma, tint), 0);
            }, "sigma " + std::to_string(c.sigma) + " width " + std::to_string(w)));
        }
    }
}

TEST(Bloom, StrideRemainderIsDropped) {
    // One sigma for each path, since each composite walks the rows in its own way.
    for (double sigma : {2.0, 6.0}) {
        const qfx_test::TestImage image(13, 12, 0, 17);
        qfx_test::TestImage exact = image, remainder = image;
        ASSERT_EQ(tq_fx_bloom(exact.data(), 13, 12, 52, 0.4, 1.0, sigma, 0xFFFFFFFFu), 0);
        // A stride of 55 bytes is 13 whole words and 3 bytes over. The row pitch is the whole
        // words only, so the rows start where they do with 52.
        ASSERT_EQ(tq_fx_bloom(remainder.data(), 13, 12, 55, 0.4, 1.0, sigma, 0xFFFFFFFFu), 0);
        EXPECT_EQ(exact.words, remainder.words) << sigma;
    }
}

TEST(Bloom, RejectedCallsTouchNothing) {
    // The pitch in whole words must be at least the width: 7 bytes hold one word and 3 hold none,
    // too few for a width of 2. In the last case 32768 words per row times 65536 rows is 2^31
    // words, one more than a signed 32-bit count can hold. The buffer has only 8 words, so the
    // refusal must come before pixels are touched.
    const struct { int32_t width, height, stride; } cases[] = {
        {0, 2, 8}, {-1, 2, 8}, {2, 0, 8}, {2, -5, 8}, {2, 2, 7}, {2, 2, -8}, {2, 2, 3}, {1, 65536, 131072},
    };
    std::vector<uint32_t> words(8, 0xFFFFFFFFu);
    for (const auto& c : cases) {
        EXPECT_EQ(tq_fx_bloom(words.data(), c.width, c.height, c.stride, 0.5, 1.0, 2.0, 0xFFFFFFFFu), TQ_FX_REJECTED);
        EXPECT_EQ(words, std::vector<uint32_t>(8, 0xFFFFFFFFu));
    }
    EXPECT_EQ(tq_fx_bloom(nullptr, 2, 2, 8, 0.5, 1.0, 2.0, 0xFFFFFFFFu), TQ_FX_REJECTED);
}

// Where the layer is whole (the portable kernels do not stream it) the blur's scratch is as large as
// the bright layer: with room for the layer only, the call must fail whole instead of compositing an
// unblurred layer. Streamed, the rows in flight need far less, but not nothing.
TEST(Bloom, BlurScratchFailureLeavesImageUnchanged) {
    constexpr int32_t width = 4096, height = 2048;
    // This comes to 32 MiB. The first limit below leaves 48 MiB, enough for one such block but not
    // for two.
    constexpr uint64_t layer_bytes = uint64_t{width} * height * 4;
    qfx_test::TestImage image(width, height, 0, 4);
    // Comparing checksums avoids holding a second 32 MiB copy of the image just to see whether it
    // changed.
    const uint64_t before = qfx_test::checksum(image.data(), image.words.size());
    const auto call = [&](qfx::Isa isa) {
        return qfx::bloom_call(isa, qfx::serial_runner, image.data(), width, height, width * 4, 0.6, 1.0, 3.0,
                               0xFFFFFFFFu);
    };
    for (const auto& limit : {std::pair{qfx::Isa::portable, layer_bytes + layer_bytes / 2},
                              std::pair{qfx::chosen_isa(), uint64_t{256} << 10}}) {
        const qfx::Isa isa = limit.first;
        const uint64_t headroom = limit.second;
        const int failed = qfx_test::run_with_memory_headroom(headroom, [&] {
            const int32_t status = call(isa);
            // The two findings travel in one integer. A result of 1 means the call was rejected
            // after altering the image, and 2 that the image is intact but the call was not
            // rejected; only 3 passes.
            return (status == TQ_FX_REJECTED ? 1 : 0) |
                   (qfx_test::checksum(image.data(), image.words.size()) == before ? 2 : 0);
        });
        EXPECT_EQ(failed, 3) << qfx::isa_name(isa) << " bit 0: status -1, bit 1: image unchanged";
    }
    // The counterpart of the failures above: the same portable call with room for three layers
    // must succeed, which shows that the earlier rejection came from the memory limit and not from
    // the arguments.
    const int completed =
        qfx_test::run_with_memory_headroom(3 * layer_bytes, [&] { return call(qfx::Isa::portable) == 0 ? 1 : 0; });
    EXPECT_EQ(completed, 1);
}

}  // namespace
