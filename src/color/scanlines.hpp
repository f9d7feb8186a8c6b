// Scanlines: the line factor and its byte table, and the row pass over the selected rows.
#pragma once

#include <cstdint>

#include "../frame/byte_table.hpp"
#include "../frame/image.hpp"

namespace qfx {

// 1 - intensity clamped to [0, 1] (NaN counts as 1), so the factor lies in [0, 1].
double scanline_factor(double intensity);

// Entry c: c * factor truncated toward zero; with the factor in [0, 1] no clamping is needed.
ByteTable scanline_table(double factor);

// Maps the first `width` words of rows 0, spacing, 2 * spacing, ... through `table`; padding untouched.
// Works for either row direction.
void scanline_rows(Isa isa, const Image& image, int32_t spacing, const ByteTable& table);

}  // namespace qfx
