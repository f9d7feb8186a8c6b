// Box blur over summed-area tables: hand-computed windows, a direct clamped-rectangle sum on random
// images, bottom-up rows, validation, scratch failures, and every variant against the tables.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "band_runner.hpp"
#include "blur/box_blur_integral.hpp"
#include "box_blur_reference.hpp"
#include "frame/entry.hpp"
#include "memory_limit.hpp"
#include "quorvalith_fx.h"
#include "support.hpp"

namespace {

using Words = std::vector<uint32_t>;

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0xFF) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// The obvious definition: every pixel sums its clamped window directly. Padding is left alone.
Words direct_blur(const qfx_test::TestImage& image, int32_t radius) {
    Words out = image.words;
    const int32_t w = image.width, h = image.height, pitch = image.row_pitch();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int64_t x0 = std::max<int64_t>(int64_t{x} - radius, 0);
            const int64_t x1 = std::min<int64_t>(int64_t{x} + radius + 1, w);
            const int64_t y0 = std::max<int64_t>(int64_t{y} - radius, 0);
            const int64_t y1 = std::min<int64_t>(int64_t{y} + radius + 1, h);
            uint64_t r = 0, g = 0, b = 0;
            for (int64_t v = y0; v < y1; ++v)
                for (int64_t u = x0; u < x1; ++u) {
                    const uint32_t word = image.words[static_cast<size_t>(v * pitch + u)];
                    r += (word >> 16) & 0xFF;
                    g += (word >> 8) & 0xFF;
                    b += word & 0xFF;
                }
            const uint64_t area = static_cast<uint64_t>((x1 - x0) * (y1 - y0));
            uint32_t& word = out[static_cast<size_t>(y * pitch + x)];
            word = rgb(static_cast<uint32_t>(r / area), static_cast<uint32_t>(g / area),
                       static_cast<uint32_t>(b / area), word >> 24);
        }
    return out;
}

// The rows of a buffer in reverse order, padding included: the bottom-up view as a top-down image.
qfx_test::TestImage mirrored(const qfx_test::TestImage& image) {
    qfx_test::TestImage flipped = image;
    const auto pitch = static_cast<size_t>(image.row_pitch());
    for (size_t y = 0; y < static_cast<size_t>(image.height); ++y)
        std::copy_n(
            image.words.begin() + static_cast<std::ptrdiff_t>(y * pitch), pitch,
            flipped.words.begin() +
                static_cast<std::ptrdiff_t>((static_cast<size_t>(image.height) - 1 - y) * pitch));
    return flipped;
}

std::vector<int32_t> radii_for(int32_t w, int32_t h) {
    return {1, 2, 3, 5, w, std::max(w, h) + 1, INT32_MAX - 1, INT32_MAX};
}

struct HandCase {
    int32_t width, height;
    Words red_in;
    int32_t radius;
    Words red_out;
};

TEST(BoxBlurIntegral, HandComputedWindows) {
    const HandCase cases[] = {
        {3, 1, {0, 30, 60}, 1, {15, 30, 45}},  // two-pixel windows at both ends
        {2, 1, {1, 2}, 1, {1, 1}},             // 3 / 2 truncated, not rounded
        // corners divide by 4, edges by 6
        {3, 3, {0, 0, 0, 0, 240, 0, 0, 0, 0}, 1, {60, 40, 60, 40, 26, 40, 60, 40, 60}},
        {5, 1, {10, 0, 0, 0, 250}, 2, {3, 2, 52, 62, 83}},
    };
    for (const HandCase& c : cases) {
        Words words;
        for (size_t k = 0; k < c.red_in.size(); ++k)
            words.push_back(rgb(c.red_in[k], 0, 0, static_cast<uint32_t>(17 * k)));
        ASSERT_EQ(tq_fx_box_blur_integral(words.data(), c.width, c.height, 4 * c.width, c.radius),
                  0);
        for (size_t k = 0; k < words.size(); ++k) {
            EXPECT_EQ(words[k], rgb(c.red_out[k], 0, 0, static_cast<uint32_t>(17 * k)))
                << c.width << "x" << c.height << " pixel " << k;
        }
    }
}

