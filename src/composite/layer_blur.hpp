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
};

inline LayerBlur layer_blur(double sigma) {
    if (!(sigma > 0.0)) return LayerBlur{box_plan_of({0, 0, 0}), false};
    const BoxPlan plan = gaussian_box_plan(sigma);
    return LayerBlur{plan, plan.radius[0] > 0 || plan.radius[1] > 0 || plan.radius[2] > 0};
}

}  // namespace qfx
