// The blur effects with every instruction set this build has and on runners that cut the call into
// bands (run one after another, last first, down to single rows): every word, padding included,
// equals the portable serial call.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "band_runner.hpp"
#include "blur/box_blur_integral.hpp"
#include "blur/gaussian_blur.hpp"
#include "blur/integral_image.hpp"
#include "support.hpp"
#include "variants.hpp"

namespace {

using qfx_test::TestImage;

// Widths 1 to 17 with odd heights, a few sizes past the vector kernels' groups of 8 rows and
// chunks of 1024 columns, and one tall enough for bands of rows many blur halos high.
std::vector<std::pair<int32_t, int32_t>> sizes() {
    std::vector<std::pair<int32_t, int32_t>> list;
    for (int32_t w = 1; w <= 17; ++w) {
        for (const int32_t h : {1, 3, 2 * (w % 4) + 5, 17}) list.emplace_back(w, h);
    }
    list.insert(list.end(), {{40, 33}, {64, 75}, {131, 9}, {1029, 19}, {257, 300}});
    return list;
}

TEST(BlurVariants, GaussianBlurEveryWordAsPortableSerial) {
    const std::vector<qfx_test::Way> list = qfx_test::ways_of(qfx::gaussian_blur_tables());
    uint32_t seed = 1;
    for (const auto& [w, h] : sizes()) {
        for (const int32_t pad : {0, 3}) {
            for (const double sigma : {0.6, 1.0, 2.0, 3.0, 9.7, 40.0}) {
                const TestImage source(w, h, pad, ++seed);
                TestImage expected = source;
                ASSERT_EQ(qfx::gaussian_blur_call(qfx::Isa::portable, qfx::serial_runner, expected.data(), w,
                                                  h, expected.stride_bytes(), sigma),
                          0);
                for (const qfx_test::Way& v : list) {
                    TestImage actual = source;
                    ASSERT_EQ(qfx::gaussian_blur_call(v.isa, v.runner, actual.data(), w, h,
                                                      actual.stride_bytes(), sigma),
                              0);
                    ASSERT_EQ(qfx_test::first_difference(actual.words, expected.words), -1)
                        << v.name << " " << w << "x" << h << " pad " << pad << " sigma " << sigma;
                }
            }
        }
    }
}

TEST(BlurVariants, BoxBlurEveryWordAsPortableSerial) {
    const std::vector<qfx_test::Way> list = qfx_test::ways_of(qfx::box_blur_integral_tables());
    uint32_t seed = 1;
    for (const auto& [w, h] : sizes()) {
        for (const int32_t pad : {0, 3}) {
            for (const int32_t radius : {1, 2, 5, 40, INT32_MAX}) {
                const TestImage source(w, h, pad, ++seed);
                const int32_t pitch = source.row_pitch();
                // Top-down, and bottom-up from the last row of the buffer.
                for (const int32_t step : {pitch, -pitch}) {
                    const std::ptrdiff_t start = step > 0 ? 0 : static_cast<std::ptrdiff_t>(h - 1) * pitch;
                    TestImage expected = source;
                    ASSERT_EQ(qfx::box_blur_integral_call(qfx::Isa::portable, qfx::serial_runner,
                                                          expected.data() + start, w, h, 4 * step, radius),
                              0);
                    for (const qfx_test::Way& v : list) {
                        TestImage actual = source;
                        ASSERT_EQ(qfx::box_blur_integral_call(v.isa, v.runner, actual.data() + start, w, h,
                                                              4 * step, radius),
                                  0);
                        ASSERT_EQ(qfx_test::first_difference(actual.words, expected.words), -1)
                            << v.name << " " << w << "x" << h << " pad " << pad << " step " << step
                            << " radius " << radius;
                    }
                }
            }
        }
    }
}

TEST(BlurVariants, IntegralImageEveryEntryAsPortableSerial) {
    const std::vector<qfx_test::Way> list = qfx_test::ways_of(qfx::integral_image_tables());
    uint32_t seed = 1;
    for (const auto& [w, h] : sizes()) {
        for (const int32_t pad : {0, 3}) {
            const TestImage source(w, h, pad, ++seed);
            const int32_t pitch = source.row_pitch();
            const size_t cells = (static_cast<size_t>(w) + 1) * (static_cast<size_t>(h) + 1);
            for (const int32_t step : {pitch, -pitch}) {
                const uint32_t* start =
                    source.words.data() + (step > 0 ? 0 : static_cast<std::ptrdiff_t>(h - 1) * pitch);
                // One block for the three tables and a guard entry after each.
                std::vector<uint64_t> expected(3 * (cells + 1), 0x5A5A5A5A5A5A5A5Aull);
                const auto table = [&](std::vector<uint64_t>& block, int k) {
                    return block.data() + k * (cells + 1);
                };
                ASSERT_EQ(qfx::integral_image_call(qfx::Isa::portable, qfx::serial_runner, start,
                                                   table(expected, 0), table(expected, 1), table(expected, 2),
                                                   w, h, step),
                          0);
                for (const qfx_test::Way& v : list) {
                    std::vector<uint64_t> actual(expected.size(), 0xA5A5A5A5A5A5A5A5ull);
                    for (int k = 0; k < 3; ++k) table(actual, k)[cells] = table(expected, k)[cells];
                    ASSERT_EQ(qfx::integral_image_call(v.isa, v.runner, start, table(actual, 0),
                                                       table(actual, 1), table(actual, 2), w, h, step),
                              0);
                    ASSERT_EQ(actual, expected)
                        << v.name << " " << w << "x" << h << " pad " << pad << " step " << step;
                }
            }
        }
    }
}

// Images at most four pixels wide or high, with lines longer than the thin kernels' chunks of 2048:
// random words, and words of one grey with small offsets whose window sums often hit the multiples
// where a rounded reciprocal falls short (radius 24).
TEST(BlurVariants, GaussianBlurThinImagesEveryWordAsPortableSerial) {
    const std::vector<qfx_test::Way> ways = qfx_test::ways_of(qfx::gaussian_blur_tables());
    const std::vector<std::pair<int32_t, int32_t>> shapes{
        {1, 4500}, {2, 4099}, {3, 2049}, {4, 6000}, {4500, 1}, {4099, 2}, {2049, 3}, {6000, 4},
        {1, 1},    {4, 4},    {2, 7},    {7, 2},    {1, 300},  {300, 3}, {4, 5},    {5, 4}};
    uint32_t seed = 7;
    for (const auto& [w, h] : shapes) {
        for (const int32_t pad : {0, 3}) {
            for (const bool grey : {false, true}) {
                TestImage image(w, h, pad, ++seed);
                if (grey) {
                    for (uint32_t& word : image.words) word = 0x80808080u + (word & 0x01010101u);
                }
                for (const double sigma : {0.6, 1.0, 3.0, 9.7, 25.0, 40.0, 120.0, 200.0}) {
                    const bool same = qfx_test::ways_match(
                        ways, image,
                        [&](qfx::Isa isa, const qfx::Runner& runner, uint32_t* pixels) {
                            ASSERT_EQ(qfx::gaussian_blur_call(isa, runner, pixels, image.width, image.height, image.stride_bytes(),
                                                              sigma),
                                      0);
                        },
                        "sigma " + std::to_string(sigma) + (grey ? " grey" : " random"));
                    if (!same) return;
                }
            }
        }
    }
}

// Radii near half the image: most rows have windows cut at the top or bottom (heights that recur
// at the other end), and windows of over 4096 pixels take the corrected quotients; rows with over
// a thousand whole windows take the divider of their area.
TEST(BlurVariants, BoxBlurWideRadiiOnSmallImagesEveryWordAsPortableSerial) {
    const std::vector<qfx_test::Way> ways = qfx_test::ways_of(qfx::box_blur_integral_tables());
    struct Case {
        int32_t w, h, radius;
    };
    uint32_t seed = 11;
    for (const Case& c : {Case{256, 256, 100}, Case{300, 201, 50}, Case{97, 260, 70}, Case{260, 97, 33},
                          Case{180, 300, 2100}, Case{1200, 90, 40}}) {
        for (const int32_t pad : {0, 5}) {
            const TestImage image(c.w, c.h, pad, ++seed);
            ASSERT_TRUE(qfx_test::ways_match(
                ways, image,
                [&](qfx::Isa isa, const qfx::Runner& runner, uint32_t* pixels) {
                    ASSERT_EQ(qfx::box_blur_integral_call(isa, runner, pixels, c.w, c.h, image.stride_bytes(),
                                                          c.radius),
                              0);
                },
                "radius " + std::to_string(c.radius)));
        }
    }
}

// Images at most four pixels wide or high, top-down and bottom-up, with lines longer than the
// radii and shorter: every word as the portable serial call.
TEST(BlurVariants, BoxBlurThinImagesEveryWordAsPortableSerial) {
    const std::vector<qfx_test::Way> list = qfx_test::ways_of(qfx::box_blur_integral_tables());
    const std::vector<std::pair<int32_t, int32_t>> shapes{
        {1, 4500}, {2, 4099}, {3, 2049}, {4, 6000}, {4500, 1}, {4099, 2}, {2049, 3}, {6000, 4},
        {1, 1},    {4, 4},    {2, 7},    {7, 2},    {1, 300},  {300, 3}, {4, 5},    {5, 4}, {3, 3}};
    uint32_t seed = 5;
    for (const auto& [w, h] : shapes) {
        for (const int32_t pad : {0, 3}) {
            const TestImage source(w, h, pad, ++seed);
            const int32_t pitch = source.row_pitch();
            for (const int32_t radius : {1, 2, 5, 40, 3000, INT32_MAX}) {
                for (const int32_t step : {pitch, -pitch}) {
                    const std::ptrdiff_t start = step > 0 ? 0 : static_cast<std::ptrdiff_t>(h - 1) * pitch;
                    TestImage expected = source;
                    ASSERT_EQ(qfx::box_blur_integral_call(qfx::Isa::portable, qfx::serial_runner,
                                                          expected.data() + start, w, h, 4 * step, radius),
                              0);
                    for (const qfx_test::Way& v : list) {
                        TestImage actual = source;
                        ASSERT_EQ(qfx::box_blur_integral_call(v.isa, v.runner, actual.data() + start, w, h,
                                                              4 * step, radius),
                                  0);
                        ASSERT_EQ(qfx_test::first_difference(actual.words, expected.words), -1)
                            << v.name << " " << w << "x" << h << " pad " << pad << " step " << step
                            << " radius " << radius;
                    }
                }
            }
        }
    }
}

}  // namespace
