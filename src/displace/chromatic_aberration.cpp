// tq_fx_chromatic_aberration: red and blue sampled from opposite displacements; row pass.
#include "chromatic_aberration.hpp"

#include "../frame/entry.hpp"
#include "../frame/scratch.hpp"
#include "quorvalith_fx.h"

namespace qfx {

void chromatic_aberration_rows(const Image& image, const uint32_t* copy, const AberrationOffsets& o) {
    for (int32_t y = 0; y < image.height; ++y) {
        const uint32_t* red_row = copy + image.index(0, clamp_index_wide(y + o.red_dy, image.height));
        const uint32_t* blue_row = copy + image.index(0, clamp_index_wide(y + o.blue_dy, image.height));
        const uint32_t* centre = copy + image.index(0, y);
        uint32_t* out = image.row(y);
        for (int32_t x = 0; x < image.width; ++x) {
            const uint32_t red = red_row[clamp_index_wide(x + o.red_dx, image.width)];
            const uint32_t blue = blue_row[clamp_index_wide(x + o.blue_dx, image.width)];
            out[x] = aberration_merge(red, centre[x], blue);
        }
    }
}

}  // namespace qfx

extern "C" int32_t tq_fx_chromatic_aberration(uint32_t* pixels, int32_t width, int32_t height,
                                              int32_t stride_bytes, double amount_x, double amount_y,
                                              double angle) {
    return qfx::run_effect(qfx::statuses_minus_one, pixels, width, height, stride_bytes,
                           qfx::RowOrder::top_down, [&](const qfx::Image& image) {
                               qfx::Scratch<uint32_t> copy;
                               if (!copy.obtain_copy(image.pixels, image.buffer_words)) {
                                   return qfx::Outcome::no_memory;
                               }
                               const qfx::AberrationOffsets o =
                                   qfx::aberration_offsets(amount_x, amount_y, angle);
                               qfx::chromatic_aberration_rows_isa(qfx::best_isa(), image,
                                                                  copy.data(), o);
                               return qfx::Outcome::done;
                           });
}
