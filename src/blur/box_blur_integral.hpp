// Box blur with the window sums of summed-area tables: the plan, the kernel tables and the call
// behind tq_fx_box_blur_integral.
#pragma once

#include <cstdint>

#include "../frame/image.hpp"
#include "../frame/kernel_table.hpp"
#include "../frame/runner.hpp"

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

// Table cells (width + 1) * (height + 1), or -1 when the count exceeds INT32_MAX: tables of such
// images could not be indexed in 32 bits, and the call fails as for scratch it cannot obtain.
constexpr int64_t table_cells(int32_t width, int32_t height) {
    const int64_t cells = (static_cast<int64_t>(width) + 1) * (static_cast<int64_t>(height) + 1);
    return cells > INT32_MAX ? -1 : cells;
}

// What one call computes once. Radii beyond the last pixel give the same windows, so rx and ry are
// the radius limited to width - 1 and height - 1.
struct BoxBlurPlan {
    int32_t rx;
    int32_t ry;
    int64_t largest_area;
    bool wide;  // 255 * largest_area leaves 32 bits: the sums need 64
};
BoxBlurPlan box_blur_plan(int32_t width, int32_t height, int32_t radius);

// The vector kernels' quotient methods, chosen by the plan's largest window area: single precision
// up to box_blur_single_area, corrected single precision up to box_blur_corrected_area, double
// precision beyond. They take every plan that is not wide.
inline constexpr int64_t box_blur_single_area = 4096;
inline constexpr int64_t box_blur_corrected_area = INT32_MAX / 255;
enum class BoxQuotients { single, corrected, twice };
BoxQuotients box_blur_quotients(const BoxBlurPlan& plan);
bool box_blur_vector_takes(const BoxBlurPlan& plan);

// The window sums come from running sums: per column over the window's rows (one row added and one
// taken away per output row), then across each row. The image is blurred in place, so a band keeps
// the originals of the rows it has written in a ring until its window lets go of them, and finds
// the originals of the rows of other bands in its halo, copied before any band writes.
struct BoxBlurHalo {
    const uint32_t* above;  // rows first - above_rows .. first - 1, width words each
    int32_t above_rows;
    const uint32_t* below;  // rows last .. last + below_rows - 1
    int32_t below_rows;
};

// Where a band of rows [first, last) finds the original of a row.
struct BandRows {
    const Image& image;
    int64_t first, last;
    const BoxBlurHalo& halo;
    uint32_t* ring;
    int64_t ring_rows;

    // Rows kept after they are written: those a later row of the band still takes away.
    static constexpr int64_t ring_size(int64_t band_rows, int32_t ry) {
        const int64_t kept = band_rows - ry - 1;
        return kept < 0 ? 0 : kept < ry + 1 ? kept : ry + 1;
    }
    bool keeps(int64_t y, int32_t ry) const { return y + ry + 1 < last; }
    uint32_t* slot(int64_t y) const { return ring + ((y - first) % ring_rows) * image.width; }
    // The original of row y, given that the rows of the band before `next` are written.
    const uint32_t* original(int64_t y, int64_t next) const {
        if (y < first) return halo.above + (y - (first - halo.above_rows)) * image.width;
        if (y >= last) return halo.below + (y - last) * image.width;
        return y < next ? slot(y) : image.row(static_cast<int32_t>(y));
    }
};

struct BoxBlurKernels {
    Isa isa;
    // Whether `rows` takes this plan (the portable kernel takes every plan).
    bool (*takes)(const BoxBlurPlan& plan);
    // Scratch words of one band of `band_rows` rows, zero-filled when obtained.
    int64_t (*band_words)(const BoxBlurPlan& plan, int32_t width, int64_t band_rows);
    // Blurs rows [first, last) in place.
    void (*rows)(const BoxBlurPlan& plan, const Image& image, int64_t first, int64_t last,
                 const BoxBlurHalo& halo, uint32_t* scratch);
    // Images at most box_blur_thin_side pixels wide or high, blurred whole as their few lines along
    // the long side: the scratch words it takes (-1 where it declines), and the blur. Null where the
    // variant has none.
    int64_t (*thin_words)(const BoxBlurPlan& plan, int32_t width, int32_t height);
    void (*thin)(const BoxBlurPlan& plan, const Image& image, uint32_t* scratch);
};

inline constexpr int32_t box_blur_thin_side = 4;

extern const BoxBlurKernels box_blur_integral_portable;
extern const BoxBlurKernels box_blur_integral_avx2;
extern const BoxBlurKernels box_blur_integral_avx512;
extern const BoxBlurKernels box_blur_integral_wasm128;
const KernelTables<BoxBlurKernels>& box_blur_integral_tables();

// tq_fx_box_blur_integral with the kernels of `isa` (or the widest below it) on `runner`.
int32_t box_blur_integral_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width,
                               int32_t height, int32_t stride_bytes, int32_t box_radius);

}  // namespace qfx
