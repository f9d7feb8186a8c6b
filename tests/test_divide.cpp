// The invariant-integer dividers: every sum of every divisor the effects use against the quotient it
// replaces, scalar and (where this build has it) vector, and the verification rejecting wrong forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frame/cpu.hpp"
#include "frame/divide.hpp"

#ifndef QFX_TEST_AVX2_PROBE
#define QFX_TEST_AVX2_PROBE 0
#endif

#if QFX_TEST_AVX2_PROBE
namespace qfx_test {
void vector_quotients16(const qfx::Divider16& div, const uint16_t* sums, uint16_t* out, size_t n);
void vector_quotients32(qfx::Divider32 div, const uint32_t* sums, uint32_t* out, size_t n);
}  // namespace qfx_test
#endif

namespace {

bool vector_here() {
#if QFX_TEST_AVX2_PROBE
    return qfx::cpu_has_avx2();
#else
    return false;
#endif
}

// Every s in 0 .. div.limit through the vector form, 16 at a time (the last group repeats the limit).
std::vector<uint16_t> vector_all16(const qfx::Divider16& div) {
    const size_t n = (static_cast<size_t>(div.limit) + 16) & ~size_t{15};
    std::vector<uint16_t> sums(n), out(n);
    for (size_t s = 0; s < n; ++s)
        sums[s] = static_cast<uint16_t>((s <= div.limit ? s : div.limit) + div.offset);
#if QFX_TEST_AVX2_PROBE
    qfx_test::vector_quotients16(div, sums.data(), out.data(), n);
#endif
    return out;
}

// Every box of the Gaussian blur, 3 to 257, and every window sum 0 .. 255 * d: the exact form of
// trunc(double(s) * (1.0 / d)), including the multiples where the rounded reciprocal falls short.
TEST(Divide, ReciprocalDivider16EveryBoxEverySum) {
    int corrected = 0;
    for (uint32_t d = 3; d <= 257; d += 2) {
        qfx::Divider16 div{};
        ASSERT_TRUE(qfx::reciprocal_divider16(d, div)) << d;
        ASSERT_EQ(div.limit, 255 * d);
        corrected += div.corrected ? 1 : 0;
        const double inv = 1.0 / static_cast<double>(d);
        const std::vector<uint16_t> vector = vector_here() ? vector_all16(div) : std::vector<uint16_t>{};
        for (uint32_t s = 0; s <= div.limit; ++s) {
            const uint32_t expected = qfx::reciprocal_quotient(s, inv);
            ASSERT_EQ(qfx::quotient16(s, div), expected) << "d " << d << " s " << s;
            if (!vector.empty()) {
                ASSERT_EQ(vector[s], expected) << "vector d " << d << " s " << s;
            }
        }
    }
    EXPECT_GT(corrected, 0);  // 49 * (1.0 / 49) < 1: some boxes need the correction
    qfx::Divider16 div{};
    EXPECT_FALSE(qfx::reciprocal_divider16(259, div));  // 255 * 259 leaves 16 bits
    EXPECT_FALSE(qfx::reciprocal_divider16(0, div));
}

// floor(s / d) for every 16-bit s: the drop shadow's division by 255 is (s * 0x8081) >> 23, and every
// divisor for which a form is found is exact throughout.
TEST(Divide, FloorDivider16EverySixteenBitSum) {
    qfx::Divider16 by255{};
    ASSERT_TRUE(qfx::floor_divider16(255, 65535, by255));
    EXPECT_EQ(by255.mul, 0x8081u);
    EXPECT_EQ(by255.shift, 7);
    EXPECT_EQ(by255.offset, 0u);
    std::vector<uint32_t> missing;
    for (uint32_t d = 1; d <= 600; ++d) {
        qfx::Divider16 div{};
        if (!qfx::floor_divider16(d, 65535, div)) {
            missing.push_back(d);
            continue;
        }
        EXPECT_FALSE(div.corrected);
        const std::vector<uint16_t> vector = vector_here() ? vector_all16(div) : std::vector<uint16_t>{};
        for (uint32_t s = 0; s <= 65535; ++s) {
            ASSERT_EQ(qfx::quotient16(s, div), s / d) << "d " << d << " s " << s;
            if (!vector.empty()) {
                ASSERT_EQ(vector[s], s / d) << "vector d " << d << " s " << s;
            }
        }
    }
    // Without an offset (it would leave 16 bits) a multiplier of 16 bits is too coarse for some.
    EXPECT_LT(missing.size(), 250u);
}

// floor(s / d) for s up to 255 * d: every sum of every area up to 600, and both ends of every
// quotient step of areas up to 2^16 and of the largest the box blur divides by multiply-high.
TEST(Divide, FloorDivider32EveryArea) {
    for (uint64_t d = 1; d <= 600; ++d) {
        const qfx::Divider32 div = qfx::floor_divider32(d, 255 * d);
        ASSERT_NE(div.multiplier, 0u) << d;
        std::vector<uint32_t> sums(static_cast<size_t>((255 * d + 8) & ~uint64_t{7})), out(sums.size());
        for (size_t s = 0; s < sums.size(); ++s) sums[s] = static_cast<uint32_t>(s <= 255 * d ? s : 255 * d);
#if QFX_TEST_AVX2_PROBE
        if (vector_here()) qfx_test::vector_quotients32(div, sums.data(), out.data(), sums.size());
#endif
        for (uint32_t s = 0; s <= 255 * d; ++s) {
            ASSERT_EQ(qfx::quotient32(s, div), s / d) << "d " << d << " s " << s;
            if (vector_here()) {
                ASSERT_EQ(out[s], s / d) << "vector d " << d << " s " << s;
            }
        }
    }
    std::vector<uint64_t> areas;
    for (uint64_t d = 601; d <= 65536; ++d) areas.push_back(d);
    for (uint64_t d = 8421504 - 2000; d <= 8421504; ++d) areas.push_back(d);
    for (const uint64_t d : {uint64_t{1} << 20, uint64_t{2883} * 2883, uint64_t{4097} * 2049})
        areas.push_back(d);
    for (const uint64_t d : areas) {
        const qfx::Divider32 div = qfx::floor_divider32(d, 255 * d);
        ASSERT_NE(div.multiplier, 0u) << d;
        for (uint64_t c = 0; c <= 255; ++c) {
            for (const uint64_t s : {c * d, c * d + d - 1}) {
                if (s > 255 * d) continue;
                ASSERT_EQ(qfx::quotient32(static_cast<uint32_t>(s), div), c) << "d " << d << " s " << s;
            }
        }
    }
}

// The verifications catch a form one step off.
TEST(Divide, VerificationRejectsWrongForms) {
    qfx::Divider16 div{};
    ASSERT_TRUE(qfx::floor_divider16(255, 65535, div));
    --div.mul;
    EXPECT_FALSE(qfx::divider16_gives_floor(div));

    ASSERT_TRUE(qfx::reciprocal_divider16(49, div));
    ASSERT_TRUE(div.corrected);
    EXPECT_TRUE(qfx::divider16_gives_reciprocal(div, 1.0 / 49.0));
    div.below[0] = div.below[1] = div.below[2] = 0;  // forget the multiples that fall short
    div.corrected = false;
    for (int k = 3; k < 32; ++k) div.below[k] = 0;
    EXPECT_FALSE(qfx::divider16_gives_reciprocal(div, 1.0 / 49.0));

    const qfx::Divider32 right = qfx::floor_divider32(1001, 255 * 1001);
    ASSERT_NE(right.multiplier, 0u);
    EXPECT_FALSE(qfx::divider32_gives_floor({right.multiplier - 1, right.shift}, 1001, 255 * 1001));
    EXPECT_FALSE(qfx::divider32_gives_floor(right, 1001, uint64_t{1} << 33));  // sums beyond 32 bits
    EXPECT_EQ(qfx::floor_divider32(0, 0).multiplier, 0u);
}

}  // namespace
