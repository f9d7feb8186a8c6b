// Drop shadow: the offsets, the shadow layer, the composite of one word, and the kernels of every
// variant.
#pragma once

#include <cstdint>
#include <optional>

#include "../frame/image.hpp"
#include "../frame/numeric.hpp"

namespace qfx {

// An offset rounded half away from zero, or nothing when it is not finite or its rounded value lies
// outside the int32 range (the shadow is then empty).
std::optional<int32_t> shadow_offset(double offset);

// Builds the shadow layer (a row pass over `image`, the source): the word at (x, y) takes the alpha of
// the source word at (x - ox, y - oy) times the alpha of `shadow_color` / 255 and the R, G, B of
// `shadow_color`; positions whose source lies outside the image are left as they are (0 in a
// zero-filled layer). Source positions are computed in 64 bits.
void drop_shadow_layer_portable(const Image& image, uint32_t* layer, int32_t ox, int32_t oy,
                                uint32_t shadow_color);
void drop_shadow_layer_avx2(const Image& image, uint32_t* layer, int32_t ox, int32_t oy,
                            uint32_t shadow_color);

// Columns [begin, end) whose source column x - ox lies in [0, width); empty when begin >= end.
struct ShadowColumns {
    int64_t begin, end;
};
constexpr ShadowColumns shadow_columns(int32_t width, int32_t ox) {
    return {ox > 0 ? ox : 0, static_cast<int64_t>(width) + (ox < 0 ? ox : 0)};
}

constexpr uint32_t shadow_layer_word(uint32_t source, uint32_t shadow_color) {
    return ((channel_a(source) * channel_a(shadow_color) / 255u) << 24) | (shadow_color & 0x00FFFFFFu);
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
// least s that rounds back up to s + n, 0 for all other pairs; the table is indexed (a << 8) | l.
// It is followed by a 256-bit map with bit 255 - a set for every alpha a whose row holds a bound.
inline constexpr int32_t shadow_bound_bytes = 65536 + 32;
void build_shadow_bounds(uint8_t* bounds);

inline uint32_t shadow_channel_exact(uint32_t l, uint32_t a, uint32_t s, const uint8_t* bounds) {
    const uint32_t v = s + (l * (255u - a)) / 255u - (s < bounds[(a << 8) | l] ? 1u : 0u);
    return v < 255u ? v : 255u;
}

// Composite over `count` words in increasing order, each source word read before its destination
// word is written, so dst may equal src (any overlap gives the word-by-word result in the portable
// variant; the AVX2 variant hands partial overlaps to it).
void drop_shadow_composite_portable(const uint32_t* src, uint32_t* dst, const uint32_t* layer,
                                    int64_t count);
void drop_shadow_composite_avx2(const uint32_t* src, uint32_t* dst, const uint32_t* layer,
                                int64_t count, const uint8_t* bounds);

}  // namespace qfx