TEST(BoxBlurIntegral, LargeRadiusGivesMeanWithOwnAlpha) {
    qfx_test::TestImage image(4, 3, 0, 99);
    uint64_t r = 0, g = 0, b = 0;
    for (uint32_t word : image.words) {
        r += (word >> 16) & 0xFF;
        g += (word >> 8) & 0xFF;
        b += word & 0xFF;
    }
    for (int32_t radius : {3, 1000, INT32_MAX - 4, INT32_MAX}) {
        qfx_test::TestImage blurred = image;
        ASSERT_EQ(tq_fx_box_blur_integral(blurred.data(), 4, 3, 16, radius), 0);
        for (size_t k = 0; k < 12; ++k) {
            EXPECT_EQ(blurred.words[k],
                      rgb(static_cast<uint32_t>(r / 12), static_cast<uint32_t>(g / 12),
                          static_cast<uint32_t>(b / 12), image.words[k] >> 24))
                << "radius " << radius;
        }
    }
    for (int32_t radius : {1, 2, 1000, INT32_MAX}) {
        uint32_t pixel = 0x12345678u;
        ASSERT_EQ(tq_fx_box_blur_integral(&pixel, 1, 1, 4, radius), 0);
        EXPECT_EQ(pixel, 0x12345678u);
    }
}

// Random images of awkward sizes, padded rows (also with a stride remainder), radii from 1 to far
// beyond the image; the bottom-up view of a buffer blurs exactly like its mirror image.
TEST(BoxBlurIntegral, MatchesDirectWindowSums) {
    for (const auto& size : qfx_test::awkward_sizes()) {
        const int32_t w = size.first, h = size.second;
        for (int32_t pad : {0, 2}) {
            const qfx_test::TestImage image(w, h, pad, static_cast<uint32_t>(w * 13 + h + pad));
            const int32_t pitch = image.row_pitch();
            const int32_t stride = 4 * pitch + (pad == 0 ? 0 : 3);
            for (int32_t radius : radii_for(w, h)) {
                qfx_test::TestImage down = image;
                ASSERT_EQ(tq_fx_box_blur_integral(down.data(), w, h, stride, radius), 0);
                EXPECT_EQ(qfx_test::first_difference(down.words, direct_blur(image, radius)), -1)
                    << w << "x" << h << " padding " << pad << " radius " << radius;

                qfx_test::TestImage up = image;
                uint32_t* last = up.data() + (h - 1) * pitch;
                ASSERT_EQ(tq_fx_box_blur_integral(last, w, h, -stride, radius), 0);
                EXPECT_EQ(qfx_test::first_difference(mirrored(up).words,
                                                     direct_blur(mirrored(image), radius)),
                          -1)
                    << "bottom-up " << w << "x" << h << " padding " << pad << " radius " << radius;
            }
        }
    }
}

TEST(BoxBlurIntegral, RejectedCallsReturnZeroAndTouchNothing) {
    const struct {
        int32_t width, height, stride, radius;
    } cases[] = {
        {0, 2, 8, 1},  {-1, 2, 8, 1}, {2, 0, 8, 1},  {2, -5, 8, 1}, {2, 2, 8, 0},
        {2, 2, 8, -3}, {2, 2, 7, 1},  {2, 2, -7, 1}, {2, 2, 0, 1},  {1, 65536, 131072, 1},
    };
    const Words original{rgb(1, 2, 3), rgb(40, 50, 60), rgb(7, 8, 9), rgb(200, 100, 0)};
    Words words = original;
    for (const auto& c : cases) {
        EXPECT_EQ(tq_fx_box_blur_integral(words.data() + 2, c.width, c.height, c.stride, c.radius),
                  0);
        EXPECT_EQ(words, original);
    }
    EXPECT_EQ(tq_fx_box_blur_integral(nullptr, 2, 2, 8, 1), 0);
}

