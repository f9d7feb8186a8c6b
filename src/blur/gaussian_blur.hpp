// Gaussian blur as three box passes: the plan, the kernel tables and the calls.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "../frame/divide.hpp"
#include "../frame/image.hpp"
#include "../frame/kernel_table.hpp"
#include "../frame/runner.hpp"
#include "../frame/scratch.hpp"
#include "gaussian_radii.hpp"

namespace qfx {

// One box pass: its radius, the rounded reciprocal of its box size, and (where one exists) the exact
// 16-bit integer form of trunc(double(S) * inv) for every window sum S.
struct BoxPass {
    int32_t r;
    double inv;
    bool has_divider;
    Divider16 divider;
};

// What one call computes once: the radii of the three box passes (0 skips a pass; radii never
// decrease) and their divisions.
struct BoxPlan {
    std::array<int32_t, 3> radius;
    std::array<BoxPass, 3> pass;
};

// The plan of three given radii (each 0 .. largest_box_radius, not decreasing).
BoxPlan box_plan_of(const std::array<int32_t, 3>& radius);

// The box plan of a sigma that passed validation (sigma > 0 or NaN). NaN and infinity plan no pass.
BoxPlan gaussian_box_plan(double sigma);

// Strips of columns a layer is blurred in on a runner that cuts bands: each strip walks every row, so
// the vertical passes repeat no rows. Strip b owns columns [x0(b), x1(b)) and streams every row of
// columns [lo(b), hi(b)) around them (`halo` more on either side, cut at the layer's ends) as a
// layer of its own. Each blurred word depends only on the layer words within the halo of it, so the
// strip's own columns come out as the whole layer's; the columns near its cut ends differ and are
// dropped. The strips depend only on the layer's size, the plan and the runner's band count.
struct BlurStrips {
    int32_t count;         // 0: the layer is not blurred in strips
    int32_t width;
    int32_t halo;
    int64_t stream_words;  // each strip's scratch of the stream, a multiple of 16 words

    // Strips start on multiples of eight columns, so the vector kernels take whole strips.
    int32_t x0(int32_t b) const {
        return b == count ? width : static_cast<int32_t>(band_start(width, count, b) & ~int64_t{7});
    }
    int32_t x1(int32_t b) const { return x0(b + 1); }
    int32_t lo(int32_t b) const { return x0(b) > halo ? x0(b) - halo : 0; }
    int32_t hi(int32_t b) const { return width - x1(b) > halo ? x1(b) + halo : width; }
};

// The strips of a width x height layer on `runner` with the kernels of `isa`: up to `per_band` for
// each band of the runner, each owning at least `least_own` columns, or a count of 0 where the
// layer is not cut (one strip, or kernels that cannot stream the plan on the strips).
BlurStrips gaussian_blur_strips(Isa isa, const Runner& runner, const BoxPlan& plan, int32_t width, int32_t height,
                                int32_t per_band, int64_t least_own);

// How gaussian_blur_run blurs a layer, chosen once for the layer, the plan, the kernels and the
// runner, and the scratch words that takes.
struct BlurSchedule {
    enum class Way { nothing, thin, sweep, row_bands, strips, passes };
    Way way;
    BlurStrips strips;       // Way::strips
    int32_t bands;           // Way::row_bands: the bands of rows
    int32_t halo;            // Way::row_bands: the rows each reads beyond its own on either side
    int64_t band_words;      // Way::row_bands: each band's copies of those rows and its sweep scratch
    int64_t scratch_words;
    int64_t zeroed_words;    // the leading words of the scratch that must be zero on entry

