// The layer blur: the box plan of the sigma and the blur kernels of the instruction set.
#include "layer_blur.hpp"

namespace qfx {

LayerBlur layer_blur(double sigma) {
    LayerBlur blur{{{0, 0, 0}}, false};
    if (!(sigma > 0.0)) return blur;
    blur.plan = gaussian_box_plan(sigma);
    for (const int32_t r : blur.plan.radius) blur.blurs = blur.blurs || r > 0;
    return blur;
}

void blur_layer(Isa isa, const Runner&, const Image& layer, const LayerBlur& blur, uint32_t* scratch) {
    if (!blur.blurs) return;
#if QFX_KERNELS_AVX2
    if (isa >= Isa::avx2 && isa_runs(Isa::avx2)) {
        gaussian_blur_avx2(layer, blur.plan, scratch);
        return;
    }
#else
    (void)isa;
#endif
    gaussian_blur_portable(layer, blur.plan, scratch);
}

}  // namespace qfx
