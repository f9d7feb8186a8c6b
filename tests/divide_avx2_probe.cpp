// The vector forms of the dividers, compiled with AVX2 for test_divide: sums in, quotients out.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "frame/divide_avx2.hpp"

namespace qfx_test {

// `sums` already carry the divider's offset; n is a multiple of 16.
void vector_quotients16(const qfx::Divider16& div, const uint16_t* sums, uint16_t* out, size_t n) {
    const qfx::VectorDivider16 vector(div);
    for (size_t k = 0; k < n; k += 16) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + k));
        const __m256i q = div.corrected ? vector.apply<true>(s) : vector.apply<false>(s);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), q);
    }
}

// n is a multiple of 8.
void vector_quotients32(qfx::Divider32 div, const uint32_t* sums, uint32_t* out, size_t n) {
    const __m256i multiplier = _mm256_set1_epi64x(static_cast<long long>(div.multiplier));
    const __m128i shift = _mm_cvtsi32_si128(div.shift);
    for (size_t k = 0; k < n; k += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                            qfx::divider32_quotients(s, multiplier, shift));
    }
}

}  // namespace qfx_test
