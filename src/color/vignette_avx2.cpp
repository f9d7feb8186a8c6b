// The vignette with AVX2: four pixels per double vector, with the weights shared by mirrored pixels.
//
// Distance: qfx::hypot(dx, dy) is not correctly rounded, and a vector form of it is not available.
// Instead the weight k is computed from sqrt(dx * dx + dy * dy) (exact squares and sum: dx and dy are
// multiples of 0.5 below 2^24), with the two divisions replaced by products with the reciprocals. That
// k can differ from the one qfx::hypot leads to, but by a bounded amount: a few ulps of distance (the
// two stay that close) and a few roundings. A pixel's bytes are kept only when no change within the
// bound can alter them: when t is clamped with a margin (t < -margin or t > 1 + margin), or when every
// channel value u lies farther than `slack` from a byte boundary (an integer from 1 to 255). All other
// pixels (rare, except where u sits on an integer for every distance, as when a pixel already has the
// vignette colour) are recomputed by the scalar path with qfx::hypot.
//
// Fixed point: for a strength within [0, 1] (so 0 <= k, l <= 1), eight pixels whose t is not clamped
// at 1 take u in 22-bit fixed point instead, in 32-bit lanes: U = c * floor(l * 2^22) +
// floor(k * 2^22) * colour + e, where e exceeds the bound on |U / 2^22 - u| (quantisation included),
// so U / 2^22 lies in (u, u + 2e) and its integer part is trunc(u) unless its fraction is below 2e at
// a byte boundary (about one channel in 4000); those pixels go to the scalar path. Where t is clamped
// at 0 (k = 0, l = 1) the fixed-point value is exact.
//
// Symmetry: the weight depends only on |x - cx| and |y - cy|, and 2cx = width, 2cy = height, so
// column x mirrors column width - x and row y mirrors row height - y. The weights are computed for the
// lower-right quarter (including the virtual column `width` and row `height`, the mirrors of column
// and row 0) and applied to up to four pixels each.
#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "../frame/byte_lanes_avx2.hpp"
#include "vignette.hpp"
#include "vignette_walk.hpp"

namespace qfx {

namespace {

constexpr int32_t chunk = 512;

// Weights of the columns x' = first .. first + count - 1 (rounded up to four) of one row class.
struct Weights {
    alignas(32) double k[chunk + 4];
    alignas(32) double l[chunk + 4];
    alignas(32) double settled[chunk + 4];       // all ones where t is clamped with the margin
    alignas(32) int32_t fixed_l[chunk + 8];        // floor(l * 2^22)
    alignas(32) int32_t fixed_kc[3][chunk + 8];    // floor(k * 2^22) * colour + e, for R, G, B
    alignas(32) int32_t fixed_settled[chunk + 8];  // all ones where t is clamped with the margin
    alignas(32) int32_t fixed_high[chunk + 8];     // all ones where t is clamped at 1
};

struct Consts {
    __m256d cx, dy2, inv_maxd, radius, inv_fade, strength, one, three, low, high;
    __m256d cr, cg, cb, slack, abs_mask, top_test, bottom_test;
    ByteLanes bytes;
    __m128i interleave;
    bool fixed;
    __m256d scale22;
    __m128i colour[3], fixed_e;
    __m256i twice_e, fraction, below_one, even_lanes, byte, red, green, alpha;
};

void compute_weights(int32_t first, int32_t count, const Consts& c, Weights& w) {
    for (int32_t i = 0; i < count; i += 4) {
        const __m256d xs = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(first + i)),
                                         _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
        const __m256d dx = _mm256_sub_pd(xs, c.cx);
        const __m256d d = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), c.dy2));
        const __m256d raw = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(d, c.inv_maxd), c.radius), c.inv_fade);
        const __m256d settled =
            _mm256_or_pd(_mm256_cmp_pd(raw, c.low, _CMP_LT_OQ), _mm256_cmp_pd(raw, c.high, _CMP_GT_OQ));
        __m256d t = _mm256_min_pd(raw, c.one);
        t = _mm256_max_pd(t, _mm256_setzero_pd());
        __m256d k = _mm256_mul_pd(_mm256_sub_pd(c.three, _mm256_add_pd(t, t)), _mm256_mul_pd(t, t));
        k = _mm256_mul_pd(k, c.strength);
        const __m256d l = _mm256_sub_pd(c.one, k);
        _mm256_store_pd(w.k + i, k);
        _mm256_store_pd(w.l + i, l);
        _mm256_store_pd(w.settled + i, settled);
        if (c.fixed) {
            auto to_lanes = [&](__m256d mask) {  // 64-bit masks to four 32-bit ones
                return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(mask), c.even_lanes));
            };
            _mm_store_si128(reinterpret_cast<__m128i*>(w.fixed_settled + i), to_lanes(settled));
            _mm_store_si128(reinterpret_cast<__m128i*>(w.fixed_high + i), to_lanes(_mm256_cmp_pd(raw, c.high, _CMP_GT_OQ)));
            const __m128i fixed_k = _mm256_cvttpd_epi32(_mm256_mul_pd(k, c.scale22));
            _mm_store_si128(reinterpret_cast<__m128i*>(w.fixed_l + i), _mm256_cvttpd_epi32(_mm256_mul_pd(l, c.scale22)));
            for (int ch = 0; ch < 3; ++ch) {
                const __m128i kc = _mm_add_epi32(_mm_mullo_epi32(fixed_k, c.colour[ch]), c.fixed_e);
                _mm_store_si128(reinterpret_cast<__m128i*>(w.fixed_kc[ch] + i), kc);
            }
        }
    }
}

