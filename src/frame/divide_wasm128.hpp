// For WebAssembly 128-bit SIMD kernel files only: the vector form of Divider16 on eight 16-bit
// lanes. Internal linkage, so no SIMD copy of it can stand in for other code.
#pragma once

#include <wasm_simd128.h>

#include "divide.hpp"

namespace qfx {
namespace {

struct VectorDivider16 {
    v128_t mul, d, offset, below_lo, below_hi, bit, low_bytes, seven, sixteen;
    uint32_t shift;

    VectorDivider16() = default;
    explicit VectorDivider16(const Divider16& div) {
        mul = wasm_i16x8_splat(static_cast<int16_t>(div.mul));
        shift = static_cast<uint32_t>(div.shift);
        d = wasm_i16x8_splat(static_cast<int16_t>(div.d));
        offset = wasm_i16x8_splat(static_cast<int16_t>(div.offset));
        below_lo = wasm_v128_load(div.below);
        below_hi = wasm_v128_load(div.below + 16);
        bit = wasm_i8x16_make(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
        low_bytes = wasm_i16x8_splat(0x00FF);
        seven = wasm_i16x8_splat(7);
        sixteen = wasm_i8x16_splat(16);
    }

    // The high halves of the unsigned 16 x 16-bit products.
    static v128_t mulhi_u16(v128_t a, v128_t b) {
        const v128_t lo = wasm_u32x4_extmul_low_u16x8(a, b), hi = wasm_u32x4_extmul_high_u16x8(a, b);
        return wasm_i8x16_shuffle(lo, hi, 2, 3, 6, 7, 10, 11, 14, 15, 18, 19, 22, 23, 26, 27, 30, 31);
    }

    // Eight 16-bit sums, each plus the offset, to their quotients. `Corrected` must be
    // div.corrected: the multiples marked in `below` lose one.
    template <bool Corrected>
    v128_t apply(v128_t s) const {
        const v128_t q = wasm_u16x8_shr(mulhi_u16(s, mul), shift);
        if constexpr (!Corrected) {
            return q;
        } else {
            const v128_t multiple = wasm_i16x8_eq(wasm_i16x8_add(wasm_i16x8_mul(q, d), offset), s);
            // Bit q of the 256-bit table: byte q >> 3 from one of two 16-byte halves (swizzle reads 0
            // for an index of 16 or more), then the bit within it.
            const v128_t index = wasm_u16x8_shr(q, 3);
            const v128_t byte = wasm_v128_or(wasm_i8x16_swizzle(below_lo, index),
                                             wasm_i8x16_swizzle(below_hi, wasm_i8x16_sub(index, sixteen)));
            const v128_t hit =
                wasm_v128_and(wasm_v128_and(byte, wasm_i8x16_swizzle(bit, wasm_v128_and(q, seven))), low_bytes);
            const v128_t lower = wasm_v128_andnot(multiple, wasm_i16x8_eq(hit, wasm_i16x8_splat(0)));
            return wasm_i16x8_add(q, lower);  // lower is -1 at the marked multiples
        }
    }
};

}  // namespace
}  // namespace qfx
