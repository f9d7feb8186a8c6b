// What the twelve exported functions share: validation, rejection statuses, the out-of-contract policy,
// the stride remainder and how each walk treats padding words.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quorvalith_fx.h"
#include "support.hpp"

namespace {

// Says which words a pass covers: `row` stops at the image width, while `whole_buffer` also runs
// over the padding words between rows.
enum class Walk { row, whole_buffer };

// One exported effect behind a common signature of pixels, width, height and byte stride, together
// with the traits in which the effects differ, so that each test can loop over all of them.
struct Effect {
    std::string name;
    // The effects do not agree on this: some return -1 for a rejected call, others 0, which is
    // also what they return on success.
    int32_t rejection_status;
    Walk walk;
    // When set, a negative stride of sufficient size is a valid call, and the rejection test must
    // leave that geometry out.
    bool serves_bottom_up;
    std::function<int32_t(uint32_t*, int32_t, int32_t, int32_t)> call;
};

// The lambdas fix the parameters particular to each effect, so a failure depends only on the
// pointer and geometry that a test passes in. The list is built on first use and then shared by
// the tests.
const std::vector<Effect>& effects() {
    static const std::vector<Effect> list = {
        {"gaussian_blur", 0, Walk::row, false,
         [](uint32_t* p, int32_t w, int32_t h, int32_t s) { return tq_fx_gaussian_blur(p, w, h, s, 2.0); }},
        {"bloom", -1, Walk::whole_buffer, false,
         [](uint32_t* p, int32_t w, int32_t h, int32_t s) {
             return tq_fx_bloom(p, w, h, s, 0.3, 1.0, 2.0, 0xFFFFFFFFu);
         }},
        {"tone_map_aces", -1, Walk::whole_buffer, false,
         [](uint32_t* p, int32_t w, int32_t h, int32_t s) { return tq_fx_tone_map_aces(p, w, h, s, 1.2); }},
        {"chromatic_aberration", -1, Walk::row, false,
         [](uint32_t* p, int32_t w, int32_t h, int32_t s) {
             return tq_fx_chromatic_aberration(p, w, h, s, 2.0, 1.0, 0.5);
         }},
        {"vignette", -1, Walk::row, true,
         [](uint32_t* p, int32_t w, int32_t h, int32_t s) {
             return tq_fx_vignette(p, w, h, s, 1.0, 0.0, 1.0, 0xFF000000u);
         }},
        {"film_grain", -1, Walk::whole_buffer, false,
         [](uint32_t* p, int32_t w, int32_t h, int32_t s) { return tq_fx_film_grain(p, w, h, s, 0.2, 7); }},
        {"color_grade", -1, Walk::whole_buffer, false,
         [](uint32_t* p, int32_t w, int32_t h, int32_t s) {
             return tq_fx_color_grade(p, w, h, s, 0.05, 1.2, 0.8, 1.1);
         }},
        {"scanlines", 0, Walk::row, true,
         [](uint32_t* p, int32_t w, int32_t h, int32_t s) { return tq_fx_scanlines(p, w, h, s, 2, 0.5); }},
        {"glitch_displacement", 0, Walk::row, false,
         [](uint32_t* p, int32_t w, int32_t h, int32_t s) {
             return tq_fx_glitch_displacement(p, w, h, s, 5, 3, 9);
         }},
        {"drop_shadow", -1, Walk::whole_buffer, false,
         [](uint32_t* p, int32_t w, int32_t h, int32_t s) {
             // This function takes two pixel pointers. Passing the same one twice makes it an
             // in-place call like the others.
             return tq_fx_drop_shadow(p, p, w, h, s, 2.0, 1.0, 1.5, 0x80000000u);
         }},
        {"box_blur_integral", 0, Walk::row, true,
         [](uint32_t* p, int32_t w, int32_t h, int32_t s) { return tq_fx_box_blur_integral(p, w, h, s, 2); }},
    };
    return list;
}

struct Geometry {
    int32_t width, height, stride_bytes;
    bool top_down_only;  // rejected only by the effects that do not serve bottom-up images
};

TEST(Interface, RejectedCallsReturnTheRejectionStatusAndTouchNothing) {
    // Four pixels need 16 bytes, so strides of 15 and -15 are just too short and -16 is just
    // enough for bottom-up rows. 65536 rows of 32768 words make 2^31 words, beyond int32_t. For
    // width INT32_MAX the row size in bytes would wrap to -4 in 32 bits, which a careless
    // comparison with the stride would let through.
    const Geometry rejected[] = {
        {0, 3, 16, false},   {-1, 3, 16, false}, {4, 0, 16, false},      {4, -5, 16, false},
        {4, 3, 15, false},   {4, 3, 0, false},   {4, 3, 3, false},       {4, 3, -15, false},
        {4, 3, -16, true},   {1, 65536, 131072, false},                 {1, 65536, -131072, false},
        {INT32_MAX, 1, INT32_MAX, false},
    };
    for (const Effect& effect : effects()) {
        // The geometry is valid here, so the null pointer alone has to cause the rejection.
        EXPECT_EQ(effect.call(nullptr, 4, 3, 16), effect.rejection_status) << effect.name;
        for (const Geometry& g : rejected) {
            if (g.top_down_only && effect.serves_bottom_up) continue;
            qfx_test::TestImage image(8, 8, 0, 3);
            const std::vector<uint32_t> before = image.words;
            // A bottom-up call addresses the rows below `pixels`: point at the last row.
            uint32_t* base = g.stride_bytes < 0 ? image.data() + 56 : image.data();
            EXPECT_EQ(effect.call(base, g.width, g.height, g.stride_bytes), effect.rejection_status)
                << effect.name << " " << g.width << "x" << g.height << " stride " << g.stride_bytes;
            // Necessary for the effects whose rejection status is 0, because for them the return
            // value looks the same as success.
            EXPECT_EQ(image.words, before) << effect.name;
        }
    }
}

TEST(Interface, StrideRemainderIsIgnored) {
    for (const Effect& effect : effects()) {
        qfx_test::TestImage exact(7, 5, 0, 21);
        qfx_test::TestImage remainder = exact;
        ASSERT_EQ(effect.call(exact.data(), 7, 5, 28), 0) << effect.name;
        // 31 bytes hold 7 whole words and 3 bytes over. The pitch must come out as 7 words, just
        // as with 28, and the images must match.
        ASSERT_EQ(effect.call(remainder.data(), 7, 5, 31), 0) << effect.name;
        EXPECT_EQ(exact.words, remainder.words) << effect.name;
    }
}

TEST(Interface, RowPassesLeavePaddingAlone) {
    for (const Effect& effect : effects()) {
        if (effect.walk != Walk::row) continue;
        qfx_test::TestImage image(6, 5, 2, 5);
        const std::vector<uint32_t> before = image.words;
        ASSERT_EQ(effect.call(image.data(), 6, 5, image.stride_bytes()), 0) << effect.name;
        for (int32_t y = 0; y < 5; ++y) {
            for (int32_t x = 6; x < 8; ++x) {
                // Rows are 8 words apart, 6 pixels and 2 of padding, so columns 6 and 7 are the
                // padding to compare.
                EXPECT_EQ(image.at(x, y), before[static_cast<size_t>(y * 8 + x)]) << effect.name;
            }
        }
    }
}

TEST(Interface, PerWordWholeBufferPassesTransformPaddingLikePixels) {
    for (const Effect& effect : effects()) {
        // The expected result is built one word at a time, which works only for an effect whose
        // output depends on nothing but the word itself. The other whole-buffer effects are
        // therefore left out.
        if (effect.name != "tone_map_aces" && effect.name != "color_grade") continue;
        qfx_test::TestImage image(3, 4, 2, 13);
        std::vector<uint32_t> per_word = image.words;
        // As a 1x1 image with a 4-byte stride, each word goes through the effect alone. All 20
        // words are treated this way, the 8 padding words included.
        for (uint32_t& word : per_word) ASSERT_EQ(effect.call(&word, 1, 1, 4), 0);
        ASSERT_EQ(effect.call(image.data(), 3, 4, image.stride_bytes()), 0);
        EXPECT_EQ(image.words, per_word) << effect.name;
    }
}

TEST(Interface, IntegralImageRejections) {
    uint32_t pixel = 0x00102030u;
    // A 1x1 image needs 2 * 2 entries per table. The fill of 7 differs from every entry of the
    // correct red table, so untouched and written entries can be told apart.
    std::vector<uint64_t> r(4, 7), g(4, 7), b(4, 7);
    EXPECT_EQ(tq_fx_integral_image(nullptr, r.data(), g.data(), b.data(), 1, 1, 1), TQ_FX_REJECTED);
    EXPECT_EQ(tq_fx_integral_image(&pixel, nullptr, g.data(), b.data(), 1, 1, 1), TQ_FX_REJECTED);
    EXPECT_EQ(tq_fx_integral_image(&pixel, r.data(), nullptr, b.data(), 1, 1, 1), TQ_FX_REJECTED);
    EXPECT_EQ(tq_fx_integral_image(&pixel, r.data(), g.data(), nullptr, 1, 1, 1), TQ_FX_REJECTED);
    EXPECT_EQ(tq_fx_integral_image(&pixel, r.data(), g.data(), b.data(), 0, 1, 1), TQ_FX_REJECTED);
    EXPECT_EQ(tq_fx_integral_image(&pixel, r.data(), g.data(), b.data(), 1, -1, 1), TQ_FX_REJECTED);
    EXPECT_EQ(r, std::vector<uint64_t>(4, 7));
    // Pitch 0 is a valid argument, and with a single row it has no influence on the result.
    EXPECT_EQ(tq_fx_integral_image(&pixel, r.data(), g.data(), b.data(), 1, 1, 0), TQ_FX_OK);
    // The border entries are written as zeros over the 7s, and the last one is the red byte of the
    // pixel, 0x10.
    EXPECT_EQ(r, (std::vector<uint64_t>{0, 0, 0, 0x10}));
}

}  // namespace
