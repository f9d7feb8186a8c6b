// The vignette with AVX-512: the AVX2 kernel's method (see vignette_avx2.cpp) with eight pixels per
// double vector and sixteen per fixed-point vector, masks instead of all-ones lanes, and the short
// runs at a row's ends under word masks.
//
// The weight k is computed from sqrt(dx * dx + dy * dy) with products by the reciprocals instead of
// the two divisions; a pixel's bytes are kept only where no change within vignette_bounds can alter
// them (t clamped with a margin, or every channel value u farther than the slack from a byte
// boundary), else the portable pixel recomputes it. For a strength within [0, 1] sixteen pixels whose
// t is not clamped at 1 take u in 22-bit fixed point, U = c * floor(l * 2^22) + floor(k * 2^22) *
// colour + e, with the pixels whose fraction lies below 2e at a byte boundary recomputed. The
// weights of the lower-right quarter serve the four mirrored pixels.
#include "../frame/avx512.hpp"

#include <algorithm>
#include <cmath>

#include "vignette.hpp"
#include "vignette_walk.hpp"

namespace qfx {

namespace {

constexpr int32_t chunk = 512;

// Weights of the columns x' = first .. first + count - 1 (computed rounded up to eight) of one row
// class, with room for reading sixteen past any column.
struct Weights {
    alignas(64) double k[chunk + 16];
    alignas(64) double l[chunk + 16];
    alignas(64) int32_t settled[chunk + 16];    // -1 where t is clamped with the margin
    alignas(64) int32_t fixed_l[chunk + 16];    // floor(l * 2^22)
    alignas(64) int32_t fixed_kc[3][chunk + 16];  // floor(k * 2^22) * colour + e, for R, G, B
    alignas(64) int32_t fixed_high[chunk + 16];   // -1 where t is clamped at 1
};

struct Consts {
    __m512d cx, dy2, inv_maxd, radius, inv_fade, strength, one, three, low, high;
    __m512d cr, cg, cb, slack, top_test, bottom_test, iota;
    bool fixed;
    __m512d scale22;
    __m256i colour[3], fixed_e;
    __m512i twice_e, fraction, byte, red, green, alpha, reverse16;
    __m256i byte8, top8, alpha8, reverse_base8;
};

void compute_weights(int32_t first, int32_t count, const Consts& c, Weights& w) {
    for (int32_t i = 0; i < count; i += 8) {
        const __m512d xs = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(first + i)), c.iota);
        const __m512d dx = _mm512_sub_pd(xs, c.cx);
        const __m512d d = _mm512_sqrt_pd(_mm512_add_pd(_mm512_mul_pd(dx, dx), c.dy2));
        const __m512d raw = _mm512_mul_pd(_mm512_sub_pd(_mm512_mul_pd(d, c.inv_maxd), c.radius), c.inv_fade);
        const __mmask8 above = _mm512_cmp_pd_mask(raw, c.high, _CMP_GT_OQ);
        const __mmask8 settled = static_cast<__mmask8>(_mm512_cmp_pd_mask(raw, c.low, _CMP_LT_OQ) | above);
        __m512d t = _mm512_min_pd(raw, c.one);
        t = _mm512_max_pd(t, _mm512_setzero_pd());
        __m512d k = _mm512_mul_pd(_mm512_sub_pd(c.three, _mm512_add_pd(t, t)), _mm512_mul_pd(t, t));
        k = _mm512_mul_pd(k, c.strength);
        const __m512d l = _mm512_sub_pd(c.one, k);
        _mm512_store_pd(w.k + i, k);
        _mm512_store_pd(w.l + i, l);
        const __m256i all = _mm256_set1_epi32(-1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(w.settled + i), _mm256_maskz_mov_epi32(settled, all));
        if (c.fixed) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(w.fixed_high + i), _mm256_maskz_mov_epi32(above, all));
            const __m256i fixed_k = _mm512_cvttpd_epi32(_mm512_mul_pd(k, c.scale22));
            _mm256_store_si256(reinterpret_cast<__m256i*>(w.fixed_l + i),
                               _mm512_cvttpd_epi32(_mm512_mul_pd(l, c.scale22)));
            for (int ch = 0; ch < 3; ++ch) {
                const __m256i kc = _mm256_add_epi32(_mm256_mullo_epi32(fixed_k, c.colour[ch]), c.fixed_e);
                _mm256_store_si256(reinterpret_cast<__m256i*>(w.fixed_kc[ch] + i), kc);
            }
        }
    }
}

