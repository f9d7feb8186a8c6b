// The box blur as the summed-area tables define it: the three tables of the integral image, four
// reads per channel and window, a 64-bit division. The reference the running-sum kernels must
// match.
#pragma once

#include <cstdint>
#include <vector>

#include "blur/box_blur_integral.hpp"
#include "frame/image.hpp"
#include "quorvalith_fx.h"

namespace qfx_test {

// Blurs an accepted image (any row order) in place with box_radius >= 1.
inline void box_blur_by_tables(const qfx::Image& image, int32_t radius) {
    const int32_t width = image.width, height = image.height;
    const size_t cells = (static_cast<size_t>(width) + 1) * (static_cast<size_t>(height) + 1);
    std::vector<uint64_t> sum_r(cells), sum_g(cells), sum_b(cells);
    tq_fx_integral_image(image.pixels, sum_r.data(), sum_g.data(), sum_b.data(), width, height,
                         image.row_pitch);
    const std::ptrdiff_t cells_per_row = static_cast<std::ptrdiff_t>(width) + 1;
    for (int32_t y = 0; y < height; ++y) {
        const qfx::Window rows = qfx::window_of(y, radius, height);
        const std::ptrdiff_t top = rows.lo * cells_per_row, bottom = rows.hi * cells_per_row;
        const int64_t tall = rows.hi - rows.lo;
        uint32_t* row = image.row(y);
        for (int32_t x = 0; x < width; ++x) {
            const qfx::Window cols = qfx::window_of(x, radius, width);
            const uint64_t area = static_cast<uint64_t>(tall * (cols.hi - cols.lo));
            const std::ptrdiff_t a = top + cols.lo, b = top + cols.hi;
            const std::ptrdiff_t c = bottom + cols.lo, d = bottom + cols.hi;
            // The bracketed difference may wrap; the final sum is exact.
            const auto mean = [&](const std::vector<uint64_t>& t) {
                return static_cast<uint32_t>((t[d] - (t[c] + t[b]) + t[a]) / area);
            };
            row[x] = qfx::with_rgb(row[x], mean(sum_r), mean(sum_g), mean(sum_b));
        }
    }
}

}  // namespace qfx_test
