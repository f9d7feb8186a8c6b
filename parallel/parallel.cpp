// The exported entries of libquorvalith_fx_parallel: each runs the serial library's own call with a
// runner of oneTBB or of the host's pool.
#include <string>

#include "blur/box_blur_integral.hpp"
#include "blur/gaussian_blur.hpp"
#include "blur/integral_image.hpp"
#include "color/color_grade.hpp"
#include "color/film_grain.hpp"
#include "color/scanlines.hpp"
#include "color/tone_map_aces.hpp"
#include "color/vignette.hpp"
#include "composite/bloom.hpp"
#include "composite/drop_shadow.hpp"
#include "displace/chromatic_aberration.hpp"
#include "displace/glitch_displacement.hpp"
#include "engine.hpp"
#include "quorvalith_fx.h"
#include "quorvalith_fx_parallel.h"

namespace {

template <auto Call, class... Args>
int32_t on_threads(int32_t threads, Args... args) {
    if (qfx_parallel::resolve_threads(threads) == 1) return Call(qfx::chosen_isa(), qfx::serial_runner, args...);
    qfx_parallel::TbbEngine engine(threads);
    return Call(qfx::chosen_isa(), engine.runner(), args...);
}

template <auto Call, class... Args>
int32_t on_pool(const tq_fx_pool* pool, Args... args) {
    return Call(qfx::chosen_isa(), qfx_parallel::pool_runner(pool), args...);
}

template <class Kernels>
void add_variant(std::string& text, const char* effect, const qfx::KernelTables<Kernels>& tables) {
    text += effect;
    text += ' ';
    text += qfx::isa_name(tables.at_most(qfx::chosen_isa()).isa);
    text += '\n';
}

}  // namespace

