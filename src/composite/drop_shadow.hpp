// Drop shadow: the offsets, the shadow layer, the composite of one word, and the kernels of every
// variant.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "../frame/divide.hpp"
#include "../frame/image.hpp"
#include "../frame/kernel_table.hpp"
#include "../frame/numeric.hpp"
#include "../frame/runner.hpp"

namespace qfx {

// An offset rounded half away from zero, or nothing when it is not finite or its rounded value lies
// outside the int32 range (the shadow is then empty).
std::optional<int32_t> shadow_offset(double offset);

// Builds rows [first, last) of the shadow layer (a row pass over `image`, the source): the word at
// (x, y) takes the alpha of the source word at (x - ox, y - oy) times the alpha of `shadow_color`,
// divided by 255 with `by_255` (shadow_divider), and the R, G, B of `shadow_color`; positions whose source lies outside the image are left as
// they are (0 in a zero-filled layer). Source positions are computed in 64 bits.
void drop_shadow_layer_rows_portable(const Image& image, uint32_t* layer, int32_t ox, int32_t oy,
                                     uint32_t shadow_color, const Divider16& by_255, int64_t first, int64_t last);
void drop_shadow_layer_rows_avx2(const Image& image, uint32_t* layer, int32_t ox, int32_t oy,
                                 uint32_t shadow_color, const Divider16& by_255, int64_t first, int64_t last);

// The layer words of source columns [begin, end) of one row: out[x] from source[x - ox].
void drop_shadow_layer_span_portable(const uint32_t* source, uint32_t* out, int32_t ox, int64_t begin,
                                     int64_t end, uint32_t shadow_color, const Divider16& by_255);

// Columns [begin, end) whose source column x - ox lies in [0, width); empty when begin >= end.
struct ShadowColumns {
    int64_t begin, end;
};
constexpr ShadowColumns shadow_columns(int32_t width, int32_t ox) {
    return {ox > 0 ? ox : 0, static_cast<int64_t>(width) + (ox < 0 ? ox : 0)};
}

// floor(x / 255) for every x up to 65535 (alpha products, layer channel times 255 - alpha), by the
// frame's exact 16-bit divider: (x * 0x8081) >> 23.
Divider16 shadow_divider();

inline uint32_t shadow_layer_word(uint32_t source, uint32_t shadow_color, const Divider16& by_255) {
    return (quotient16(channel_a(source) * channel_a(shadow_color), by_255) << 24) | (shadow_color & 0x00FFFFFFu);
}

// The composite of one source word over one layer word, all four channels alike.
inline uint32_t shadow_composite_word(uint32_t source, uint32_t layer) {
    const double t = 1.0 - static_cast<double>(channel_a(source)) / 255.0;
    const auto mix = [t](uint32_t l, uint32_t s) {
        return saturate_byte(static_cast<double>(l) * t + static_cast<double>(s));
    };
    return pack_argb(mix(channel_a(layer), channel_a(source)), mix(channel_r(layer), channel_r(source)),
                     mix(channel_g(layer), channel_g(source)), mix(channel_b(layer), channel_b(source)));
}

// The composite in integers. For layer channel l, source alpha a and source channel s the double
// result equals min(s + (l * (255 - a)) / 255 - (s < bound(a, l) ? 1 : 0), 255): the product
// l * (1 - a / 255) differs from the exact fraction only where the fraction is a whole number n and
// the product falls just below it; there a small s still truncates to s + n - 1. bound(a, l) is the
// least s that rounds back up to s + n. Only a few hundred pairs have a bound (a whole fraction needs
// 255 | l * (255 - a), and 1 - a / 255 must be rounded down), so they are kept as a list per alpha,
// small enough for the stack.
struct ShadowBounds {
    static constexpr int capacity = 512;
    std::array<uint16_t, 257> row_begin;    // the pairs of alpha a are [row_begin[a], row_begin[a + 1])
    std::array<uint8_t, capacity> layer;    // l of each pair
    std::array<uint8_t, capacity> bound;    // its bound
    std::array<uint8_t, 32> alphas;         // bit 255 - a set when alpha a has pairs
    bool complete;                          // false if the pairs did not fit (never for IEEE doubles)
    Divider16 by_255;

    uint32_t of(uint32_t a, uint32_t l) const {
        for (uint32_t k = row_begin[a]; k < row_begin[a + 1]; ++k) {
            if (layer[k] == l) return bound[k];
        }
        return 0;
    }
};
void build_shadow_bounds(ShadowBounds& bounds);

inline uint32_t shadow_channel_exact(uint32_t l, uint32_t a, uint32_t s, const ShadowBounds& bounds) {
    const uint32_t v = s + quotient16(l * (255u - a), bounds.by_255) - (s < bounds.of(a, l) ? 1u : 0u);
    return v < 255u ? v : 255u;
}

// Composite over `count` words in increasing order, each source word read before its destination
// word is written, so dst may equal src (any overlap gives the word-by-word result in the portable
// variant; the AVX2 variant hands partial overlaps to it). The portable variant needs no bounds.
void drop_shadow_composite_portable(const uint32_t* src, uint32_t* dst, const uint32_t* layer,
                                    int64_t count, const ShadowBounds& bounds);
void drop_shadow_composite_avx2(const uint32_t* src, uint32_t* dst, const uint32_t* layer,
                                int64_t count, const ShadowBounds& bounds);

struct DropShadowKernels {
    Isa isa;
    bool uses_bounds;  // the composite reads complete ShadowBounds
    void (*layer_rows)(const Image& image, uint32_t* layer, int32_t ox, int32_t oy, uint32_t shadow_color,
                       const Divider16& by_255, int64_t first, int64_t last);
    void (*composite)(const uint32_t* src, uint32_t* dst, const uint32_t* layer, int64_t count,
                      const ShadowBounds& bounds);
};

extern const DropShadowKernels drop_shadow_portable;
extern const DropShadowKernels drop_shadow_avx2;
extern const DropShadowKernels drop_shadow_wasm128;
const KernelTables<DropShadowKernels>& drop_shadow_tables();

// tq_fx_drop_shadow with the kernels of `isa` (or the widest below it) on `runner`.
int32_t drop_shadow_call(Isa isa, const Runner& runner, const uint32_t* src_pixels, uint32_t* dst_pixels,
                         int32_t width, int32_t height, int32_t stride_bytes, double offset_x,
                         double offset_y, double sigma, uint32_t shadow_color);

}  // namespace qfx