    // Obtains the scratch into `scratch`; false where memory is refused.
    bool obtain(Scratch<uint32_t>& scratch) const {
        if (!scratch.obtain(scratch_words)) return false;
        if (zeroed_words > 0) std::memset(scratch.data(), 0, static_cast<size_t>(zeroed_words) * 4);
        return true;
    }
};
BlurSchedule gaussian_blur_schedule(Isa isa, const Runner& runner, const Image& layer, const BoxPlan& plan);

// Blurs `layer` (top-down, row_pitch >= width) in place by the passes of `plan` with the kernels of
// `isa` (or the widest below it) on `runner`, as `schedule` (gaussian_blur_schedule of the same
// arguments) says: exactly the words of tq_fx_gaussian_blur with the plan's sigma. `scratch` holds
// schedule.scratch_words words (see BlurSchedule::obtain). Padding words of the layer are neither read nor
// written. Obtains nothing, cannot fail.
void gaussian_blur_run(Isa isa, const Runner& runner, const Image& layer, const BoxPlan& plan,
                       const BlurSchedule& schedule, uint32_t* scratch);

// A layer that never exists whole: its rows enter the blur as the sweep first needs them and leave
// it once final, each in increasing row order and exactly once. `fill` writes the width words of
// layer row y; `take` receives final row y (valid until `take` returns). Every row y is filled
// before it is taken, and all rows up to y are taken before any row beyond y + lead is filled, where
// lead is gaussian_stream_lead(plan).
// Where only columns [keep_begin, keep_end) of the taken rows are used (a strip of a wider layer,
// whose other columns are its halo), the sweep makes each pass only where the columns kept reach;
// the other columns of a taken row then hold any words. keep_end <= keep_begin keeps every column.
struct BlurRowStream {
    void* context;
    void (*fill)(void* context, int32_t y, uint32_t* row);
    void (*take)(void* context, int32_t y, const uint32_t* row);
    int32_t keep_begin = 0, keep_end = 0;
};

// The words of scratch a streamed blur of a width x height layer takes with the kernels of `isa`,
// or 0 when they cannot stream this plan (then the caller blurs a whole layer).
int64_t gaussian_blur_stream_words(Isa isa, int32_t width, int32_t height, const BoxPlan& plan);

// Upper bound of how many rows past the last taken row the stream fills.
int32_t gaussian_stream_lead(const BoxPlan& plan);

// The rows of the ring a vector kernel's streamed layer lives in: every row in flight.
int32_t gaussian_stream_ring_rows(int32_t height, const BoxPlan& plan);

// Blurs the streamed layer: exactly the words gaussian_blur_run gives on the whole layer. `scratch`
// holds gaussian_blur_stream_words(isa, width, height, plan) > 0 words, zero-filled. On the caller's
// thread; obtains nothing.
void gaussian_blur_stream(Isa isa, int32_t width, int32_t height, const BoxPlan& plan,
                          const BlurRowStream& stream, uint32_t* scratch);

// tq_fx_gaussian_blur with the kernels of `isa` (or the widest below it) on `runner`.
int32_t gaussian_blur_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width, int32_t height,
                           int32_t stride_bytes, double sigma);

// ---- Kernels. Horizontal passes run over bands of rows (image into scratch, rows laid out like the
// image), vertical passes over bands of columns (scratch into image); any band alone gives the words
// of the whole pass. `work` is the band's own working memory of gaussian_band_work_words words.

// The widest pass the 16-bit vector kernels take (every window sum, at most 255 * (2r + 1), fits
// 16 bits), and the columns of a horizontal band they transpose at a time.
inline constexpr int32_t gaussian_vector_radius = 128;
inline constexpr int32_t gaussian_vector_chunk = 1024;

// Whether the 16-bit vector kernels take this pass.
bool gaussian_vector_takes(const BoxPass& pass);

// The short side of the images the thin kernels take.
inline constexpr int32_t gaussian_thin_side = 4;

