// The simplest walks of the displacement effects and the bloom's downsample, written as defined:
// every sample from a whole copy of the image (or a full-size bright layer). Tests and benchmarks
// compare the library's band kernels with them.
#pragma once

#include <cstdint>

#include "composite/bloom.hpp"
#include "displace/chromatic_aberration.hpp"
#include "displace/glitch_displacement.hpp"
#include "frame/image.hpp"
#include "frame/numeric.hpp"

namespace qfx_test {

// out[x] from red[clamp(x + red_dx)], centre[x] and blue[clamp(x + blue_dx)], pixel by pixel.
inline void aberration_row_per_pixel(const qfx::AberrationRow& row, int32_t width,
                                     const qfx::AberrationOffsets& o) {
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t red = row.red[qfx::clamp_index_wide(x + o.red_dx, width)];
        const uint32_t blue = row.blue[qfx::clamp_index_wide(x + o.blue_dx, width)];
        row.out[x] = qfx::aberration_merge(red, row.centre[x], blue);
    }
}

using AberrationRowKernel = void (*)(const qfx::AberrationRow&, int32_t, const qfx::AberrationOffsets&);

// The aberration pass with every sample from `copy` (the image as it was, laid out like it).
inline void chromatic_aberration_rows(AberrationRowKernel kernel, const qfx::Image& image, const uint32_t* copy,
                                      const qfx::AberrationOffsets& o) {
    for (int32_t y = 0; y < image.height; ++y) {
        const int32_t red_y = qfx::clamp_index_wide(y + o.red_dy, image.height);
        const int32_t blue_y = qfx::clamp_index_wide(y + o.blue_dy, image.height);
        kernel({image.row(y), copy + image.index(0, y), copy + image.index(0, red_y), copy + image.index(0, blue_y)},
               image.width, o);
    }
}

// The glitch band after band, every banded row rewritten from `copy`. The source column x + shift is
// summed in 64 bits, then clamped.
inline void glitch_displacement_rows(const qfx::Image& image, const uint32_t* copy, int32_t band_count,
                                     int32_t max_shift, uint32_t seed) {
    qfx::GlitchBands bands(seed, image.height, max_shift);
    for (int32_t b = 0; b < band_count; ++b) {
        const qfx::GlitchBand band = bands.next();
        for (int32_t r = band.start_row; r < band.end_row; ++r) {
            uint32_t* out = image.row(r);
            const uint32_t* in = copy + image.index(0, r);
            for (int32_t x = 0; x < image.width; ++x) {
                out[x] = in[qfx::clamp_index_wide(static_cast<int64_t>(x) + band.shift, image.width)];
            }
        }
    }
}

// The 2x2 downsample of a bright layer laid out like `image`.
inline void bloom_downsample(const uint32_t* bright, const qfx::Image& image, const qfx::HalfLayer& half) {
    for (int32_t hy = 0; hy < half.half_height; ++hy) {
        const uint32_t* top = bright + static_cast<std::intptr_t>(2 * hy) * image.row_pitch;
        const uint32_t* bottom = top + image.row_pitch;
        uint32_t* out = half.row(hy);
        for (int32_t hx = 0; hx < half.half_width; ++hx) {
            out[hx] = qfx::average_four(top[2 * hx], top[2 * hx + 1], bottom[2 * hx], bottom[2 * hx + 1]);
        }
    }
}

}  // namespace qfx_test
