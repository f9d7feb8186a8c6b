// Chromatic aberration: the per-call offsets, the merge of one row, and the two row passes: from a
// whole copy of the image, and in place with a ring of the rows still to be read.
#pragma once

#include <cmath>
#include <cstdint>

#include "../frame/byte_table.hpp"
#include "../frame/image.hpp"
#include "../frame/numeric.hpp"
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

using AberrationRowKernel = void (*)(const AberrationRow&, int32_t width, const AberrationOffsets&);

// The definition: out[x] from red[clamp(x + red_dx)], centre[x] and blue[clamp(x + blue_dx)].
void aberration_row_per_pixel(const AberrationRow& row, int32_t width, const AberrationOffsets& o);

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
// (empty ones dropped). Pointers are formed only where they stay inside the sample row. Defined out
// of line in the portable file: an inline copy emitted by the AVX2 file could be the one the linker
// keeps for every caller.
int aberration_spans(const AberrationRow& row, int32_t width, const AberrationOffsets& o,
                     AberrationSpan (&spans)[5]);

// The same words as aberration_row_per_pixel, span by span with no clamp inside the loops.
void aberration_row(const AberrationRow& row, int32_t width, const AberrationOffsets& o);
void aberration_row_avx2(const AberrationRow& row, int32_t width, const AberrationOffsets& o);

// Copies n words of a row (the row copy of the in-place pass; glibc's memcpy of a row-sized block
// through rep movsb was found slow on some CPUs).
void aberration_copy_row_avx2(uint32_t* out, const uint32_t* in, int32_t n);

// The pass as defined, each row by `kernel`, every sample from `copy`: the image as it was, laid
// out like it.
void chromatic_aberration_rows(AberrationRowKernel kernel, const Image& image, const uint32_t* copy,
                               const AberrationOffsets& o);

// Rows of the ring the in-place pass needs: a sample row above the pixel's row was already
// rewritten, so the ring keeps the original of the current row and of as many rows above it as the
// larger upward offset reaches (at most the whole image). Sample rows below are still original.
int32_t aberration_ring_rows(int32_t height, const AberrationOffsets& o);

// The same words as chromatic_aberration_rows, rewriting the image top-down; `ring` holds
// aberration_ring_rows(height, o) rows of width words.
void chromatic_aberration_in_place(Isa isa, const Image& image, uint32_t* ring,
                                   const AberrationOffsets& o);

}  // namespace qfx