// One channel in 22-bit fixed point, U = c * L + KC, in 32-bit lanes; `near` collects the lanes whose
// fraction lies below 2e at a boundary of 1 or more.
inline __m256i fixed_channel(__m256i channel, __m256i fixed_l, __m256i kc, const Consts& c, __m256i& near) {
    const __m256i u = _mm256_add_epi32(_mm256_mullo_epi32(channel, fixed_l), kc);
    const __m256i low = _mm256_cmpgt_epi32(c.twice_e, _mm256_and_si256(u, c.fraction));
    near = _mm256_or_si256(near, _mm256_and_si256(low, _mm256_cmpgt_epi32(u, c.below_one)));
    return u;
}

struct FixedWeights {
    __m256i l, kr, kg, kb, settled;
};

// Eight consecutive words p[0..7], pixels (x + i, y).
inline void blend_eight_fixed(uint32_t* p, int32_t x, int32_t y, const FixedWeights& f, const Consts& c,
                              const VignetteSettings& s) {
    const __m256i original = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i near = _mm256_setzero_si256();
    const __m256i r = fixed_channel(_mm256_and_si256(_mm256_srli_epi32(original, 16), c.byte), f.l, f.kr, c, near);
    const __m256i g = fixed_channel(_mm256_and_si256(_mm256_srli_epi32(original, 8), c.byte), f.l, f.kg, c, near);
    const __m256i b = fixed_channel(_mm256_and_si256(original, c.byte), f.l, f.kb, c, near);
    // The integer parts (below 256) moved straight to their bytes.
    const __m256i colours = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(r, 6), c.red),
                                                            _mm256_and_si256(_mm256_srli_epi32(g, 14), c.green)),
                                            _mm256_srli_epi32(b, 22));
    const __m256i alpha = _mm256_and_si256(original, c.alpha);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_or_si256(colours, alpha));
    const int unsure = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(f.settled, near)));
    if (unsure != 0) {
        alignas(32) uint32_t w[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(w), original);
        for (int i = 0; i < 8; ++i) {
            if (unsure & (1 << i)) p[i] = vignette_pixel_portable(w[i], x + i, y, s);
        }
    }
}

