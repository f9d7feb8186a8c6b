// Drop shadow: offsets, the shadow layer, the composite, blur, in place, variants and scratch failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "composite/drop_shadow.hpp"
#include "frame/cpu.hpp"
#include "memory_limit.hpp"
#include "quorvalith_fx.h"
#include "support.hpp"
#include "variants.hpp"

namespace {

// Tests the drop shadow in its stages: rounding the offset, building a layer from the shifted
// source alpha, optionally blurring it, and compositing the source over it. Each stage is checked
// on its own against a direct definition or the portable kernel, and then whole calls are compared
// across kernels, runners, separate buffers and in-place use. An empty layer word leaves the
// source word as it was, so padding and pixels without shadow must come out as copies. The final
// tests cover refused arguments and running out of memory, where the destination must keep its old
// contents.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// The shadow layer straight from the definition, written into `layer` where the footprint lies.
void unblurred_layer(const qfx_test::TestImage& src, std::vector<uint32_t>& layer, int64_t ox, int64_t oy,
                     uint32_t colour) {
    const int32_t pitch = src.row_pitch();
    for (int32_t y = 0; y < src.height; ++y) {
        for (int32_t x = 0; x < src.width; ++x) {
            // The layer pixel at (x, y) reads the source at (x - ox, y - oy), so a positive offset
            // moves the shadow right and down. The 64-bit type matters: x - INT32_MIN does not fit
            // in 32 bits.
            const int64_t sx = x - ox, sy = y - oy;
            // Pixels whose source position lies outside the image are skipped, not cleared, so the
            // caller's fill survives there and in the padding.
            if (sx < 0 || sx >= src.width || sy < 0 || sy >= src.height) continue;
            const uint32_t alpha = src.words[static_cast<size_t>(sy * pitch + sx)] >> 24;
            // Only the alpha is scaled, with truncating integer division: 200 under a shadow alpha
            // of 128 gives 25600 / 255 = 100. The colour bytes go in as they are, even where the
            // alpha comes out 0.
            layer[static_cast<size_t>(y * pitch + x)] = ((alpha * (colour >> 24) / 255) << 24) | (colour & 0xFFFFFFu);
        }
    }
}

// Reference of the whole effect without blur, straight from the definition.
std::vector<uint32_t> unblurred_reference(const qfx_test::TestImage& src, int64_t ox, int64_t oy,
                                          bool shadow, uint32_t colour) {
    // The layer starts at 0, the empty value, so every word that unblurred_layer skips composites
    // to the plain source.
    std::vector<uint32_t> layer(src.words.size(), 0);
    // With no shadow the layer stays empty and the reference is a copy of the source. This is the
    // expected result when an offset is NaN, infinite or out of range.
    if (shadow) unblurred_layer(src, layer, ox, oy, colour);
    std::vector<uint32_t> out(src.words.size());
    for (size_t k = 0; k < out.size(); ++k) out[k] = qfx::shadow_composite_word(src.words[k], layer[k]);
    return out;
}

TEST(DropShadow, OffsetRounding) {
    // Halves round away from zero, and the range is judged after rounding: 2147483647.4 rounds
    // down to INT32_MAX and fits, while 2147483647.5 would round to 2^31 and is refused. The value
    // column is not read where fits is false.
    const struct { double offset; bool fits; int32_t value; } cases[] = {
        {0.5, true, 1}, {-0.5, true, -1}, {2.5, true, 3}, {2.4999, true, 2}, {-2.5, true, -3},
        {0.0, true, 0}, {2147483647.4, true, INT32_MAX}, {-2147483648.4, true, INT32_MIN},
        {2147483647.5, false, 0}, {-2147483648.5, false, 0}, {1e300, false, 0}, {nan, false, 0},
        {inf, false, 0}, {-inf, false, 0},
    };
    for (const auto& c : cases) {
        const std::optional<int32_t> offset = qfx::shadow_offset(c.offset);
        // This has to be fatal on a mismatch, because the next step dereferences the optional.
        ASSERT_EQ(offset.has_value(), c.fits) << c.offset;
        if (c.fits) {
            EXPECT_EQ(*offset, c.value) << c.offset;
        }
    }
}

// Every product the effect divides by 255 lies in 0 .. 65535.
TEST(DropShadow, DivisionBy255IsExact) {
    const qfx::Divider16 by_255 = qfx::shadow_divider();
    EXPECT_EQ(by_255.mul, 0x8081u);
    EXPECT_EQ(by_255.shift, 7);
    // The divider stands for (x * 0x8081) >> 23. At the first step, 254 * 32897 = 8355838 is still
    // below 2^23 = 8388608 and gives 0, while 255 * 32897 = 8388735 gives 1.
    for (uint32_t x = 0; x <= 0xFFFF; ++x) ASSERT_EQ(qfx::quotient16(x, by_255), x / 255u) << x;
}

TEST(DropShadow, WorkedValues) {
    // Layer alpha: source alpha x shadow alpha / 255, truncated; the colour bytes copied unscaled.
    const struct { uint32_t source_alpha, layer_alpha; } alphas[] = {{200, 100}, {254, 127}, {255, 128}, {0, 0}};
    for (const auto& c : alphas) {
        uint32_t src = c.source_alpha << 24, layer = 0;
        // The image is a single pixel: width, height, row pitch in words and total word count are
        // all 1.
        const qfx::Image image{&src, 1, 1, 1, 1};
        qfx::drop_shadow_layer_rows_portable(image, &layer, 0, 0, 0x80123456u, qfx::shadow_divider(), 0, 1);
        // The shadow alpha is 0x80 = 128, so 254 gives 32512 / 255 = 127.5, stored as 127. For
        // source alpha 0 the word is still 0x00123456, not 0.
        EXPECT_EQ(layer, (c.layer_alpha << 24) | 0x123456u) << c.source_alpha;
    }
    // Each channel, alpha included, is source + layer * (1 - source alpha / 255), truncated after
    // the sum and capped at 255. In the first row the source alpha is 128, so the layer counts for
    // 127/255 = 0.498: alpha is 128 + 49.8 = 177 and red is 200 + 9.96 = 209. Truncating the
    // product first would lose nothing here, but the order is part of the definition.
    const struct { uint32_t source, layer, expected; } words[] = {
        {0x80C86432u, 0x6414283Cu, 0xB1D1774Fu},  // A 177, R 209, G 119, B 79
        {0xFF010203u, 0xFFFFFFFFu, 0xFF010203u},  // opaque source: unchanged
        {0x00000000u, 0x64102030u, 0x64102030u},  // empty source: the layer
        {0x00FFFFFFu, 0x64102030u, 0x64FFFFFFu},  // saturated at 255
        {0x12345678u, 0x00000000u, 0x12345678u},  // empty layer: the source
    };
    // The bounds must be built before any kernel that receives them is called; the same pair of
    // lines opens the other composite tests.
    qfx::ShadowBounds bounds;
    qfx::build_shadow_bounds(bounds);
    for (const auto& c : words) {
        EXPECT_EQ(qfx::shadow_composite_word(c.source, c.layer), c.expected) << std::hex << c.source;
        for (const qfx::Isa isa : qfx::isas) {
            // at_most can fall back to a narrower tier, so without this check the same kernels
            // would be tested again under another tier's name.
            if (!qfx::drop_shadow_tables().has(isa)) continue;
            uint32_t dst = 0;
            qfx::drop_shadow_tables().at_most(isa).composite(&c.source, &dst, &c.layer, 1, bounds);
            EXPECT_EQ(dst, c.expected) << qfx::isa_name(isa);
        }
    }
}

// The integer form equals the double composite for every (layer channel, source alpha, source
// channel); run through the faster kernels, so their vector bodies and corrected lanes are covered.
TEST(DropShadow, IntegerFormMatchesEveryChannelTriple) {
    qfx::ShadowBounds bounds;
    qfx::build_shadow_bounds(bounds);
    ASSERT_TRUE(bounds.complete);
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t l = 0; l < 256; ++l) {
            for (uint32_t s = 0; s < 256; ++s) {
                // The pair sits in the lowest channel, s beside alpha a in the source and l in a
                // layer word whose other bytes are 0, and the mask picks that channel out of the
                // result. The three loops cover 2^24 triples.
                const uint32_t expected = qfx::shadow_composite_word(a << 24 | s, l) & 0xFFu;
                ASSERT_EQ(qfx::shadow_channel_exact(l, a, s, bounds), expected) << a << " " << l << " " << s;
            }
        }
    }
    // Each word carries three (l, s) pairs of one alpha; the layer alpha runs through all values too.
    std::vector<uint32_t> src, layer;
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t p = 0; p < 65536; p += 3) {
            uint32_t s = a << 24, l = (p % 251) << 24;
            for (uint32_t c = 0; c < 3; ++c) {
                // q numbers the 65536 (l, s) pairs, with s in its low byte and l in its high byte.
                // Since 65536 is not a multiple of 3, the last word starts at p = 65535 and the
                // mask wraps its other two channels to pairs 0 and 1.
                const uint32_t q = (p + c) & 0xFFFFu;
                s |= (q & 0xFFu) << (8 * c);
                l |= (q >> 8) << (8 * c);
            }
            src.push_back(s);
            layer.push_back(l);
        }
    }
    std::vector<uint32_t> plain(src.size());
    // One portable pass over the whole list is the reference for every tier below.
    qfx::drop_shadow_composite_portable(src.data(), plain.data(), layer.data(), static_cast<int64_t>(src.size()), bounds);
    for (const qfx::Isa isa : qfx::isas) {
        if (!qfx::drop_shadow_tables().has(isa)) continue;
        std::vector<uint32_t> fast(src.size());
        qfx::drop_shadow_tables().at_most(isa).composite(src.data(), fast.data(), layer.data(),
                                                         static_cast<int64_t>(src.size()), bounds);
        EXPECT_EQ(qfx_test::first_difference(fast, plain), -1) << qfx::isa_name(isa);
    }
}

