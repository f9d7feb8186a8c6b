// Chromatic aberration: the per-call offsets, the merge of one row, the band plan and the kernels.
#pragma once

#include <cmath>
#include <cstdint>

#include "../frame/image.hpp"
#include "../frame/kernel_table.hpp"
#include "../frame/numeric.hpp"
#include "../frame/runner.hpp"
#include "../frame/trig.hpp"

namespace qfx {

// Column and row offsets at which red and blue are sampled. Held in 64 bits so that a coordinate
// plus an offset is formed without overflow; every offset lies in [-2^32, 2^32].
struct AberrationOffsets {
    int64_t red_dx, red_dy;
    int64_t blue_dx, blue_dy;
};

// round(v) as a whole number of pixels. A rounded value beyond +-2^32 is limited to it, which
// clamps to the same edge as the value itself for any image; a NaN (0 * infinity, or the cosine of
// an infinite angle) displaces by nothing. Only then is the double converted.
inline int64_t aberration_offset(double v) {
    constexpr double limit = 4294967296.0;
    const double r = std::round(v);
    if (std::isnan(r)) return 0;
    if (r >= limit) return static_cast<int64_t>(limit);
    if (r <= -limit) return -static_cast<int64_t>(limit);
    return static_cast<int64_t>(r);
}

inline AberrationOffsets aberration_offsets(double amount_x, double amount_y, double angle) {
    const double c = cos_of(angle);
    const double s = sin_of(angle);
    const double h = c * amount_x;
    const double v = s * amount_y;
    return AberrationOffsets{aberration_offset(h), aberration_offset(v), aberration_offset(-h),
                             aberration_offset(-v)};
}

// Red from the red sample, blue from the blue sample, alpha and green from the pixel itself.
constexpr uint32_t aberration_merge(uint32_t red, uint32_t centre, uint32_t blue) {
    return (red & 0x00FF0000u) | (centre & 0xFF00FF00u) | (blue & 0x000000FFu);
}

// One output row and the original rows it reads: the pixel's own row and the (already clamped)
// rows of the red and blue samples. `out` must not overlap any of them.
struct AberrationRow {
    uint32_t* out;
    const uint32_t* centre;
    const uint32_t* red;
    const uint32_t* blue;
};

// A run of columns over which each sample either follows x (linear: red[k] for out[k]) or is pinned
// to one edge word (before or after the columns where x + dx lies inside the row).
struct AberrationSpan {
    int32_t start, count;
    bool red_linear, blue_linear;
    const uint32_t* red;  // linear spans only: the sample of column `start`
    const uint32_t* blue;
    uint32_t red_word, blue_word;  // pinned spans only
};

// The at most four borders of the two samples cut a row into at most five spans; returns how many
// (empty ones dropped). Pointers are formed only where they stay inside the sample row.
int aberration_spans(const AberrationRow& row, int32_t width, const AberrationOffsets& o,
                     AberrationSpan (&spans)[5]);

// The spans of one row, each merged by merge.template operator()<red_linear, blue_linear>(out,
// centre, span) of the variant's own merge.
template <class Merge>
void merge_row_spans(const AberrationRow& row, int32_t width, const AberrationOffsets& o, Merge merge) {
    AberrationSpan spans[5];
    const int count = aberration_spans(row, width, o, spans);
    for (int i = 0; i < count; ++i) {
        const AberrationSpan& span = spans[i];
        uint32_t* out = row.out + span.start;
        const uint32_t* centre = row.centre + span.start;
        if (span.red_linear && span.blue_linear) {
            merge.template operator()<true, true>(out, centre, span);
        } else if (span.red_linear) {
            merge.template operator()<true, false>(out, centre, span);
        } else if (span.blue_linear) {
            merge.template operator()<false, true>(out, centre, span);
        } else {
            merge.template operator()<false, false>(out, centre, span);
        }
    }
}

// out[x] from red[clamp(x + red_dx)], centre[x] and blue[clamp(x + blue_dx)], span by span with no
// clamp inside the loops.
void aberration_row_portable(const AberrationRow& row, int32_t width, const AberrationOffsets& o);
void aberration_row_avx2(const AberrationRow& row, int32_t width, const AberrationOffsets& o);

// Copies n words of a row (glibc's memcpy of a row-sized block through rep movsb was found slow on
// some CPUs).
void aberration_copy_row_portable(uint32_t* out, const uint32_t* in, int32_t n);
void aberration_copy_row_avx2(uint32_t* out, const uint32_t* in, int32_t n);

struct ChromaticAberrationKernels {
    Isa isa;
    void (*row)(const AberrationRow& row, int32_t width, const AberrationOffsets& o);
    void (*copy_row)(uint32_t* out, const uint32_t* in, int32_t n);
};

extern const ChromaticAberrationKernels chromatic_aberration_portable;
extern const ChromaticAberrationKernels chromatic_aberration_avx2;
const KernelTables<ChromaticAberrationKernels>& chromatic_aberration_tables();

// One band of rows [first, last) rewritten in place, top-down. A sample row above the current row
// inside the band was already rewritten, so a ring keeps the original of the current row and of as
// many rows above it as the larger upward offset reaches (at most the band); sample rows below it in
// the band are still original. Sample rows outside the band (which other bands rewrite) are saved
// before any band writes: for each of red and blue, the rows its clamped offset reaches beyond the
// band form one run. With a single band nothing is saved.
struct AberrationBand {
    int32_t first, last;
    int32_t ring_rows;
    int32_t saved_first[2];  // red, blue
    int32_t saved_rows[2];
    int64_t scratch_at;      // word index of the band's scratch: ring, then the saved red and blue rows

    int64_t words(int32_t width) const {
        return (static_cast<int64_t>(ring_rows) + saved_rows[0] + saved_rows[1]) * width;
    }
};

AberrationBand aberration_band(int32_t height, int64_t first, int64_t last, const AberrationOffsets& o);

// The rows of the ring of a single band over the whole image.
inline int32_t aberration_ring_rows(int32_t height, const AberrationOffsets& o) {
    return aberration_band(height, 0, height, o).ring_rows;
}

// Copies a band's outside sample rows into its scratch (a pass that must end before any band writes).
void aberration_save_rows(const ChromaticAberrationKernels& kernels, const Image& image,
                          const AberrationBand& band, uint32_t* band_scratch);

// Rewrites a band's rows from its ring and saved rows.
void aberration_band_rows(const ChromaticAberrationKernels& kernels, const Image& image,
                          const AberrationBand& band, uint32_t* band_scratch, const AberrationOffsets& o);

// Images narrower than this, run as one band, are rewritten column by column: the columns packed
// into `scratch` (2 * width * height words), each output column made by the row kernel from the
// columns its samples come from, then written back. Per row that costs a few word moves instead of
// a call of the row kernel.
inline constexpr int32_t aberration_narrow_width = 8;
void aberration_narrow(const ChromaticAberrationKernels& kernels, const Image& image, uint32_t* scratch,
                       const AberrationOffsets& o);

// tq_fx_chromatic_aberration with the kernels of `isa` (or the widest below it) on `runner`.
int32_t chromatic_aberration_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width,
                                  int32_t height, int32_t stride_bytes, double amount_x, double amount_y,
                                  double angle);

}  // namespace qfx
