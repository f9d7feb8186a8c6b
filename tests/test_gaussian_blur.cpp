// Gaussian blur: the box plan, known images, edge behaviour, and every variant against a direct
// windowed-sum reference on awkward geometries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "band_runner.hpp"
#include "blur/gaussian_blur.hpp"
#include "frame/numeric.hpp"
#include "memory_limit.hpp"
#include "quorvalith_fx.h"
#include "support.hpp"

namespace {

using qfx::BoxPlan;
using qfx_test::TestImage;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();
constexpr int32_t huge_r = qfx::largest_box_radius;

uint32_t splat(uint32_t c) { return c * 0x01010101u; }

// How many k in -r..r have clamp_index(x + k, n) == i: position i's own slot, widened to the whole
// left (i = 0) or right (i = n - 1) overhang. Exact for any radius, so huge radii can be checked too.
int64_t copies(int64_t x, int64_t r, int32_t n, int32_t i) {
    const int64_t lo = x - r, hi = x + r;
    const int64_t from = std::max<int64_t>(i == 0 ? lo : i, lo);
    const int64_t to = std::min<int64_t>(i == n - 1 ? hi : i, hi);
    return std::max<int64_t>(0, to - from + 1);
}

// One pass over a line of n words at `line[i * step]`: every window sum formed from scratch, then
// converted channel by channel as trunc(double(sum) * (1.0 / (2r + 1))).
void reference_line(const uint32_t* line, std::ptrdiff_t step, int32_t n, int32_t r,
                    std::vector<uint32_t>& out) {
    const double inv = 1.0 / static_cast<double>(2 * static_cast<int64_t>(r) + 1);
    out.assign(static_cast<size_t>(n), 0);
    for (int32_t x = 0; x < n; ++x) {
        for (int c = 0; c < 4; ++c) {
            int64_t sum = 0;
            for (int32_t i = 0; i < n; ++i) {
                sum += copies(x, r, n, i) * ((line[i * step] >> (8 * c)) & 0xFF);
            }
            out[static_cast<size_t>(x)] |= static_cast<uint32_t>(static_cast<double>(sum) * inv) << (8 * c);
        }
    }
}

// The internal blur of `plan` on `image` in place, with a scratch of the size it asks for.
void run_plan(TestImage& image, const BoxPlan& plan, qfx::Isa isa, const qfx::Runner& runner = qfx::serial_runner) {
    const qfx::Image view{image.data(), image.width, image.height, image.row_pitch(),
                          static_cast<int32_t>(image.words.size())};
    const qfx::BlurSchedule schedule = qfx::gaussian_blur_schedule(isa, runner, view, plan);
    std::vector<uint32_t> scratch(static_cast<size_t>(schedule.scratch_words), 0);
    qfx::gaussian_blur_run(isa, runner, view, plan, schedule, scratch.data());
}

// The blur the obvious way: per pass, rows into a temporary image, then its columns back.
void reference_blur(TestImage& image, const BoxPlan& plan) {
    const int32_t w = image.width, h = image.height, pitch = image.row_pitch();
    std::vector<uint32_t> temp(static_cast<size_t>(w * h)), line;
    for (const int32_t r : plan.radius) {
        if (r <= 0) continue;
        for (int32_t y = 0; y < h; ++y) {
            reference_line(&image.at(0, y), 1, w, r, line);
            std::copy(line.begin(), line.end(), temp.begin() + y * w);
        }
        for (int32_t x = 0; x < w; ++x) {
            reference_line(&temp[static_cast<size_t>(x)], w, h, r, line);
            for (int32_t y = 0; y < h; ++y) image.words[static_cast<size_t>(y * pitch + x)] = line[y];
        }
    }
}

TEST(GaussianBlurReference, CopiesCountTheClampedWindow) {
    for (int32_t n = 1; n <= 6; ++n) {
        for (int32_t r = 1; r <= 9; ++r) {
            for (int32_t x = 0; x < n; ++x) {
                std::vector<int64_t> direct(static_cast<size_t>(n), 0);
                for (int32_t k = -r; k <= r; ++k) ++direct[static_cast<size_t>(qfx::clamp_index(x + k, n))];
                for (int32_t i = 0; i < n; ++i) EXPECT_EQ(copies(x, r, n, i), direct[i]) << n << r << x << i;
            }
        }
    }
}

struct PlanCase {
    double sigma;
    std::array<int32_t, 3> radius;
};

TEST(GaussianBlurPlan, Table) {
    const PlanCase cases[] = {
        {0.5, {0, 0, 0}},   {0.6, {0, 0, 1}},   {1.0, {0, 0, 1}},   {1.2, {0, 1, 1}},
        {1.5, {1, 1, 1}},   {2.0, {1, 1, 2}},   {2.5, {2, 2, 2}},   {3.0, {2, 2, 3}},
        {5.0, {4, 4, 5}},   {10.0, {9, 9, 10}}, {0.577, {0, 0, 0}}, {1e-300, {0, 0, 0}},
        // Non-finite sigma plans nothing; a finite sigma beyond 32-bit boxes saturates.
        {nan_value, {0, 0, 0}}, {inf_value, {0, 0, 0}}, {-inf_value, {0, 0, 0}},
        {1.07e9, {1069999999, 1069999999, 1070000000}},
        {1073741822.0, {1073741821, 1073741822, 1073741822}},  // the largest plan below saturation
        {1073741823.0, {huge_r, huge_r, huge_r}},
        {1e10, {huge_r, huge_r, huge_r}}, {1e300, {huge_r, huge_r, huge_r}},
        {DBL_MAX, {huge_r, huge_r, huge_r}},
    };
    for (const PlanCase& c : cases) EXPECT_EQ(qfx::gaussian_box_plan(c.sigma).radius, c.radius) << c.sigma;
    for (int32_t k = 1; k <= 1000; ++k) {
        const std::array<int32_t, 3> expected{k - 1, k - 1, k};
        EXPECT_EQ(qfx::gaussian_box_plan(k).radius, expected) << k;
    }
    // Radii never decrease within a plan, and grow with sigma up to the saturation point.
    BoxPlan previous = qfx::gaussian_box_plan(0.6);
    for (double sigma = 0.6; sigma < 3e9; sigma *= 1.37) {
        const BoxPlan plan = qfx::gaussian_box_plan(sigma);
        EXPECT_LE(plan.radius[0], plan.radius[1]);
        EXPECT_LE(plan.radius[1], plan.radius[2]);
        EXPECT_LE(plan.radius[1] - plan.radius[0], 1);
        EXPECT_GE(plan.radius[0], previous.radius[0]) << sigma;
        EXPECT_GE(plan.radius[2], previous.radius[2]) << sigma;
        previous = plan;
    }
    EXPECT_EQ(previous.radius[2], huge_r);
}

// 5x5 black image with one white word, blurred with sigma 1 (one pass of radius 1 each way).
TEST(GaussianBlur, SingleWhitePixel) {
    struct Case {
        int32_t px, py;
        std::vector<std::array<int32_t, 3>> nonzero;  // x, y, value
    };
    const Case cases[] = {
        {2, 2, {{1, 1, 28}, {2, 1, 28}, {3, 1, 28}, {1, 2, 28}, {2, 2, 28},
                {3, 2, 28}, {1, 3, 28}, {2, 3, 28}, {3, 3, 28}}},
        {0, 0, {{0, 0, 113}, {1, 0, 56}, {0, 1, 56}, {1, 1, 28}}},
    };
    for (const Case& c : cases) {
        TestImage image(5, 5);
        image.fill(0);
        image.at(c.px, c.py) = 0xFFFFFFFFu;
        ASSERT_EQ(tq_fx_gaussian_blur(image.data(), 5, 5, 20, 1.0), 0);
        TestImage expected(5, 5);
        expected.fill(0);
        for (const auto& [x, y, v] : c.nonzero) expected.at(x, y) = splat(static_cast<uint32_t>(v));
        EXPECT_EQ(image.words, expected.words) << c.px << "," << c.py;
    }
}

// Uniform images: unchanged through radii 1 and 2; a radius-24 box (49 * (1.0 / 49) < 1) lowers
// every level that is a multiple count of the box by one per pass.
TEST(GaussianBlur, UniformImages) {
    for (const uint32_t level : {0u, 1u, 77u, 128u, 254u, 255u}) {
        TestImage image(40, 30);
        image.fill(splat(level));
        ASSERT_EQ(tq_fx_gaussian_blur(image.data(), 40, 30, image.stride_bytes(), 2.0), 0);  // 1, 1, 2
        for (const uint32_t word : image.words) ASSERT_EQ(word, splat(level)) << level;
    }
    const std::array<uint32_t, 3> levels{1, 128, 255}, two_passes{0, 126, 253}, sigma_25{0, 124, 251};
    for (size_t k = 0; k < levels.size(); ++k) {
        TestImage image(60, 55, 2);
        image.fill(splat(levels[k]));
        run_plan(image, qfx::box_plan_of({0, 0, 24}), qfx::Isa::portable);
        for (int32_t y = 0; y < 55; ++y) {
            // Horizontal then vertical radius-24 pass: one drop from each.
            for (int32_t x = 0; x < 60; ++x) ASSERT_EQ(image.at(x, y), splat(two_passes[k]));
        }
        // sigma 25 plans 24, 24, 25: four radius-24 passes, then a box of 51 that keeps the level.
        image.fill(splat(levels[k]));
        ASSERT_EQ(tq_fx_gaussian_blur(image.data(), 60, 55, image.stride_bytes(), 25.0), 0);
        for (int32_t y = 0; y < 55; ++y) ASSERT_EQ(image.at(59, y), splat(sigma_25[k])) << levels[k];
    }
}

TEST(GaussianBlur, AlphaSpreadsLikeColour) {
    TestImage image(9, 9);
    image.fill(0x00000000u);
    image.at(4, 4) = 0xFF000000u;  // opaque black among transparent black
    ASSERT_EQ(tq_fx_gaussian_blur(image.data(), 9, 9, 36, 1.5), 0);
    EXPECT_EQ(image.at(4, 4) & 0x00FFFFFFu, 0u);
    EXPECT_GT(image.at(4, 4) >> 24, 0u);
    EXPECT_LT(image.at(4, 4) >> 24, 255u);
    EXPECT_GT(image.at(5, 4) >> 24, 0u);
    EXPECT_GT(image.at(6, 6) >> 24, 0u);
    EXPECT_EQ(image.at(0, 0), 0u);
    for (const uint32_t word : image.words) EXPECT_EQ(word & 0x00FFFFFFu, 0u);
}

TEST(GaussianBlur, StrideRemainderAndPadding) {
    TestImage padded(7, 5, 2, 11);
    const std::vector<uint32_t> before = padded.words;
    ASSERT_EQ(tq_fx_gaussian_blur(padded.data(), 7, 5, padded.stride_bytes(), 1.7), 0);
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 7; x < 9; ++x) EXPECT_EQ(padded.at(x, y), before[static_cast<size_t>(y * 9 + x)]);
    }
    TestImage a(6, 4, 0, 5), b = a;
    ASSERT_EQ(tq_fx_gaussian_blur(a.data(), 6, 4, 24, 1.7), 0);
    ASSERT_EQ(tq_fx_gaussian_blur(b.data(), 6, 4, 27, 1.7), 0);
    EXPECT_EQ(a.words, b.words);
    EXPECT_NE(a.words, TestImage(6, 4, 0, 5).words);
}

