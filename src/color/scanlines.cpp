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

void scanline_rows(const ByteTableKernels& kernels, const Image& image, int32_t spacing,
                   const ByteTable& table, int64_t first, int64_t last) {
    // The first multiple of spacing at or after `first`; a 64-bit y cannot overflow on the last step.
    for (int64_t y = (first + spacing - 1) / spacing * spacing; y < last; y += spacing) {
        kernels.map_words(image.row(static_cast<int32_t>(y)), image.width, table);
    }
}

int32_t scanlines_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width, int32_t height,
                       int32_t stride_bytes, int32_t spacing, double intensity) {
    // A rejected spacing and a rejected image both return 0 and touch nothing.
    if (spacing <= 0) return statuses_zero.rejected;
    const ByteTable table = scanline_table(scanline_factor(intensity));
    const ByteTableKernels& kernels = byte_table_tables().at_most(isa);
    // A band of rows touches only its darkened rows.
    const auto darkened_words = [spacing](const Image& image) { return image.width / spacing; };
    return run_row_bands(statuses_zero, runner, pixels, width, height, stride_bytes, RowOrder::either_direction,
                         darkened_words, [&](const Image& image, int64_t first, int64_t last) {
                             scanline_rows(kernels, image, spacing, table, first, last);
                         });
}

}  // namespace qfx

extern "C" int32_t tq_fx_scanlines(uint32_t* pixels, int32_t width, int32_t height,
                                   int32_t stride_bytes, int32_t spacing, double intensity) {
    return qfx::scanlines_call(qfx::chosen_isa(), qfx::serial_runner, pixels, width, height, stride_bytes,
                               spacing, intensity);
}
