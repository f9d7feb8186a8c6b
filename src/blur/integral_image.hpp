// Summed-area tables of the R, G and B channels: the kernels and the call behind
// tq_fx_integral_image.
#pragma once

#include <cstdint>

#include "../frame/kernel_table.hpp"
#include "../frame/runner.hpp"

namespace qfx {

// The image read and the three tables written: (width + 1) * (height + 1) entries each, rows
// width + 1 apart, entry (i, j) the channel sum over the pixels x < i, y < j. Row y of the image
// starts at pixels + y * row_pitch (any sign). Indices are 64-bit.
struct IntegralTables {
    const uint32_t* pixels;
    int32_t width;
    int32_t height;
    int32_t row_pitch;
    uint64_t* sum_r;
    uint64_t* sum_g;
    uint64_t* sum_b;
};

// The tables are built in two phases. Rows: each band of image rows [first, last) writes table rows
// first + 1 .. last (and column 0) as if table row `first` were zero; the band from row 0 writes
// table row 0 as well, so one band gives the whole tables. Carry: table rows (first, last] then
// gain table row `first`, once the rows before are complete.
struct IntegralImageKernels {
    Isa isa;
    void (*rows)(const IntegralTables& t, int64_t first, int64_t last);
    // Adds table row `from` to table rows [first, last) of every table.
    void (*carry)(const IntegralTables& t, int64_t from, int64_t first, int64_t last);
};

extern const IntegralImageKernels integral_image_portable;
extern const IntegralImageKernels integral_image_avx2;
const KernelTables<IntegralImageKernels>& integral_image_tables();

// tq_fx_integral_image with the kernels of `isa` (or the widest below it) on `runner`.
int32_t integral_image_call(Isa isa, const Runner& runner, const uint32_t* pixels, uint64_t* sum_r,
                            uint64_t* sum_g, uint64_t* sum_b, int32_t width, int32_t height,
                            int32_t row_pitch);

}  // namespace qfx
