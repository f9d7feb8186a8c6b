// Summed-area tables of the R, G and B channels: the kernels behind tq_fx_integral_image.
#pragma once

#include <cstdint>

namespace qfx {

// Writes every entry of the three tables of (width + 1) * (height + 1) cells, rows width + 1 apart:
// entry (i, j) is the channel sum over the pixels x < i, y < j. Row y of the image starts at
// pixels + y * row_pitch (any sign). width, height >= 1; indices are 64-bit, so any geometry whose
// tables the caller can hold is computed without overflow.
void integral_tables(const uint32_t* pixels, int32_t width, int32_t height, int32_t row_pitch,
                     uint64_t* sum_r, uint64_t* sum_g, uint64_t* sum_b);

// The same entries, four pixels at a time. Requires AVX2.
void integral_tables_avx2(const uint32_t* pixels, int32_t width, int32_t height, int32_t row_pitch,
                          uint64_t* sum_r, uint64_t* sum_g, uint64_t* sum_b);

}  // namespace qfx