// Working memory of one band of a pass of radius r on rows of `width` words, for any variant: the
// vector kernels' transposed columns (two entries of up to 512 bits a column, r + 1 columns before a
// chunk and r + 31 after) or their column sums (two words a column), aligned to 64 bytes.
constexpr int64_t gaussian_band_work_words(int32_t r, int32_t width) {
    const int64_t radius = r < gaussian_vector_radius ? r : gaussian_vector_radius;
    const int64_t columns = (static_cast<int64_t>(width) + 15) & ~int64_t{15};
    const int64_t chunk = columns < gaussian_vector_chunk ? columns : gaussian_vector_chunk;
    const int64_t transposed = 32 * (chunk + 2 * radius + 32), sums = 2 * columns;
    return 16 + (transposed > sums ? transposed : sums);
}

// The rows a sweep blurs: `height` rows of `width` words, rings laid out `row_pitch` words a row.
// Rows [own_first, own_last) are the caller's image (row y at own + (y - own_first) * own_pitch); the
// others are private copies `width` words apart, those before own_first from `above`, those from
// own_last on from `below`. A band of rows blurs its own rows in place this way, with copies of the
// rows around it that it reads (and overwrites with passes it needs only for its own rows).
struct SweepRows {
    int32_t width, height, row_pitch;
    uint32_t* own;
    int32_t own_pitch, own_first, own_last;
    uint32_t* above;
    uint32_t* below;

    uint32_t* row(int32_t y) const {
        if (y < own_first) return above + static_cast<std::intptr_t>(y) * width;
        if (y >= own_last) return below + static_cast<std::intptr_t>(y - own_last) * width;
        return own + static_cast<std::intptr_t>(y - own_first) * own_pitch;
    }
    // All rows of `image`.
    static SweepRows of(const Image& image) {
        return {image.width, image.height, image.row_pitch, image.pixels, image.row_pitch,
                0,           image.height, nullptr,         nullptr};
    }
};

struct GaussianBlurKernels {
    Isa isa;
    // Whether the pass kernels below take this pass (the portable ones take every pass).
    bool (*takes)(const BoxPass& pass);
    // Rows [first, last) of the image into the same rows of the scratch.
    void (*horizontal)(const Image& image, const BoxPass& pass, uint32_t* scratch, int64_t first,
                       int64_t last, uint32_t* work);
    // Columns [first, last) of the scratch into the image.
    void (*vertical)(const Image& image, const BoxPass& pass, const uint32_t* scratch, int64_t first,
                     int64_t last, uint32_t* work);
    // All passes of the plan in one sweep over the rows, using `scratch_words` words; false, with
    // nothing written, where it declines (a pass it does not take, or too little room). Null where
    // the variant has none.
    bool (*sweep)(const SweepRows& rows, const BoxPlan& plan, uint32_t* scratch, int64_t scratch_words);
    // The scratch words the sweep needs for rows of this shape, or -1 where it declines the plan.
    int64_t (*sweep_words)(int32_t width, int32_t height, int32_t row_pitch, const BoxPlan& plan);
    // The same sweep over a streamed layer held in a ring of rows: the scratch words it takes (0
    // where it declines the plan), and the sweep. Null where the variant has none.
    int64_t (*stream_words)(int32_t width, int32_t height, const BoxPlan& plan);
    void (*stream)(int32_t width, int32_t height, const BoxPlan& plan, const BlurRowStream& stream,
                   uint32_t* scratch);
    // Images at most gaussian_thin_side pixels wide or high, blurred as their few lines along the
    // long side: the scratch words it takes (-1 where it declines the plan or the shape), and the
    // blur of the whole image in place. Null where the variant has none.
    int64_t (*thin_words)(int32_t width, int32_t height, const BoxPlan& plan);
    void (*thin)(const Image& image, const BoxPlan& plan, uint32_t* scratch);
};

extern const GaussianBlurKernels gaussian_blur_portable;
extern const GaussianBlurKernels gaussian_blur_avx2;
extern const GaussianBlurKernels gaussian_blur_avx512;
extern const GaussianBlurKernels gaussian_blur_wasm128;
const KernelTables<GaussianBlurKernels>& gaussian_blur_tables();

}  // namespace qfx
