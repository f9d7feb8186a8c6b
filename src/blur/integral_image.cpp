// tq_fx_integral_image: the summed-area tables of an image's R, G and B channels.
#include "integral_image.hpp"

#include <cstddef>

#include "../frame/cpu.hpp"
#include "quorvalith_fx.h"

namespace qfx {

void integral_tables(const uint32_t* pixels, int32_t width, int32_t height, int32_t row_pitch,
                     uint64_t* sum_r, uint64_t* sum_g, uint64_t* sum_b) {
    const std::ptrdiff_t cells = static_cast<std::ptrdiff_t>(width) + 1;
    for (std::ptrdiff_t i = 0; i < cells; ++i) sum_r[i] = sum_g[i] = sum_b[i] = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* row = pixels + static_cast<std::ptrdiff_t>(y) * row_pitch;
        const std::ptrdiff_t above = static_cast<std::ptrdiff_t>(y) * cells;
        const std::ptrdiff_t here = above + cells;
        sum_r[here] = sum_g[here] = sum_b[here] = 0;
        uint64_t run_r = 0, run_g = 0, run_b = 0;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t word = row[x];
            run_r += (word >> 16) & 0xFFu;
            run_g += (word >> 8) & 0xFFu;
            run_b += word & 0xFFu;
            sum_r[here + x + 1] = sum_r[above + x + 1] + run_r;
            sum_g[here + x + 1] = sum_g[above + x + 1] + run_g;
            sum_b[here + x + 1] = sum_b[above + x + 1] + run_b;
        }
    }
}

}  // namespace qfx

extern "C" int32_t tq_fx_integral_image(const uint32_t* pixels, uint64_t* sum_r, uint64_t* sum_g,
                                        uint64_t* sum_b, int32_t width, int32_t height,
                                        int32_t row_pitch) {
    if (width <= 0 || pixels == nullptr || sum_r == nullptr || sum_g == nullptr ||
        sum_b == nullptr || height <= 0) {
        return -1;
    }
#if QFX_X86
    if (qfx::best_isa() == qfx::Isa::avx2) {
        qfx::integral_tables_avx2(pixels, width, height, row_pitch, sum_r, sum_g, sum_b);
        return 0;
    }
#endif
    qfx::integral_tables(pixels, width, height, row_pitch, sum_r, sum_g, sum_b);
    return 0;
}