TEST(DropShadow, CompositeVariantsAgreeOnAwkwardImages) {
    qfx::ShadowBounds bounds;
    qfx::build_shadow_bounds(bounds);
    for (const qfx::Isa isa : qfx::isas) {
        if (!qfx::drop_shadow_tables().has(isa)) continue;
        const qfx::DropShadowKernels& kernels = qfx::drop_shadow_tables().at_most(isa);
        uint32_t seed = 1;
        for (const auto& [w, h] : qfx_test::awkward_sizes()) {
            for (int32_t pad : {0, 3}) {
                const qfx_test::TestImage src(w, h, pad, seed++), layer(w, h, pad, seed++);
                const int64_t n = static_cast<int64_t>(src.words.size());
                // The two buffers start with different fills, so a word that neither kernel writes
                // still counts as a difference.
                std::vector<uint32_t> fast(src.words.size(), 7), plain(src.words.size(), 9);
                kernels.composite(src.words.data(), fast.data(), layer.words.data(), n, bounds);
                qfx::drop_shadow_composite_portable(src.words.data(), plain.data(), layer.words.data(), n, bounds);
                ASSERT_EQ(qfx_test::first_difference(fast, plain), -1) << qfx::isa_name(isa) << " " << w << "x" << h;
                // In place, and a destination one word past the source (sequential result required).
                std::vector<uint32_t> in_place = src.words;
                kernels.composite(in_place.data(), in_place.data(), layer.words.data(), n, bounds);
                ASSERT_EQ(in_place, plain);
                std::vector<uint32_t> shifted_fast(src.words), shifted_plain(src.words);
                // One extra word makes room for the last result, since the output sits one word to
                // the right of the input.
                shifted_fast.push_back(0);
                shifted_plain.push_back(0);
                // Every store lands on the next source word, so word k + 1 must be composited from
                // the result of word k. A kernel that loaded several words before storing any
                // would read stale sources and differ from the portable loop.
                kernels.composite(shifted_fast.data(), shifted_fast.data() + 1, layer.words.data(), n, bounds);
                qfx::drop_shadow_composite_portable(shifted_plain.data(), shifted_plain.data() + 1, layer.words.data(),
                                                    n, bounds);
                ASSERT_EQ(shifted_fast, shifted_plain) << qfx::isa_name(isa) << " " << w << "x" << h;
            }
        }
    }
}