struct FixedWeights {
    __m512i l, kr, kg, kb;
    __mmask16 settled;
};

inline __m512i load16(const int32_t* at) { return _mm512_loadu_si512(at); }

inline bool fixed_ready(const Weights& w, int32_t i, const Consts& c) {
    return c.fixed && _mm512_test_epi32_mask(load16(w.fixed_high + i), load16(w.fixed_high + i)) == 0;
}
inline FixedWeights fixed_at(const Weights& w, int32_t i) {
    const __m512i settled = load16(w.settled + i);
    return {load16(w.fixed_l + i), load16(w.fixed_kc[0] + i), load16(w.fixed_kc[1] + i),
            load16(w.fixed_kc[2] + i), _mm512_test_epi32_mask(settled, settled)};
}
inline FixedWeights fixed_reversed(const Weights& w, int32_t i, const Consts& c) {
    auto rev = [&](const int32_t* at) { return _mm512_permutexvar_epi32(c.reverse16, load16(at)); };
    const __m512i settled = rev(w.settled + i);
    return {rev(w.fixed_l + i), rev(w.fixed_kc[0] + i), rev(w.fixed_kc[1] + i), rev(w.fixed_kc[2] + i),
            _mm512_test_epi32_mask(settled, settled)};
}

// One channel in 22-bit fixed point; `near` collects the lanes whose fraction lies below 2e at a
// boundary of 1 or more.
inline __m512i fixed_channel(__m512i channel, __m512i fixed_l, __m512i kc, const Consts& c, __mmask16& near) {
    const __m512i u = _mm512_add_epi32(_mm512_mullo_epi32(channel, fixed_l), kc);
    const __mmask16 low = _mm512_cmpgt_epi32_mask(c.twice_e, _mm512_and_si512(u, c.fraction));
    near = static_cast<__mmask16>(near | (low & _mm512_cmpgt_epi32_mask(u, c.fraction)));
    return u;
}

// Sixteen consecutive words p[0..15], pixels (x + i, y).
inline void blend_sixteen_fixed(uint32_t* p, int32_t x, int32_t y, const FixedWeights& f, const Consts& c,
                                const VignetteSettings& s) {
    const __m512i original = _mm512_loadu_si512(p);
    __mmask16 near = 0;
    const __m512i r = fixed_channel(_mm512_and_si512(_mm512_srli_epi32(original, 16), c.byte), f.l, f.kr, c, near);
    const __m512i g = fixed_channel(_mm512_and_si512(_mm512_srli_epi32(original, 8), c.byte), f.l, f.kg, c, near);
    const __m512i b = fixed_channel(_mm512_and_si512(original, c.byte), f.l, f.kb, c, near);
    // The integer parts (below 256) moved straight to their bytes, and the alpha kept.
    // (0xF8: a | (b & c))
    const __m512i gb = _mm512_ternarylogic_epi32(_mm512_srli_epi32(b, 22), _mm512_srli_epi32(g, 14), c.green, 0xF8);
    const __m512i colours = _mm512_ternarylogic_epi32(gb, _mm512_srli_epi32(r, 6), c.red, 0xF8);
    const __m512i out = _mm512_ternarylogic_epi32(colours, original, c.alpha, 0xF8);
    _mm512_storeu_si512(p, out);
    const unsigned unsure = near & ~f.settled & 0xFFFFu;
    if (unsure != 0) {
        alignas(64) uint32_t words[16];
        _mm512_store_si512(words, original);
        for (int i = 0; i < 16; ++i) {
            if (unsure & (1u << i)) p[i] = vignette_pixel_portable(words[i], x + i, y, s);
        }
    }
}

