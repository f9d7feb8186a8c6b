// tq_fx_integral_image: the summed-area tables of an image's R, G and B channels.
#include "integral_image.hpp"

#include <cstddef>
#include <initializer_list>

#include "../frame/scratch.hpp"
#include "quorvalith_fx.h"

namespace qfx {

namespace {

void integral_rows_portable(const IntegralTables& t, int64_t first, int64_t last, const uint64_t* above_r,
                            const uint64_t* above_g, const uint64_t* above_b) {
    const std::ptrdiff_t cells = static_cast<std::ptrdiff_t>(t.width) + 1;
    if (first == 0 && above_r == nullptr) {
        for (std::ptrdiff_t i = 0; i < cells; ++i) t.sum_r[i] = t.sum_g[i] = t.sum_b[i] = 0;
    }
    for (int64_t y = first; y < last; ++y) {
        const uint32_t* row = t.pixels + static_cast<std::ptrdiff_t>(y) * t.row_pitch;
        const std::ptrdiff_t here = static_cast<std::ptrdiff_t>(y + 1) * cells;
        t.sum_r[here] = t.sum_g[here] = t.sum_b[here] = 0;
        uint64_t run_r = 0, run_g = 0, run_b = 0;
        if (y == first && above_r == nullptr) {  // table row `first` counts as zero
            for (int32_t x = 0; x < t.width; ++x) {
                const uint32_t word = row[x];
                t.sum_r[here + x + 1] = run_r += (word >> 16) & 0xFFu;
                t.sum_g[here + x + 1] = run_g += (word >> 8) & 0xFFu;
                t.sum_b[here + x + 1] = run_b += word & 0xFFu;
            }
            continue;
        }
        const std::ptrdiff_t above = here - cells;
        const uint64_t* up_r = y == first ? above_r : t.sum_r + above;
        const uint64_t* up_g = y == first ? above_g : t.sum_g + above;
        const uint64_t* up_b = y == first ? above_b : t.sum_b + above;
        for (int32_t x = 0; x < t.width; ++x) {
            const uint32_t word = row[x];
            run_r += (word >> 16) & 0xFFu;
            run_g += (word >> 8) & 0xFFu;
            run_b += word & 0xFFu;
            t.sum_r[here + x + 1] = up_r[x + 1] + run_r;
            t.sum_g[here + x + 1] = up_g[x + 1] + run_g;
            t.sum_b[here + x + 1] = up_b[x + 1] + run_b;
        }
    }
}

void integral_totals_portable(const IntegralTables& t, int64_t first, int64_t last, uint64_t* total_r,
                              uint64_t* total_g, uint64_t* total_b) {
    // The sum over the band of each row's running sums is the running sum of the column sums.
    for (int32_t i = 0; i <= t.width; ++i) total_r[i] = total_g[i] = total_b[i] = 0;
    for (int64_t y = first; y < last; ++y) {
        const uint32_t* row = t.pixels + static_cast<std::ptrdiff_t>(y) * t.row_pitch;
        for (int32_t x = 0; x < t.width; ++x) {
            total_r[x + 1] += (row[x] >> 16) & 0xFFu;
            total_g[x + 1] += (row[x] >> 8) & 0xFFu;
            total_b[x + 1] += row[x] & 0xFFu;
        }
    }
    for (int32_t i = 1; i <= t.width; ++i) {
        total_r[i] += total_r[i - 1];
        total_g[i] += total_g[i - 1];
        total_b[i] += total_b[i - 1];
    }
}

}  // namespace

const IntegralImageKernels integral_image_portable{Isa::portable, &integral_rows_portable,
                                                   &integral_totals_portable};

const KernelTables<IntegralImageKernels>& integral_image_tables() {
    static constexpr KernelTables<IntegralImageKernels> tables{
        .portable = &integral_image_portable, .avx2 = QFX_AVX2_TABLE(integral_image_avx2)};
    return tables;
}

namespace {

// Builds the tables with `kernels` on `runner` (width, height >= 1); `above` holds the rows bands
// start on, 3 * (width + 1) words for every band but the first.
void integral_tables_run(const IntegralImageKernels& kernels, const Runner& runner, const IntegralTables& t,
                         int32_t count, uint64_t* above) {
    const std::ptrdiff_t cells = static_cast<std::ptrdiff_t>(t.width) + 1;
    const auto row_of = [&](int32_t band, int32_t table) { return above + ((band - 1) * 3 + table) * cells; };
    if (count > 1) {
        // Each band's totals but the last's, then each band's start the sum of all before it.
        run_bands(runner, t.height, count, [&](int64_t first, int64_t last, int32_t band) {
            if (band + 1 < count) kernels.totals(t, first, last, row_of(band + 1, 0), row_of(band + 1, 1), row_of(band + 1, 2));
        });
        for (int32_t band = 2; band < count; ++band) {
            for (int32_t table = 0; table < 3; ++table) {
                uint64_t* row = row_of(band, table);
                const uint64_t* before = row_of(band - 1, table);
                for (std::ptrdiff_t i = 0; i < cells; ++i) row[i] += before[i];
            }
        }
    }
    run_bands(runner, t.height, count, [&](int64_t first, int64_t last, int32_t band) {
        if (band == 0) kernels.rows(t, first, last, nullptr, nullptr, nullptr);
        else kernels.rows(t, first, last, row_of(band, 0), row_of(band, 1), row_of(band, 2));
    });
}

// Bands of the tables on `runner`: a row reads width words and writes and reads six table words
// per pixel.
int32_t integral_bands(const Runner& runner, int32_t width, int32_t height) {
    return band_count(runner, height, 7 * static_cast<int64_t>(width));
}

}  // namespace

int32_t integral_image_call(Isa isa, const Runner& runner, const uint32_t* pixels, uint64_t* sum_r,
                            uint64_t* sum_g, uint64_t* sum_b, int32_t width, int32_t height,
                            int32_t row_pitch) {
    if (width <= 0 || pixels == nullptr || sum_r == nullptr || sum_g == nullptr ||
        sum_b == nullptr || height <= 0) {
        return -1;
    }
    // The serial call obtains nothing; bands that cannot get their starting rows run as one.
    int32_t count = integral_bands(runner, width, height);
    Scratch<uint64_t> above(runner.memory);
    if (!above.obtain_zeroed(static_cast<int64_t>(count - 1) * 3 * (int64_t{width} + 1))) count = 1;
    integral_tables_run(integral_image_tables().at_most(isa), runner,
                        {pixels, width, height, row_pitch, sum_r, sum_g, sum_b}, count, above.data());
    return 0;
}

}  // namespace qfx

extern "C" int32_t tq_fx_integral_image(const uint32_t* pixels, uint64_t* sum_r, uint64_t* sum_g,
                                        uint64_t* sum_b, int32_t width, int32_t height,
                                        int32_t row_pitch) {
    return qfx::integral_image_call(qfx::chosen_isa(), qfx::serial_runner, pixels, sum_r, sum_g,
                                    sum_b, width, height, row_pitch);
}
