/* The host's RGBA bytes <-> the library's pixel words, in place in the module's memory, so that the
 * host copies an image in and out once with no conversion of its own. RGBA bytes are R, G, B, A in
 * memory; words are B, G, R, A. Straight alpha is premultiplied on the way in and back on the way
 * out exactly as qfx converts it (tools/qfx/alpha.cpp): c' = (c a + 127) / 255, and c = min(255,
 * (c' 255 + a / 2) / a), 0 under alpha 0; opaque words keep their channels. */
#include <stddef.h>
#include <stdint.h>
#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

static uint32_t swap_red_blue(uint32_t v) { return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16); }

static uint32_t premultiply_word(uint32_t w) {
    const uint32_t a = w >> 24;
    if (a == 255) return w;
    uint32_t out = a << 24;
    for (int shift = 0; shift < 24; shift += 8) out |= (((w >> shift) & 255u) * a + 127) / 255 << shift;
    return out;
}

static uint32_t unpremultiply_word(uint32_t w) {
    const uint32_t a = w >> 24;
    if (a == 255) return w;
    if (a == 0) return 0;
    uint32_t out = a << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t c = (((w >> shift) & 255u) * 255 + a / 2) / a;
        out |= (c < 255 ? c : 255) << shift;
    }
    return out;
}

/* `count` words at `p`: RGBA bytes to words, premultiplied unless `premultiplied` says they are. */
__attribute__((used)) void qfx_wasm_rgba_to_words(uint32_t* p, size_t count, int premultiplied) {
    size_t i = 0;
#ifdef __wasm_simd128__
    const v128_t order = wasm_i8x16_make(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const v128_t alpha = wasm_i32x4_splat((int32_t)0xFF000000u);
    for (; i + 4 <= count; i += 4) {
        const v128_t v = wasm_i8x16_swizzle(wasm_v128_load(p + i), order);
        wasm_v128_store(p + i, v);
        if (!premultiplied && !wasm_i32x4_all_true(wasm_i32x4_eq(wasm_v128_and(v, alpha), alpha))) {
            for (size_t k = i; k < i + 4; ++k) p[k] = premultiply_word(p[k]);
        }
    }
#endif
    for (; i < count; ++i) p[i] = premultiplied ? swap_red_blue(p[i]) : premultiply_word(swap_red_blue(p[i]));
}

/* `count` words at `p`: words to RGBA bytes, straight unless `premultiplied`. */
__attribute__((used)) void qfx_wasm_words_to_rgba(uint32_t* p, size_t count, int premultiplied) {
    size_t i = 0;
#ifdef __wasm_simd128__
    const v128_t order = wasm_i8x16_make(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const v128_t alpha = wasm_i32x4_splat((int32_t)0xFF000000u);
    for (; i + 4 <= count; i += 4) {
        v128_t v = wasm_v128_load(p + i);
        if (!premultiplied && !wasm_i32x4_all_true(wasm_i32x4_eq(wasm_v128_and(v, alpha), alpha))) {
            for (size_t k = i; k < i + 4; ++k) p[k] = unpremultiply_word(p[k]);
            v = wasm_v128_load(p + i);
        }
        wasm_v128_store(p + i, wasm_i8x16_swizzle(v, order));
    }
#endif
    for (; i < count; ++i) p[i] = swap_red_blue(premultiplied ? p[i] : unpremultiply_word(p[i]));
}