// The call with the kernels of one instruction set on one runner, as the tests drive it: the
// accepted image and the radius; the status of the call.
struct Kernel {
    qfx::Isa isa;
    qfx::Runner runner;
    int32_t operator()(const qfx::Image& image, int32_t radius) const {
        return qfx::box_blur_integral_call(isa, runner, image.pixels, image.width, image.height,
                                           4 * image.row_pitch, radius);
    }
};

// Every tier here, serially and in 2 or 3 bands.
std::vector<std::pair<std::string, Kernel>> kernels() {
    std::vector<std::pair<std::string, Kernel>> list;
    for (const qfx::Isa isa : qfx::isas) {
        if (!qfx::box_blur_integral_tables().has(isa)) continue;
        const int32_t bands = 2 + static_cast<int32_t>(isa) % 2;
        list.emplace_back(qfx::isa_name(isa), Kernel{isa, qfx::serial_runner});
        list.emplace_back(std::string(qfx::isa_name(isa)) + " in " + std::to_string(bands) + " bands",
                          Kernel{isa, qfx_test::band_runner(bands)});
    }
    return list;
}

void blur_by_tables(const qfx::Image& image, int32_t radius) { qfx_test::box_blur_by_tables(image, radius); }

// Runs before the tests of large images, whose freed blocks the heap may keep (and lend to the
// child).
TEST(BoxBlurIntegral, ScratchFailureLeavesImageUnchanged) {
    // 65536 x 32767 pixels fit the 32-bit range, their 65537 x 32768 table cells do not: refused
    // before anything is obtained or read (the buffer is only one word long).
    uint32_t word = 0x01020304u;
    EXPECT_EQ(tq_fx_box_blur_integral(&word, 65536, 32767, 4 * 65536, 1), TQ_FX_OUT_OF_MEMORY);
    EXPECT_EQ(word, 0x01020304u);
    for (const auto& [name, kernel] : kernels()) {
        const auto image =
            qfx::accept_image(&word, 65536, 32767, 4 * 65536, qfx::RowOrder::either_direction);
        ASSERT_TRUE(image);
        EXPECT_EQ(kernel(*image, 1), TQ_FX_OUT_OF_MEMORY) << name;
    }

    // 2048 x 2048 (16 MB): no variant can blur it with 4 MB of headroom, all can with 1 GB.
    const int32_t side = 2048;
    const qfx_test::TestImage image(side, side, 0, 5);
    const uint64_t before = qfx_test::checksum(image.words.data(), image.words.size());
    auto attempt = [&](auto&& blur) {
        return [&, blur]() {
            qfx_test::TestImage copy = image;
            const int32_t status = blur(copy.data());
            const bool unchanged =
                qfx_test::checksum(copy.words.data(), copy.words.size()) == before;
            return status == TQ_FX_OUT_OF_MEMORY && unchanged ? 10
                   : status == 0 && !unchanged                ? 20
                                                              : 30;
        };
    };
    // The copy of the image is made inside the child, so it counts against the headroom: allow for
    // it.
    const uint64_t image_bytes = image.words.size() * 4;
    const auto exported = attempt(
        [&](uint32_t* p) { return tq_fx_box_blur_integral(p, side, side, 4 * side, 1000); });
    EXPECT_EQ(qfx_test::run_with_memory_headroom(image_bytes + (4u << 20), exported), 10);
    EXPECT_EQ(qfx_test::run_with_memory_headroom(image_bytes + (1u << 30), exported), 20);
    for (const auto& [name, kernel] : kernels()) {
        const auto body = attempt([&, k = kernel](uint32_t* p) {
            const auto view = qfx::accept_image(p, side, side, 4 * side, qfx::RowOrder::top_down);
            return k(*view, 1000);
        });
        EXPECT_EQ(qfx_test::run_with_memory_headroom(image_bytes + (4u << 20), body), 10) << name;
        EXPECT_EQ(qfx_test::run_with_memory_headroom(image_bytes + (1u << 30), body), 20) << name;
    }
}