// Every way of asking for nothing returns 0 and leaves every word alone.
TEST(GaussianBlur, NothingChanges) {
    struct Case {
        bool null_pixels;
        int32_t width, height, stride_bytes;
        double sigma;
    };
    const Case cases[] = {
        {true, 4, 4, 16, 2.0},   {false, 0, 4, 16, 2.0},  {false, -1, 4, 16, 2.0},
        {false, 4, 0, 16, 2.0},  {false, 4, -5, 16, 2.0}, {false, 4, 4, 16, 0.0},
        {false, 4, 4, 16, -1.0}, {false, 4, 4, 16, -inf_value}, {false, 4, 4, 16, 0.5},
        {false, 4, 4, 16, nan_value}, {false, 4, 4, 16, inf_value},
        {false, 4, 4, 12, 2.0},  {false, 4, 4, -16, 2.0}, {false, 4, 4, 3, 2.0},
        {false, 4, 1 << 20, 1 << 13, 2.0},  // height * row_pitch = 2^31
    };
    for (const Case& c : cases) {
        TestImage image(4, 4, 0, 9);
        const std::vector<uint32_t> before = image.words;
        EXPECT_EQ(tq_fx_gaussian_blur(c.null_pixels ? nullptr : image.data(), c.width, c.height,
                                      c.stride_bytes, c.sigma),
                  0)
            << c.width << " " << c.height << " " << c.stride_bytes << " " << c.sigma;
        EXPECT_EQ(image.words, before) << c.width << " " << c.height << " " << c.sigma;
    }
}