inline __m256i load8(const int32_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
inline __m256i reversed8(const int32_t* at) {
    return _mm256_permutevar8x32_epi32(load8(at), _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}
// Eight weights from column index i on, none of them clamped at 1.
inline bool fixed_ready(const Weights& w, int32_t i, const Consts& c) {
    return c.fixed && _mm256_movemask_ps(_mm256_castsi256_ps(load8(w.fixed_high + i))) == 0;
}
inline FixedWeights fixed_at(const Weights& w, int32_t i) {
    return {load8(w.fixed_l + i), load8(w.fixed_kc[0] + i), load8(w.fixed_kc[1] + i), load8(w.fixed_kc[2] + i),
            load8(w.fixed_settled + i)};
}
inline FixedWeights fixed_reversed(const Weights& w, int32_t i) {
    return {reversed8(w.fixed_l + i), reversed8(w.fixed_kc[0] + i), reversed8(w.fixed_kc[1] + i),
            reversed8(w.fixed_kc[2] + i), reversed8(w.fixed_settled + i)};
}

// u for one channel; `near` collects the lanes where u lies within the slack of a byte boundary (u is
// limited to [0.5, 255.5] for the test, which puts the lanes outside at 0.5 from any integer).
inline __m128i blend_channel(__m256d channel, __m256d l, __m256d k, __m256d colour, const Consts& c,
                             __m256d& near) {
    const __m256d u = _mm256_add_pd(_mm256_mul_pd(channel, l), _mm256_mul_pd(k, colour));
    const __m256d v = _mm256_max_pd(_mm256_min_pd(u, c.top_test), c.bottom_test);
    const __m256d nearest = _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d off = _mm256_and_pd(_mm256_sub_pd(v, nearest), c.abs_mask);
    near = _mm256_or_pd(near, _mm256_cmp_pd(off, c.slack, _CMP_LE_OQ));
    return _mm256_cvttpd_epi32(u);
}

// Four consecutive words p[0..3], pixels (x + i, y), with their weights in lanes 0..3.
inline void blend_four(uint32_t* p, int32_t x, int32_t y, __m256d k, __m256d l, __m256d settled,
                       const Consts& c, const VignetteSettings& s) {
    const __m128i original = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m256i words = _mm256_broadcastsi128_si256(original);
    __m256d near = _mm256_setzero_pd();
    const __m128i r = blend_channel(byte_to_double(words, c.bytes.pick_r, c.bytes), l, k, c.cr, c, near);
    const __m128i g = blend_channel(byte_to_double(words, c.bytes.pick_g, c.bytes), l, k, c.cg, c, near);
    const __m128i b = blend_channel(byte_to_double(words, c.bytes.pick_b, c.bytes), l, k, c.cb, c, near);
    const __m128i a = _mm_srli_epi32(original, 24);
    // Signed saturation to 16 bits, then unsigned to 8 bits: the clamp of saturate_byte applied to the
    // truncated value, which is the same since |u| < 2^31.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(b, g), _mm_packs_epi32(r, a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(bytes, c.interleave));
    const int unsure = _mm256_movemask_pd(_mm256_andnot_pd(settled, near));
    if (unsure != 0) {
        alignas(16) uint32_t w[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(w), original);
        for (int i = 0; i < 4; ++i) {
            if (unsure & (1 << i)) p[i] = vignette_pixel_portable(w[i], x + i, y, s);
        }
    }
}

// Fewer than four words through a padded copy; their lanes are the first `count`.
inline void blend_short(uint32_t* p, int32_t count, int32_t x, int32_t y, __m256d k, __m256d l,
                        __m256d settled, const Consts& c, const VignetteSettings& s) {
    uint32_t words[4] = {0, 0, 0, 0};
    std::copy_n(p, count, words);
    blend_four(words, x, y, k, l, settled, c, s);
    std::copy_n(words, count, p);
}

inline __m256d reversed(const double* at) { return _mm256_permute4x64_pd(_mm256_loadu_pd(at), 0x1B); }

// Applies the weights of columns x' = first .. first + count - 1 to row y: to column x' itself (the
// right half) and to its mirror width - x' (the left half, from x' = left_from on).
void apply_weights(uint32_t* row, int32_t y, int32_t width, int32_t first, int32_t count,
                   int32_t left_from, const Weights& w, const Consts& c, const VignetteSettings& s) {
    const int32_t right = std::min(first + count, width) - first;
    for (int32_t i = 0; i < right; i += 4) {
        if (i + 8 <= right && fixed_ready(w, i, c)) {
            blend_eight_fixed(row + first + i, first + i, y, fixed_at(w, i), c, s);
            i += 4;
            continue;
        }
        const __m256d settled = _mm256_load_pd(w.settled + i);
        const __m256d k = _mm256_load_pd(w.k + i), l = _mm256_load_pd(w.l + i);
        if (i + 4 <= right) blend_four(row + first + i, first + i, y, k, l, settled, c, s);
        else blend_short(row + first + i, right - i, first + i, y, k, l, settled, c, s);
    }
    for (int32_t i = std::max(left_from - first, 0); i < count; i += 4) {
        // Columns x' = first + i .. mirror to width - x', which run downwards in memory.
        if (i + 8 <= count && fixed_ready(w, i, c)) {
            const int32_t x = width - (first + i) - 7;
            blend_eight_fixed(row + x, x, y, fixed_reversed(w, i), c, s);
            i += 4;
            continue;
        }
        const int32_t n = std::min(count - i, 4);
        const int32_t x = width - (first + i) - (n - 1);
        if (n == 4) {
            blend_four(row + x, x, y, reversed(w.k + i), reversed(w.l + i), reversed(w.settled + i), c, s);
        } else {
            alignas(32) double k[4] = {}, l[4] = {}, settled[4] = {};
            for (int32_t j = 0; j < n; ++j) {
                k[j] = w.k[i + n - 1 - j];
                l[j] = w.l[i + n - 1 - j];
                settled[j] = w.settled[i + n - 1 - j];
            }
            blend_short(row + x, n, x, y, _mm256_load_pd(k), _mm256_load_pd(l), _mm256_load_pd(settled), c, s);
        }
    }
}

}  // namespace

void vignette_rows_avx2(const Image& image, const VignetteSettings& s, int32_t first_y, int32_t last_y) {
    VignetteBounds bounds{};
    if (!vignette_vector_bounds(image, s, bounds)) {
        vignette_rows(image, s, first_y, last_y);
        return;
    }
    Consts c{};
    set_weight_constants(c, s, bounds, [](double v) { return _mm256_set1_pd(v); });
    c.abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    c.bytes = make_byte_lanes();
    c.interleave = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    c.fixed = vignette_fixed_point(s);
    if (c.fixed) {
        c.scale22 = _mm256_set1_pd(4194304.0);
        const double colours[3] = {s.cr, s.cg, s.cb};
        for (int ch = 0; ch < 3; ++ch) c.colour[ch] = _mm_set1_epi32(static_cast<int>(colours[ch]));
        const int32_t e = vignette_fixed_error(bounds);
        c.fixed_e = _mm_set1_epi32(e);
        c.twice_e = _mm256_set1_epi32(2 * e);
        c.fraction = _mm256_set1_epi32((1 << 22) - 1);
        c.below_one = _mm256_set1_epi32((1 << 22) - 1);
        c.even_lanes = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
        c.byte = _mm256_set1_epi32(0xFF);
        c.red = _mm256_set1_epi32(0x00FF0000);
        c.green = _mm256_set1_epi32(0x0000FF00);
        c.alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    }

    Weights w;
    walk_mirrored_rows<chunk>(
        image, s, first_y, last_y, [&](double dy) { c.dy2 = _mm256_set1_pd(dy * dy); },
        [&](int32_t first, int32_t count) { compute_weights(first, count, c, w); },
        [&](uint32_t* row, const uint32_t*, int32_t y, int32_t first, int32_t count, int32_t left_from) {
            apply_weights(row, y, image.width, first, count, left_from, w, c, s);
        });
}

const VignetteKernels vignette_avx2{Isa::avx2, &vignette_rows_avx2};

}  // namespace qfx
