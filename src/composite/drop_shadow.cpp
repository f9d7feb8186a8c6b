// tq_fx_drop_shadow: the source over its offset, coloured, optionally blurred shadow.
#include "quorvalith_fx.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "../frame/cpu.hpp"
#include "../frame/entry.hpp"
#include "../frame/scratch.hpp"
#include "drop_shadow.hpp"

namespace qfx {

std::optional<int32_t> shadow_offset(double offset) {
    const double rounded = std::round(offset);
    // NaN fails both comparisons; a whole number in this range converts exactly.
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return std::nullopt;
    return static_cast<int32_t>(rounded);
}

void drop_shadow_layer_portable(const Image& image, uint32_t* layer, int32_t ox, int32_t oy,
                                uint32_t shadow_color) {
    const ShadowColumns columns = shadow_columns(image.width, ox);
    if (columns.begin >= columns.end) return;
    for (int32_t y = 0; y < image.height; ++y) {
        const int64_t sy = static_cast<int64_t>(y) - oy;
        if (sy < 0 || sy >= image.height) continue;
        const uint32_t* source = image.pixels + sy * image.row_pitch;
        uint32_t* out = layer + static_cast<std::intptr_t>(y) * image.row_pitch;
        for (int64_t x = columns.begin; x < columns.end; ++x) {
            out[x] = shadow_layer_word(source[x - ox], shadow_color);
        }
    }
}

void build_shadow_bounds(ShadowBounds& bounds) {
    bounds.alphas.fill(0);
    bounds.complete = true;
    uint32_t count = 0;
    // Only alphas strictly between 0 and 255 give an inexact 1 - a / 255, and only pairs whose
    // fraction l * (255 - a) / 255 is whole can fall below it.
    for (uint32_t a = 0; a < 256; ++a) {
        bounds.row_begin[a] = static_cast<uint16_t>(count);
        if (a == 0 || a == 255) continue;
        const double t = 1.0 - static_cast<double>(a) / 255.0;
        for (uint32_t l = 1; l < 256; ++l) {
            const uint32_t whole = l * (255u - a);
            if (whole % 255u != 0) continue;
            const uint32_t n = whole / 255u;
            const double q = static_cast<double>(l) * t;
            if (!(q < static_cast<double>(n))) continue;
            uint32_t s = 0;
            while (s < 255 && saturate_byte(q + static_cast<double>(s)) != std::min(s + n, 255u)) ++s;
            if (s == 0) continue;
            if (count == ShadowBounds::capacity) {
                bounds.complete = false;
                continue;
            }
            bounds.layer[count] = static_cast<uint8_t>(l);
            bounds.bound[count] = static_cast<uint8_t>(s);
            ++count;
            bounds.alphas[(255u - a) >> 3] = static_cast<uint8_t>(bounds.alphas[(255u - a) >> 3] | (1u << ((255u - a) & 7)));
        }
    }
    bounds.row_begin[256] = static_cast<uint16_t>(count);
}

void drop_shadow_composite_portable(const uint32_t* src, uint32_t* dst, const uint32_t* layer,
                                    int64_t count) {
    for (int64_t k = 0; k < count; ++k) {
        const uint32_t source = src[k];
        dst[k] = shadow_composite_word(source, layer[k]);
    }
}

}  // namespace qfx

namespace {

void layer_pass(bool avx2, const qfx::Image& image, uint32_t* layer, int32_t ox, int32_t oy,
                uint32_t shadow_color) {
#if QFX_X86
    if (avx2) return qfx::drop_shadow_layer_avx2(image, layer, ox, oy, shadow_color);
#else
    (void)avx2;
#endif
    qfx::drop_shadow_layer_portable(image, layer, ox, oy, shadow_color);
}

void composite(bool avx2, const uint32_t* src, uint32_t* dst, const uint32_t* layer, int64_t count,
               const qfx::ShadowBounds& bounds) {
#if QFX_X86
    if (avx2) return qfx::drop_shadow_composite_avx2(src, dst, layer, count, bounds);
#else
    (void)avx2;
    (void)bounds;
#endif
    qfx::drop_shadow_composite_portable(src, dst, layer, count);
}

}  // namespace

extern "C" int32_t tq_fx_drop_shadow(const uint32_t* src_pixels, uint32_t* dst_pixels, int32_t width,
                                     int32_t height, int32_t stride_bytes, double offset_x,
                                     double offset_y, double sigma, uint32_t shadow_color) {
    return qfx::run_effect(
        qfx::statuses_minus_one, dst_pixels, width, height, stride_bytes, qfx::RowOrder::top_down,
        [&](const qfx::Image& dst) {
            if (src_pixels == nullptr) return qfx::Outcome::rejected;
            // The source is only read; the view shares the destination's geometry.
            const qfx::Image src{const_cast<uint32_t*>(src_pixels), dst.width, dst.height,
                                 dst.row_pitch, dst.buffer_words};
            const bool avx2 = qfx::cpu_has_avx2();
            qfx::Scratch<uint32_t> layer;
            if (!layer.obtain_zeroed(dst.buffer_words)) return qfx::Outcome::no_memory;

            const std::optional<int32_t> ox = qfx::shadow_offset(offset_x);
            const std::optional<int32_t> oy = qfx::shadow_offset(offset_y);
            if (ox && oy) layer_pass(avx2, src, layer.data(), *ox, *oy, shadow_color);
            // The blur obtains its scratch before it writes the layer; when it cannot, the
            // destination has not been written and the call fails whole.
            if (sigma > 0.0 && tq_fx_gaussian_blur(layer.data(), width, height, stride_bytes, sigma) ==
                                   TQ_FX_OUT_OF_MEMORY) {
                return qfx::Outcome::no_memory;
            }
            qfx::ShadowBounds bounds;
            if (avx2) qfx::build_shadow_bounds(bounds);
            composite(avx2 && bounds.complete, src_pixels, dst_pixels, layer.data(), dst.buffer_words, bounds);
            return qfx::Outcome::done;
        });
}