TEST(GaussianBlur, ScratchFailureLeavesImage) {
    constexpr int32_t width = 4000, height = 2000;  // 32 MB of image, about 1 MB of rings
    TestImage image(width, height, 0, 3);
    const uint64_t before = qfx_test::checksum(image.data(), image.words.size());
    const auto blur = [&] {
        const int32_t status = tq_fx_gaussian_blur(image.data(), width, height, width * 4, 3.0);
        const bool unchanged = qfx_test::checksum(image.data(), image.words.size()) == before;
        return status == TQ_FX_OUT_OF_MEMORY ? (unchanged ? 10 : 11) : status == 0 ? (unchanged ? 1 : 0) : 12;
    };
    EXPECT_EQ(qfx_test::run_with_memory_headroom(256u << 10, blur), 10);
    EXPECT_EQ(qfx_test::run_with_memory_headroom(256u << 20, blur), 0);  // blurred, so changed
}

// Sigmas whose radii fit the smallest images, exceed them, or saturate the plan.
const double differential_sigmas[] = {0.6, 1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.3, 6.0, 9.7, 25.0, 40.0, 1e10};

TEST(GaussianBlur, MatchesReferenceOnAwkwardImages) {
    uint32_t seed = 1;
    for (const auto& [w, h] : qfx_test::awkward_sizes()) {
        for (const int32_t pad : {0, 3}) {
            for (const double sigma : differential_sigmas) {
                TestImage expected(w, h, pad, ++seed);
                TestImage actual = expected, portable = expected;
                reference_blur(expected, qfx::gaussian_box_plan(sigma));
                ASSERT_EQ(tq_fx_gaussian_blur(actual.data(), w, h, actual.stride_bytes(), sigma), 0);
                ASSERT_EQ(qfx::gaussian_blur_call(qfx::Isa::portable, qfx::serial_runner, portable.data(), w, h,
                                                  portable.stride_bytes(), sigma),
                          0);
                EXPECT_EQ(qfx_test::first_difference(actual.words, expected.words), -1)
                    << w << "x" << h << " pad " << pad << " sigma " << sigma;
                EXPECT_EQ(qfx_test::first_difference(portable.words, expected.words), -1)
                    << w << "x" << h << " pad " << pad << " sigma " << sigma;
            }
        }
    }
}

