// Scanlines: the line factor and its byte table, the rows a band darkens, and the call.
#pragma once

#include <cstdint>

#include "../frame/byte_table.hpp"
#include "../frame/image.hpp"
#include "../frame/runner.hpp"

namespace qfx {

// 1 - intensity clamped to [0, 1] (NaN counts as 1), so the factor lies in [0, 1].
double scanline_factor(double intensity);

// Entry c: c * factor truncated toward zero; with the factor in [0, 1] no clamping is needed.
ByteTable scanline_table(double factor);

// Maps the first `width` words of the rows y in [first, last) with y % spacing == 0 through `table`;
// padding untouched. Works for either row direction.
void scanline_rows(const ByteTableKernels& kernels, const Image& image, int32_t spacing,
                   const ByteTable& table, int64_t first, int64_t last);

// Its kernels are the shared byte-table ones (every effect has a <name>_tables()).
inline const KernelTables<ByteTableKernels>& scanlines_tables() { return byte_table_tables(); }

int32_t scanlines_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width, int32_t height,
                       int32_t stride_bytes, int32_t spacing, double intensity);

}  // namespace qfx
