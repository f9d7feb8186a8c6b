// For AVX2 kernel files only: the vector forms of the dividers of divide.hpp, and quotients of
// 32-bit sums by a divisor per lane. Internal linkage, so no AVX2 copy of these can stand in for
// other code.
#pragma once

#include <immintrin.h>

#include "divide.hpp"

namespace qfx {
namespace {

// A Divider16 on sixteen 16-bit lanes. The sums passed in already carry the divider's offset.
struct VectorDivider16 {
    __m256i mul, d, offset, below_lo, below_hi, bit, low_bytes, seven, index_lo, index_hi;
    __m128i shift;

    VectorDivider16() = default;
    explicit VectorDivider16(const Divider16& div) {
        mul = _mm256_set1_epi16(static_cast<short>(div.mul));
        shift = _mm_cvtsi32_si128(div.shift);
        d = _mm256_set1_epi16(static_cast<short>(div.d));
        offset = _mm256_set1_epi16(static_cast<short>(div.offset));
        below_lo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(div.below)));
        below_hi =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(div.below + 16)));
        bit = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64,
                               -128, 0, 0, 0, 0, 0, 0, 0, 0);
        low_bytes = _mm256_set1_epi16(0x00FF);
        seven = _mm256_set1_epi16(7);
        index_lo = _mm256_set1_epi8(0x70);
        index_hi = _mm256_set1_epi8(16);
    }

    // Sixteen 16-bit sums, each plus the offset, to their quotients (in 16-bit lanes). `Corrected`
    // must be div.corrected: the multiples marked in `below` lose one.
    template <bool Corrected>
    __m256i apply(__m256i s) const {
        const __m256i q = _mm256_srl_epi16(_mm256_mulhi_epu16(s, mul), shift);
        if constexpr (!Corrected) {
            return q;
        } else {
            const __m256i multiple =
                _mm256_cmpeq_epi16(_mm256_add_epi16(_mm256_mullo_epi16(q, d), offset), s);
            // Bit q of the 256-bit table: byte q >> 3 from one of two 16-byte halves (an index with
            // its top bit set reads 0), then the bit within it.
            const __m256i index = _mm256_srli_epi16(q, 3);
            const __m256i byte =
                _mm256_or_si256(_mm256_shuffle_epi8(below_lo, _mm256_adds_epu8(index, index_lo)),
                                _mm256_shuffle_epi8(below_hi, _mm256_sub_epi8(index, index_hi)));
            const __m256i hit = _mm256_and_si256(
                _mm256_and_si256(byte, _mm256_shuffle_epi8(bit, _mm256_and_si256(q, seven))), low_bytes);
            const __m256i lower =
                _mm256_andnot_si256(_mm256_cmpeq_epi16(hit, _mm256_setzero_si256()), multiple);
            return _mm256_add_epi16(q, lower);  // lower is -1 at the marked multiples
        }
    }
};

// A Divider32 on the eight 32-bit lanes of `sums`: (s * multiplier) >> shift, products in 64 bits.
inline __m256i divider32_quotients(__m256i sums, __m256i multiplier, __m128i shift) {
    const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(sums, multiplier), shift);
    const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(sums, 32), multiplier), shift);
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

// floor(S / area) for sums of two pixels (four channel lanes each) whose areas differ per pixel.
// Each method states the areas and sums it is exact for; `factors` hold a per-pixel factor made by
// product(reciprocal(wx), reciprocal(wy)) for an area wx * wy, `lanes` per pixel.

// Single precision, exact while every area is at most 4096: then S + 0.5 < 2^23 is exact and four
// roundings (relative 2^-24 each) move a value below 256 by less than 6.2e-5, inside the margin
// 0.5 / area >= 1.2e-4, so trunc((S + 0.5) * f) with f = RN(1/wx) * RN(1/wy) is the quotient.
struct SingleQuotients {
    static constexpr int64_t largest_area = 4096;
    using Factor = float;
    static constexpr int lanes = 4;  // each pixel's factor repeated for its four channel lanes
    static constexpr bool uses_areas = false;
    static Factor reciprocal(int32_t n) { return 1.0f / static_cast<float>(n); }
    static Factor product(Factor a, Factor b) { return a * b; }
    static __m256i pair(__m256i sums, const Factor* factors, const int32_t*) {
        const __m256 s = _mm256_cvtepi32_ps(sums);
        return _mm256_cvttps_epi32(
            _mm256_mul_ps(_mm256_add_ps(s, _mm256_set1_ps(0.5f)), _mm256_loadu_ps(factors)));
    }
};

// Single precision with one integer correction, for sums below 2^31. The factor is
// (1/wx) * (1/wy) * (1 - 2^-18), formed in double and rounded to single precision, so the estimate
// trunc(RN(RN(S) * factor)) lies below S / area (the scaling outweighs three roundings of 2^-24)
// and above it less 256 * 2^-17: it is q or q - 1, and the remainder S - estimate * area, exact in
// 32 bits, reaches the area only in the second case.
struct CorrectedQuotients {
    static constexpr int64_t largest_area = INT32_MAX / 255;
    using Factor = float;
    static constexpr int lanes = 4;
    static constexpr bool uses_areas = true;
    static double reciprocal(int32_t n) { return 1.0 / static_cast<double>(n); }
    static Factor product(double a, double b) { return static_cast<float>(a * b * (1.0 - 1.0 / 262144.0)); }
    static __m256i pair(__m256i s, const Factor* factors, const int32_t* areas) {
        const __m256i area = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(areas));
        const __m256i estimate =
            _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(s), _mm256_loadu_ps(factors)));
        const __m256i remainder = _mm256_sub_epi32(s, _mm256_mullo_epi32(estimate, area));
        // estimate + 1, less one where the remainder is below the area
        return _mm256_sub_epi32(_mm256_add_epi32(estimate, _mm256_cmpgt_epi32(area, remainder)),
                                _mm256_set1_epi32(-1));
    }
};

// Double precision for every area below 2^24.01 and sums up to 2^32 - 1: S + 0.5 is exact, and
// four roundings move a value below 256 by less than 2^-42, far inside 0.5 / area > 2^-26. S is
// converted as S - 2^31 (signed) and the 2^31 added back with the 0.5.
struct DoubleQuotients {
    using Factor = double;
    static constexpr int lanes = 1;
    static constexpr bool uses_areas = false;
    static Factor reciprocal(int32_t n) { return 1.0 / static_cast<double>(n); }
    static Factor product(Factor a, Factor b) { return a * b; }
    static __m128i one(__m128i sum, const Factor* factor) {
        const __m128i sign = _mm_set1_epi32(INT32_MIN);
        const __m256d s =
            _mm256_add_pd(_mm256_cvtepi32_pd(_mm_xor_si128(sum, sign)), _mm256_set1_pd(2147483648.5));
        return _mm256_cvttpd_epi32(_mm256_mul_pd(s, _mm256_broadcast_sd(factor)));
    }
    static __m256i pair(__m256i sums, const Factor* factors, const int32_t*) {
        return _mm256_set_m128i(one(_mm256_extracti128_si256(sums, 1), factors + 1),
                                one(_mm256_castsi256_si128(sums), factors));
    }
};

}  // namespace
}  // namespace qfx
