// tq_fx_vignette: fade toward a colour with the distance from the centre; row pass by bands of rows,
// alpha kept.
#include "vignette.hpp"

#include <cmath>

#include "../frame/entry.hpp"
#include "quorvalith_fx.h"

namespace qfx {

void vignette_rows(const Image& image, const VignetteSettings& s, int32_t first, int32_t last) {
    for (int32_t y = first; y < last; ++y) {
        uint32_t* row = image.row(y);
        for (int32_t x = 0; x < image.width; ++x) row[x] = vignette_pixel(row[x], x, y, s);
    }
}

VignetteBounds vignette_bounds(const VignetteSettings& s) {
    const double strength = std::fabs(s.strength);
    const double radius = std::fabs(s.radius);
    // d / maxd (d <= maxd): 8 ulps of distance, the reciprocal, three roundings.
    const double q_change = 0x1p-48;
    // q - radius: roundings of values below 1 + |radius|.
    const double p_change = q_change + 0x1p-51 * (1.0 + radius);
    // p / fade as p * (1 / fade), where t matters (|t| <= 2).
    const double t_change = (p_change + 0x1p-51 * (1.0 + radius)) / s.fade + 0x1p-49;
    // The smoothstep moves by at most 1.5 times t, plus the roundings of its operations.
    const double k_change = strength * (1.5 * t_change + 0x1p-47);
    const double l_change = k_change + 0x1p-51 * (1.0 + strength);
    const double u_change = 255.0 * (l_change + k_change) + 0x1p-44 * (1.0 + strength);
    return {4.0 * t_change, 4.0 * u_change};
}

bool vignette_fixed_point(const VignetteSettings& s) { return s.strength >= 0.0 && s.strength <= 1.0; }

int32_t vignette_fixed_error(const VignetteBounds& bounds) {
    // The slack, the two quantisations (up to 255 units each) and one more.
    return static_cast<int32_t>(std::ceil(bounds.slack * 4194304.0)) + 2 * 255 + 1;
}

bool vignette_vector_bounds(const Image& image, const VignetteSettings& s, VignetteBounds& bounds) {
    const bool finite = std::isfinite(s.radius) && std::isfinite(s.fade) && std::isfinite(s.strength);
    if (!finite || std::fabs(s.strength) > 1048576.0 || image.width >= (1 << 24) || image.height >= (1 << 24)) {
        return false;
    }
    bounds = vignette_bounds(s);
    return bounds.slack < 0.25;
}

uint32_t vignette_pixel_portable(uint32_t word, int32_t x, int32_t y, const VignetteSettings& s) {
    return vignette_pixel(word, x, y, s);
}

const VignetteKernels vignette_portable{Isa::portable, &vignette_rows};

const KernelTables<VignetteKernels>& vignette_tables() {
    static constexpr KernelTables<VignetteKernels> tables{
        .portable = &vignette_portable,
        .avx2 = QFX_AVX2_TABLE(vignette_avx2),
        .avx512 = QFX_AVX512_TABLE(vignette_avx512),
        .wasm128 = QFX_WASM128_TABLE(vignette_wasm128)};
    return tables;
}

int32_t vignette_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width, int32_t height,
                      int32_t stride_bytes, double strength, double radius, double softness,
                      uint32_t vignette_color) {
    const VignetteSettings s = vignette_settings(width, height, strength, radius, softness, vignette_color);
    const VignetteKernels& kernels = vignette_tables().at_most(isa);
    return run_row_bands(statuses_minus_one, runner, pixels, width, height, stride_bytes, RowOrder::either_direction,
                         pixel_rows, [&](const Image& image, int64_t first, int64_t last) {
                             kernels.rows(image, s, static_cast<int32_t>(first), static_cast<int32_t>(last));
                         });
}

}  // namespace qfx

extern "C" int32_t tq_fx_vignette(uint32_t* pixels, int32_t width, int32_t height,
                                  int32_t stride_bytes, double strength, double radius,
                                  double softness, uint32_t vignette_color) {
    return qfx::vignette_call(qfx::chosen_isa(), qfx::serial_runner, pixels, width, height, stride_bytes,
                              strength, radius, softness, vignette_color);
}
