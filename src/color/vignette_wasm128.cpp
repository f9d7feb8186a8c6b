// The vignette with WebAssembly 128-bit SIMD: the AVX2 kernel's method (see vignette_avx2.cpp) with
// four pixels as two double vectors, and four pixels per 32-bit fixed-point vector.
//
// The weight k comes from sqrt(dx * dx + dy * dy) with the two divisions replaced by products with
// the reciprocals, the same operations as the AVX2 kernel, so the same bounds (vignette_vector_bounds)
// hold: a pixel's bytes are kept only when t is clamped with a margin or every channel value lies
// farther than the slack from a byte boundary, and in 22-bit fixed point only when its fraction is
// not within 2e of a boundary; all other pixels are recomputed by the scalar path. The weights of the
// lower-right quarter serve the mirrored pixels.
#include <wasm_simd128.h>

#include <algorithm>
#include <cmath>

#include "vignette.hpp"
#include "vignette_walk.hpp"

namespace qfx {

namespace {

constexpr int32_t chunk = 512;

// Weights of the columns x' = first .. first + count - 1 (rounded up to four) of one row class.
struct Weights {
    alignas(16) double k[chunk + 4];
    alignas(16) double l[chunk + 4];
    alignas(16) double settled[chunk + 4];       // all ones where t is clamped with the margin
    alignas(16) int32_t fixed_l[chunk + 4];        // floor(l * 2^22)
    alignas(16) int32_t fixed_kc[3][chunk + 4];    // floor(k * 2^22) * colour + e, for R, G, B
    alignas(16) int32_t fixed_settled[chunk + 4];  // all ones where t is clamped with the margin
    alignas(16) int32_t fixed_high[chunk + 4];     // all ones where t is clamped at 1
};

struct Consts {
    v128_t cx, dy2, inv_maxd, radius, inv_fade, strength, one, three, low, high;
    v128_t cr, cg, cb, slack, top_test, bottom_test, zero;
    v128_t interleave, byte;
    bool fixed;
    v128_t scale22;
    v128_t colour[3], fixed_e;
    v128_t twice_e, fraction, below_one, red, green, alpha;
};

// Four doubles as two vectors: lanes 0, 1 and 2, 3.
struct Quad {
    v128_t lo, hi;
};

inline Quad load_quad(const double* at) { return {wasm_v128_load(at), wasm_v128_load(at + 2)}; }
inline Quad reversed_quad(const double* at) {
    const v128_t lo = wasm_v128_load(at), hi = wasm_v128_load(at + 2);
    return {wasm_i64x2_shuffle(hi, hi, 1, 0), wasm_i64x2_shuffle(lo, lo, 1, 0)};
}
// Two 64-bit masks of each of two vectors to four 32-bit ones.
inline v128_t mask_lanes(v128_t lo, v128_t hi) { return wasm_i32x4_shuffle(lo, hi, 0, 2, 4, 6); }
// The truncations of two vectors of doubles (each within 32 bits) as four 32-bit lanes.
inline v128_t truncate_quad(v128_t lo, v128_t hi) {
    return wasm_i64x2_shuffle(wasm_i32x4_trunc_sat_f64x2_zero(lo), wasm_i32x4_trunc_sat_f64x2_zero(hi), 0, 2);
}

void compute_weights(int32_t first, int32_t count, const Consts& c, Weights& w) {
    for (int32_t i = 0; i < count; i += 4) {
        v128_t settled[2], raw_high[2], k_lanes[2], l_lanes[2];
        for (int half = 0; half < 2; ++half) {
            const double x0 = static_cast<double>(first + i + 2 * half);
            const v128_t xs = wasm_f64x2_add(wasm_f64x2_splat(x0), wasm_f64x2_make(0.0, 1.0));
            const v128_t dx = wasm_f64x2_sub(xs, c.cx);
            const v128_t d = wasm_f64x2_sqrt(wasm_f64x2_add(wasm_f64x2_mul(dx, dx), c.dy2));
            const v128_t raw =
                wasm_f64x2_mul(wasm_f64x2_sub(wasm_f64x2_mul(d, c.inv_maxd), c.radius), c.inv_fade);
            raw_high[half] = wasm_f64x2_gt(raw, c.high);
            settled[half] = wasm_v128_or(wasm_f64x2_lt(raw, c.low), raw_high[half]);
            // min(raw, 1) then max(.., 0), a NaN taking the bound as the x86 forms do
            const v128_t t = wasm_f64x2_pmax(c.zero, wasm_f64x2_pmin(c.one, raw));
            v128_t k = wasm_f64x2_mul(wasm_f64x2_sub(c.three, wasm_f64x2_add(t, t)), wasm_f64x2_mul(t, t));
            k = wasm_f64x2_mul(k, c.strength);
            const v128_t l = wasm_f64x2_sub(c.one, k);
            wasm_v128_store(w.k + i + 2 * half, k);
            wasm_v128_store(w.l + i + 2 * half, l);
            wasm_v128_store(w.settled + i + 2 * half, settled[half]);
            k_lanes[half] = k;
            l_lanes[half] = l;
        }
        if (c.fixed) {
            wasm_v128_store(w.fixed_settled + i, mask_lanes(settled[0], settled[1]));
            wasm_v128_store(w.fixed_high + i, mask_lanes(raw_high[0], raw_high[1]));
            const v128_t fixed_k = truncate_quad(wasm_f64x2_mul(k_lanes[0], c.scale22), wasm_f64x2_mul(k_lanes[1], c.scale22));
            wasm_v128_store(w.fixed_l + i,
                            truncate_quad(wasm_f64x2_mul(l_lanes[0], c.scale22), wasm_f64x2_mul(l_lanes[1], c.scale22)));
            for (int ch = 0; ch < 3; ++ch) {
                wasm_v128_store(w.fixed_kc[ch] + i, wasm_i32x4_add(wasm_i32x4_mul(fixed_k, c.colour[ch]), c.fixed_e));
            }
        }
    }
}

// One channel in 22-bit fixed point, U = c * L + KC; `near` collects the lanes whose fraction lies
// below 2e at a boundary of 1 or more.
inline v128_t fixed_channel(v128_t channel, v128_t fixed_l, v128_t kc, const Consts& c, v128_t& near) {
    const v128_t u = wasm_i32x4_add(wasm_i32x4_mul(channel, fixed_l), kc);
    const v128_t low = wasm_i32x4_gt(c.twice_e, wasm_v128_and(u, c.fraction));
    near = wasm_v128_or(near, wasm_v128_and(low, wasm_i32x4_gt(u, c.below_one)));
    return u;
}

struct FixedWeights {
    v128_t l, kr, kg, kb, settled;
};

// Four consecutive words p[0..3], pixels (x + i, y).
inline void blend_four_fixed(uint32_t* p, int32_t x, int32_t y, const FixedWeights& f, const Consts& c,
                             const VignetteSettings& s) {
    const v128_t original = wasm_v128_load(p);
    v128_t near = wasm_i64x2_splat(0);
    const v128_t r = fixed_channel(wasm_v128_and(wasm_u32x4_shr(original, 16), c.byte), f.l, f.kr, c, near);
    const v128_t g = fixed_channel(wasm_v128_and(wasm_u32x4_shr(original, 8), c.byte), f.l, f.kg, c, near);
    const v128_t b = fixed_channel(wasm_v128_and(original, c.byte), f.l, f.kb, c, near);
    // The integer parts (below 256) moved straight to their bytes.
    const v128_t colours = wasm_v128_or(wasm_v128_or(wasm_v128_and(wasm_u32x4_shr(r, 6), c.red),
                                                     wasm_v128_and(wasm_u32x4_shr(g, 14), c.green)),
                                        wasm_u32x4_shr(b, 22));
    wasm_v128_store(p, wasm_v128_or(colours, wasm_v128_and(original, c.alpha)));
    const uint32_t unsure = wasm_i32x4_bitmask(wasm_v128_andnot(near, f.settled));
    if (unsure != 0) {
        alignas(16) uint32_t w[4];
        wasm_v128_store(w, original);
        for (int i = 0; i < 4; ++i) {
            if (unsure & (1u << i)) p[i] = vignette_pixel_portable(w[i], x + i, y, s);
        }
    }
}

inline v128_t reversed4(const int32_t* at) {
    const v128_t v = wasm_v128_load(at);
    return wasm_i32x4_shuffle(v, v, 3, 2, 1, 0);
}
// Four weights from column index i on, none of them clamped at 1.
inline bool fixed_ready(const Weights& w, int32_t i, const Consts& c) {
    return c.fixed && !wasm_v128_any_true(wasm_v128_load(w.fixed_high + i));
}
inline FixedWeights fixed_at(const Weights& w, int32_t i) {
    return {wasm_v128_load(w.fixed_l + i), wasm_v128_load(w.fixed_kc[0] + i), wasm_v128_load(w.fixed_kc[1] + i),
            wasm_v128_load(w.fixed_kc[2] + i), wasm_v128_load(w.fixed_settled + i)};
}
inline FixedWeights fixed_reversed(const Weights& w, int32_t i) {
    return {reversed4(w.fixed_l + i), reversed4(w.fixed_kc[0] + i), reversed4(w.fixed_kc[1] + i),
            reversed4(w.fixed_kc[2] + i), reversed4(w.fixed_settled + i)};
}

// u for one channel of two pixels; `near` collects the lanes where u lies within the slack of a byte
// boundary (u is limited to [0.5, 255.5] for the test, which puts the lanes outside at 0.5 from any
// integer). Returns trunc(u) in 32-bit lanes 0 and 1.
inline v128_t blend_channel(v128_t channel, v128_t l, v128_t k, v128_t colour, const Consts& c, v128_t& near) {
    const v128_t u = wasm_f64x2_add(wasm_f64x2_mul(channel, l), wasm_f64x2_mul(k, colour));
    const v128_t v = wasm_f64x2_pmax(c.bottom_test, wasm_f64x2_pmin(c.top_test, u));
    const v128_t off = wasm_f64x2_abs(wasm_f64x2_sub(v, wasm_f64x2_nearest(v)));
    near = wasm_v128_or(near, wasm_f64x2_le(off, c.slack));
    return wasm_i32x4_trunc_sat_f64x2_zero(u);
}

// Four consecutive words p[0..3], pixels (x + i, y), with their weights in lanes 0..3.
inline void blend_four(uint32_t* p, int32_t x, int32_t y, Quad k, Quad l, Quad settled, const Consts& c,
                       const VignetteSettings& s) {
    const v128_t original = wasm_v128_load(p);
    const v128_t channel[3] = {wasm_v128_and(wasm_u32x4_shr(original, 16), c.byte),
                               wasm_v128_and(wasm_u32x4_shr(original, 8), c.byte), wasm_v128_and(original, c.byte)};
    const v128_t colour[3] = {c.cr, c.cg, c.cb};
    v128_t near_lo = wasm_i64x2_splat(0), near_hi = near_lo, out[3];
    for (int ch = 0; ch < 3; ++ch) {
        const v128_t lo = blend_channel(wasm_f64x2_convert_low_i32x4(channel[ch]), l.lo, k.lo, colour[ch], c, near_lo);
        const v128_t high = wasm_i64x2_shuffle(channel[ch], channel[ch], 1, 0);
        const v128_t hi = blend_channel(wasm_f64x2_convert_low_i32x4(high), l.hi, k.hi, colour[ch], c, near_hi);
        out[ch] = wasm_i64x2_shuffle(lo, hi, 0, 2);
    }
    const v128_t a = wasm_u32x4_shr(original, 24);
    // Signed saturation to 16 bits, then unsigned to 8 bits: the clamp of saturate_byte applied to the
    // truncated value, which is the same since |u| < 2^31.
    const v128_t bytes =
        wasm_u8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(out[2], out[1]), wasm_i16x8_narrow_i32x4(out[0], a));
    wasm_v128_store(p, wasm_i8x16_swizzle(bytes, c.interleave));
    const uint32_t unsure = wasm_i64x2_bitmask(wasm_v128_andnot(near_lo, settled.lo)) |
                            (wasm_i64x2_bitmask(wasm_v128_andnot(near_hi, settled.hi)) << 2);
    if (unsure != 0) {
        alignas(16) uint32_t w[4];
        wasm_v128_store(w, original);
        for (int i = 0; i < 4; ++i) {
            if (unsure & (1u << i)) p[i] = vignette_pixel_portable(w[i], x + i, y, s);
        }
    }
}

// Fewer than four words through a padded copy; their lanes are the first `count`.
inline void blend_short(uint32_t* p, int32_t count, int32_t x, int32_t y, Quad k, Quad l, Quad settled,
                        const Consts& c, const VignetteSettings& s) {
    uint32_t words[4] = {0, 0, 0, 0};
    std::copy_n(p, count, words);
    blend_four(words, x, y, k, l, settled, c, s);
    std::copy_n(words, count, p);
}

// Applies the weights of columns x' = first .. first + count - 1 to row y: to column x' itself (the
// right half) and to its mirror width - x' (the left half, from x' = left_from on).
void apply_weights(uint32_t* row, int32_t y, int32_t width, int32_t first, int32_t count, int32_t left_from,
                   const Weights& w, const Consts& c, const VignetteSettings& s) {
    const int32_t right = std::min(first + count, width) - first;
    for (int32_t i = 0; i < right; i += 4) {
        if (i + 4 <= right && fixed_ready(w, i, c)) {
            blend_four_fixed(row + first + i, first + i, y, fixed_at(w, i), c, s);
            continue;
        }
        const Quad settled = load_quad(w.settled + i), k = load_quad(w.k + i), l = load_quad(w.l + i);
        if (i + 4 <= right) blend_four(row + first + i, first + i, y, k, l, settled, c, s);
        else blend_short(row + first + i, right - i, first + i, y, k, l, settled, c, s);
    }
    for (int32_t i = std::max(left_from - first, 0); i < count; i += 4) {
        // Columns x' = first + i .. mirror to width - x', which run downwards in memory.
        const int32_t n = std::min(count - i, 4);
        const int32_t x = width - (first + i) - (n - 1);
        if (n == 4 && fixed_ready(w, i, c)) {
            blend_four_fixed(row + x, x, y, fixed_reversed(w, i), c, s);
        } else if (n == 4) {
            blend_four(row + x, x, y, reversed_quad(w.k + i), reversed_quad(w.l + i), reversed_quad(w.settled + i), c,
                       s);
        } else {
            alignas(16) double k[4] = {}, l[4] = {}, settled[4] = {};
            for (int32_t j = 0; j < n; ++j) {
                k[j] = w.k[i + n - 1 - j];
                l[j] = w.l[i + n - 1 - j];
                settled[j] = w.settled[i + n - 1 - j];
            }
            blend_short(row + x, n, x, y, load_quad(k), load_quad(l), load_quad(settled), c, s);
        }
    }
}

}  // namespace

