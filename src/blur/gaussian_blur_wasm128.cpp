// WebAssembly 128-bit SIMD Gaussian blur: the AVX2 kernel's method (see gaussian_blur_avx2.cpp) on
// four pixels. 16-bit running sums of four pixels in two registers (even channels B, R and odd ones
// G, A), the exact 16-bit divider of the plan, horizontal passes over transposed bands of four rows,
// and all box passes fused into one sweep with the horizontal rows in rings inside the scratch
// buffer. Short runs at a row's end are loaded and stored word by word, so nothing is read past a
// row. Every word equals the portable result.
#include <wasm_simd128.h>

#include <algorithm>
#include <cstring>

#include "../frame/divide_wasm128.hpp"
#include "../frame/numeric.hpp"
#include "gaussian_blur.hpp"
#include "gaussian_sweep.hpp"

namespace qfx {
namespace {

using Vec = v128_t;

// The first min(n, 4) words at p, zeros after them.
inline Vec load4(const uint32_t* p, int32_t n = 4) {
    if (n >= 4) return wasm_v128_load(p);
    alignas(16) uint32_t words[4] = {0, 0, 0, 0};
    std::memcpy(words, p, static_cast<size_t>(std::max(n, 0)) * 4);
    return wasm_v128_load(words);
}
inline void store4(uint32_t* p, Vec words, int32_t n = 4) {
    if (n >= 4) {
        wasm_v128_store(p, words);
    } else {
        alignas(16) uint32_t tail[4];
        wasm_v128_store(tail, words);
        std::memcpy(p, tail, static_cast<size_t>(std::max(n, 0)) * 4);
    }
}
inline Vec evens(Vec words) { return wasm_v128_and(words, wasm_i16x8_splat(0x00FF)); }
inline Vec odds(Vec words) { return wasm_u16x8_shr(words, 8); }
inline Vec join(Vec even, Vec odd) { return wasm_v128_or(even, wasm_i16x8_shl(odd, 8)); }

constexpr int64_t round_up4(int64_t n) { return (n + 3) & ~int64_t{3}; }

// Transposes a 4 x 4 block of words: m[j] holds row j on entry and column j on return.
inline void transpose4(Vec m[4]) {
    const Vec t0 = wasm_i32x4_shuffle(m[0], m[1], 0, 4, 1, 5), t1 = wasm_i32x4_shuffle(m[0], m[1], 2, 6, 3, 7);
    const Vec t2 = wasm_i32x4_shuffle(m[2], m[3], 0, 4, 1, 5), t3 = wasm_i32x4_shuffle(m[2], m[3], 2, 6, 3, 7);
    m[0] = wasm_i64x2_shuffle(t0, t2, 0, 2);
    m[1] = wasm_i64x2_shuffle(t0, t2, 1, 3);
    m[2] = wasm_i64x2_shuffle(t1, t3, 0, 2);
    m[3] = wasm_i64x2_shuffle(t1, t3, 1, 3);
}

// 128-bit entries of band working memory for rows of n words: two (even, odd channels) per column of
// a chunk, with r + 1 columns before it and r + 4 after (within gaussian_band_work_words).
constexpr int64_t band_work_entries(int32_t r, int32_t n) {
    return 2 * (std::min<int64_t>(gaussian_vector_chunk, round_up4(n)) + 2 * static_cast<int64_t>(r) + 24);
}

struct Wasm128 {
    using Vec = v128_t;
    using Divider = VectorDivider16;
    static constexpr int32_t lanes = 4;

    // Ring rows of a streaming pass: rows y - r - 1 .. y + r + 4 are live while output rows y and
    // y + 1 are made.
    static constexpr int32_t ring_rows(int32_t r) { return 2 * r + 10; }
    static constexpr int64_t band_work_entries(int32_t r, int32_t n) { return qfx::band_work_entries(r, n); }
    // The sweep's first window reads horizontal rows 0 .. r - 1.
    static constexpr bool clamps_first_window = false;

    static Vec zero() { return wasm_i64x2_splat(0); }
    static Vec add16(Vec a, Vec b) { return wasm_i16x8_add(a, b); }
    static Vec sub16(Vec a, Vec b) { return wasm_i16x8_sub(a, b); }
    static Vec mullo16(Vec a, Vec b) { return wasm_i16x8_mul(a, b); }
    static Vec set16(short v) { return wasm_i16x8_splat(v); }
    static Vec evens(Vec words) { return qfx::evens(words); }
    static Vec odds(Vec words) { return qfx::odds(words); }
    static Vec join(Vec even, Vec odd) { return qfx::join(even, odd); }

    static Vec load(const uint32_t* p) { return load4(p); }
    static Vec load_part(const uint32_t* p, int32_t n) { return load4(p, n); }
    static void store_part(uint32_t* p, Vec words, int32_t n) { store4(p, words, n); }
    static Vec loadu(const Vec* p) { return wasm_v128_load(p); }
    static void storeu(Vec* p, Vec v) { wasm_v128_store(p, v); }
    static void store_aligned(Vec* p, Vec v) { wasm_v128_store(p, v); }

    static void transpose(Vec (&m)[4]) { transpose4(m); }
    static void load_tail(const uint32_t* const rows[4], int32_t c, int32_t n, Vec m[4]) {
        for (int32_t k = 0; k < 4; ++k) {
            alignas(16) uint32_t words[4];
            for (int32_t j = 0; j < 4; ++j) words[j] = rows[k][std::min(c + j, n - 1)];
            m[k] = wasm_v128_load(words);
        }
    }
    static void store_columns(uint32_t* const out[4], int32_t x, const Vec o[4], int32_t live, int32_t n) {
        for (int32_t k = 0; k < live; ++k) store4(out[k] + x, o[k], n - x);
    }
};

using Kit = SweepKit<Wasm128>;

}  // namespace

const GaussianBlurKernels gaussian_blur_wasm128{
    .isa = Isa::wasm128,
    .takes = &gaussian_vector_takes,
    .horizontal = &Kit::horizontal,
    .vertical = &Kit::vertical,
    .sweep = &Kit::sweep,
    .sweep_words = &Kit::banded_sweep_words,
    .stream_words = &Kit::stream_words,
    .stream = &Kit::stream,
    .thin_words = nullptr,
    .thin = nullptr,
};

}  // namespace qfx
