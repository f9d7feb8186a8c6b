// The vignette with AVX2: four pixels per double vector, every double operation the scalar one in the
// same order, except the distance.
//
// The distance: std::hypot(dx, dy) is not correctly rounded, while sqrt(dx * dx + dy * dy) is (dx and
// dy are multiples of 0.5 below 2^24, so the squares and their sum are exact). The two stay within a
// few ulps of each other, so each pixel is computed from the sqrt and kept only when such a change of
// the distance cannot change its bytes; otherwise std::hypot decides it on the scalar path. A pixel is
// safe when t is clamped with a margin (t < -margin or t > 1 + margin, where margin bounds how far t
// can move), or when every channel value u lies farther than `slack` from an integer. `margin` and
// `slack` are bounds on the change that 8 ulps of distance, and the roundings of two evaluations, can
// make at each step (derived per call from radius, fade and strength; see vignette_bounds).
#include <immintrin.h>

#include <cmath>

#include "vignette.hpp"

namespace qfx {

namespace {

struct Bounds {
    double margin;  // bound on the change of t
    double slack;   // bound on the change of u
};

Bounds vignette_bounds(const VignetteSettings& s) {
    const double strength = std::fabs(s.strength);
    // d / maxd (d <= maxd): 8 ulps of d and two roundings.
    const double q_change = 0x1p-49 + 0x1p-52;
    // q - radius: two roundings of a value below 1 + |radius|.
    const double p_change = q_change + 0x1p-52 * (1.0 + std::fabs(s.radius));
    // (q - radius) / fade, where t matters (|t| <= 2).
    const double t_change = p_change / s.fade + 0x1p-50;
    // The smoothstep moves by at most 1.5 times t, plus the roundings of its three operations.
    const double k_change = strength * (1.5 * t_change + 0x1p-48) + 0x1p-52 * strength;
    const double l_change = k_change + 0x1p-51 * (1.0 + strength);
    const double u_change = 255.0 * (l_change + k_change) + 0x1p-44 * (1.0 + strength);
    return {4.0 * t_change, 4.0 * u_change};
}

struct Consts {
    __m256d cx, maxd, radius, fade, strength, one, three, cr, cg, cb, two52, low, high, slack, abs_mask, top_test, bottom_test;
    __m256i pick_r, pick_g, pick_b, exponent;
    __m128i interleave;
};

inline __m256d byte_to_double(__m256i words, __m256i pick, const Consts& c) {
    const __m256i bits = _mm256_or_si256(_mm256_shuffle_epi8(words, pick), c.exponent);
    return _mm256_sub_pd(_mm256_castsi256_pd(bits), c.two52);
}

// u for one channel; `near` collects the lanes where u lies within the slack of a byte boundary, an
// integer from 1 to 255 (around 0 and beyond 255 the byte stays 0 or 255). u is limited to
// [0.5, 255.5] for the test, which puts the lanes outside at 0.5 from any integer.
inline __m128i blend_channel(__m256d channel, __m256d l, __m256d k, __m256d colour, const Consts& c,
                             __m256d& near) {
    const __m256d u = _mm256_add_pd(_mm256_mul_pd(channel, l), _mm256_mul_pd(k, colour));
    const __m256d v = _mm256_max_pd(_mm256_min_pd(u, c.top_test), c.bottom_test);
    const __m256d off = _mm256_and_pd(_mm256_sub_pd(v, _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)), c.abs_mask);
    near = _mm256_or_pd(near, _mm256_cmp_pd(off, c.slack, _CMP_LE_OQ));
    return _mm256_cvttpd_epi32(u);
}

// Four pixels of row `row` at columns x .. x + 3 (dy2 = (y - cy)^2).
inline void vignette_four(uint32_t* p, int32_t x, int32_t y, __m256d dy2, const Consts& c,
                          const VignetteSettings& s) {
    const __m256d xs = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(x)), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
    const __m256d dx = _mm256_sub_pd(xs, c.cx);
    const __m256d d = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), dy2));
    const __m256d raw = _mm256_div_pd(_mm256_sub_pd(_mm256_div_pd(d, c.maxd), c.radius), c.fade);
    // Clamped with a margin: a few ulps of distance cannot move t off its bound.
    const __m256d settled = _mm256_or_pd(_mm256_cmp_pd(raw, c.low, _CMP_LT_OQ), _mm256_cmp_pd(raw, c.high, _CMP_GT_OQ));
    __m256d t = _mm256_min_pd(raw, c.one);
    t = _mm256_max_pd(t, _mm256_setzero_pd());
    __m256d k = _mm256_mul_pd(_mm256_sub_pd(c.three, _mm256_add_pd(t, t)), _mm256_mul_pd(t, t));
    k = _mm256_mul_pd(k, c.strength);
    const __m256d l = _mm256_sub_pd(c.one, k);

    const __m128i original = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m256i words = _mm256_broadcastsi128_si256(original);
    __m256d near = _mm256_setzero_pd();
    const __m128i r = blend_channel(byte_to_double(words, c.pick_r, c), l, k, c.cr, c, near);
    const __m128i g = blend_channel(byte_to_double(words, c.pick_g, c), l, k, c.cg, c, near);
    const __m128i b = blend_channel(byte_to_double(words, c.pick_b, c), l, k, c.cb, c, near);
    const __m128i a = _mm_srli_epi32(original, 24);
    // Signed saturation to 16 bits, then unsigned to 8 bits: the clamp of saturate_byte on the
    // truncated value, which equals it since |u| < 2^31.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(b, g), _mm_packs_epi32(r, a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(bytes, c.interleave));

    const int unsure = _mm256_movemask_pd(_mm256_andnot_pd(settled, near));
    if (unsure != 0) {
        alignas(16) uint32_t w[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(w), original);
        for (int i = 0; i < 4; ++i) {
            if (unsure & (1 << i)) p[i] = vignette_pixel(w[i], x + i, y, s);
        }
    }
}

}  // namespace

