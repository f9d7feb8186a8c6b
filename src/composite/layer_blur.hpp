// The Gaussian blur of a layer the bloom or the drop shadow owns, run through the blur's kernels
// with scratch the caller obtained beforehand.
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

    // The scratch words the blur of `layer` needs.
    int64_t scratch_words(const Image& layer) const { return blurs ? layer.buffer_words : 0; }
};

LayerBlur layer_blur(double sigma);

// Blurs `layer` in place; `scratch` holds scratch_words(layer) words, zero on entry.
void blur_layer(Isa isa, const Runner& runner, const Image& layer, const LayerBlur& blur, uint32_t* scratch);

}  // namespace qfx
