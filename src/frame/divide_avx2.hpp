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

// The box blur's quotient methods (divide.hpp) on two pixels, four channel lanes each; `factors`
// hold each pixel's factor `lanes` times.
struct SingleQuotients : SingleFactors {
    static constexpr int lanes = 4;  // each pixel's factor repeated for its four channel lanes
    static __m256i pair(__m256i sums, const Factor* factors, const int32_t*) {
        const __m256 s = _mm256_cvtepi32_ps(sums);
        return _mm256_cvttps_epi32(
            _mm256_mul_ps(_mm256_add_ps(s, _mm256_set1_ps(0.5f)), _mm256_loadu_ps(factors)));
    }
};

struct CorrectedQuotients : CorrectedFactors {
    static constexpr int lanes = 4;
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

struct DoubleQuotients : DoubleFactors {
    static constexpr int lanes = 1;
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
