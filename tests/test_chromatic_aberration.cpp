// Chromatic aberration: offsets from amounts and angle, the image result (edges, narrow images,
// padding), values beyond the integer range, validation, scratch failure, and the span kernels and the
// band passes against the per-pixel definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <tuple>
#include <vector>

#include "displace/chromatic_aberration.hpp"
#include "memory_limit.hpp"
#include "quorvalith_fx.h"
#include "reference_walks.hpp"
#include "support.hpp"
#include "variants.hpp"

namespace {

constexpr int64_t kLimit = int64_t{1} << 32;

int32_t aberrate(qfx_test::TestImage& image, double amount_x, double amount_y, double angle) {
    return tq_fx_chromatic_aberration(image.data(), image.width, image.height, image.stride_bytes(),
                                      amount_x, amount_y, angle);
}

// What pixel (x, y) must become for red offsets (dx, dy), blue offsets (-dx, -dy).
uint32_t expected_word(qfx_test::TestImage& before, int32_t x, int32_t y, int64_t dx, int64_t dy) {
    auto column = [&](int64_t c) { return static_cast<int32_t>(std::clamp<int64_t>(c, 0, before.width - 1)); };
    auto row = [&](int64_t r) { return static_cast<int32_t>(std::clamp<int64_t>(r, 0, before.height - 1)); };
    const uint32_t red = before.at(column(x + dx), row(y + dy)) & 0x00FF0000u;
    const uint32_t blue = before.at(column(x - dx), row(y - dy)) & 0x000000FFu;
    return red | (before.at(x, y) & 0xFF00FF00u) | blue;
}

TEST(ChromaticAberration, OffsetsAndImages) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double pi = std::numbers::pi;
    const struct { double amount_x, amount_y, angle; int64_t dx, dy; } cases[] = {
        {0, 0, 0.7, 0, 0},
        {1.5, 7, 0, 2, 0},            // sin(0) is 0: horizontal only; halves away from zero
        {2.5, 0, 0, 3, 0},
        {-0.5, 0, 0, -1, 0},
        {0.49999999999999994, 0, 0, 0, 0},  // round, not floor(v + 0.5)
        {100, 3, pi / 2, 0, 3},       // cos(pi/2) * 100 rounds to 0: vertical only
        {4, 4, pi, -4, 0},            // red and blue trade directions
        {3, 2, 0.6, 2, 1},
        {10, 10, 4.0, -7, -8},
        {nan, 2, 0, 0, 0},
        {2, 2, nan, 0, 0},
        {2, 2, inf, 0, 0},            // the sine and cosine of an infinite angle are NaN
        {inf, inf, 0, kLimit, 0},     // 0 * inf is NaN: no vertical offset
        {-inf, 1, 0, -kLimit, 0},
        {1e300, 1e300, 1.0, kLimit, kLimit},
        {2147483647.0, 0, 0, 2147483647, 0},  // x + offset beyond 32 bits
        {-2147483648.0, 0, 0, -2147483648LL, 0},
        {0, 2147483647.0, pi / 2, 0, 2147483647},
    };
    for (const auto& c : cases) {
        const qfx::AberrationOffsets o = qfx::aberration_offsets(c.amount_x, c.amount_y, c.angle);
        EXPECT_EQ(o.red_dx, c.dx) << c.amount_x << " " << c.amount_y << " " << c.angle;
        EXPECT_EQ(o.red_dy, c.dy) << c.amount_x << " " << c.amount_y << " " << c.angle;
        EXPECT_EQ(o.blue_dx, -c.dx);
        EXPECT_EQ(o.blue_dy, -c.dy);
        // A general image with padding, one column, one row.
        for (const auto& [w, h, pad] : {std::tuple{5, 4, 2}, std::tuple{1, 6, 1}, std::tuple{6, 1, 0}}) {
            qfx_test::TestImage before(w, h, pad, static_cast<uint32_t>(w + 7 * h)), image = before;
            ASSERT_EQ(aberrate(image, c.amount_x, c.amount_y, c.angle), 0);
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    EXPECT_EQ(image.at(x, y), expected_word(before, x, y, c.dx, c.dy))
                        << c.amount_x << " " << c.amount_y << " " << c.angle << " at " << x << "," << y
                        << " of " << w << "x" << h;
                }
                for (int32_t p = w; p < w + pad; ++p) EXPECT_EQ(image.at(p, y), before.at(p, y));
            }
        }
    }
}