TEST(DropShadow, LayerVariantsAgreeOnAwkwardImages) {
    // The offsets cover no shift, small shifts either way, shifts around 16 words, and both ends
    // of int32_t, where no source pixel is left and any 32-bit subtraction would overflow.
    const int32_t offsets[] = {0, 1, -1, 5, -9, 16, -17, INT32_MAX, INT32_MIN};
    for (const qfx::Isa isa : qfx::isas) {
        if (!qfx::drop_shadow_tables().has(isa)) continue;
        const qfx::DropShadowKernels& kernels = qfx::drop_shadow_tables().at_most(isa);
        uint32_t seed = 3;
        for (const auto& [w, h] : qfx_test::awkward_sizes()) {
            const qfx_test::TestImage src(w, h, 2, seed++);
            // Image holds a non-const pointer, hence the cast. The source object itself is const,
            // so this is valid only while the layer pass does nothing but read through it.
            const qfx::Image view{const_cast<uint32_t*>(src.words.data()), w, h, src.row_pitch(),
                                  static_cast<int32_t>(src.words.size())};
            for (int32_t ox : offsets) {
                // Pairs each horizontal offset with a vertical one that changes with the image,
                // instead of running all 81 combinations. The 9 is the length of offsets and must
                // change with it.
                const int32_t oy = offsets[(seed + static_cast<uint32_t>(ox & 7)) % 9];
                // Words the pass must not write keep their (non-zero) fill.
                std::vector<uint32_t> fast(src.words.size(), 0x5A5A5A5Au), plain(fast);
                kernels.layer_rows(view, fast.data(), ox, oy, 0x9D3C7B11u, qfx::shadow_divider(), 0, h);
                unblurred_layer(src, plain, ox, oy, 0x9D3C7B11u);
                ASSERT_EQ(qfx_test::first_difference(fast, plain), -1)
                    << qfx::isa_name(isa) << " " << w << "x" << h << " " << ox << "," << oy;
            }
        }
    }
}

