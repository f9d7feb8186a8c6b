// tq_fx_drop_shadow: the source over its offset, coloured, optionally blurred shadow.
#include "drop_shadow.hpp"

#include <algorithm>
#include <cmath>

#include "../frame/entry.hpp"
#include "../frame/scratch.hpp"
#include "layer_blur.hpp"
#include "quorvalith_fx.h"

namespace qfx {

std::optional<int32_t> shadow_offset(double offset) {
    const double rounded = std::round(offset);
    // NaN fails both comparisons; a whole number in this range converts exactly.
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return std::nullopt;
    return static_cast<int32_t>(rounded);
}

Divider16 shadow_divider() {
    Divider16 by_255;
    floor_divider16(255, 0xFFFF, by_255);  // always found: mul 0x8081, shift 7 (tested)
    return by_255;
}

void drop_shadow_layer_span_portable(const uint32_t* source, uint32_t* out, int32_t ox, int64_t begin,
                                     int64_t end, uint32_t shadow_color, const Divider16& by_255) {
    for (int64_t x = begin; x < end; ++x) out[x] = shadow_layer_word(source[x - ox], shadow_color, by_255);
}

void drop_shadow_layer_rows_portable(const Image& image, uint32_t* layer, int32_t ox, int32_t oy,
                                     uint32_t shadow_color, const Divider16& by_255, int64_t first,
                                     int64_t last) {
    const ShadowColumns columns = shadow_columns(image.width, ox);
    if (columns.begin >= columns.end) return;
    for (int64_t y = first; y < last; ++y) {
        const int64_t sy = y - oy;
        if (sy < 0 || sy >= image.height) continue;
        drop_shadow_layer_span_portable(image.pixels + sy * image.row_pitch, layer + y * image.row_pitch, ox,
                                        columns.begin, columns.end, shadow_color, by_255);
    }
}

void build_shadow_bounds(ShadowBounds& bounds) {
    bounds.alphas.fill(0);
    bounds.complete = true;
    bounds.by_255 = shadow_divider();
    uint32_t count = 0;
    // Only alphas strictly between 0 and 255 give an inexact 1 - a / 255, and only pairs whose
    // fraction l * (255 - a) / 255 is whole can fall below it.
    for (uint32_t a = 0; a < 256; ++a) {
        bounds.row_begin[a] = static_cast<uint16_t>(count);
        if (a == 0 || a == 255) continue;
        const double t = 1.0 - static_cast<double>(a) / 255.0;
        for (uint32_t l = 1; l < 256; ++l) {
            const uint32_t whole = l * (255u - a);
            const uint32_t n = quotient16(whole, bounds.by_255);
            if (n * 255u != whole) continue;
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
                                    int64_t count, const ShadowBounds&) {
    for (int64_t k = 0; k < count; ++k) {
        const uint32_t source = src[k];
        dst[k] = shadow_composite_word(source, layer[k]);
    }
}

const DropShadowKernels drop_shadow_portable{Isa::portable, false, &drop_shadow_layer_rows_portable,
                                             &drop_shadow_composite_portable};

const KernelTables<DropShadowKernels>& drop_shadow_tables() {
    static constexpr KernelTables<DropShadowKernels> tables{&drop_shadow_portable,
                                                            QFX_AVX2_TABLE(drop_shadow_avx2), nullptr};
    return tables;
}

int32_t drop_shadow_call(Isa isa, const Runner& runner, const uint32_t* src_pixels, uint32_t* dst_pixels,
                         int32_t width, int32_t height, int32_t stride_bytes, double offset_x,
                         double offset_y, double sigma, uint32_t shadow_color) {
    return run_effect(statuses_minus_one, dst_pixels, width, height, stride_bytes, RowOrder::top_down,
                      [&](const Image& dst) {
        if (src_pixels == nullptr) return Outcome::rejected;
        // The source is only read; the view shares the destination's geometry.
        const Image src{const_cast<uint32_t*>(src_pixels), dst.width, dst.height, dst.row_pitch, dst.buffer_words};
        const DropShadowKernels* kernels = &drop_shadow_tables().at_most(isa);
        const std::optional<int32_t> ox = shadow_offset(offset_x);
        const std::optional<int32_t> oy = shadow_offset(offset_y);
        const LayerBlur blur = layer_blur(sigma);
        const Divider16 by_255 = shadow_divider();
        ShadowBounds bounds;
        if (kernels->uses_bounds) {
            build_shadow_bounds(bounds);
            if (!bounds.complete) kernels = &drop_shadow_portable;
        }
        Scratch<uint32_t> layer_words, blur_scratch;
        if (!layer_words.obtain_zeroed(dst.buffer_words)) return Outcome::no_memory;
        const Image layer{layer_words.data(), width, height, dst.row_pitch, dst.buffer_words};
        if (!blur_scratch.obtain_zeroed(blur.scratch_words(layer, runner))) return Outcome::no_memory;

        if (ox && oy) {
            for_bands(runner, height, width, [&](int64_t first, int64_t last, int32_t) {
                kernels->layer_rows(src, layer.pixels, *ox, *oy, shadow_color, by_255, first, last);
            });
        }
        blur.run(isa, runner, layer, blur_scratch.data());
        // A destination that overlaps the source without being it needs the words in increasing order
        // across the whole buffer.
        const auto src_begin = reinterpret_cast<std::uintptr_t>(src_pixels);
        const auto dst_begin = reinterpret_cast<std::uintptr_t>(dst_pixels);
        const uint64_t bytes = static_cast<uint64_t>(dst.buffer_words) * 4u;
        const bool overlap = src_begin != dst_begin && (dst_begin > src_begin ? dst_begin - src_begin < bytes
                                                                              : src_begin - dst_begin < bytes);
        for_bands(overlap ? serial_runner : runner, height, dst.row_pitch, [&](int64_t first, int64_t last, int32_t) {
            const int64_t at = first * dst.row_pitch;
            kernels->composite(src_pixels + at, dst_pixels + at, layer.pixels + at, (last - first) * dst.row_pitch,
                               bounds);
        });
        return Outcome::done;
    });
}

}  // namespace qfx

extern "C" int32_t tq_fx_drop_shadow(const uint32_t* src_pixels, uint32_t* dst_pixels, int32_t width,
                                     int32_t height, int32_t stride_bytes, double offset_x,
                                     double offset_y, double sigma, uint32_t shadow_color) {
    return qfx::drop_shadow_call(qfx::chosen_isa(), qfx::serial_runner, src_pixels, dst_pixels, width, height,
                                 stride_bytes, offset_x, offset_y, sigma, shadow_color);
}