// u for one channel; `near` collects the lanes where u lies within the slack of a byte boundary (u is
// limited to [0.5, 255.5] for the test, which puts the lanes outside at 0.5 from any integer).
inline __m256i blend_channel(__m512d channel, __m512d l, __m512d k, __m512d colour, const Consts& c,
                             __mmask8& near) {
    const __m512d u = _mm512_add_pd(_mm512_mul_pd(channel, l), _mm512_mul_pd(k, colour));
    const __m512d v = _mm512_max_pd(_mm512_min_pd(u, c.top_test), c.bottom_test);
    const __m512d nearest = _mm512_roundscale_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512d off = _mm512_abs_pd(_mm512_sub_pd(v, nearest));
    near = static_cast<__mmask8>(near | _mm512_cmp_pd_mask(off, c.slack, _CMP_LE_OQ));
    // Truncated, then clamped to 0..255: saturate_byte of u, since |u| < 2^31.
    return _mm256_min_epi32(_mm256_max_epi32(_mm512_cvttpd_epi32(u), _mm256_setzero_si256()), c.top8);
}

// Up to eight consecutive words p[0..n-1], pixels (x + i, y), with their weights in lanes 0..n-1.
inline void blend_eight(uint32_t* p, int32_t n, int32_t x, int32_t y, __m512d k, __m512d l, __mmask8 settled,
                        const Consts& c, const VignetteSettings& s) {
    const __mmask8 live = static_cast<__mmask8>((1u << n) - 1u);
    // Masked loads and stores cost more than plain ones: only the short runs take them.
    const __m256i original =
        n == 8 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)) : _mm256_maskz_loadu_epi32(live, p);
    __mmask8 near = 0;
    auto channel = [&](int shift) {
        return _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(original, shift), c.byte8));
    };
    const __m256i r = blend_channel(channel(16), l, k, c.cr, c, near);
    const __m256i g = blend_channel(channel(8), l, k, c.cg, c, near);
    const __m256i b = blend_channel(channel(0), l, k, c.cb, c, near);
    const __m256i colour = _mm256_ternarylogic_epi32(_mm256_slli_epi32(r, 16), _mm256_slli_epi32(g, 8), b, 0xFE);
    const __m256i out = _mm256_ternarylogic_epi32(colour, original, c.alpha8, 0xF8);  // colour | (original & alpha)
    if (n == 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), out);
    else _mm256_mask_storeu_epi32(p, live, out);
    const unsigned unsure = near & ~settled & live;
    if (unsure != 0) {
        alignas(32) uint32_t words[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(words), original);
        for (int i = 0; i < n; ++i) {
            if (unsure & (1u << i)) p[i] = vignette_pixel_portable(words[i], x + i, y, s);
        }
    }
}

inline __mmask8 settled_of(__m256i settled) { return _mm256_test_epi32_mask(settled, settled); }