// The whole call with every table and runner against the portable serial call: blurred and hard
// shadows, two buffers and in place, on random images of awkward sizes (padding words included).
TEST(DropShadow, EveryTableAndRunnerGivesThePortableSerialWords) {
    const struct { double ox, oy, sigma; } settings[] = {
        {3.0, -2.0, 2.0}, {-1.5, 4.0, 0.0}, {0.0, 0.0, 5.5}, {40.0, 100.0, 1.0}, {-7.0, -9.0, 30.0}, {nan, 2.0, 3.0},
    };
    const std::vector<qfx_test::Way> ways = qfx_test::ways_of(qfx::drop_shadow_tables());
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (const auto& [w0, h0] : qfx_test::awkward_sizes()) {
        // Each awkward size is also run slightly enlarged and again at over eight times its width,
        // so the same remainders are met on longer rows.
        sizes.insert(sizes.end(), {{w0, h0}, {w0 + 5, h0 + 12}, {8 * w0 + 64, h0 + 30}});
    }
    // Rows long and many enough for the vector kernels to stream the layer, with every setting.
    for (const std::pair<int32_t, int32_t>& tall : {std::pair{70, 263}, std::pair{181, 517}}) {
        // The setting is chosen by seed % 6 and the seed grows by one per image, so six copies in
        // a row meet all six settings. A change to the number of settings has to be made here as
        // well.
        sizes.insert(sizes.end(), 6, tall);
    }
    uint32_t seed = 12;
    for (const auto& size : sizes) {
        const int32_t w = size.first, h = size.second;
        const qfx_test::TestImage src(w, h, static_cast<int32_t>(seed % 3), seed);
        const auto& c = settings[seed % 6];
        // The unsigned product wraps modulo 2^32 and gives each image its own shadow colour and
        // alpha.
        const uint32_t colour = seed * 2654435761u;
        ++seed;
        // The destination starts as a copy of the source: in place, or into a second buffer.
        for (const bool in_place : {false, true}) {
            ASSERT_TRUE(qfx_test::ways_match(ways, src, [&](qfx::Isa isa, const qfx::Runner& runner, uint32_t* p) {
                // In place, source and destination are the same buffer p; otherwise the untouched
                // src is read. ASSERT_EQ returns from the lambda only, so ways_match carries on
                // after a failed status.
                ASSERT_EQ(qfx::drop_shadow_call(isa, runner, in_place ? p : src.words.data(), p, w, h,
                                                src.stride_bytes(), c.ox, c.oy, c.sigma, colour), 0);
            }, in_place ? "in place" : "two buffers"));
        }
    }
}

