// Chromatic aberration: the per-call offsets and the row pass that samples red and blue from a copy.
#pragma once

#include <cmath>
#include <cstdint>

#include "../frame/byte_table.hpp"
#include "../frame/image.hpp"
#include "../frame/numeric.hpp"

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
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double h = c * amount_x;
    const double v = s * amount_y;
    return AberrationOffsets{aberration_offset(h), aberration_offset(v), aberration_offset(-h),
                             aberration_offset(-v)};
}

// Red from the red sample, blue from the blue sample, alpha and green from the pixel itself.
constexpr uint32_t aberration_merge(uint32_t red, uint32_t centre, uint32_t blue) {
    return (red & 0x00FF0000u) | (centre & 0xFF00FF00u) | (blue & 0x000000FFu);
}

// Row pass over the image from `copy` (the image as it was, laid out like it, at least up to the
// last pixel), clamping every sample position; padding words are neither read nor written.
void chromatic_aberration_rows(const Image& image, const uint32_t* copy, const AberrationOffsets& o);

// The same words; spans of a row where a sample column needs no clamp are loaded eight at a time,
// and spans pinned to an edge column use that word broadcast.
void chromatic_aberration_rows_avx2(const Image& image, const uint32_t* copy,
                                    const AberrationOffsets& o);

inline void chromatic_aberration_rows_isa(Isa isa, const Image& image, const uint32_t* copy,
                                          const AberrationOffsets& o) {
#if QFX_AVX2_KERNELS
    if (isa == Isa::avx2) {
        chromatic_aberration_rows_avx2(image, copy, o);
        return;
    }
#else
    (void)isa;
#endif
    chromatic_aberration_rows(image, copy, o);
}

}  // namespace qfx
