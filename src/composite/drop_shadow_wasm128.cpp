// Drop shadow layer and composite with WebAssembly 128-bit SIMD: the AVX2 kernels' integer forms (see
// drop_shadow_avx2.cpp), four words at a time.
#include <wasm_simd128.h>

#include <cstdint>

#include "../frame/divide_wasm128.hpp"
#include "drop_shadow.hpp"

namespace qfx {

namespace {

// Eight channels as 16-bit lanes: s + l * (255 - a) / 255, and the lanes whose fraction is whole
// (the only ones a bound can correct), excluding l = 0, where the product is exact. (Alphas 0 and 255
// hold no bound and are excluded by the caller's map.)
inline v128_t channel_sum(v128_t l, v128_t inv_a, v128_t s, const VectorDivider16& by_255, v128_t* whole) {
    const v128_t x = wasm_i16x8_mul(l, inv_a);
    const v128_t n = by_255.apply<false>(x);
    const v128_t exact = wasm_i16x8_eq(wasm_i16x8_mul(n, wasm_i16x8_splat(255)), x);
    *whole = wasm_v128_andnot(exact, wasm_i16x8_eq(l, wasm_i16x8_splat(0)));
    return wasm_i16x8_add(s, n);
}

}  // namespace

void drop_shadow_layer_rows_wasm128(const Image& image, uint32_t* layer, int32_t ox, int32_t oy,
                                    uint32_t shadow_color, const Divider16& by_255, int64_t first, int64_t last) {
    const ShadowColumns columns = shadow_columns(image.width, ox);
    if (columns.begin >= columns.end) return;
    const v128_t shadow_alpha = wasm_i32x4_splat(static_cast<int32_t>(channel_a(shadow_color)));
    const v128_t colour = wasm_i32x4_splat(static_cast<int32_t>(shadow_color & 0x00FFFFFFu));
    // The products are below 2^16, so the 16-bit divider serves the 32-bit lanes (their high halves
    // stay 0).
    const VectorDivider16 divider(by_255);
    for (int64_t y = first; y < last; ++y) {
        const int64_t sy = y - oy;
        if (sy < 0 || sy >= image.height) continue;
        const uint32_t* source = image.pixels + sy * image.row_pitch;
        uint32_t* out = layer + y * image.row_pitch;
        int64_t x = columns.begin;
        for (; x + 4 <= columns.end; x += 4) {
            const v128_t w = wasm_v128_load(source + (x - ox));
            const v128_t product = wasm_i16x8_mul(wasm_u32x4_shr(w, 24), shadow_alpha);
            const v128_t alpha = divider.apply<false>(product);
            wasm_v128_store(out + x, wasm_v128_or(wasm_i32x4_shl(alpha, 24), colour));
        }
        drop_shadow_layer_span_portable(source, out, ox, x, columns.end, shadow_color, by_255);
    }
}

void drop_shadow_composite_wasm128(const uint32_t* src, uint32_t* dst, const uint32_t* layer, int64_t count,
                                   const ShadowBounds& bounds) {
    // A destination that starts inside the source, after it, would read words this loop has not yet
    // rewritten, four at a time; the word-by-word loop keeps the sequential result there.
    const auto src_begin = reinterpret_cast<std::uintptr_t>(src);
    const auto dst_begin = reinterpret_cast<std::uintptr_t>(dst);
    if (dst_begin > src_begin && dst_begin - src_begin < static_cast<uint64_t>(count) * 4u) {
        drop_shadow_composite_portable(src, dst, layer, count, bounds);
        return;
    }
    const VectorDivider16 by_255(bounds.by_255);
    const v128_t alpha_spread = wasm_i8x16_make(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    const v128_t ones = wasm_i8x16_splat(-1);
    // The alphas with bounds, as a bit map over 255 - a: byte i >> 3 from one of two 16-byte halves
    // (swizzle reads 0 for an index of 16 or more), then bit i & 7.
    const v128_t map_lo = wasm_v128_load(bounds.alphas.data());
    const v128_t map_hi = wasm_v128_load(bounds.alphas.data() + 16);
    const v128_t bit_of = wasm_i8x16_make(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const v128_t sixteen = wasm_i8x16_splat(16), seven = wasm_i8x16_splat(7);
    int64_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const v128_t s = wasm_v128_load(src + k);
        const v128_t l = wasm_v128_load(layer + k);
        const v128_t inv_a = wasm_v128_xor(wasm_i8x16_swizzle(s, alpha_spread), ones);
        v128_t whole_lo, whole_hi;
        const v128_t lo = channel_sum(wasm_u16x8_extend_low_u8x16(l), wasm_u16x8_extend_low_u8x16(inv_a),
                                      wasm_u16x8_extend_low_u8x16(s), by_255, &whole_lo);
        const v128_t hi = channel_sum(wasm_u16x8_extend_high_u8x16(l), wasm_u16x8_extend_high_u8x16(inv_a),
                                      wasm_u16x8_extend_high_u8x16(s), by_255, &whole_hi);
        const v128_t out = wasm_u8x16_narrow_i16x8(lo, hi);
        const v128_t index = wasm_u8x16_shr(inv_a, 3);
        const v128_t map_byte =
            wasm_v128_or(wasm_i8x16_swizzle(map_lo, index), wasm_i8x16_swizzle(map_hi, wasm_i8x16_sub(index, sixteen)));
        const v128_t bit = wasm_i8x16_swizzle(bit_of, wasm_v128_and(inv_a, seven));
        const v128_t has_bounds = wasm_i8x16_eq(wasm_v128_and(map_byte, bit), bit);
        uint32_t mask = wasm_i8x16_bitmask(wasm_v128_and(wasm_i8x16_narrow_i16x8(whole_lo, whole_hi), has_bounds));
        wasm_v128_store(dst + k, out);
        if (mask == 0) continue;
        // Rare lanes: apply the bound of their (alpha, layer) pair, byte by byte into the stored block
        // (byte j is channel j % 4 of word j / 4). The source bytes come from a copy, since dst may be
        // src.
        alignas(16) uint8_t source[16], layered[16];
        wasm_v128_store(source, s);
        wasm_v128_store(layered, l);
        uint8_t* bytes = reinterpret_cast<uint8_t*>(dst + k);
        while (mask != 0) {
            const int j = __builtin_ctz(mask);
            mask &= mask - 1;
            const uint32_t a = source[(j & ~3) + 3];
            bytes[j] = static_cast<uint8_t>(shadow_channel_exact(layered[j], a, source[j], bounds));
        }
    }
    drop_shadow_composite_portable(src + k, dst + k, layer + k, count - k, bounds);
}

const DropShadowKernels drop_shadow_wasm128{Isa::wasm128, true, &drop_shadow_layer_rows_wasm128,
                                            &drop_shadow_composite_wasm128};

}  // namespace qfx
