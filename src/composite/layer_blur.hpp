// The Gaussian blur of a layer the bloom or the drop shadow owns: the blur's internal entry with the
// plan of the effect's sigma and scratch the effect obtains beforehand.
#pragma once

#include <cstdint>

#include "../blur/gaussian_blur.hpp"
#include "../frame/image.hpp"
#include "../frame/kernel_table.hpp"
#include "../frame/runner.hpp"

namespace qfx {

struct LayerBlur {
    static constexpr int32_t stream_least_width = 64;

    BoxPlan plan;
    bool blurs;  // false for a sigma of 0 or less, NaN or infinity: the layer stays as it is

    // The scratch words blurring `layer` on `runner` needs.
    int64_t scratch_words(const Image& layer, const Runner& runner) const {
        return blurs ? gaussian_blur_scratch_words(layer, plan, runner) : 0;
    }

    // Blurs `layer` in place; `scratch` holds scratch_words(layer, runner) words, zero on entry.
    void run(Isa isa, const Runner& runner, const Image& layer, uint32_t* scratch) const {
        if (blurs) gaussian_blur_run(isa, runner, layer, plan, scratch);
    }

    // The scratch words of a streamed layer of width x height (rows enter and leave the blur one by
    // one), or 0 when the layer is made whole: a runner that cuts the call into bands, kernels that
    // cannot stream the plan, rows so short that the work per row is mostly the call of a kernel
    // (whole-buffer passes then take a whole layer in one call each), or so few rows that the rows in
    // flight would not be fewer than the layer's.
    int64_t stream_words(Isa isa, const Runner& runner, int32_t width, int32_t height) const {
        if (band_count(runner, height, width) > 1 || width < stream_least_width) return 0;
        const int64_t words = gaussian_blur_stream_words(isa, width, height, plan);
        return words < static_cast<int64_t>(width) * height ? words : 0;
    }

    // Streams the layer: fill(y, row) writes layer row y, take(y, row) receives blurred row y.
    template <class Fill, class Take>
    void stream(Isa isa, int32_t width, int32_t height, uint32_t* scratch, Fill&& fill, Take&& take) const {
        struct Ends {
            Fill& fill;
            Take& take;
        } ends{fill, take};
        const BlurRowStream rows{
            &ends, [](void* c, int32_t y, uint32_t* row) { static_cast<Ends*>(c)->fill(y, row); },
            [](void* c, int32_t y, const uint32_t* row) { static_cast<Ends*>(c)->take(y, row); }};
        gaussian_blur_stream(isa, width, height, plan, rows, scratch);
    }
};

inline LayerBlur layer_blur(double sigma) {
    if (!(sigma > 0.0)) return LayerBlur{box_plan_of({0, 0, 0}), false};
    const BoxPlan plan = gaussian_box_plan(sigma);
    return LayerBlur{plan, plan.radius[0] > 0 || plan.radius[1] > 0 || plan.radius[2] > 0};
}

}  // namespace qfx
