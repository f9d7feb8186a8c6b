// tq_fx_box_blur_integral: the exact mean of R, G and B over a square window cut at the image
// edges.
#include "box_blur_integral.hpp"

#include <cstddef>

#include "../frame/cpu.hpp"
#include "../frame/scratch.hpp"
#include "integral_image.hpp"
#include "quorvalith_fx.h"

namespace qfx {

Outcome box_blur_tables(const Image& image, int32_t radius) {
    const int32_t width = image.width, height = image.height;
    const int64_t cells = table_cells(width, height);
    Scratch<uint64_t> table_r, table_g, table_b;
    if (!table_r.obtain_zeroed(cells) || !table_g.obtain_zeroed(cells) ||
        !table_b.obtain_zeroed(cells)) {
        return Outcome::no_memory;
    }
    const uint64_t* sum_r = table_r.data();
    const uint64_t* sum_g = table_g.data();
    const uint64_t* sum_b = table_b.data();
    integral_tables(image.pixels, width, height, image.row_pitch, table_r.data(), table_g.data(),
                    table_b.data());

    const std::ptrdiff_t cells_per_row = static_cast<std::ptrdiff_t>(width) + 1;
    for (int32_t y = 0; y < height; ++y) {
        const Window rows = window_of(y, radius, height);
        const std::ptrdiff_t top = rows.lo * cells_per_row, bottom = rows.hi * cells_per_row;
        const int64_t tall = rows.hi - rows.lo;
        uint32_t* row = image.row(y);
        for (int32_t x = 0; x < width; ++x) {
            const Window cols = window_of(x, radius, width);
            const uint64_t area = static_cast<uint64_t>(tall * (cols.hi - cols.lo));
            const std::ptrdiff_t a = top + cols.lo, b = top + cols.hi;
            const std::ptrdiff_t c = bottom + cols.lo, d = bottom + cols.hi;
            // The bracketed difference may wrap; the final sum is exact.
            const uint64_t r = (sum_r[d] - (sum_r[c] + sum_r[b]) + sum_r[a]) / area;
            const uint64_t g = (sum_g[d] - (sum_g[c] + sum_g[b]) + sum_g[a]) / area;
            const uint64_t bl = (sum_b[d] - (sum_b[c] + sum_b[b]) + sum_b[a]) / area;
            row[x] = with_rgb(row[x], static_cast<uint32_t>(r), static_cast<uint32_t>(g),
                              static_cast<uint32_t>(bl));
        }
    }
    return Outcome::done;
}

}  // namespace qfx

extern "C" int32_t tq_fx_box_blur_integral(uint32_t* pixels, int32_t width, int32_t height,
                                           int32_t stride_bytes, int32_t box_radius) {
    if (box_radius <= 0) return qfx::statuses_zero.rejected;
    return qfx::run_effect(qfx::statuses_zero, pixels, width, height, stride_bytes,
                           qfx::RowOrder::either_direction, [&](const qfx::Image& image) {
#if QFX_KERNELS_AVX512
                               if (qfx::chosen_isa() == qfx::Isa::avx512) {
                                   return qfx::box_blur_running_avx512(image, box_radius);
                               }
#endif
#if QFX_X86
                               if (qfx::best_isa() == qfx::Isa::avx2) {
                                   return qfx::box_blur_running_avx2(image, box_radius);
                               }
#endif
                               return qfx::box_blur_tables(image, box_radius);
                           });
}
