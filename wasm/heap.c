/* Helpers for the host. Bytes the module's allocator holds for the host and the library: tests check that every call
 * gives back what it obtained. */
#include <malloc.h>
#include <stddef.h>
#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

__attribute__((used)) size_t qfx_wasm_heap_in_use(void) {
    struct mallinfo info = mallinfo();
    return (size_t)info.uordblks;
}

/* Turns `count` 64-bit counts at `table` into doubles in place (exact below 2^53): the host then
 * copies the tables out as Float64Array without a conversion per entry. */
__attribute__((used)) void qfx_wasm_u64_to_f64(void* table, size_t count) {
    unsigned long long* in = (unsigned long long*)table;
    double* out = (double*)table;
    for (size_t i = 0; i < count; ++i) out[i] = (double)in[i];
}

static unsigned int premultiply_word(unsigned int v) {
    const unsigned int a = v >> 24;
    unsigned int out = a << 24;
    for (int shift = 0; shift < 24; shift += 8) out |= ((v >> shift & 255u) * a + 127u) / 255u << shift;
    return out;
}

static unsigned int unpremultiply_word(unsigned int v) {
    const unsigned int a = v >> 24;
    if (a == 0u) return 0u;
    unsigned int out = a << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const unsigned int c = ((v >> shift & 255u) * 255u + a / 2u) / a;
        out |= (c < 255u ? c : 255u) << shift;
    }
    return out;
}

/* R and B change places (RGBA bytes <-> pixel words, both ways) in one pass over the words, and
 * `convert` (if any) is applied to the words that are not opaque; blocks of 16 opaque words cost one
 * test. Both conversions treat the three colour channels alike, so they may come before or after the
 * swap. */
static void reorder_words(unsigned int* pixels, size_t count, unsigned int (*convert)(unsigned int)) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        unsigned int* block = pixels + i;
        if (convert != NULL) {
            unsigned int all = 0xFFFFFFFFu;
            for (size_t k = 0; k < 16; ++k) all &= block[k];
            if (all >> 24 != 255u) {
                for (size_t k = 0; k < 16; ++k)
                    if (block[k] >> 24 != 255u) block[k] = convert(block[k]);
            }
        }
#ifdef __wasm_simd128__
        const v128_t order = wasm_i8x16_make(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
        for (size_t k = 0; k < 16; k += 4) wasm_v128_store(block + k, wasm_i8x16_swizzle(wasm_v128_load(block + k), order));
#else
        for (size_t k = 0; k < 16; ++k) {
            const unsigned int v = block[k];
            block[k] = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
        }
#endif
    }
    for (; i < count; ++i) {
        unsigned int v = pixels[i];
        if (convert != NULL && v >> 24 != 255u) v = convert(v);
        pixels[i] = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
    }
}

/* RGBA bytes (R, G, B, A in memory order) into the library's pixel words in place, straight alpha
 * premultiplied exactly as qfx does it (tools/qfx/alpha.cpp) unless `premultiplied`. */
__attribute__((used)) void qfx_wasm_from_rgba(unsigned int* pixels, size_t count, int premultiplied) {
    reorder_words(pixels, count, premultiplied ? NULL : premultiply_word);
}

/* The library's pixel words back into RGBA bytes in place, premultiplied alpha made straight as qfx
 * does it (0 under alpha 0) unless `premultiplied`. */
__attribute__((used)) void qfx_wasm_to_rgba(unsigned int* pixels, size_t count, int premultiplied) {
    reorder_words(pixels, count, premultiplied ? NULL : unpremultiply_word);
}