extern "C" {

const char* tq_fx_parallel_variants(void) {
    static const std::string text = [] {
        std::string t = std::string("tier ") + qfx::isa_name(qfx::chosen_isa()) + "\ntiers";
        for (const qfx::Isa isa : qfx::isas) {
            if (qfx::isa_runs(isa)) t += std::string(" ") + qfx::isa_name(isa);
        }
        t += '\n';
        add_variant(t, "gaussian_blur", qfx::gaussian_blur_tables());
        add_variant(t, "box_blur_integral", qfx::box_blur_integral_tables());
        add_variant(t, "integral_image", qfx::integral_image_tables());
        add_variant(t, "bloom", qfx::bloom_tables());
        add_variant(t, "drop_shadow", qfx::drop_shadow_tables());
        add_variant(t, "tone_map_aces", qfx::byte_table_tables());
        add_variant(t, "color_grade", qfx::color_grade_tables());
        add_variant(t, "vignette", qfx::vignette_tables());
        add_variant(t, "film_grain", qfx::film_grain_tables());
        add_variant(t, "scanlines", qfx::byte_table_tables());
        add_variant(t, "chromatic_aberration", qfx::chromatic_aberration_tables());
        add_variant(t, "glitch_displacement", qfx::glitch_displacement_tables());
        return t;
    }();
    return text.c_str();
}

int32_t tq_fx_parallel_tone_map_aces(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                                     double exposure, int32_t threads) {
    return on_threads<&qfx::tone_map_aces_call>(threads, pixels, width, height, stride_bytes, exposure);
}
int32_t tq_fx_parallel_tone_map_aces_on(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                                        double exposure, const tq_fx_pool* pool) {
    return on_pool<&qfx::tone_map_aces_call>(pool, pixels, width, height, stride_bytes, exposure);
}

int32_t tq_fx_parallel_color_grade(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                                   double brightness, double contrast, double saturation, double gamma,
                                   int32_t threads) {
    return on_threads<&qfx::color_grade_call>(threads, pixels, width, height, stride_bytes, brightness,
                                              contrast, saturation, gamma);
}
int32_t tq_fx_parallel_color_grade_on(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                                      double brightness, double contrast, double saturation, double gamma,
                                      const tq_fx_pool* pool) {
    return on_pool<&qfx::color_grade_call>(pool, pixels, width, height, stride_bytes, brightness, contrast,
                                           saturation, gamma);
}

int32_t tq_fx_parallel_vignette(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                                double strength, double radius, double softness, uint32_t vignette_color,
                                int32_t threads) {
    return on_threads<&qfx::vignette_call>(threads, pixels, width, height, stride_bytes, strength, radius,
                                           softness, vignette_color);
}
int32_t tq_fx_parallel_vignette_on(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                                   double strength, double radius, double softness, uint32_t vignette_color,
                                   const tq_fx_pool* pool) {
    return on_pool<&qfx::vignette_call>(pool, pixels, width, height, stride_bytes, strength, radius, softness,
                                        vignette_color);
}

int32_t tq_fx_parallel_film_grain(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                                  double amount, uint32_t seed, int32_t threads) {
    return on_threads<&qfx::film_grain_call>(threads, pixels, width, height, stride_bytes, amount, seed);
}
int32_t tq_fx_parallel_film_grain_on(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                                     double amount, uint32_t seed, const tq_fx_pool* pool) {
    return on_pool<&qfx::film_grain_call>(pool, pixels, width, height, stride_bytes, amount, seed);
}

int32_t tq_fx_parallel_scanlines(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                                 int32_t spacing, double intensity, int32_t threads) {
    return on_threads<&qfx::scanlines_call>(threads, pixels, width, height, stride_bytes, spacing, intensity);
}
int32_t tq_fx_parallel_scanlines_on(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                                    int32_t spacing, double intensity, const tq_fx_pool* pool) {
    return on_pool<&qfx::scanlines_call>(pool, pixels, width, height, stride_bytes, spacing, intensity);
}

int32_t tq_fx_parallel_gaussian_blur(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                                     double sigma, int32_t threads) {
    return on_threads<&qfx::gaussian_blur_call>(threads, pixels, width, height, stride_bytes, sigma);
}
int32_t tq_fx_parallel_gaussian_blur_on(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                                        double sigma, const tq_fx_pool* pool) {
    return on_pool<&qfx::gaussian_blur_call>(pool, pixels, width, height, stride_bytes, sigma);
}

int32_t tq_fx_parallel_bloom(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                             double threshold, double intensity, double sigma, uint32_t tint_color,
                             int32_t threads) {
    return on_threads<&qfx::bloom_call>(threads, pixels, width, height, stride_bytes, threshold, intensity,
                                        sigma, tint_color);
}
int32_t tq_fx_parallel_bloom_on(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                                double threshold, double intensity, double sigma, uint32_t tint_color,
                                const tq_fx_pool* pool) {
    return on_pool<&qfx::bloom_call>(pool, pixels, width, height, stride_bytes, threshold, intensity, sigma,
                                     tint_color);
}

int32_t tq_fx_parallel_chromatic_aberration(uint32_t* pixels, int32_t width, int32_t height,
                                            int32_t stride_bytes, double amount_x, double amount_y,
                                            double angle, int32_t threads) {
    return on_threads<&qfx::chromatic_aberration_call>(threads, pixels, width, height, stride_bytes, amount_x,
                                                       amount_y, angle);
}
int32_t tq_fx_parallel_chromatic_aberration_on(uint32_t* pixels, int32_t width, int32_t height,
                                               int32_t stride_bytes, double amount_x, double amount_y,
                                               double angle, const tq_fx_pool* pool) {
    return on_pool<&qfx::chromatic_aberration_call>(pool, pixels, width, height, stride_bytes, amount_x,
                                                    amount_y, angle);
}

int32_t tq_fx_parallel_glitch_displacement(uint32_t* pixels, int32_t width, int32_t height,
                                           int32_t stride_bytes, int32_t band_count, int32_t max_shift,
                                           uint32_t seed, int32_t threads) {
    return on_threads<&qfx::glitch_displacement_call>(threads, pixels, width, height, stride_bytes, band_count,
                                                      max_shift, seed);
}
int32_t tq_fx_parallel_glitch_displacement_on(uint32_t* pixels, int32_t width, int32_t height,
                                              int32_t stride_bytes, int32_t band_count, int32_t max_shift,
                                              uint32_t seed, const tq_fx_pool* pool) {
    return on_pool<&qfx::glitch_displacement_call>(pool, pixels, width, height, stride_bytes, band_count,
                                                   max_shift, seed);
}

int32_t tq_fx_parallel_drop_shadow(const uint32_t* src_pixels, uint32_t* dst_pixels, int32_t width,
                                   int32_t height, int32_t stride_bytes, double offset_x, double offset_y,
                                   double sigma, uint32_t shadow_color, int32_t threads) {
    return on_threads<&qfx::drop_shadow_call>(threads, src_pixels, dst_pixels, width, height, stride_bytes,
                                              offset_x, offset_y, sigma, shadow_color);
}
int32_t tq_fx_parallel_drop_shadow_on(const uint32_t* src_pixels, uint32_t* dst_pixels, int32_t width,
                                      int32_t height, int32_t stride_bytes, double offset_x, double offset_y,
                                      double sigma, uint32_t shadow_color, const tq_fx_pool* pool) {
    return on_pool<&qfx::drop_shadow_call>(pool, src_pixels, dst_pixels, width, height, stride_bytes, offset_x,
                                           offset_y, sigma, shadow_color);
}

int32_t tq_fx_parallel_integral_image(const uint32_t* pixels, uint64_t* sum_r, uint64_t* sum_g,
                                      uint64_t* sum_b, int32_t width, int32_t height, int32_t row_pitch,
                                      int32_t threads) {
    return on_threads<&qfx::integral_image_call>(threads, pixels, sum_r, sum_g, sum_b, width, height, row_pitch);
}
int32_t tq_fx_parallel_integral_image_on(const uint32_t* pixels, uint64_t* sum_r, uint64_t* sum_g,
                                         uint64_t* sum_b, int32_t width, int32_t height, int32_t row_pitch,
                                         const tq_fx_pool* pool) {
    return on_pool<&qfx::integral_image_call>(pool, pixels, sum_r, sum_g, sum_b, width, height, row_pitch);
}

int32_t tq_fx_parallel_box_blur_integral(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                                         int32_t box_radius, int32_t threads) {
    return on_threads<&qfx::box_blur_integral_call>(threads, pixels, width, height, stride_bytes, box_radius);
}
int32_t tq_fx_parallel_box_blur_integral_on(uint32_t* pixels, int32_t width, int32_t height,
                                            int32_t stride_bytes, int32_t box_radius, const tq_fx_pool* pool) {
    return on_pool<&qfx::box_blur_integral_call>(pool, pixels, width, height, stride_bytes, box_radius);
}

}  // extern "C"