// Every variant gives the words of the tables on random images of awkward sizes, padding included, for
// top-down and bottom-up rows and radii from 1 to beyond the image.
TEST(BoxBlurIntegral, VariantsMatchPortable) {
    auto sizes = qfx_test::awkward_sizes();
    sizes.insert(sizes.end(), {{300, 41}, {37, 250}, {300, 250}});
    for (const auto& size : sizes) {
        const int32_t w = size.first, h = size.second;
        for (int32_t pad : {0, 3}) {
            const qfx_test::TestImage image(w, h, pad, static_cast<uint32_t>(5 * w + h + pad));
            const int32_t pitch = image.row_pitch();
            std::vector<int32_t> radii = radii_for(w, h);
            radii.insert(radii.end(), {w - 1, h - 1, h, (h - 1) / 2, h / 2 + 1, 17, 40});
            for (int32_t radius : radii) {
                if (radius < 1) continue;
                for (int32_t step : {pitch, -pitch}) {
                    const int32_t start = step > 0 ? 0 : (h - 1) * pitch;
                    qfx_test::TestImage expected = image;
                    const auto view = [&](qfx_test::TestImage& target) {
                        return *qfx::accept_image(target.data() + start, w, h, 4 * step,
                                                  qfx::RowOrder::either_direction);
                    };
                    blur_by_tables(view(expected), radius);
                    for (const auto& [name, kernel] : kernels()) {
                        qfx_test::TestImage actual = image;
                        ASSERT_EQ(kernel(view(actual), radius), 0);
                        ASSERT_EQ(qfx_test::first_difference(actual.words, expected.words), -1)
                            << name << " " << w << "x" << h << " padding " << pad << " step "
                            << step << " radius " << radius;
                    }
                }
            }
        }
    }
}

// Whole-image windows whose sums sit at both edges of every quotient: S = q * area and
// S = q * area + area - 1. Products of unequal sides make the reciprocals inexact; areas on both
// sides of 4096 and up to the largest 32-bit-sum windows reach every way of dividing.
TEST(BoxBlurIntegral, QuotientsAtRemainderEdges) {
    struct Shape {
        int32_t w, h;
        bool every_quotient;
    };
    const Shape shapes[] = {{3, 3, true},       {1, 7, true},       {63, 65, true},
                            {65, 63, true},     {13, 315, true},    {64, 64, true},
                            {4097, 1, true},    {1, 4099, true},    {127, 129, true},
                            {1001, 999, false}, {2897, 2903, false}};
    for (const Shape& shape : shapes) {
        const int64_t area = int64_t{shape.w} * shape.h;
        std::vector<uint32_t> quotients;
        for (uint32_t q = 0; q <= 255; ++q)
            if (shape.every_quotient || q <= 2 || q >= 253 || q == 128) quotients.push_back(q);
        for (uint32_t q : quotients) {
            // Blue sums to q * area, green to q * area + area - 1 (red as blue, for q = 255 too).
            const int64_t low = q * area, high = q < 255 ? low + area - 1 : low;
            Words words(static_cast<size_t>(area));
            auto share = [&](int64_t sum, int64_t k) {
                return static_cast<uint32_t>(sum / area + (k < sum % area ? 1 : 0));
            };
            for (int64_t k = 0; k < area; ++k)
                words[static_cast<size_t>(k)] =
                    rgb(share(low, k), share(high, k), share(low, k), 0x80);
            ASSERT_EQ(
                tq_fx_box_blur_integral(words.data(), shape.w, shape.h, 4 * shape.w, INT32_MAX), 0);
            const uint32_t expected = rgb(q, static_cast<uint32_t>(high / area), q, 0x80);
            for (size_t k = 0; k < words.size(); ++k) {
                if (words[k] != expected) {
                    FAIL() << shape.w << "x" << shape.h << " q " << q << " word " << k << ": "
                           << std::hex << words[k] << " instead of " << expected;
                }
            }
        }
    }
}