// Runs the internal blur of `plan` with the kernels of `isa` on a copy of `source`.
TestImage run_variant(const TestImage& source, const BoxPlan& plan, qfx::Isa isa,
                      const qfx::Runner& runner = qfx::serial_runner) {
    TestImage image = source;
    run_plan(image, plan, isa, runner);
    return image;
}

// The vector kernels, serial (the fused sweep) and in bands (pass by pass), against the portable ones.
// The vector variants this build has and this CPU runs.
std::vector<qfx::Isa> vector_isas() {
    std::vector<qfx::Isa> isas;
    for (const qfx::Isa isa : qfx::isas) {
        if (isa != qfx::Isa::portable && qfx::gaussian_blur_tables().has(isa)) isas.push_back(isa);
    }
    return isas;
}

TEST(GaussianBlurVector, MatchesPortable) {
    const std::vector<qfx::Isa> isas = vector_isas();
    if (isas.empty()) GTEST_SKIP() << "no vector kernels here";
    std::vector<std::pair<int32_t, int32_t>> sizes = qfx_test::awkward_sizes();
    // Tall enough for the vector passes to stream, and wider than one band chunk.
    sizes.insert(sizes.end(), {{1, 301}, {5, 99}, {37, 301}, {300, 271}, {61, 63}, {62, 65}, {64, 401},
                               {1029, 47}});
    std::vector<double> sigmas(std::begin(differential_sigmas), std::end(differential_sigmas));
    sigmas.insert(sigmas.end(), {13.0, 30.0, 64.5, 128.0, 129.0, 129.5});
    uint32_t seed = 1000;
    for (const auto& [w, h] : sizes) {
        for (const int32_t pad : {0, 3}) {
            for (const double sigma : sigmas) {
                const TestImage source(w, h, pad, ++seed);
                const BoxPlan plan = qfx::gaussian_box_plan(sigma);
                const TestImage portable = run_variant(source, plan, qfx::Isa::portable);
                for (const qfx::Isa isa : isas) {
                    EXPECT_EQ(qfx_test::first_difference(run_variant(source, plan, isa).words, portable.words), -1)
                        << qfx::isa_name(isa) << " " << w << "x" << h << " pad " << pad << " sigma " << sigma;
                    EXPECT_EQ(qfx_test::first_difference(
                                  run_variant(source, plan, isa, qfx_test::band_runner(3)).words, portable.words),
                              -1)
                        << qfx::isa_name(isa) << " " << w << "x" << h << " pad " << pad << " sigma " << sigma
                        << " in bands";
                }
            }
        }
    }
}

