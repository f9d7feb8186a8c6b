// Gaussian blur as three box passes: the box plan and the kernels of every variant.
#pragma once

#include <array>
#include <cstdint>

#include "../frame/image.hpp"

namespace qfx {

// Radii of the three box passes; a radius of 0 skips its pass. Radii never decrease.
struct BoxPlan {
    std::array<int32_t, 3> radius;
};

// The largest box the plan expresses: 2r + 1 = INT32_MAX. A finite sigma whose box size would not
// fit 32 bits is planned as three boxes of this radius.
inline constexpr int32_t largest_box_radius = (INT32_MAX - 1) / 2;

// The box plan of a sigma that passed validation (sigma > 0 or NaN). NaN and infinity plan no pass.
BoxPlan gaussian_box_plan(double sigma);

// Runs the passes of `plan` on `image` in place. `scratch` holds image.buffer_words words, zero on
// entry; each pass writes the first width words of its rows and reads only those, so its padding stays
// zero. The caller's padding words are neither read nor written. Both variants give identical words.
// One box pass of radius r >= 1: rows of the image into the scratch buffer, then its columns back.
void gaussian_box_pass_portable(const Image& image, int32_t r, uint32_t* scratch);

void gaussian_blur_portable(const Image& image, const BoxPlan& plan, uint32_t* scratch);
void gaussian_blur_avx2(const Image& image, const BoxPlan& plan, uint32_t* scratch);

}  // namespace qfx