// Flat images make every window sum a multiple of its area; one darker pixel puts the windows that
// hold it one below. Radii 40 to 100 reach areas between 4096 and the largest 32-bit sums, where
// whole windows divide differently from the windows cut by the edges.
TEST(BoxBlurIntegral, FlatImagesAtQuotientSteps) {
    for (const uint32_t level : {1u, 2u, 127u, 128u, 254u, 255u}) {
        for (const int32_t radius : {1, 40, 60, 100}) {
            qfx_test::TestImage image(260, 210, 3, level);
            for (uint32_t& word : image.words) word = rgb(level, 255 - level, level, word >> 24);
            image.at(130, 75) = rgb(level - 1, 255 - level, level - 1, 7);
            for (const auto& [name, kernel] : kernels()) {
                qfx_test::TestImage expected = image, actual = image;
                const auto view = [](qfx_test::TestImage& target) {
                    return *qfx::accept_image(target.data(), target.width, target.height,
                                              target.stride_bytes(), qfx::RowOrder::top_down);
                };
                blur_by_tables(view(expected), radius);
                ASSERT_EQ(kernel(view(actual), radius), 0);
                ASSERT_EQ(qfx_test::first_difference(actual.words, expected.words), -1)
                    << name << " level " << level << " radius " << radius;
            }
        }
    }
}

// The largest whole windows below 2^31 / 255 pixels, 2883 x 2883: a flat image with one darker
// pixel at the centre, so each window sum is level * area, less one where the window holds that
// pixel.
TEST(BoxBlurIntegral, LargestWholeWindows) {
    const int32_t radius = 1441, w = 2 * radius + 17, h = 2 * radius + 3;
    const int32_t cx = w / 2, cy = h / 2;
    for (const uint32_t level : {1u, 255u}) {
        Words words(static_cast<size_t>(w) * h, rgb(level, level, level, 0x40));
        words[static_cast<size_t>(cy) * w + cx] = rgb(level - 1, level, level - 1, 0x41);
        ASSERT_EQ(tq_fx_box_blur_integral(words.data(), w, h, 4 * w, radius), 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const bool holds = std::abs(x - cx) <= radius && std::abs(y - cy) <= radius;
                const uint32_t alpha = x == cx && y == cy ? 0x41 : 0x40;
                const uint32_t expected = rgb(level - holds, level, level - holds, alpha);
                if (words[static_cast<size_t>(y) * w + x] != expected) {
                    FAIL() << "level " << level << " pixel " << x << "," << y << ": " << std::hex
                           << words[static_cast<size_t>(y) * w + x] << " instead of " << expected;
                }
            }
    }
}

// The largest sums the 32-bit path takes: 257 x 65537 white pixels make every whole-image sum
// 255 * 16843009 = 2^32 - 1.
TEST(BoxBlurIntegral, LargestThirtyTwoBitSums) {
    const int32_t w = 257, h = 65537;
    Words words(static_cast<size_t>(w) * h);
    for (size_t k = 0; k < words.size(); ++k)
        words[k] = rgb(255, 255, 255, static_cast<uint32_t>(k % 251));
    ASSERT_EQ(tq_fx_box_blur_integral(words.data(), w, h, 4 * w, INT32_MAX), 0);
    for (size_t k = 0; k < words.size(); ++k) {
        if (words[k] != rgb(255, 255, 255, static_cast<uint32_t>(k % 251))) FAIL() << "word " << k;
    }
}

}  // namespace
