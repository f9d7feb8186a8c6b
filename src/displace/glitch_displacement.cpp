// tq_fx_glitch_displacement: seeded bands of rows shifted sideways with the edge column repeated.
#include "glitch_displacement.hpp"

#include <algorithm>
#include <cstring>

#include "../frame/entry.hpp"
#include "../frame/scratch.hpp"
#include "quorvalith_fx.h"

namespace qfx {

namespace {

// Row word x becomes the old word clamp(x + shift); 0 < |shift| < width. Moving toward the read
// position never overwrites a word still to be read, so memmove serves as the copy of the row.
void shift_row(uint32_t* row, int32_t width, int32_t shift) {
    const size_t kept = static_cast<size_t>(width - (shift > 0 ? shift : -shift));
    if (shift > 0) {
        const uint32_t last = row[width - 1];
        std::memmove(row, row + shift, kept * sizeof(uint32_t));
        std::fill(row + kept, row + width, last);
    } else {
        const uint32_t first = row[0];
        std::memmove(row - shift, row, kept * sizeof(uint32_t));
        std::fill(row, row - shift, first);
    }
}

}  // namespace

void glitch_row_shifts(int32_t* row_shift, int32_t width, int32_t height, int32_t band_count,
                       int32_t max_shift, uint32_t seed) {
    const int32_t limit = width - 1;
    GlitchBands bands(seed, height, max_shift);
    for (int32_t b = 0; b < band_count; ++b) {
        const GlitchBand band = bands.next();
        const int32_t shift = std::clamp(band.shift, -limit, limit);
        std::fill(row_shift + band.start_row, row_shift + band.end_row, shift);
    }
}

void glitch_shift_rows_portable(const Image& image, const int32_t* row_shift, int64_t first, int64_t last) {
    for (int64_t r = first; r < last; ++r) {
        if (row_shift[r] != 0) shift_row(image.row(static_cast<int32_t>(r)), image.width, row_shift[r]);
    }
}

const GlitchDisplacementKernels glitch_displacement_portable{Isa::portable, &glitch_shift_rows_portable};

const KernelTables<GlitchDisplacementKernels>& glitch_displacement_tables() {
    static constexpr KernelTables<GlitchDisplacementKernels> tables{
        .portable = &glitch_displacement_portable};
    return tables;
}

int32_t glitch_displacement_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width,
                                 int32_t height, int32_t stride_bytes, int32_t band_count,
                                 int32_t max_shift, uint32_t seed) {
    return run_effect(statuses_zero, pixels, width, height, stride_bytes, RowOrder::top_down,
                      [&](const Image& image) {
                          if (band_count <= 0) return Outcome::rejected;
                          const GlitchDisplacementKernels& kernels = glitch_displacement_tables().at_most(isa);
                          Scratch<int32_t> row_shift;
                          if (!row_shift.obtain_zeroed(image.height)) return Outcome::no_memory;
                          glitch_row_shifts(row_shift.data(), width, height, band_count, max_shift, seed);
                          // Only shifted rows cost work, a move of a word about an eighth of a
                          // word of a per-word pass: the bands are as many as they pay for.
                          int64_t shifted = 0;
                          for (int32_t y = 0; y < image.height; ++y) shifted += row_shift.data()[y] != 0;
                          run_bands(runner, image.height, qfx::band_count(runner, shifted, image.width / 8),
                                    [&](int64_t first, int64_t last, int32_t) {
                                        kernels.shift_rows(image, row_shift.data(), first, last);
                                    });
                          return Outcome::done;
                      });
}

}  // namespace qfx

extern "C" int32_t tq_fx_glitch_displacement(uint32_t* pixels, int32_t width, int32_t height,
                                             int32_t stride_bytes, int32_t band_count,
                                             int32_t max_shift, uint32_t seed) {
    return qfx::glitch_displacement_call(qfx::chosen_isa(), qfx::serial_runner, pixels, width, height,
                                         stride_bytes, band_count, max_shift, seed);
}
