// The box blur with WebAssembly 128-bit SIMD: the AVX2 kernel's method (see box_blur_integral_avx2.cpp)
// with one pixel's four channel sums per vector. Column sums in 32 bits, updated by one row added and
// one subtracted per output row; each window sum a running sum of them across the row; the truncated
// quotients by the same bounded methods (single precision up to area 4096, a single-precision estimate
// with an exact integer remainder beyond, an exact 32-bit divider where a run of pixels shares one
// area, double precision for sums of 2^31 and more). Rows already written are kept in a ring until the
// window lets go of them, so the image is blurred in place.
#include <wasm_simd128.h>

#include <cstddef>

#include "../frame/divide.hpp"
#include "box_blur_integral.hpp"
#include "box_blur_vector.hpp"

namespace qfx {

namespace {

// The box blur's quotient methods (divide.hpp) on the four lanes of one pixel; `factors` holds
// the pixel's factor (repeated for its lanes where lanes is 4), `areas` its area for each lane.
struct SingleQuotients : SingleFactors {
    static constexpr int lanes = 4;
    static v128_t one(v128_t sums, const Factor* factors, const int32_t*) {
        const v128_t s = wasm_f32x4_convert_i32x4(sums);
        return wasm_i32x4_trunc_sat_f32x4(
            wasm_f32x4_mul(wasm_f32x4_add(s, wasm_f32x4_splat(0.5f)), wasm_v128_load(factors)));
    }
};

struct CorrectedQuotients : CorrectedFactors {
    static constexpr int lanes = 4;
    static v128_t one(v128_t s, const Factor* factors, const int32_t* areas) {
        const v128_t area = wasm_v128_load(areas);
        const v128_t estimate =
            wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_mul(wasm_f32x4_convert_i32x4(s), wasm_v128_load(factors)));
        const v128_t remainder = wasm_i32x4_sub(s, wasm_i32x4_mul(estimate, area));
        // estimate + 1, less one where the remainder is below the area
        return wasm_i32x4_sub(wasm_i32x4_add(estimate, wasm_i32x4_gt(area, remainder)), wasm_i32x4_splat(-1));
    }
};

struct DoubleQuotients : DoubleFactors {
    static constexpr int lanes = 1;
    static v128_t one(v128_t sums, const Factor* factor, const int32_t*) {
        const v128_t signed_sums = wasm_v128_xor(sums, wasm_i32x4_splat(INT32_MIN));
        const v128_t f = wasm_f64x2_splat(*factor), offset = wasm_f64x2_splat(2147483648.5);
        const v128_t lo = wasm_f64x2_add(wasm_f64x2_convert_low_i32x4(signed_sums), offset);
        const v128_t hi = wasm_f64x2_add(
            wasm_f64x2_convert_low_i32x4(wasm_i64x2_shuffle(signed_sums, signed_sums, 1, 0)), offset);
        return wasm_i64x2_shuffle(wasm_i32x4_trunc_sat_f64x2_zero(wasm_f64x2_mul(lo, f)),
                                  wasm_i32x4_trunc_sat_f64x2_zero(wasm_f64x2_mul(hi, f)), 0, 2);
    }
};

// A Divider32 on the four lanes of `sums`: (s * multiplier) >> shift, products in 64 bits.
inline v128_t divider32_quotients(v128_t sums, v128_t multiplier, uint32_t shift) {
    const v128_t lo = wasm_u64x2_shr(wasm_u64x2_extmul_low_u32x4(sums, multiplier), shift);
    const v128_t hi = wasm_u64x2_shr(wasm_u64x2_extmul_high_u32x4(sums, multiplier), shift);
    return wasm_i32x4_shuffle(lo, hi, 0, 2, 4, 6);
}

// The column-sum kernels of the band driver (box_blur_vector.hpp), four pixels a step.
struct Wasm128Columns {
    static constexpr int32_t lanes = 4;

