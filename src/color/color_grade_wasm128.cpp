// The saturation step with WebAssembly 128-bit SIMD: the table through the portable byte-table kernel,
// then two pixels per double vector, each double operation the scalar one in the same order.
//
// As in the AVX2 kernel (color_grade_avx2.cpp): for a finite saturation of at most 2^20 every u lies
// within +-2^31, so truncation to 32 bits is exact and the saturating narrowings clamp it to 0..255
// as saturate_byte does. Other saturations take the clamps in double precision first, as
// v < 255 ? v : 255 and v > 0 ? v : 0 (pmin and pmax with the bound first), so a NaN becomes 255.
#include <wasm_simd128.h>

#include <cmath>

#include "color_grade.hpp"

namespace qfx {

namespace {

struct Saturation {
    v128_t factor, wr, wg, wb, high, zero, low_byte, interleave;
};

Saturation make_saturation(double saturation) {
    Saturation s{};
    s.factor = wasm_f64x2_splat(saturation);
    s.wr = wasm_f64x2_splat(0.299);
    s.wg = wasm_f64x2_splat(0.587);
    s.wb = wasm_f64x2_splat(0.114);
    s.high = wasm_f64x2_splat(255.0);
    s.zero = wasm_f64x2_splat(0.0);
    s.low_byte = wasm_i32x4_splat(0xFF);
    // After the narrowings the vector holds B0-3, G0-3, R0-3, A0-3.
    s.interleave = wasm_i8x16_make(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return s;
}

template <bool clamp>
inline v128_t adjust(v128_t c, v128_t luma, const Saturation& s) {
    v128_t u = wasm_f64x2_add(wasm_f64x2_mul(wasm_f64x2_sub(c, luma), s.factor), luma);
    if (clamp) u = wasm_f64x2_pmax(s.zero, wasm_f64x2_pmin(s.high, u));
    return wasm_i32x4_trunc_sat_f64x2_zero(u);
}

// Two pixels' channels (32-bit lanes 0 and 1 of r, g and b) to their truncated values in lanes 0, 1.
template <bool clamp>
inline void saturate_two(v128_t r, v128_t g, v128_t b, const Saturation& s, v128_t& ro, v128_t& go, v128_t& bo) {
    const v128_t rd = wasm_f64x2_convert_low_i32x4(r);
    const v128_t gd = wasm_f64x2_convert_low_i32x4(g);
    const v128_t bd = wasm_f64x2_convert_low_i32x4(b);
    const v128_t luma =
        wasm_f64x2_add(wasm_f64x2_add(wasm_f64x2_mul(rd, s.wr), wasm_f64x2_mul(gd, s.wg)), wasm_f64x2_mul(bd, s.wb));
    ro = adjust<clamp>(rd, luma, s);
    go = adjust<clamp>(gd, luma, s);
    bo = adjust<clamp>(bd, luma, s);
}

inline v128_t high_pair(v128_t v) { return wasm_i64x2_shuffle(v, v, 1, 0); }
inline v128_t join_pairs(v128_t low, v128_t high) { return wasm_i64x2_shuffle(low, high, 0, 2); }

template <bool clamp>
inline void saturate_four(uint32_t* p, const Saturation& s) {
    const v128_t words = wasm_v128_load(p);
    const v128_t r = wasm_v128_and(wasm_u32x4_shr(words, 16), s.low_byte);
    const v128_t g = wasm_v128_and(wasm_u32x4_shr(words, 8), s.low_byte);
    const v128_t b = wasm_v128_and(words, s.low_byte);
    v128_t r0, g0, b0, r1, g1, b1;
    saturate_two<clamp>(r, g, b, s, r0, g0, b0);
    saturate_two<clamp>(high_pair(r), high_pair(g), high_pair(b), s, r1, g1, b1);
    const v128_t a = wasm_u32x4_shr(words, 24);
    // Signed saturation to 16 bits, then unsigned saturation to 8 bits: the clamp to 0..255.
    const v128_t bytes = wasm_u8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(join_pairs(b0, b1), join_pairs(g0, g1)),
                                                 wasm_i16x8_narrow_i32x4(join_pairs(r0, r1), a));
    wasm_v128_store(p, wasm_i8x16_swizzle(bytes, s.interleave));
}

template <bool clamp>
void saturate_words(uint32_t* words, int64_t count, const ByteTable& table, double saturation) {
    const Saturation s = make_saturation(saturation);
    // Chunks small enough to stay in the first-level cache between the two steps.
    constexpr int64_t chunk = 2048;
    for (int64_t start = 0; start < count; start += chunk) {
        const int64_t n = count - start < chunk ? count - start : chunk;
        uint32_t* at = words + start;
        map_rgb_words(at, n, table);
        int64_t k = 0;
        for (; k + 4 <= n; k += 4) saturate_four<clamp>(at + k, s);
        if (k < n) saturate_graded_words(at + k, n - k, saturation);
    }
}

}  // namespace

void grade_saturate_words_wasm128(uint32_t* words, int64_t count, const ByteTable& table, double saturation) {
    if (std::fabs(saturation) <= 1048576.0) {
        saturate_words<false>(words, count, table, saturation);
    } else {
        saturate_words<true>(words, count, table, saturation);
    }
}

const ColorGradeKernels color_grade_wasm128{Isa::wasm128, &grade_saturate_words_wasm128};

}  // namespace qfx
