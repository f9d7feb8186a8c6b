// Film grain with AVX2.
//
// Generator: xorshift32 is linear over GF(2), so the state k steps ahead is a 32x32 bit matrix applied
// to the state. The buffer is split into eight segments of equal length; lane j starts at the state
// jumped ahead to its segment, and all eight lanes step together. Eight steps give an 8x8 block of
// states, transposed so that each lane's eight consecutive states serve eight consecutive words. The
// words after the segments continue on the scalar generator from the last lane's final state.
//
// Grain: the noise n * K is computed four words per double vector in the scalar order, with u / 65535
// replaced by the exact grain_level_by_products; its doubling is folded into the two constants (scaling
// by 2 is exact, so 2 * fl(a + b) = fl(2a + 2b)). For |K| <= 255 the noise lies within [-255, 255];
// otherwise it is limited to that range (a NaN becomes 255), beyond which every channel saturates alike. With m = floor(noise) and f = noise - m, each channel
// c + noise rounds to a value whose truncation, clamped to 0..255, is c + m clamped, unless f lies
// within an ulp of 1 (c + noise may then round up to the next integer); such words, about one in 2^30,
// are recomputed by the scalar path. c + m is added with byte saturation, which leaves alpha alone.
#include <immintrin.h>

#include "film_grain.hpp"
#include "film_grain_lanes.hpp"

namespace qfx {

namespace {

inline __m256i xorshift8(__m256i s) {
    s = _mm256_xor_si256(s, _mm256_slli_epi32(s, 13));
    s = _mm256_xor_si256(s, _mm256_srli_epi32(s, 17));
    return _mm256_xor_si256(s, _mm256_slli_epi32(s, 5));
}

// 8x8 transpose of 32-bit elements.
inline void transpose8(__m256i (&r)[8]) {
    __m256 t[8], u[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_ps(_mm256_castsi256_ps(r[2 * i]), _mm256_castsi256_ps(r[2 * i + 1]));
        t[2 * i + 1] = _mm256_unpackhi_ps(_mm256_castsi256_ps(r[2 * i]), _mm256_castsi256_ps(r[2 * i + 1]));
    }
    for (int i = 0; i < 2; ++i) {
        u[4 * i + 0] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], 0x44);
        u[4 * i + 1] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], 0xEE);
        u[4 * i + 2] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0x44);
        u[4 * i + 3] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0xEE);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_castps_si256(_mm256_permute2f128_ps(u[i], u[i + 4], 0x20));
        r[i + 4] = _mm256_castps_si256(_mm256_permute2f128_ps(u[i], u[i + 4], 0x31));
    }
}

struct Grain {
    __m256d head2, tail2, one, scale, limit, minus_limit, almost_one;
    __m256i low16, spread;
    double scale_scalar;
};

// floor(noise) of four low state halves; `risky` gets the lanes whose fraction is near 1.
template <bool limit>
inline __m128i floor_noise(__m128i low_halves, const Grain& g, __m256d& risky) {
    const __m256d u = _mm256_cvtepi32_pd(low_halves);
    __m256d n = _mm256_add_pd(_mm256_mul_pd(u, g.head2), _mm256_mul_pd(u, g.tail2));
    n = _mm256_sub_pd(n, g.one);
    __m256d noise = _mm256_mul_pd(n, g.scale);
    if (limit) noise = _mm256_max_pd(_mm256_min_pd(noise, g.limit), g.minus_limit);
    const __m256d whole = _mm256_floor_pd(noise);
    risky = _mm256_cmp_pd(_mm256_sub_pd(noise, whole), g.almost_one, _CMP_GE_OQ);
    return _mm256_cvttpd_epi32(whole);
}

// Eight consecutive words and their eight states.
template <bool limit>
inline void grain_eight(uint32_t* p, __m256i states, const Grain& g) {
    __m256d risky_low, risky_high;
    const __m256i low = _mm256_and_si256(states, g.low16);
    const __m128i m_low = floor_noise<limit>(_mm256_castsi256_si128(low), g, risky_low);
    const __m128i m_high = floor_noise<limit>(_mm256_extracti128_si256(low, 1), g, risky_high);
    // m lies within [-255, 255], so its positive and negative parts each fit a byte.
    const __m256i m = _mm256_inserti128_si256(_mm256_castsi128_si256(m_low), m_high, 1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i up = _mm256_max_epi32(m, zero);
    const __m256i down = _mm256_max_epi32(_mm256_sub_epi32(zero, m), zero);
    __m256i* at = reinterpret_cast<__m256i*>(p);
    const __m256i words = _mm256_loadu_si256(at);
    const __m256i out = _mm256_subs_epu8(_mm256_adds_epu8(words, _mm256_shuffle_epi8(up, g.spread)),
                                         _mm256_shuffle_epi8(down, g.spread));
    _mm256_storeu_si256(at, out);
    if (_mm256_movemask_pd(_mm256_or_pd(risky_low, risky_high)) != 0) {
        alignas(32) uint32_t s[8], w[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(s), states);
        _mm256_store_si256(reinterpret_cast<__m256i*>(w), words);
        for (int k = 0; k < 8; ++k) p[k] = grain_word_portable(w[k], s[k], g.scale_scalar);
    }
}

// The eight segments of `segment` words each; returns the state after the last one.
template <bool limit>
uint32_t grain_segments(uint32_t* words, int64_t segment, uint32_t state, const Grain& g) {
    alignas(32) uint32_t starts[8];
    grain_lane_starts(starts, 8, segment, state);
    __m256i lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(starts));
    for (int64_t block = 0; block < segment; block += 8) {
        __m256i rows[8];
        for (int t = 0; t < 8; ++t) {
            lanes = xorshift8(lanes);
            rows[t] = lanes;
        }
        transpose8(rows);
        for (int j = 0; j < 8; ++j) grain_eight<limit>(words + j * segment + block, rows[j], g);
    }
    alignas(32) uint32_t finals[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(finals), lanes);
    return finals[7];
}

}  // namespace

uint32_t film_grain_words_avx2(uint32_t* words, int64_t count, uint32_t state, double scale) {
    const int64_t segment = grain_segment_words(count, 8);
    if (segment > 0) {
        Grain g{};
        set_grain_constants(
            g, scale, [](double v) { return _mm256_set1_pd(v); }, [](int v) { return _mm256_set1_epi32(v); });
        g.spread = _mm256_setr_epi8(0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128, 0, 0, 0,
                                    -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128);
        state = grain_limits_noise(scale) ? grain_segments<true>(words, segment, state, g)
                                          : grain_segments<false>(words, segment, state, g);
    }
    return film_grain_words(words + 8 * segment, count - 8 * segment, state, scale);
}

const FilmGrainKernels film_grain_avx2{Isa::avx2, &film_grain_words_avx2};

}  // namespace qfx
