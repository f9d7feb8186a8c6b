// Film grain with AVX-512: the AVX2 kernel's method sixteen lanes wide.
//
// Generator: the buffer is split into sixteen segments of equal length (a multiple of sixteen); lane
// j starts at the state jumped ahead to its segment, and all sixteen lanes step together. Sixteen
// steps give a 16x16 block of states, transposed so that each lane's sixteen consecutive states
// serve sixteen consecutive words. The words after the segments continue on the portable kernel from
// the last lane's final state.
//
// Grain: as in the AVX2 kernel, the noise is computed in the scalar order (u / 65535 by the exact
// grain_level_by_products, its doubling folded into the constants), limited to [-255, 255] where
// |K| > 255, and floor(noise) is added to the colour bytes with byte saturation; words whose
// fraction lies within 2^-30 of 1 are recomputed by the portable grain of one word.
#include "../frame/avx512.hpp"
#include "../frame/transpose_avx512.hpp"

#include "film_grain.hpp"
#include "film_grain_lanes.hpp"

namespace qfx {

namespace {

inline __m512i xorshift16(__m512i s) {
    s = _mm512_xor_si512(s, _mm512_slli_epi32(s, 13));
    s = _mm512_xor_si512(s, _mm512_srli_epi32(s, 17));
    return _mm512_xor_si512(s, _mm512_slli_epi32(s, 5));
}

struct Grain {
    __m512d head2, tail2, one, scale, limit, minus_limit, almost_one;
    __m512i low16, spread;
    double scale_scalar;
};

// floor(noise) of eight low state halves; `risky` gets the lanes whose fraction is near 1.
template <bool limit>
inline __m256i floor_noise(__m256i low_halves, const Grain& g, __mmask8& risky) {
    const __m512d u = _mm512_cvtepi32_pd(low_halves);
    __m512d n = _mm512_add_pd(_mm512_mul_pd(u, g.head2), _mm512_mul_pd(u, g.tail2));
    n = _mm512_sub_pd(n, g.one);
    __m512d noise = _mm512_mul_pd(n, g.scale);
    if (limit) noise = _mm512_max_pd(_mm512_min_pd(noise, g.limit), g.minus_limit);
    const __m512d whole = _mm512_roundscale_pd(noise, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    risky = _mm512_cmp_pd_mask(_mm512_sub_pd(noise, whole), g.almost_one, _CMP_GE_OQ);
    return _mm512_cvttpd_epi32(whole);
}

// The grained words of sixteen consecutive words and their sixteen states; `risky` gets the words
// the portable grain must redo.
template <bool limit>
inline __m512i grain_sixteen(__m512i words, __m512i states, const Grain& g, __mmask16& risky) {
    __mmask8 risky_low, risky_high;
    const __m512i low = _mm512_and_si512(states, g.low16);
    const __m256i m_low = floor_noise<limit>(_mm512_castsi512_si256(low), g, risky_low);
    const __m256i m_high = floor_noise<limit>(_mm512_extracti64x4_epi64(low, 1), g, risky_high);
    risky = static_cast<__mmask16>(risky_low | (static_cast<unsigned>(risky_high) << 8));
    // m lies within [-255, 255], so its positive and negative parts each fit a byte.
    const __m512i m = _mm512_inserti64x4(_mm512_castsi256_si512(m_low), m_high, 1);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i up = _mm512_max_epi32(m, zero);
    const __m512i down = _mm512_max_epi32(_mm512_sub_epi32(zero, m), zero);
    return _mm512_subs_epu8(_mm512_adds_epu8(words, _mm512_shuffle_epi8(up, g.spread)),
                            _mm512_shuffle_epi8(down, g.spread));
}

inline void redo(uint32_t* p, __m512i words, __m512i states, unsigned risky, double scale) {
    alignas(64) uint32_t s[16], w[16];
    _mm512_store_si512(s, states);
    _mm512_store_si512(w, words);
    for (int k = 0; k < 16; ++k) {
        if (risky & (1u << k)) p[k] = grain_word_portable(w[k], s[k], scale);
    }
}

// The sixteen segments of `segment` words each; returns the state after the last one.
template <bool limit>
uint32_t grain_segments(uint32_t* words, int64_t segment, uint32_t state, const Grain& g) {
    alignas(64) uint32_t starts[16];
    grain_lane_starts(starts, 16, segment, state);
    __m512i lanes = _mm512_load_si512(starts);
    for (int64_t block = 0; block < segment; block += 16) {
        __m512i rows[16];
        for (int t = 0; t < 16; ++t) {
            lanes = xorshift16(lanes);
            rows[t] = lanes;
        }
        transpose16(rows);
        // Four runs of sixteen words at a time, so that their long dependency chains overlap.
        for (int j = 0; j < 16; j += 4) {
            __m512i in[4], out[4];
            __mmask16 risky[4];
            for (int i = 0; i < 4; ++i) in[i] = _mm512_loadu_si512(words + (j + i) * segment + block);
            for (int i = 0; i < 4; ++i) out[i] = grain_sixteen<limit>(in[i], rows[j + i], g, risky[i]);
            for (int i = 0; i < 4; ++i) _mm512_storeu_si512(words + (j + i) * segment + block, out[i]);
            if ((risky[0] | risky[1] | risky[2] | risky[3]) != 0) {
                for (int i = 0; i < 4; ++i) {
                    if (risky[i] != 0) {
                        redo(words + (j + i) * segment + block, in[i], rows[j + i], risky[i], g.scale_scalar);
                    }
                }
            }
        }
    }
    alignas(64) uint32_t finals[16];
    _mm512_store_si512(finals, lanes);
    return finals[15];
}

}  // namespace

uint32_t film_grain_words_avx512(uint32_t* words, int64_t count, uint32_t state, double scale) {
    const int64_t segment = grain_segment_words(count, 16);
    if (segment > 0) {
        Grain g{};
        set_grain_constants(
            g, scale, [](double v) { return _mm512_set1_pd(v); }, [](int v) { return _mm512_set1_epi32(v); });
        // Byte 0 of each word to bytes 0-2, 0 to byte 3 (vpshufb works within 128-bit blocks).
        g.spread = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128));
        state = grain_limits_noise(scale) ? grain_segments<true>(words, segment, state, g)
                                          : grain_segments<false>(words, segment, state, g);
    }
    return film_grain_words(words + 16 * segment, count - 16 * segment, state, scale);
}

const FilmGrainKernels film_grain_avx512{Isa::avx512, &film_grain_words_avx512};

}  // namespace qfx