// Rows wide enough to stream in strips of columns under a runner of several bands, with offsets
// within a strip, across several and beyond the image, in place and into a second buffer.
TEST(DropShadow, WideImagesGiveThePortableSerialWordsInStrips) {
    // Against widths of 517 to 1030, an offset of 2000 leaves every image, while 300 and -450
    // still leave part of the shadow inside. A vertical offset of 260 clears all but the 301-row
    // image. The sigmas 0 and -1 take the path without blur.
    const struct { double ox, oy, sigma; } settings[] = {
        {6.0, 6.0, 4.0},    {-3.0, 2.0, 2.0},   {300.0, -5.0, 1.5}, {-450.0, 40.0, 3.0},
        {2.0, -60.0, 6.0},  {0.0, 0.0, 9.0},    {2000.0, 1.0, 2.0}, {nan, 2.0, 3.0},
        {-20.0, 150.0, 1.0}, {140.0, 260.0, 0.5}, {5.0, 3.0, 0.0},    {-4.0, -3.0, -1.0},
    };
    const std::vector<qfx_test::Way> ways = qfx_test::ways_of(qfx::drop_shadow_tables());
    const std::pair<int32_t, int32_t> sizes[] = {{517, 70}, {1030, 41}, {777, 95}, {600, 301}};
    uint32_t seed = 40;
    for (const auto& size : sizes) {
        const int32_t w = size.first, h = size.second;
        for (const auto& c : settings) {
            const qfx_test::TestImage src(w, h, static_cast<int32_t>(seed % 3), seed);
            const uint32_t colour = seed * 2654435761u;
            ++seed;
            for (const bool in_place : {false, true}) {
                ASSERT_TRUE(qfx_test::ways_match(ways, src, [&](qfx::Isa isa, const qfx::Runner& runner, uint32_t* p) {
                    ASSERT_EQ(qfx::drop_shadow_call(isa, runner, in_place ? p : src.words.data(), p, src.width, src.height,
                                                    src.stride_bytes(), c.ox, c.oy, c.sigma, colour), 0);
                }, (in_place ? "in place, ox " : "two buffers, ox ") + std::to_string(c.ox) + " oy " +
                       std::to_string(c.oy) + " width " + std::to_string(w)));
            }
        }
    }
}

