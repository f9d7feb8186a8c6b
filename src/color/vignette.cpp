// tq_fx_vignette: fade toward a colour with the distance from the centre; row pass, alpha kept.
#include "vignette.hpp"

#include "../frame/entry.hpp"
#include "quorvalith_fx.h"

namespace qfx {

void vignette_rows(const Image& image, const VignetteSettings& s) {
    for (int32_t y = 0; y < image.height; ++y) {
        uint32_t* row = image.row(y);
        for (int32_t x = 0; x < image.width; ++x) row[x] = vignette_pixel(row[x], x, y, s);
    }
}

}  // namespace qfx

extern "C" int32_t tq_fx_vignette(uint32_t* pixels, int32_t width, int32_t height,
                                  int32_t stride_bytes, double strength, double radius,
                                  double softness, uint32_t vignette_color) {
    return qfx::run_effect(qfx::statuses_minus_one, pixels, width, height, stride_bytes,
                           qfx::RowOrder::either_direction, [&](const qfx::Image& image) {
                               const qfx::VignetteSettings s = qfx::vignette_settings(
                                   width, height, strength, radius, softness, vignette_color);
                               qfx::vignette_rows_isa(qfx::best_isa(), image, s);
                               return qfx::Outcome::done;
                           });
}
