// Vignette: the per-call settings (its plan), the weight of a distance, the blend of one word, the
// row kernels and the call.
#pragma once

#include <cmath>
#include <cstdint>

#include "../frame/hypot.hpp"
#include "../frame/image.hpp"
#include "../frame/kernel_table.hpp"
#include "../frame/numeric.hpp"
#include "../frame/runner.hpp"

namespace qfx {

struct VignetteSettings {
    double cx, cy;    // centre in pixel-index coordinates, no half-pixel offset
    double maxd;      // hypot(cx, cy): the distance of pixel (0, 0)
    double radius;
    double fade;      // (radius + softness) - radius, or 0.001 when that is not positive (or NaN)
    double strength;
    double cr, cg, cb;
};

inline VignetteSettings vignette_settings(int32_t width, int32_t height, double strength,
                                          double radius, double softness, uint32_t color) {
    VignetteSettings s{};
    s.cx = static_cast<double>(width) * 0.5;
    s.cy = static_cast<double>(height) * 0.5;
    s.maxd = qfx::hypot(s.cx, s.cy);
    s.radius = radius;
    const double fade = (radius + softness) - radius;
    s.fade = fade > 0.0 ? fade : 0.001;
    s.strength = strength;
    s.cr = static_cast<double>(channel_r(color));
    s.cg = static_cast<double>(channel_g(color));
    s.cb = static_cast<double>(channel_b(color));
    return s;
}

// The weight k of a pixel at distance d: smoothstep of the clamped t, times strength.
inline double vignette_weight(double d, const VignetteSettings& s) {
    double t = (d / s.maxd - s.radius) / s.fade;
    t = t < 1.0 ? t : 1.0;
    t = t > 0.0 ? t : 0.0;
    const double k = (3.0 - (t + t)) * (t * t);
    return k * s.strength;
}

// Each colour byte c becomes saturate(c * (1 - k) + k * colour); alpha kept.
inline uint32_t vignette_blend(uint32_t word, double k, const VignetteSettings& s) {
    const double l = 1.0 - k;
    return with_rgb(word, saturate_byte(static_cast<double>(channel_r(word)) * l + k * s.cr),
                    saturate_byte(static_cast<double>(channel_g(word)) * l + k * s.cg),
                    saturate_byte(static_cast<double>(channel_b(word)) * l + k * s.cb));
}

inline uint32_t vignette_pixel(uint32_t word, int32_t x, int32_t y, const VignetteSettings& s) {
    const double d = qfx::hypot(static_cast<double>(x) - s.cx, static_cast<double>(y) - s.cy);
    return vignette_blend(word, vignette_weight(d, s), s);
}

// The row pass over the first `width` words of rows [first, last), for either row direction.
void vignette_rows(const Image& image, const VignetteSettings& s, int32_t first, int32_t last);
void vignette_rows_avx2(const Image& image, const VignetteSettings& s, int32_t first, int32_t last);
void vignette_rows_avx512(const Image& image, const VignetteSettings& s, int32_t first, int32_t last);

// Bounds the vector kernels' weights keep to (they take a distance and quotients that may differ
// from the scalar ones by a few roundings): how far t may move, and how far each channel value u.
struct VignetteBounds {
    double margin;  // bound on the change of t
    double slack;   // bound on the change of u
};
VignetteBounds vignette_bounds(const VignetteSettings& s);

// The bounds where the vector kernels serve the image and settings; false where they do not hold
// (settings that are not finite, a strength that lets u leave the 32-bit range, distances whose
// squares are not exact, a fade so narrow that the bounds reach a byte), and the portable pass runs.
bool vignette_vector_bounds(const Image& image, const VignetteSettings& s, VignetteBounds& bounds);

// Whether the vector kernels may take u in 22-bit fixed point (a strength within [0, 1]), and the
// bound e they add to it, in units of 2^-22.
bool vignette_fixed_point(const VignetteSettings& s);
int32_t vignette_fixed_error(const VignetteBounds& bounds);

// One pixel by the scalar steps (the faster kernels' exact fallback).
uint32_t vignette_pixel_portable(uint32_t word, int32_t x, int32_t y, const VignetteSettings& s);

struct VignetteKernels {
    Isa isa;
    void (*rows)(const Image& image, const VignetteSettings& s, int32_t first, int32_t last);
};

extern const VignetteKernels vignette_portable;
extern const VignetteKernels vignette_avx2;
extern const VignetteKernels vignette_avx512;
extern const VignetteKernels vignette_wasm128;
const KernelTables<VignetteKernels>& vignette_tables();

int32_t vignette_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width, int32_t height,
                      int32_t stride_bytes, double strength, double radius, double softness,
                      uint32_t vignette_color);

}  // namespace qfx