void vignette_rows_wasm128(const Image& image, const VignetteSettings& s, int32_t first_y, int32_t last_y) {
    VignetteBounds bounds{};
    if (!vignette_vector_bounds(image, s, bounds)) {
        vignette_rows(image, s, first_y, last_y);
        return;
    }
    Consts c{};
    set_weight_constants(c, s, bounds, [](double v) { return wasm_f64x2_splat(v); });
    c.zero = wasm_f64x2_splat(0.0);
    c.byte = wasm_i32x4_splat(0xFF);
    c.interleave = wasm_i8x16_make(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    c.fixed = vignette_fixed_point(s);
    if (c.fixed) {
        c.scale22 = wasm_f64x2_splat(4194304.0);
        const double colours[3] = {s.cr, s.cg, s.cb};
        for (int ch = 0; ch < 3; ++ch) c.colour[ch] = wasm_i32x4_splat(static_cast<int32_t>(colours[ch]));
        const int32_t e = vignette_fixed_error(bounds);
        c.fixed_e = wasm_i32x4_splat(e);
        c.twice_e = wasm_i32x4_splat(2 * e);
        c.fraction = wasm_i32x4_splat((1 << 22) - 1);
        c.below_one = wasm_i32x4_splat((1 << 22) - 1);
        c.red = wasm_i32x4_splat(0x00FF0000);
        c.green = wasm_i32x4_splat(0x0000FF00);
        c.alpha = wasm_i32x4_splat(static_cast<int32_t>(0xFF000000u));
    }

    Weights w;
    walk_mirrored_rows<chunk>(
        image, s, first_y, last_y, [&](double dy) { c.dy2 = wasm_f64x2_splat(dy * dy); },
        [&](int32_t first, int32_t count) { compute_weights(first, count, c, w); },
        [&](uint32_t* row, const uint32_t*, int32_t y, int32_t first, int32_t count, int32_t left_from) {
            apply_weights(row, y, image.width, first, count, left_from, w, c, s);
        });
}

const VignetteKernels vignette_wasm128{Isa::wasm128, &vignette_rows_wasm128};

}  // namespace qfx
