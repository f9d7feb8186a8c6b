// The saturation step with AVX-512: the table through VBMI byte permutes in registers, then eight
// pixels per double vector, each double operation the scalar one in the same order. Sixteen words
// per step, and the last partial step under a word mask.
//
// For a finite saturation of at most 2^20 every u lies within +-2^31, so truncation to 32 bits is
// exact and clamping the truncated value to 0..255 equals saturate_byte. Other saturations (NaN,
// infinite, huge) take the clamps in double precision first: vminpd/vmaxpd with the bound as second
// operand are exactly v < 255 ? v : 255 and v > 0 ? v : 0, so a NaN becomes 255.
#include "../frame/avx512.hpp"

#include <cmath>

#include "color_grade.hpp"

namespace qfx {

namespace {

constexpr __mmask64 colour_bytes = 0x7777777777777777ull;

struct Grade {
    __m512i t0, t1, t2, t3;  // table entries 0-63, 64-127, 128-191, 192-255
    __m512d factor, wr, wg, wb, high, zero;
    __m512i alpha, top, exponent;
    __m512i pick[6];  // R, G, B bytes of words 0-7, then of words 8-15, into the low byte of each lane
    __m512d two52;
};

Grade make_grade(const ByteTable& table, double saturation) {
    Grade s{};
    s.t0 = _mm512_loadu_si512(table.data());
    s.t1 = _mm512_loadu_si512(table.data() + 64);
    s.t2 = _mm512_loadu_si512(table.data() + 128);
    s.t3 = _mm512_loadu_si512(table.data() + 192);
    s.factor = _mm512_set1_pd(saturation);
    s.wr = _mm512_set1_pd(0.299);
    s.wg = _mm512_set1_pd(0.587);
    s.wb = _mm512_set1_pd(0.114);
    s.high = _mm512_set1_pd(255.0);
    s.zero = _mm512_setzero_pd();
    s.exponent = _mm512_set1_epi64(0x4330000000000000LL);
    s.two52 = _mm512_set1_pd(4503599627370496.0);
    for (int half = 0; half < 2; ++half) {
        for (int channel = 0; channel < 3; ++channel) {
            alignas(64) uint8_t index[64] = {};
            for (int lane = 0; lane < 8; ++lane) {
                index[8 * lane] = static_cast<uint8_t>(4 * (8 * half + lane) + 2 - channel);
            }
            s.pick[3 * half + channel] = _mm512_load_si512(index);
        }
    }
    s.alpha = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    s.top = _mm512_set1_epi32(255);
    return s;
}

inline __m512i graded(const Grade& s, __m512i x) {
    const __mmask64 high = _mm512_movepi8_mask(x) & colour_bytes;
    const __m512i lower = _mm512_mask2_permutex2var_epi8(s.t0, x, colour_bytes & ~high, s.t1);
    const __m512i upper = _mm512_permutex2var_epi8(s.t2, x, s.t3);
    return _mm512_mask_mov_epi8(lower, high, upper);
}

template <bool clamp>
inline __m256i adjust(__m512d c, __m512d luma, const Grade& s) {
    __m512d u = _mm512_add_pd(_mm512_mul_pd(_mm512_sub_pd(c, luma), s.factor), luma);
    if (clamp) u = _mm512_max_pd(_mm512_min_pd(u, s.high), s.zero);
    return _mm512_cvttpd_epi32(u);
}

// One colour byte of eight of the words as doubles, exactly: the byte placed in the mantissa of 2^52
// (the other bytes of the lane from the exponent), minus 2^52.
inline __m512d channel(__m512i words, __m512i pick, const Grade& s) {
    const __m512i bits = _mm512_mask_permutexvar_epi8(s.exponent, 0x0101010101010101ull, pick, words);
    return _mm512_sub_pd(_mm512_castsi512_pd(bits), s.two52);
}

inline __m512i join(__m256i lo, __m256i hi) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

// Eight pixels of channel vectors (as doubles) to their three truncated results.
template <bool clamp>
inline void saturate_eight(__m512d r, __m512d g, __m512d b, const Grade& s, __m256i& ro, __m256i& go,
                           __m256i& bo) {
    const __m512d luma =
        _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(r, s.wr), _mm512_mul_pd(g, s.wg)), _mm512_mul_pd(b, s.wb));
    ro = adjust<clamp>(r, luma, s);
    go = adjust<clamp>(g, luma, s);
    bo = adjust<clamp>(b, luma, s);
}

template <bool clamp>
inline __m512i grade_sixteen(__m512i x, const Grade& s) {
    const __m512i w = graded(s, x);
    __m256i r0, g0, b0, r1, g1, b1;
    saturate_eight<clamp>(channel(w, s.pick[0], s), channel(w, s.pick[1], s), channel(w, s.pick[2], s), s,
                          r0, g0, b0);
    saturate_eight<clamp>(channel(w, s.pick[3], s), channel(w, s.pick[4], s), channel(w, s.pick[5], s), s,
                          r1, g1, b1);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i rc = _mm512_min_epi32(_mm512_max_epi32(join(r0, r1), zero), s.top);
    const __m512i gc = _mm512_min_epi32(_mm512_max_epi32(join(g0, g1), zero), s.top);
    const __m512i bc = _mm512_min_epi32(_mm512_max_epi32(join(b0, b1), zero), s.top);
    // (r << 16) | (g << 8) | b, then the alpha of the word.
    const __m512i colour = _mm512_ternarylogic_epi32(_mm512_slli_epi32(rc, 16), _mm512_slli_epi32(gc, 8), bc, 0xFE);
    return _mm512_ternarylogic_epi32(colour, x, s.alpha, 0xF8);  // colour | (x & alpha)
}

template <bool clamp>
void grade_words(uint32_t* words, int64_t count, const Grade& s) {
    int64_t k = 0;
    for (; k + 64 <= count; k += 64) {
        __m512i v[4];
        for (int i = 0; i < 4; ++i) v[i] = grade_sixteen<clamp>(_mm512_loadu_si512(words + k + 16 * i), s);
        for (int i = 0; i < 4; ++i) _mm512_storeu_si512(words + k + 16 * i, v[i]);
    }
    for (; k + 16 <= count; k += 16) {
        _mm512_storeu_si512(words + k, grade_sixteen<clamp>(_mm512_loadu_si512(words + k), s));
    }
    if (k < count) {
        const __mmask16 live = static_cast<__mmask16>((1u << (count - k)) - 1u);
        const __m512i x = _mm512_maskz_loadu_epi32(live, words + k);
        _mm512_mask_storeu_epi32(words + k, live, grade_sixteen<clamp>(x, s));
    }
}

}  // namespace

void grade_saturate_words_avx512(uint32_t* words, int64_t count, const ByteTable& table,
                                 double saturation) {
    const Grade s = make_grade(table, saturation);
    if (std::fabs(saturation) <= 1048576.0) {
        grade_words<false>(words, count, s);
    } else {
        grade_words<true>(words, count, s);
    }
}

const ColorGradeKernels color_grade_avx512{Isa::avx512, &grade_saturate_words_avx512};

}  // namespace qfx
