// tq_fx_integral_image: the summed-area tables of an image's R, G and B channels.
#include "integral_image.hpp"

#include <cstddef>
#include <initializer_list>

#include "quorvalith_fx.h"

namespace qfx {

namespace {

void integral_rows_portable(const IntegralTables& t, int64_t first, int64_t last) {
    const std::ptrdiff_t cells = static_cast<std::ptrdiff_t>(t.width) + 1;
    if (first == 0) {
        for (std::ptrdiff_t i = 0; i < cells; ++i) t.sum_r[i] = t.sum_g[i] = t.sum_b[i] = 0;
    }
    for (int64_t y = first; y < last; ++y) {
        const uint32_t* row = t.pixels + static_cast<std::ptrdiff_t>(y) * t.row_pitch;
        const std::ptrdiff_t here = static_cast<std::ptrdiff_t>(y + 1) * cells;
        t.sum_r[here] = t.sum_g[here] = t.sum_b[here] = 0;
        uint64_t run_r = 0, run_g = 0, run_b = 0;
        if (y == first) {  // the band's first row: table row `first` counts as zero
            for (int32_t x = 0; x < t.width; ++x) {
                const uint32_t word = row[x];
                t.sum_r[here + x + 1] = run_r += (word >> 16) & 0xFFu;
                t.sum_g[here + x + 1] = run_g += (word >> 8) & 0xFFu;
                t.sum_b[here + x + 1] = run_b += word & 0xFFu;
            }
            continue;
        }
        const std::ptrdiff_t above = here - cells;
        for (int32_t x = 0; x < t.width; ++x) {
            const uint32_t word = row[x];
            run_r += (word >> 16) & 0xFFu;
            run_g += (word >> 8) & 0xFFu;
            run_b += word & 0xFFu;
            t.sum_r[here + x + 1] = t.sum_r[above + x + 1] + run_r;
            t.sum_g[here + x + 1] = t.sum_g[above + x + 1] + run_g;
            t.sum_b[here + x + 1] = t.sum_b[above + x + 1] + run_b;
        }
    }
}

void integral_carry_portable(const IntegralTables& t, int64_t from, int64_t first, int64_t last) {
    const std::ptrdiff_t cells = static_cast<std::ptrdiff_t>(t.width) + 1;
    for (uint64_t* table : {t.sum_r, t.sum_g, t.sum_b}) {
        const uint64_t* carry = table + from * cells;
        for (int64_t j = first; j < last; ++j) {
            uint64_t* row = table + j * cells;
            for (std::ptrdiff_t i = 1; i < cells; ++i) row[i] += carry[i];
        }
    }
}

}  // namespace

const IntegralImageKernels integral_image_portable{Isa::portable, &integral_rows_portable,
                                                   &integral_carry_portable};

const KernelTables<IntegralImageKernels>& integral_image_tables() {
    static constexpr KernelTables<IntegralImageKernels> tables{
        &integral_image_portable, QFX_AVX2_TABLE(integral_image_avx2), nullptr};
    return tables;
}

namespace {

// Builds the tables with `kernels` on `runner` (width, height >= 1).
void integral_tables_run(const IntegralImageKernels& kernels, const Runner& runner,
                         const IntegralTables& t) {
    // A row reads width words and writes and reads six table words per pixel.
    const int64_t item_words = 7 * static_cast<int64_t>(t.width);
    for_bands(runner, t.height, item_words,
              [&](int64_t first, int64_t last, int32_t) { kernels.rows(t, first, last); });
    const int32_t count = band_count(runner, t.height, item_words);
    if (count == 1) return;
    // Each band's last table row, in order, then the rows inside every band at once.
    for (int32_t band = 1; band < count; ++band) {
        const int64_t first = band_start(t.height, count, band),
                      last = band_start(t.height, count, band + 1);
        kernels.carry(t, first, last, last + 1);
    }
    for_bands(runner, t.height, item_words, [&](int64_t first, int64_t last, int32_t) {
        if (first > 0) kernels.carry(t, first, first + 1, last);
    });
}

}  // namespace

int32_t integral_image_call(Isa isa, const Runner& runner, const uint32_t* pixels, uint64_t* sum_r,
                            uint64_t* sum_g, uint64_t* sum_b, int32_t width, int32_t height,
                            int32_t row_pitch) {
    if (width <= 0 || pixels == nullptr || sum_r == nullptr || sum_g == nullptr ||
        sum_b == nullptr || height <= 0) {
        return -1;
    }
    integral_tables_run(integral_image_tables().at_most(isa), runner,
                        {pixels, width, height, row_pitch, sum_r, sum_g, sum_b});
    return 0;
}

}  // namespace qfx

extern "C" int32_t tq_fx_integral_image(const uint32_t* pixels, uint64_t* sum_r, uint64_t* sum_g,
                                        uint64_t* sum_b, int32_t width, int32_t height,
                                        int32_t row_pitch) {
    return qfx::integral_image_call(qfx::chosen_isa(), qfx::serial_runner, pixels, sum_r, sum_g,
                                    sum_b, width, height, row_pitch);
}
