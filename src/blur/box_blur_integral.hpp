// Box blur over summed-area tables: the kernels behind tq_fx_box_blur_integral.
#pragma once

#include <cstdint>

#include "../frame/entry.hpp"
#include "../frame/image.hpp"

namespace qfx {

// Window [lo, hi) of `radius` around `at` on an axis of n pixels, computed in 64 bits so that a
// radius up to INT32_MAX simply covers the whole axis.
struct Window {
    int32_t lo;
    int32_t hi;
};
constexpr Window window_of(int32_t at, int32_t radius, int32_t n) {
    const int64_t lo = static_cast<int64_t>(at) - radius;
    const int64_t hi = static_cast<int64_t>(at) + radius + 1;
    return {lo > 0 ? static_cast<int32_t>(lo) : 0, hi < n ? static_cast<int32_t>(hi) : n};
}

// Table cells (width + 1) * (height + 1), or -1 when the count exceeds INT32_MAX: such tables
// cannot be indexed in 32 bits, and every variant treats them as scratch it cannot obtain.
constexpr int64_t table_cells(int32_t width, int32_t height) {
    const int64_t cells = (static_cast<int64_t>(width) + 1) * (static_cast<int64_t>(height) + 1);
    return cells > INT32_MAX ? -1 : cells;
}

// Blurs an accepted image in place (radius >= 1). Returns no_memory, with the image unchanged, when
// the scratch cannot be obtained.
// The portable kernel: three 64-bit summed-area tables, four reads per channel, a 64-bit division.
Outcome box_blur_tables(const Image& image, int32_t radius);
// The AVX2 kernel: 32-bit running sums of columns and rows, a ring of saved rows instead of tables,
// and exact quotients from bounded-error multiplications. Windows too large for 32-bit sums (images
// beyond 16.8 million pixels) and images of a few rows go to the table kernel. Scratch: at most
// min(ry + 1, height - ry - 1) saved rows of width words (ry the radius limited to height - 1) and
// under 100 bytes per column. Identical words to box_blur_tables.
Outcome box_blur_running_avx2(const Image& image, int32_t radius);
// The AVX-512 kernel: the same sums and quotients, each row's window sums as differences of prefix
// sums; the windows whose sums reach 2^31 go to the AVX2 kernel. Identical words.
Outcome box_blur_running_avx512(const Image& image, int32_t radius);

}  // namespace qfx
