// The saturation step with AVX2: the table through the shared byte-table kernel, then four pixels per
// double vector, each double operation the scalar one in the same order.
//
// Bytes become doubles exactly (byte_lanes_avx2.hpp). For a finite saturation of at most 2^20 every
// u lies within +-2^31, so truncation to 32 bits is exact and clamping the truncated value to 0..255 (the
// saturating packs) equals saturate_byte. Other saturations (NaN, infinite, huge) take the clamps in
// double precision first: vminpd/vmaxpd with the bound as second operand are exactly
// v < 255 ? v : 255 and v > 0 ? v : 0, so a NaN becomes 255.
#include <immintrin.h>

#include <cmath>

#include "../frame/byte_lanes_avx2.hpp"
#include "color_grade.hpp"

namespace qfx {

namespace {

struct Saturation {
    __m256d factor, wr, wg, wb, high, zero;
    __m256i interleave;
    ByteLanes bytes;
};

Saturation make_saturation(double saturation) {
    Saturation s{};
    s.factor = _mm256_set1_pd(saturation);
    s.wr = _mm256_set1_pd(0.299);
    s.wg = _mm256_set1_pd(0.587);
    s.wb = _mm256_set1_pd(0.114);
    s.high = _mm256_set1_pd(255.0);
    s.zero = _mm256_setzero_pd();
    s.bytes = make_byte_lanes();
    // After the packs each lane holds B0-3, G0-3, R0-3, A0-3 of its four pixels.
    s.interleave = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1,
                                    5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return s;
}

template <bool clamp>
inline __m128i adjust(__m256d c, __m256d luma, const Saturation& s) {
    __m256d u = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(c, luma), s.factor), luma);
    if (clamp) u = _mm256_max_pd(_mm256_min_pd(u, s.high), s.zero);
    return _mm256_cvttpd_epi32(u);
}

// Four graded words (at p) to the truncated channel values, as 32-bit lanes.
template <bool clamp>
inline void saturate_four(const uint32_t* p, const Saturation& s, __m128i& r, __m128i& g, __m128i& b) {
    const __m256i words = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m256d rd = byte_to_double(words, s.bytes.pick_r, s.bytes);
    const __m256d gd = byte_to_double(words, s.bytes.pick_g, s.bytes);
    const __m256d bd = byte_to_double(words, s.bytes.pick_b, s.bytes);
    const __m256d luma = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(rd, s.wr), _mm256_mul_pd(gd, s.wg)),
                                       _mm256_mul_pd(bd, s.wb));
    r = adjust<clamp>(rd, luma, s);
    g = adjust<clamp>(gd, luma, s);
    b = adjust<clamp>(bd, luma, s);
}

template <bool clamp>
inline void saturate_eight(uint32_t* p, const Saturation& s) {
    __m128i r0, g0, b0, r1, g1, b1;
    saturate_four<clamp>(p, s, r0, g0, b0);
    saturate_four<clamp>(p + 4, s, r1, g1, b1);
    const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i r = _mm256_inserti128_si256(_mm256_castsi128_si256(r0), r1, 1);
    const __m256i g = _mm256_inserti128_si256(_mm256_castsi128_si256(g0), g1, 1);
    const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(b0), b1, 1);
    const __m256i a = _mm256_srli_epi32(words, 24);
    // Signed saturation to 16 bits, then unsigned saturation to 8 bits: the clamp to 0..255.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(b, g), _mm256_packs_epi32(r, a));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_shuffle_epi8(bytes, s.interleave));
}

template <bool clamp>
void saturate_words(uint32_t* words, int64_t count, const ByteTable& table, double saturation) {
    const Saturation s = make_saturation(saturation);
    // Chunks small enough to stay in the first-level cache between the two steps.
    constexpr int64_t chunk = 2048;
    for (int64_t start = 0; start < count; start += chunk) {
        const int64_t n = count - start < chunk ? count - start : chunk;
        uint32_t* at = words + start;
        map_rgb_words_avx2(at, n, table);
        int64_t k = 0;
        for (; k + 8 <= n; k += 8) saturate_eight<clamp>(at + k, s);
        if (k < n) saturate_graded_words(at + k, n - k, saturation);
    }
}

}  // namespace

void grade_saturate_words_avx2(uint32_t* words, int64_t count, const ByteTable& table,
                               double saturation) {
    if (std::fabs(saturation) <= 1048576.0) {
        saturate_words<false>(words, count, table, saturation);
    } else {
        saturate_words<true>(words, count, table, saturation);
    }
}

const ColorGradeKernels color_grade_avx2{Isa::avx2, &grade_saturate_words_avx2};

}  // namespace qfx