// Offsets beyond the image pin every sample to the edge; alpha and green stay.
TEST(ChromaticAberration, OffsetsBeyondTheImage) {
    qfx_test::TestImage image(4, 2, 1);
    image.words = {0x11A0B0C0u, 0x22A1B1C1u, 0x33A2B2C2u, 0x44A3B3C3u, 0xDEADBEEFu,
                   0x55D0E0F0u, 0x66D1E1F1u, 0x77D2E2F2u, 0x88D3E3F3u, 0xFEEDFACEu};
    ASSERT_EQ(aberrate(image, 10, 0, 0), 0);
    const std::vector<uint32_t> expected{0x11A3B0C0u, 0x22A3B1C0u, 0x33A3B2C0u, 0x44A3B3C0u, 0xDEADBEEFu,
                                         0x55D3E0F0u, 0x66D3E1F0u, 0x77D3E2F0u, 0x88D3E3F0u, 0xFEEDFACEu};
    EXPECT_EQ(image.words, expected);
}

TEST(ChromaticAberration, RejectedCallsTouchNothing) {
    const struct { int32_t width, height, stride; } cases[] = {
        {0, 2, 8}, {-1, 2, 8}, {2, 0, 8}, {2, -5, 8}, {2, 2, 7}, {2, 2, 3}, {2, 2, -8}, {1, 65536, 131072},
    };
    std::vector<uint32_t> words{1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint32_t> before = words;
    for (const auto& c : cases) {
        EXPECT_EQ(tq_fx_chromatic_aberration(words.data(), c.width, c.height, c.stride, 3, 3, 1), TQ_FX_REJECTED);
        EXPECT_EQ(words, before);
    }
    EXPECT_EQ(tq_fx_chromatic_aberration(nullptr, 2, 2, 8, 3, 3, 1), TQ_FX_REJECTED);
}

TEST(ChromaticAberration, ScratchFailureLeavesTheImage) {
    // 32 MB; a vertical offset beyond the image keeps every row in the ring, which cannot be had with
    // 1 MB of headroom.
    const int32_t width = 2048, height = 4096;
    std::vector<uint32_t> words(static_cast<size_t>(width) * height);
    for (size_t k = 0; k < words.size(); ++k) words[k] = static_cast<uint32_t>(k * 2654435761u);
    const uint64_t sum = qfx_test::checksum(words.data(), words.size());
    const int result = qfx_test::run_with_memory_headroom(1 << 20, [&] {
        const int32_t status =
            tq_fx_chromatic_aberration(words.data(), width, height, width * 4, 0, 1e6, std::numbers::pi / 2);
        const bool unchanged = qfx_test::checksum(words.data(), words.size()) == sum;
        return status == TQ_FX_REJECTED && unchanged ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
}

// The band passes as the call runs them, with `count` bands run last first: every band saves its
// outside rows, then every band rewrites its rows.
void aberration_in_bands(const qfx::ChromaticAberrationKernels& kernels, const qfx::Image& image,
                         const qfx::AberrationOffsets& o, int32_t count) {
    std::vector<qfx::AberrationBand> bands;
    int64_t words = 0;
    for (int32_t b = 0; b < count; ++b) {
        bands.push_back(qfx::aberration_band(image.height, qfx::band_start(image.height, count, b),
                                             qfx::band_start(image.height, count, b + 1), o));
        bands.back().scratch_at = words;
        words += bands.back().words(image.width);
    }
    std::vector<uint32_t> scratch(static_cast<size_t>(words), 0xDEADBEEFu);
    for (int32_t b = count - 1; b >= 0; --b) qfx::aberration_save_rows(kernels, image, bands[b], scratch.data() + bands[b].scratch_at);
    for (int32_t b = count - 1; b >= 0; --b) {
        qfx::aberration_band_rows(kernels, image, bands[b], scratch.data() + bands[b].scratch_at, o);
    }
}

// The span kernels of every table over a whole copy, the band passes in place with 1 to 16 bands and
// narrow images column by column, against the per-pixel definition over a whole copy; red and blue
// offsets also paired unmirrored.
TEST(ChromaticAberration, FastPathsMatchTheDefinition) {
    for (const auto& size : qfx_test::awkward_sizes()) {
        const int32_t width = size.first, height = size.second;
        const int64_t w = width, h = height;
        const std::vector<int64_t> dxs{0, 1, -1, 3, -5, 8, -9, w - 1, 1 - w, w, -w, w + 1, kLimit, -kLimit};
        const std::vector<int64_t> dys{0, 1, -1, 2, -3, h - 1, 1 - h, h, -h - 3, kLimit, -kLimit};
        for (const int32_t padding : {0, 1, 3}) {
            for (size_t i = 0; i < dxs.size(); ++i) {
                for (size_t j = 0; j < dys.size(); ++j) {
                    // Blue also paired with other offsets, so the two samples' spans cut the row apart.
                    const bool mirrored = (i + j) % 2 == 0;
                    const qfx::AberrationOffsets o{dxs[i], dys[j], mirrored ? -dxs[i] : dxs[(i + 3) % dxs.size()],
                                                   mirrored ? -dys[j] : dys[(j + 5) % dys.size()]};
                    const qfx_test::TestImage before(width, height, padding,
                                                     static_cast<uint32_t>(width * 100 + height + padding));
                    const auto words = static_cast<int32_t>(before.words.size());
                    const auto view = [&](qfx_test::TestImage& image) {
                        return qfx::Image{image.data(), width, height, image.row_pitch(), words};
                    };
                    qfx_test::TestImage reference = before;
                    qfx_test::chromatic_aberration_rows(qfx_test::aberration_row_per_pixel, view(reference),
                                                        before.words.data(), o);
                    for (const qfx::Isa isa : qfx::isas) {
                        if (!qfx::chromatic_aberration_tables().has(isa)) continue;
                        const qfx::ChromaticAberrationKernels& kernels = qfx::chromatic_aberration_tables().at_most(isa);
                        qfx_test::TestImage from_copy = before;
                        qfx_test::chromatic_aberration_rows(kernels.row, view(from_copy), before.words.data(), o);
                        ASSERT_EQ(qfx_test::first_difference(from_copy.words, reference.words), -1)
                            << qfx::isa_name(isa) << " " << width << "x" << height << " +" << padding << " red "
                            << o.red_dx << "," << o.red_dy << " blue " << o.blue_dx << "," << o.blue_dy;
                        if (width < qfx::aberration_narrow_width) {
                            qfx_test::TestImage narrow = before;
                            std::vector<uint32_t> scratch(2 * before.words.size(), 0xDEADBEEFu);
                            qfx::aberration_narrow(kernels, view(narrow), scratch.data(), o);
                            ASSERT_EQ(qfx_test::first_difference(narrow.words, reference.words), -1)
                                << qfx::isa_name(isa) << " by columns " << width << "x" << height << " +" << padding
                                << " red " << o.red_dx << "," << o.red_dy << " blue " << o.blue_dx << "," << o.blue_dy;
                        }
                        for (const int32_t count : {1, 2, 3, 7, 16}) {
                            if (count > height) break;
                            qfx_test::TestImage in_bands = before;
                            aberration_in_bands(kernels, view(in_bands), o, count);
                            ASSERT_EQ(qfx_test::first_difference(in_bands.words, reference.words), -1)
                                << qfx::isa_name(isa) << " " << count << " bands " << width << "x" << height << " +"
                                << padding << " red " << o.red_dx << "," << o.red_dy << " blue " << o.blue_dx << ","
                                << o.blue_dy;
                        }
                    }
                }
            }
        }
    }
}

// The whole call with every table and runner against the portable serial call.
TEST(ChromaticAberration, EveryTableAndRunnerGivesThePortableSerialWords) {
    const struct { double amount_x, amount_y, angle; } settings[] = {
        {4.0, 3.0, 0.6}, {0.0, 300.0, std::numbers::pi / 2}, {7.0, 9.0, 4.0}, {1.5, 2.5, -0.3}, {1e9, 1e9, 1.0},
    };
    const std::vector<qfx_test::Way> ways = qfx_test::ways_of(qfx::chromatic_aberration_tables());
    uint32_t seed = 5;
    for (const auto& [w0, h0] : qfx_test::awkward_sizes()) {
        for (const auto& size : {std::pair{w0, h0}, std::pair{w0 + 3, h0 + 20}}) {
            const int32_t w = size.first, h = size.second;
            const qfx_test::TestImage image(w, h, static_cast<int32_t>(seed % 3), seed);
            const auto& c = settings[seed % 5];
            ++seed;
            ASSERT_TRUE(qfx_test::ways_match(ways, image, [&](qfx::Isa isa, const qfx::Runner& runner, uint32_t* p) {
                ASSERT_EQ(qfx::chromatic_aberration_call(isa, runner, p, w, h, image.stride_bytes(), c.amount_x,
                                                         c.amount_y, c.angle), 0);
            }, "amounts " + std::to_string(c.amount_x) + ", " + std::to_string(c.amount_y)));
        }
    }
}

}  // namespace