// Every radius the vector path takes (up to 128; 301 rows leave room for its working rows even there),
// on columns of every level (each vertical sum of a uniform column is an exact multiple c * (2r + 1),
// where the rounded reciprocal matters) beside random columns.
TEST(GaussianBlurVector, EveryRadiusEveryLevel) {
    const std::vector<qfx::Isa> isas = vector_isas();
    if (isas.empty()) GTEST_SKIP() << "no vector kernels here";
    TestImage source(256 + 13, 301, 1, 5);
    for (int32_t y = 0; y < source.height; ++y) {
        const uint32_t alpha_flip = y % 2 != 0 ? 0xFF000000u : 0;
        for (uint32_t c = 0; c < 256; ++c) source.at(static_cast<int32_t>(c), y) = splat(c) ^ alpha_flip;
    }
    for (int32_t r = 1; r <= 130; ++r) {
        const BoxPlan plan = qfx::box_plan_of({0, 0, r});
        const TestImage portable = run_variant(source, plan, qfx::Isa::portable);
        for (const qfx::Isa isa : isas) {
            EXPECT_EQ(qfx_test::first_difference(run_variant(source, plan, isa).words, portable.words), -1)
                << qfx::isa_name(isa) << " radius " << r;
            EXPECT_EQ(qfx_test::first_difference(run_variant(source, plan, isa, qfx_test::band_runner(2)).words,
                                                 portable.words),
                      -1)
                << qfx::isa_name(isa) << " radius " << r << " in bands";
        }
    }
}

// A wide layer cut into bands whose halo (the three radii, summed) passes 2^31: the words of the plain
// blur, and (under UndefinedBehaviorSanitizer) no overflow while choosing its strips. Found by the
// effects fuzzer through a bloom of sigma 1.9e9 on 1023 x 13: the strips' halo wrapped to a negative
// int32_t and their column range overflowed.
TEST(GaussianBlur, BandsOfHaloBeyondInt32) {
    const BoxPlan plan = qfx::gaussian_box_plan(1877213184.0 * 0.5);
    ASSERT_GT(static_cast<int64_t>(plan.radius[0]) + plan.radius[1] + plan.radius[2], int64_t{INT32_MAX});
    for (const int32_t width : {1023, 2048}) {
        TestImage expected(width, 13, 3, 5);
        const TestImage source = expected;
        reference_blur(expected, plan);
        for (const qfx::Isa isa : qfx::isas) {
            if (!qfx::gaussian_blur_tables().has(isa)) continue;
            for (const int32_t bands : {2, 16}) {
                EXPECT_EQ(qfx_test::first_difference(
                              run_variant(source, plan, isa, qfx_test::band_runner(bands)).words, expected.words),
                          -1)
                    << qfx::isa_name(isa) << " width " << width << " in " << bands << " bands";
            }
        }
    }
}

// Huge radii, up to the saturated plan: defined, in bounds, every window sum exact in 64 bits.
TEST(GaussianBlur, HugeSigma) {
    for (const double sigma : {1.07e9, 1e10, 1e300, DBL_MAX}) {
        TestImage expected(13, 9, 1, 77), image = expected;
        reference_blur(expected, qfx::gaussian_box_plan(sigma));
        ASSERT_EQ(tq_fx_gaussian_blur(image.data(), 13, 9, image.stride_bytes(), sigma), 0);
        EXPECT_EQ(qfx_test::first_difference(image.words, expected.words), -1) << sigma;
    }
}

}  // namespace