TEST(DropShadow, OffsetsWithoutBlur) {
    // On this 13 x 7 image, 13 and -7 are the first offsets that move the shadow fully off, and
    // 12.6 gets there by rounding. One unusable offset drops the whole shadow, not just the shift
    // along that axis.
    const struct { double ox, oy; bool shadow; int64_t rx, ry; } cases[] = {
        {0, 0, true, 0, 0},     {2, 1, true, 2, 1},       {-3, -2, true, -3, -2},  {1.5, -0.5, true, 2, -1},
        {13, 0, true, 13, 0},   {0, -7, true, 0, -7},     {12.6, 0, true, 13, 0},  {-1e9, 3, true, -1000000000, 3},
        {2147483647.0, -2147483648.0, true, INT32_MAX, INT32_MIN},
        {nan, 0, false, 0, 0},  {0, inf, false, 0, 0},    {3e9, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        const qfx_test::TestImage src(13, 7, 2, 5);
        qfx_test::TestImage dst(13, 7, 2, 6);
        // A sigma of zero, below zero or NaN must all mean a hard shadow, not an error.
        for (double sigma : {0.0, -1.0, nan}) {
            ASSERT_EQ(tq_fx_drop_shadow(src.words.data(), dst.data(), 13, 7, src.stride_bytes(), c.ox, c.oy,
                                        sigma, 0x9C204060u), 0);
            EXPECT_EQ(qfx_test::first_difference(dst.words, unblurred_reference(src, c.rx, c.ry, c.shadow, 0x9C204060u)), -1)
                << c.ox << " " << c.oy << " sigma " << sigma;
        }
    }
    // A shadow pushed off the image: the destination is an exact copy, padding included.
    const qfx_test::TestImage src(9, 5, 3, 8);
    qfx_test::TestImage dst(9, 5, 3, 9);
    // The offset equals the width, so the layer is empty before the blur runs. A sigma of 2
    // therefore cannot bring any shadow back over the right edge.
    ASSERT_EQ(tq_fx_drop_shadow(src.words.data(), dst.data(), 9, 5, src.stride_bytes(), 9, 0, 2.0, 0xFF000000u), 0);
    EXPECT_EQ(dst.words, src.words);
}

TEST(DropShadow, BlurredLayerAndInPlace) {
    // The last case has a sigma larger than the image itself, so the blur reaches past every edge.
    for (const auto& [w, h, pad, sigma] : {std::tuple{24, 17, 2, 2.0}, std::tuple{31, 40, 0, 3.5},
                                             std::tuple{5, 3, 1, 9.0}}) {
        const qfx_test::TestImage src(w, h, pad, 21);
        const qfx::Image image{const_cast<uint32_t*>(src.words.data()), w, h, src.row_pitch(),
                               static_cast<int32_t>(src.words.size())};
        std::vector<uint32_t> layer(src.words.size(), 0), expected(src.words.size());
        qfx::drop_shadow_layer_rows_portable(image, layer.data(), 3, -2, 0xC0FF8000u, qfx::shadow_divider(), 0, h);
        // The expected result is put together by hand from the exported blur, with the same size
        // and stride as the source, so the drop shadow must blur its layer exactly as that
        // function does.
        ASSERT_EQ(tq_fx_gaussian_blur(layer.data(), w, h, src.stride_bytes(), sigma), 0);
        // The bounds are left default-initialised here, so the expected words do not depend on
        // build_shadow_bounds.
        qfx::drop_shadow_composite_portable(src.words.data(), expected.data(), layer.data(),
                                            static_cast<int64_t>(layer.size()), qfx::ShadowBounds{});

        std::vector<uint32_t> separate(src.words.size(), 0x55555555u), in_place = src.words;
        ASSERT_EQ(tq_fx_drop_shadow(src.words.data(), separate.data(), w, h, src.stride_bytes(), 3.0, -2.0,
                                    sigma, 0xC0FF8000u), 0);
        ASSERT_EQ(tq_fx_drop_shadow(in_place.data(), in_place.data(), w, h, src.stride_bytes(), 3.0, -2.0,
                                    sigma, 0xC0FF8000u), 0);
        EXPECT_EQ(qfx_test::first_difference(separate, expected), -1) << w << "x" << h;
        // In place, the composite overwrites the pixels the layer is made from, so equal words
        // show that no alpha was read after it had been replaced.
        EXPECT_EQ(in_place, separate);
        // The layer's padding stays 0, so every padding word is copied from the source.
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = w; x < w + pad; ++x) {
                const size_t k = static_cast<size_t>(y * (w + pad) + x);
                EXPECT_EQ(separate[k], src.words[k]);
            }
        }
    }
}

TEST(DropShadow, StrideRemainderIsDropped) {
    const qfx_test::TestImage src(13, 12, 0, 17);
    std::vector<uint32_t> exact(src.words.size()), remainder(src.words.size());
    ASSERT_EQ(tq_fx_drop_shadow(src.words.data(), exact.data(), 13, 12, 52, 2.0, 3.0, 1.5, 0xA0103050u), 0);
    // 55 bytes hold 13 whole words and 3 bytes over; the row pitch is still 13 words, as with 52.
    ASSERT_EQ(tq_fx_drop_shadow(src.words.data(), remainder.data(), 13, 12, 55, 2.0, 3.0, 1.5, 0xA0103050u), 0);
    EXPECT_EQ(exact, remainder);
}

