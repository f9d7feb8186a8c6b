// tq_fx_vignette: fade toward a colour with the distance from the centre; row pass by bands of rows,
// alpha kept.
#include "vignette.hpp"

#include "../frame/entry.hpp"
#include "quorvalith_fx.h"

namespace qfx {

void vignette_rows(const Image& image, const VignetteSettings& s, int32_t first, int32_t last) {
    for (int32_t y = first; y < last; ++y) {
        uint32_t* row = image.row(y);
        for (int32_t x = 0; x < image.width; ++x) row[x] = vignette_pixel(row[x], x, y, s);
    }
}

uint32_t vignette_pixel_portable(uint32_t word, int32_t x, int32_t y, const VignetteSettings& s) {
    return vignette_pixel(word, x, y, s);
}

const VignetteKernels vignette_portable{Isa::portable, &vignette_rows};

const KernelTables<VignetteKernels>& vignette_tables() {
    static constexpr KernelTables<VignetteKernels> tables{&vignette_portable, QFX_AVX2_TABLE(vignette_avx2),
                                                          nullptr};
    return tables;
}

int32_t vignette_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width, int32_t height,
                      int32_t stride_bytes, double strength, double radius, double softness,
                      uint32_t vignette_color) {
    return run_effect(statuses_minus_one, pixels, width, height, stride_bytes, RowOrder::either_direction,
                      [&](const Image& image) {
                          const VignetteSettings s =
                              vignette_settings(width, height, strength, radius, softness, vignette_color);
                          const VignetteKernels& kernels = vignette_tables().at_most(isa);
                          for_bands(runner, image.height, image.width,
                                    [&](int64_t first, int64_t last, int32_t) {
                                        kernels.rows(image, s, static_cast<int32_t>(first),
                                                     static_cast<int32_t>(last));
                                    });
                          return Outcome::done;
                      });
}

}  // namespace qfx

extern "C" int32_t tq_fx_vignette(uint32_t* pixels, int32_t width, int32_t height,
                                  int32_t stride_bytes, double strength, double radius,
                                  double softness, uint32_t vignette_color) {
    return qfx::vignette_call(qfx::chosen_isa(), qfx::serial_runner, pixels, width, height, stride_bytes,
                              strength, radius, softness, vignette_color);
}