// Applies the weights of columns x' = first .. first + count - 1 to row y: to column x' itself (the
// right half) and to its mirror width - x' (the left half, from x' = left_from on). The same words
// of `next`, the row this pass writes after row y, are fetched meanwhile: the rows run outward from
// the centre and the left halves downward in memory, which the processor's own prefetch follows
// poorly.
void apply_weights(uint32_t* row, const uint32_t* next, int32_t y, int32_t width, int32_t first, int32_t count,
                   int32_t left_from, const Weights& w, const Consts& c, const VignetteSettings& s) {
    const auto fetch = [next](int32_t x) {
        if (next != nullptr) _mm_prefetch(reinterpret_cast<const char*>(next + x), _MM_HINT_T0);
    };
    const int32_t right = std::min(first + count, width) - first;
    for (int32_t i = 0; i < right;) {
        fetch(first + i);
        if (i + 16 <= right && fixed_ready(w, i, c)) {
            blend_sixteen_fixed(row + first + i, first + i, y, fixed_at(w, i), c, s);
            i += 16;
            continue;
        }
        const int32_t n = std::min(right - i, 8);
        const __m256i settled = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.settled + i));
        blend_eight(row + first + i, n, first + i, y, _mm512_loadu_pd(w.k + i), _mm512_loadu_pd(w.l + i),
                    settled_of(settled), c, s);
        i += 8;
    }
    for (int32_t i = std::max(left_from - first, 0); i < count;) {
        // Columns x' = first + i .. mirror to width - x', which run downwards in memory.
        fetch(std::max(width - (first + i) - 15, 0));
        if (i + 16 <= count && fixed_ready(w, i, c)) {
            const int32_t x = width - (first + i) - 15;
            blend_sixteen_fixed(row + x, x, y, fixed_reversed(w, i, c), c, s);
            i += 16;
            continue;
        }
        const int32_t n = std::min(count - i, 8);
        const int32_t x = width - (first + i) - (n - 1);
        // Lane j takes the weights of column x' = first + i + n - 1 - j.
        const __m256i order = _mm256_sub_epi32(_mm256_set1_epi32(n - 1), c.reverse_base8);
        const __m512i order64 = _mm512_cvtepi32_epi64(_mm256_and_si256(order, _mm256_set1_epi32(7)));
        const __m512d k = _mm512_permutexvar_pd(order64, _mm512_loadu_pd(w.k + i));
        const __m512d l = _mm512_permutexvar_pd(order64, _mm512_loadu_pd(w.l + i));
        const __m256i settled = _mm256_permutexvar_epi32(
            order, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.settled + i)));
        blend_eight(row + x, n, x, y, k, l, settled_of(settled), c, s);
        i += 8;
    }
}

}  // namespace

void vignette_rows_avx512(const Image& image, const VignetteSettings& s, int32_t first_y, int32_t last_y) {
    VignetteBounds bounds{};
    if (!vignette_vector_bounds(image, s, bounds)) {
        vignette_rows(image, s, first_y, last_y);
        return;
    }
    Consts c{};
    set_weight_constants(c, s, bounds, [](double v) { return _mm512_set1_pd(v); });
    c.iota = _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0);
    c.byte8 = _mm256_set1_epi32(0xFF);
    c.top8 = _mm256_set1_epi32(255);
    c.alpha8 = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    c.reverse_base8 = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    c.fixed = vignette_fixed_point(s);
    if (c.fixed) {
        c.scale22 = _mm512_set1_pd(4194304.0);
        const double colours[3] = {s.cr, s.cg, s.cb};
        for (int ch = 0; ch < 3; ++ch) c.colour[ch] = _mm256_set1_epi32(static_cast<int>(colours[ch]));
        const int32_t e = vignette_fixed_error(bounds);
        c.fixed_e = _mm256_set1_epi32(e);
        c.twice_e = _mm512_set1_epi32(2 * e);
        c.fraction = _mm512_set1_epi32((1 << 22) - 1);
        c.byte = _mm512_set1_epi32(0xFF);
        c.red = _mm512_set1_epi32(0x00FF0000);
        c.green = _mm512_set1_epi32(0x0000FF00);
        c.alpha = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
        c.reverse16 = _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    }

    Weights w;
    walk_mirrored_rows<chunk>(
        image, s, first_y, last_y, [&](double dy) { c.dy2 = _mm512_set1_pd(dy * dy); },
        [&](int32_t first, int32_t count) { compute_weights(first, count, c, w); },
        [&](uint32_t* row, const uint32_t* next, int32_t y, int32_t first, int32_t count, int32_t left_from) {
            apply_weights(row, next, y, image.width, first, count, left_from, w, c, s);
        });
}

const VignetteKernels vignette_avx512{Isa::avx512, &vignette_rows_avx512};

}  // namespace qfx