void vignette_rows_avx2(const Image& image, const VignetteSettings& s) {
    // Outside these limits the bounds above do not hold (non-finite settings, a strength that lets u
    // leave the 32-bit range, squares of distances that are not exact): the portable pass serves them.
    const bool finite = std::isfinite(s.radius) && std::isfinite(s.fade) && std::isfinite(s.strength);
    if (!finite || std::fabs(s.strength) > 1048576.0 || image.width >= (1 << 24) || image.height >= (1 << 24)) {
        vignette_rows(image, s);
        return;
    }
    const Bounds bounds = vignette_bounds(s);
    if (!(bounds.slack < 0.25)) {
        vignette_rows(image, s);
        return;
    }
    Consts c{};
    c.cx = _mm256_set1_pd(s.cx);
    c.maxd = _mm256_set1_pd(s.maxd);
    c.radius = _mm256_set1_pd(s.radius);
    c.fade = _mm256_set1_pd(s.fade);
    c.strength = _mm256_set1_pd(s.strength);
    c.one = _mm256_set1_pd(1.0);
    c.three = _mm256_set1_pd(3.0);
    c.cr = _mm256_set1_pd(s.cr);
    c.cg = _mm256_set1_pd(s.cg);
    c.cb = _mm256_set1_pd(s.cb);
    c.two52 = _mm256_set1_pd(4503599627370496.0);
    c.low = _mm256_set1_pd(-bounds.margin);
    c.high = _mm256_set1_pd(1.0 + bounds.margin);
    c.slack = _mm256_set1_pd(bounds.slack);
    c.top_test = _mm256_set1_pd(255.5);
    c.bottom_test = _mm256_set1_pd(0.5);
    c.abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    c.exponent = _mm256_set1_epi64x(0x4330000000000000LL);
    auto pick = [](int byte) {
        const char z = -128;
        const char b = static_cast<char>(byte);
        return _mm256_setr_epi8(b, z, z, z, z, z, z, z, static_cast<char>(b + 4), z, z, z, z, z, z, z,
                                static_cast<char>(b + 8), z, z, z, z, z, z, z, static_cast<char>(b + 12), z,
                                z, z, z, z, z, z);
    };
    c.pick_r = pick(2);
    c.pick_g = pick(1);
    c.pick_b = pick(0);
    c.interleave = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);

    for (int32_t y = 0; y < image.height; ++y) {
        uint32_t* row = image.row(y);
        const double dy = static_cast<double>(y) - s.cy;
        const __m256d dy2 = _mm256_set1_pd(dy * dy);
        int32_t x = 0;
        for (; x + 4 <= image.width; x += 4) vignette_four(row + x, x, y, dy2, c, s);
        for (; x < image.width; ++x) row[x] = vignette_pixel(row[x], x, y, s);
    }
}

}  // namespace qfx