    // Adds the 4 channel bytes of each word of `added` to the column sums and subtracts those of
    // `removed` (either may be absent).
    template <bool add, bool remove>
    static void update_columns(uint32_t* columns, const uint32_t* added, const uint32_t* removed,
                               int32_t width) {
        // The channel bytes of pixel k (0 .. 3) of four words as 32-bit lanes.
        const auto channels = [](v128_t words, int k) {
            const v128_t pair = k < 2 ? wasm_u16x8_extend_low_u8x16(words) : wasm_u16x8_extend_high_u8x16(words);
            return k % 2 == 0 ? wasm_u32x4_extend_low_u16x8(pair) : wasm_u32x4_extend_high_u16x8(pair);
        };
        int32_t x = 0;
        for (; x + 4 <= width; x += 4) {
            const v128_t in = add ? wasm_v128_load(added + x) : wasm_i32x4_splat(0);
            const v128_t out = remove ? wasm_v128_load(removed + x) : wasm_i32x4_splat(0);
            for (int k = 0; k < 4; ++k) {
                uint32_t* at = columns + 4 * static_cast<std::ptrdiff_t>(x + k);
                v128_t sums = wasm_v128_load(at);
                if (add) sums = wasm_i32x4_add(sums, channels(in, k));
                if (remove) sums = wasm_i32x4_sub(sums, channels(out, k));
                wasm_v128_store(at, sums);
            }
        }
        for (; x < width; ++x) {
            uint32_t* at = columns + 4 * static_cast<std::ptrdiff_t>(x);
            v128_t sums = wasm_v128_load(at);
            if (add) sums = wasm_i32x4_add(sums, channels(wasm_v128_load32_zero(added + x), 0));
            if (remove) sums = wasm_i32x4_sub(sums, channels(wasm_v128_load32_zero(removed + x), 0));
            wasm_v128_store(at, sums);
        }
    }

    // Window sums of one row, divided, with each pixel's own alpha. `columns` is indexed from column 0
    // and holds zeros for rx + 1 columns to the left and rx + 4 to the right; `factors` holds the
    // reciprocal areas of w + 4 pixels (Q::lanes each) and `areas` the areas (4 each) where Q uses them.
    // Groups of four pixels inside [whole.lo, whole.hi), whose windows all span 2 * rx + 1 columns and
    // so share one area, take its exact divider instead (if its multiplier is not 0).
    template <class Q>
    static void blur_row(uint32_t* row, const uint32_t* columns, const typename Q::Factor* factors,
                         const int32_t* areas, int32_t width, int32_t rx, const uint32_t*, const WholeWindows& whole) {
        auto column = [columns](std::ptrdiff_t c) { return wasm_v128_load(columns + 4 * c); };
        const v128_t alpha = wasm_i32x4_splat(static_cast<int32_t>(0xFF000000u));
        const v128_t whole_multiplier = wasm_i32x4_splat(static_cast<int32_t>(whole.divider.multiplier));
        const uint32_t whole_shift = static_cast<uint32_t>(whole.divider.shift);
        v128_t sum = wasm_i32x4_splat(0);
        for (std::ptrdiff_t c = 0; c < rx; ++c) sum = wasm_i32x4_add(sum, column(c));
        for (std::ptrdiff_t x = 0; x < width; x += 4) {
            v128_t sums[4], q[4];
            for (int k = 0; k < 4; ++k) {
                const std::ptrdiff_t at = x + k;
                sum = wasm_i32x4_add(sum, wasm_i32x4_sub(column(at + rx), column(at - rx - 1)));
                sums[k] = sum;
            }
            if (whole.divider.multiplier != 0 && x >= whole.lo && x + 4 <= whole.hi) {
                for (int k = 0; k < 4; ++k) q[k] = divider32_quotients(sums[k], whole_multiplier, whole_shift);
            } else {
                for (int k = 0; k < 4; ++k) {
                    const std::ptrdiff_t at = x + k;
                    // A quotient method that needs no areas gets none: no offset from a null pointer.
                    q[k] = Q::one(sums[k], factors + Q::lanes * at, areas != nullptr ? areas + 4 * at : nullptr);
                }
            }
            // Each 32-bit lane of q holds a byte; q[k] holds pixel k.
            const v128_t words =
                wasm_u8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(q[0], q[1]), wasm_i16x8_narrow_i32x4(q[2], q[3]));
            if (x + 4 <= width) {
                const v128_t original = wasm_v128_load(row + x);
                wasm_v128_store(row + x, wasm_v128_or(wasm_v128_and(original, alpha), wasm_v128_andnot(words, alpha)));
            } else {
                alignas(16) uint32_t result[4];
                wasm_v128_store(result, words);
                for (std::ptrdiff_t k = 0; x + k < width; ++k)
                    row[x + k] = (row[x + k] & 0xFF000000u) | (result[k] & 0x00FFFFFFu);
            }
        }
    }
};

template <class Q>
using Layout = ColumnSumLayout<Q, Wasm128Columns::lanes>;

template <class Q>
void blur_rows(Q, const BoxBlurPlan& plan, const Image& image, int64_t first, int64_t last,
               const BoxBlurHalo& halo, uint32_t* scratch) {
    column_sum_rows<Q, Wasm128Columns>(plan, image, first, last, halo, scratch);
}

using Kit = BoxBlurVector<Layout, SingleQuotients, CorrectedQuotients, DoubleQuotients>;

}  // namespace

const BoxBlurKernels box_blur_integral_wasm128{Isa::wasm128, &box_blur_vector_takes, &Kit::band_words,
                                               &Kit::rows,   nullptr,                nullptr};

}  // namespace qfx
