// For AVX2 kernel files only: one colour byte of four pixel words as four doubles, exactly.
// A byte placed in the mantissa of 2^52 (vpshufb into each 64-bit lane, the exponent OR-ed in) minus
// 2^52 is the byte's value. Internal linkage, so no AVX2 copy of these can stand in for other code.
#pragma once

#include <immintrin.h>

namespace qfx {
namespace {

struct ByteLanes {
    __m256i pick_r, pick_g, pick_b, exponent;
    __m256d two52;
};

// The source vector holds the same four words in both 128-bit lanes; the low lane takes words 0 and
// 1, the high lane words 2 and 3.
inline ByteLanes make_byte_lanes() {
    auto pick = [](int byte) {
        const char z = -128;
        const char b = static_cast<char>(byte);
        return _mm256_setr_epi8(b, z, z, z, z, z, z, z, static_cast<char>(b + 4), z, z, z, z, z, z, z,
                                static_cast<char>(b + 8), z, z, z, z, z, z, z, static_cast<char>(b + 12),
                                z, z, z, z, z, z, z);
    };
    return {pick(2), pick(1), pick(0), _mm256_set1_epi64x(0x4330000000000000LL),
            _mm256_set1_pd(4503599627370496.0)};
}

inline __m256d byte_to_double(__m256i words, __m256i pick, const ByteLanes& lanes) {
    const __m256i bits = _mm256_or_si256(_mm256_shuffle_epi8(words, pick), lanes.exponent);
    return _mm256_sub_pd(_mm256_castsi256_pd(bits), lanes.two52);
}

}  // namespace
}  // namespace qfx
