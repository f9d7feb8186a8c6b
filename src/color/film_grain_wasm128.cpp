// Film grain with WebAssembly 128-bit SIMD: the AVX2 kernel's method (see film_grain_avx2.cpp) on four
// lanes. The buffer is split into four segments of equal length, each lane starting at the state
// jumped ahead to its segment; four steps give a 4x4 block of states, transposed so that each lane's
// four consecutive states serve four consecutive words. The noise is computed two words per double
// vector in the scalar order, words whose fraction lies within an ulp of 1 are redone by the scalar
// path, and the words after the segments continue on the scalar generator.
#include <wasm_simd128.h>

#include "film_grain.hpp"
#include "film_grain_lanes.hpp"

namespace qfx {

namespace {

inline v128_t xorshift4(v128_t s) {
    s = wasm_v128_xor(s, wasm_i32x4_shl(s, 13));
    s = wasm_v128_xor(s, wasm_u32x4_shr(s, 17));
    return wasm_v128_xor(s, wasm_i32x4_shl(s, 5));
}

inline void transpose4(v128_t (&r)[4]) {
    const v128_t t0 = wasm_i32x4_shuffle(r[0], r[1], 0, 4, 1, 5), t1 = wasm_i32x4_shuffle(r[0], r[1], 2, 6, 3, 7);
    const v128_t t2 = wasm_i32x4_shuffle(r[2], r[3], 0, 4, 1, 5), t3 = wasm_i32x4_shuffle(r[2], r[3], 2, 6, 3, 7);
    r[0] = wasm_i64x2_shuffle(t0, t2, 0, 2);
    r[1] = wasm_i64x2_shuffle(t0, t2, 1, 3);
    r[2] = wasm_i64x2_shuffle(t1, t3, 0, 2);
    r[3] = wasm_i64x2_shuffle(t1, t3, 1, 3);
}

struct Grain {
    v128_t head2, tail2, one, scale, limit, minus_limit, almost_one;
    v128_t low16, spread;
    double scale_scalar;
};

// floor(noise) of the two low state halves in lanes 0 and 1 of `low_halves`, as two 32-bit lanes
// (the others 0); `risky` gets the lanes whose fraction is near 1.
template <bool limit>
inline v128_t floor_noise(v128_t low_halves, const Grain& g, v128_t& risky) {
    const v128_t u = wasm_f64x2_convert_low_i32x4(low_halves);
    v128_t n = wasm_f64x2_add(wasm_f64x2_mul(u, g.head2), wasm_f64x2_mul(u, g.tail2));
    n = wasm_f64x2_sub(n, g.one);
    v128_t noise = wasm_f64x2_mul(n, g.scale);
    // min(noise, 255) then max(.., -255), a NaN taking the bound as the x86 forms do
    if (limit) noise = wasm_f64x2_pmax(g.minus_limit, wasm_f64x2_pmin(g.limit, noise));
    const v128_t whole = wasm_f64x2_floor(noise);
    risky = wasm_f64x2_ge(wasm_f64x2_sub(noise, whole), g.almost_one);
    return wasm_i32x4_trunc_sat_f64x2_zero(whole);
}

// Four consecutive words and their four states.
template <bool limit>
inline void grain_four(uint32_t* p, v128_t states, const Grain& g) {
    v128_t risky_low, risky_high;
    const v128_t low = wasm_v128_and(states, g.low16);
    const v128_t m_low = floor_noise<limit>(low, g, risky_low);
    const v128_t m_high = floor_noise<limit>(wasm_i64x2_shuffle(low, low, 1, 0), g, risky_high);
    // m lies within [-255, 255], so its positive and negative parts each fit a byte.
    const v128_t m = wasm_i64x2_shuffle(m_low, m_high, 0, 2);
    const v128_t zero = wasm_i64x2_splat(0);
    const v128_t up = wasm_i32x4_max(m, zero);
    const v128_t down = wasm_i32x4_max(wasm_i32x4_sub(zero, m), zero);
    const v128_t words = wasm_v128_load(p);
    const v128_t out = wasm_u8x16_sub_sat(wasm_u8x16_add_sat(words, wasm_i8x16_swizzle(up, g.spread)),
                                          wasm_i8x16_swizzle(down, g.spread));
    wasm_v128_store(p, out);
    if (wasm_v128_any_true(wasm_v128_or(risky_low, risky_high))) {
        alignas(16) uint32_t s[4], w[4];
        wasm_v128_store(s, states);
        wasm_v128_store(w, words);
        for (int k = 0; k < 4; ++k) p[k] = grain_word_portable(w[k], s[k], g.scale_scalar);
    }
}

// The four segments of `segment` words each; returns the state after the last one.
template <bool limit>
uint32_t grain_segments(uint32_t* words, int64_t segment, uint32_t state, const Grain& g) {
    alignas(16) uint32_t starts[4];
    grain_lane_starts(starts, 4, segment, state);
    v128_t lanes = wasm_v128_load(starts);
    for (int64_t block = 0; block < segment; block += 4) {
        v128_t rows[4];
        for (int t = 0; t < 4; ++t) {
            lanes = xorshift4(lanes);
            rows[t] = lanes;
        }
        transpose4(rows);
        for (int j = 0; j < 4; ++j) grain_four<limit>(words + j * segment + block, rows[j], g);
    }
    return static_cast<uint32_t>(wasm_i32x4_extract_lane(lanes, 3));
}

}  // namespace

uint32_t film_grain_words_wasm128(uint32_t* words, int64_t count, uint32_t state, double scale) {
    const int64_t segment = grain_segment_words(count, 4);
    if (segment > 0) {
        Grain g{};
        set_grain_constants(
            g, scale, [](double v) { return wasm_f64x2_splat(v); }, [](int v) { return wasm_i32x4_splat(v); });
        // Byte 0 of each 32-bit lane into the word's B, G and R bytes; an index of 16 or more reads 0.
        g.spread = wasm_i8x16_make(0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128);
        state = grain_limits_noise(scale) ? grain_segments<true>(words, segment, state, g)
                                          : grain_segments<false>(words, segment, state, g);
    }
    return film_grain_words(words + 4 * segment, count - 4 * segment, state, scale);
}

const FilmGrainKernels film_grain_wasm128{Isa::wasm128, &film_grain_words_wasm128};

}  // namespace qfx
