// For AVX-512 kernel files only: the vector form of Divider16 on 32 lanes of 16 bits. Internal
// linkage, so no AVX-512 copy of it can stand in for other code.
#pragma once

#include "avx512.hpp"
#include "divide.hpp"

namespace qfx {
namespace {

struct VectorDivider16x32 {
    __m512i mul, d, offset, below, low_bytes, seven, one;
    __m128i shift;

    VectorDivider16x32() = default;
    explicit VectorDivider16x32(const Divider16& div) {
        mul = _mm512_set1_epi16(static_cast<short>(div.mul));
        shift = _mm_cvtsi32_si128(div.shift);
        d = _mm512_set1_epi16(static_cast<short>(div.d));
        offset = _mm512_set1_epi16(static_cast<short>(div.offset));
        below = _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(div.below)));
        low_bytes = _mm512_set1_epi16(0x00FF);
        seven = _mm512_set1_epi16(7);
        one = _mm512_set1_epi16(1);
    }

    // Thirty-two 16-bit sums, each plus the offset, to their quotients (in 16-bit lanes).
    // `Corrected` must be div.corrected: the multiples marked in `below` lose one.
    template <bool Corrected>
    __m512i apply(__m512i s) const {
        const __m512i q = _mm512_srl_epi16(_mm512_mulhi_epu16(s, mul), shift);
        if constexpr (!Corrected) {
            return q;
        } else {
            const __mmask32 multiple = _mm512_cmpeq_epi16_mask(_mm512_add_epi16(_mm512_mullo_epi16(q, d), offset), s);
            // Byte q >> 3 of the 256-bit table (q < 256: the index stays below 32), then bit q & 7.
            const __m512i byte = _mm512_and_si512(_mm512_permutexvar_epi8(_mm512_srli_epi16(q, 3), below), low_bytes);
            const __mmask32 marked =
                _mm512_test_epi16_mask(_mm512_srlv_epi16(byte, _mm512_and_si512(q, seven)), one);
            return _mm512_mask_sub_epi16(q, multiple & marked, q, one);
        }
    }
};

}  // namespace
}  // namespace qfx
