// tq_fx_scanlines: darken every spacing-th row; row pass, alpha kept, status 0 on every path.
#include "scanlines.hpp"

#include "../frame/entry.hpp"
#include "../frame/numeric.hpp"
#include "quorvalith_fx.h"

namespace qfx {

double scanline_factor(double intensity) {
    double i = intensity < 1.0 ? intensity : 1.0;
    i = i > 0.0 ? i : 0.0;
    return 1.0 - i;
}

ByteTable scanline_table(double factor) {
    ByteTable table{};
    for (uint32_t c = 0; c < 256; ++c) {
        table[c] = static_cast<uint8_t>(saturate_byte(static_cast<double>(c) * factor));
    }
    return table;
}

void scanline_rows(Isa isa, const Image& image, int32_t spacing, const ByteTable& table) {
    // y advances by spacing; a 64-bit counter cannot overflow on the last step.
    for (int64_t y = 0; y < image.height; y += spacing) {
        map_rgb_words_isa(isa, image.row(static_cast<int32_t>(y)), image.width, table);
    }
}

}  // namespace qfx

extern "C" int32_t tq_fx_scanlines(uint32_t* pixels, int32_t width, int32_t height,
                                   int32_t stride_bytes, int32_t spacing, double intensity) {
    return qfx::run_effect(qfx::statuses_zero, pixels, width, height, stride_bytes,
                           qfx::RowOrder::either_direction, [&](const qfx::Image& image) {
                               if (spacing <= 0) return qfx::Outcome::rejected;
                               const qfx::ByteTable table =
                                   qfx::scanline_table(qfx::scanline_factor(intensity));
                               qfx::scanline_rows(qfx::best_isa(), image, spacing, table);
                               return qfx::Outcome::done;
                           });
}
