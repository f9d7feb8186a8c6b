// tq_fx_chromatic_aberration: red and blue sampled from opposite displacements; row pass.
#include "chromatic_aberration.hpp"

#include <algorithm>
#include <cstring>

#include "../frame/entry.hpp"
#include "../frame/scratch.hpp"
#include "quorvalith_fx.h"

namespace qfx {

namespace {

// Scalar span loops without clamps; compilers vectorise them for the target's baseline.
template <bool red_linear, bool blue_linear>
void merge_span(uint32_t* out, const uint32_t* centre, const AberrationSpan& span) {
    for (int32_t k = 0; k < span.count; ++k) {
        out[k] = aberration_merge(red_linear ? span.red[k] : span.red_word, centre[k],
                                  blue_linear ? span.blue[k] : span.blue_word);
    }
}

using RowCopy = void (*)(uint32_t*, const uint32_t*, int32_t);

void copy_row(uint32_t* out, const uint32_t* in, int32_t n) {
    std::memcpy(out, in, static_cast<size_t>(n) * sizeof(uint32_t));
}

}  // namespace

void aberration_row_per_pixel(const AberrationRow& row, int32_t width, const AberrationOffsets& o) {
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t red = row.red[clamp_index_wide(x + o.red_dx, width)];
        const uint32_t blue = row.blue[clamp_index_wide(x + o.blue_dx, width)];
        row.out[x] = aberration_merge(red, row.centre[x], blue);
    }
}

int aberration_spans(const AberrationRow& row, int32_t width, const AberrationOffsets& o,
                     AberrationSpan (&spans)[5]) {
    const auto lo = [&](int64_t dx) {
        return static_cast<int32_t>(dx >= 0 ? 0 : -dx < width ? -dx : width);
    };
    const auto hi = [&](int64_t dx) {
        return static_cast<int32_t>(dx <= 0 ? width : dx < width ? width - dx : 0);
    };
    const int32_t red_lo = lo(o.red_dx), red_hi = hi(o.red_dx);
    const int32_t blue_lo = lo(o.blue_dx), blue_hi = hi(o.blue_dx);
    int32_t cuts[6] = {0, red_lo, red_hi, blue_lo, blue_hi, width};
    for (int i = 1; i < 6; ++i) {  // insertion sort of six
        for (int j = i; j > 0 && cuts[j - 1] > cuts[j]; --j) {
            const int32_t t = cuts[j];
            cuts[j] = cuts[j - 1];
            cuts[j - 1] = t;
        }
    }
    int count = 0;
    for (int i = 0; i < 5; ++i) {
        AberrationSpan& span = spans[count];
        span.start = cuts[i];
        span.count = cuts[i + 1] - cuts[i];
        if (span.count == 0) continue;
        span.red_linear = span.start >= red_lo && span.start < red_hi;
        span.blue_linear = span.start >= blue_lo && span.start < blue_hi;
        span.red = span.red_linear ? row.red + (span.start + o.red_dx) : nullptr;
        span.blue = span.blue_linear ? row.blue + (span.start + o.blue_dx) : nullptr;
        span.red_word = row.red[span.start < red_lo ? 0 : width - 1];
        span.blue_word = row.blue[span.start < blue_lo ? 0 : width - 1];
        ++count;
    }
    return count;
}

void aberration_row(const AberrationRow& row, int32_t width, const AberrationOffsets& o) {
    AberrationSpan spans[5];
    const int count = aberration_spans(row, width, o, spans);
    for (int i = 0; i < count; ++i) {
        const AberrationSpan& span = spans[i];
        uint32_t* out = row.out + span.start;
        const uint32_t* centre = row.centre + span.start;
        if (span.red_linear && span.blue_linear) {
            merge_span<true, true>(out, centre, span);
        } else if (span.red_linear) {
            merge_span<true, false>(out, centre, span);
        } else if (span.blue_linear) {
            merge_span<false, true>(out, centre, span);
        } else {
            merge_span<false, false>(out, centre, span);
        }
    }
}

void chromatic_aberration_rows(AberrationRowKernel kernel, const Image& image, const uint32_t* copy,
                               const AberrationOffsets& o) {
    for (int32_t y = 0; y < image.height; ++y) {
        const int32_t red_y = clamp_index_wide(y + o.red_dy, image.height);
        const int32_t blue_y = clamp_index_wide(y + o.blue_dy, image.height);
        kernel({image.row(y), copy + image.index(0, y), copy + image.index(0, red_y),
                copy + image.index(0, blue_y)},
               image.width, o);
    }
}

int32_t aberration_ring_rows(int32_t height, const AberrationOffsets& o) {
    const int64_t up = std::max({int64_t{0}, -o.red_dy, -o.blue_dy});
    return static_cast<int32_t>(std::min<int64_t>(up, height - 1) + 1);
}

void chromatic_aberration_in_place(Isa isa, const Image& image, uint32_t* ring,
                                   const AberrationOffsets& o) {
    AberrationRowKernel kernel = aberration_row;
    RowCopy copy = copy_row;
#if QFX_AVX2_KERNELS
    if (isa == Isa::avx2) {
        kernel = aberration_row_avx2;
        copy = aberration_copy_row_avx2;
    }
#else
    (void)isa;
#endif
    const int32_t ring_rows = aberration_ring_rows(image.height, o);
    const auto slot = [&](int32_t y) {
        return ring + static_cast<std::ptrdiff_t>(y % ring_rows) * image.width;
    };
    for (int32_t y = 0; y < image.height; ++y) {
        uint32_t* own = slot(y);
        copy(own, image.row(y), image.width);
        // Rows up to y hold new words in the image, their originals in the ring (y - r < ring_rows).
        const auto original = [&](int64_t dy) -> const uint32_t* {
            const int32_t r = clamp_index_wide(y + dy, image.height);
            return r > y ? image.row(r) : slot(r);
        };
        kernel({image.row(y), own, original(o.red_dy), original(o.blue_dy)}, image.width, o);
    }
}

}  // namespace qfx

extern "C" int32_t tq_fx_chromatic_aberration(uint32_t* pixels, int32_t width, int32_t height,
                                              int32_t stride_bytes, double amount_x, double amount_y,
                                              double angle) {
    return qfx::run_effect(qfx::statuses_minus_one, pixels, width, height, stride_bytes,
                           qfx::RowOrder::top_down, [&](const qfx::Image& image) {
                               const qfx::AberrationOffsets o =
                                   qfx::aberration_offsets(amount_x, amount_y, angle);
                               const int64_t ring_words =
                                   static_cast<int64_t>(qfx::aberration_ring_rows(height, o)) * width;
                               qfx::Scratch<uint32_t> ring;
                               if (!ring.obtain_zeroed(ring_words)) return qfx::Outcome::no_memory;
                               qfx::chromatic_aberration_in_place(qfx::best_isa(), image, ring.data(), o);
                               return qfx::Outcome::done;
                           });
}
