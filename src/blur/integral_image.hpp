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

// The tables are built in bands of image rows [first, last), each writing table rows first + 1 ..
// last (and column 0) on top of table row `first` given beside the tables (null: zero, the band
// from row 0, which writes table row 0 as well). The rows on top of which a band starts come from
// every earlier band's totals: table row `last` less table row `first`, computed from the image
// alone, so the tables are written once.
struct IntegralImageKernels {
    Isa isa;
    void (*rows)(const IntegralTables& t, int64_t first, int64_t last, const uint64_t* above_r,
                 const uint64_t* above_g, const uint64_t* above_b);
    // The band's totals: entry i of total_* for i in 0 .. width (entry 0 is 0).
    void (*totals)(const IntegralTables& t, int64_t first, int64_t last, uint64_t* total_r,
                   uint64_t* total_g, uint64_t* total_b);
};

extern const IntegralImageKernels integral_image_portable;
extern const IntegralImageKernels integral_image_avx2;
const KernelTables<IntegralImageKernels>& integral_image_tables();

// tq_fx_integral_image with the kernels of `isa` (or the widest below it) on `runner`.
int32_t integral_image_call(Isa isa, const Runner& runner, const uint32_t* pixels, uint64_t* sum_r,
                            uint64_t* sum_g, uint64_t* sum_b, int32_t width, int32_t height,
                            int32_t row_pitch);

}  // namespace qfx