TEST(DropShadow, RejectedCallsWriteNothing) {
    // The flags choose which pointer is null. A stride of 7 bytes is shorter than a row of two
    // pixels, a negative stride is refused, and the last case would need 32768 * 65536 = 2^31
    // words.
    const struct { bool src, dst; int32_t width, height, stride; } cases[] = {
        {false, true, 2, 2, 8}, {true, false, 2, 2, 8}, {true, true, 0, 2, 8},  {true, true, -1, 2, 8},
        {true, true, 2, 0, 8},  {true, true, 2, -5, 8}, {true, true, 2, 2, 7},  {true, true, 2, 2, -8},
        {true, true, 2, 2, 3},  {true, true, 1, 65536, 131072},
    };
    // Eight words are far fewer than the largest case describes, so the refusal has to come before
    // any pixel is read or written.
    std::vector<uint32_t> src(8, 0x80FFFFFFu), dst(8, 0x11111111u);
    for (const auto& c : cases) {
        EXPECT_EQ(tq_fx_drop_shadow(c.src ? src.data() : nullptr, c.dst ? dst.data() : nullptr, c.width,
                                    c.height, c.stride, 1.0, 1.0, 2.0, 0xFF000000u),
                  TQ_FX_REJECTED);
        EXPECT_EQ(dst, std::vector<uint32_t>(8, 0x11111111u));
    }
}

// Where the layer is whole (the portable kernels do not stream it) the blur's scratch is as large as
// the layer: with room for the layer only, the call must fail whole instead of compositing an
// unblurred shadow. Streamed, the rows in flight need far less, but not nothing.
TEST(DropShadow, BlurScratchFailureLeavesDestinationUnchanged) {
    constexpr int32_t width = 4096, height = 2048;
    // The layer takes 4096 * 2048 * 4 = 33554432 bytes, 32 MiB.
    constexpr uint64_t layer_bytes = uint64_t{width} * height * 4;
    qfx_test::TestImage src(width, height, 0, 3);
    std::vector<uint32_t> dst(src.words.size(), 0x01020304u);
    const auto call = [&](qfx::Isa isa, uint32_t* target) {
        return qfx::drop_shadow_call(isa, qfx::serial_runner, src.data(), target, width, height, width * 4, 4.0,
                                     4.0, 3.0, 0xFF000000u);
    };
    // The portable kernels get one and a half layers, 48 MiB: enough for the layer, but not for
    // blur scratch of the same size. The chosen tier gets only 256 KiB, so that streaming runs
    // short too.
    for (const auto& limit : {std::pair{qfx::Isa::portable, layer_bytes + layer_bytes / 2},
                              std::pair{qfx::chosen_isa(), uint64_t{256} << 10}}) {
        const qfx::Isa isa = limit.first;
        const uint64_t headroom = limit.second;
        for (const bool in_place : {false, true}) {
            // In place the target is the source image, which later calls read again, so an
            // unchanged buffer is also what keeps those calls comparable.
            std::vector<uint32_t>& target = in_place ? src.words : dst;
            // A checksum taken before the call replaces a second 32 MiB copy for the comparison.
            const uint64_t before = qfx_test::checksum(target.data(), target.size());
            const int failed = qfx_test::run_with_memory_headroom(headroom, [&] {
                const int32_t status = call(isa, target.data());
                return (status == TQ_FX_REJECTED ? 1 : 0) |
                       (qfx_test::checksum(target.data(), target.size()) == before ? 2 : 0);
            });
            EXPECT_EQ(failed, 3) << qfx::isa_name(isa) << (in_place ? " in place" : "")
                                 << " bit 0: status -1, bit 1: destination unchanged";
        }
    }
    // With room for both, the same call completes.
    const int completed = qfx_test::run_with_memory_headroom(
        3 * layer_bytes, [&] { return call(qfx::Isa::portable, dst.data()) == 0 ? 1 : 0; });
    // 96 MiB covers the layer and equally large scratch. Success with the same arguments shows
    // that the portable refusal above came from the memory limit and not from the parameters.
    EXPECT_EQ(completed, 1);
}

}  // namespace
