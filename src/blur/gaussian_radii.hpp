// The radii of the three box passes of a Gaussian blur and how far the blur reaches, header-only:
// the library plans its passes with it, and a host of the installed library (qfx, which grows a
// canvas by the drop shadow's reach) asks it rather than deriving the radii again. Every double
// operation is in the library's defined order; hosts compile it without contraction
// (no fused multiply-add), as the library does.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace qfx {

// The largest box the plan expresses: 2r + 1 = INT32_MAX. A finite sigma whose box size would not
// fit 32 bits is planned as three boxes of this radius.
inline constexpr int32_t largest_box_radius = (INT32_MAX - 1) / 2;

// The radii of the box passes of a sigma that passed validation (sigma > 0 or NaN), not
// decreasing; NaN and infinity plan no pass (all 0).
inline std::array<int32_t, 3> gaussian_box_radii(double sigma) {
    if (!std::isfinite(sigma)) return {0, 0, 0};
    const double p = (12.0 * sigma) * sigma;
    const double s = std::sqrt(p / 3.0 + 1.0);
    // Below this bound n <= INT32_MAX - 2, so wl, wu = wl + 2 and 2r + 1 all fit 32 bits. Beyond it
    // (p may even have overflowed to infinity) the plan saturates at the largest box.
    if (!(s < 2147483646.0)) return {largest_box_radius, largest_box_radius, largest_box_radius};
    const int32_t n = static_cast<int32_t>(std::floor(s));
    const int32_t wl = n % 2 != 0 ? n : n - 1;
    const int32_t wu = wl + 2;
    const double w = static_cast<double>(wl);
    const double q = (((-12.0 * w) + (p + (-3.0 * w) * w)) + (-9.0)) / (w * (-4.0) + (-4.0));
    // q lies in (0, 3] whenever wl <= s < wu; the clamp only keeps the conversion defined.
    const double m = std::clamp(std::round(q), 0.0, 3.0);
    const int32_t small_boxes = static_cast<int32_t>(m);
    std::array<int32_t, 3> radius{};
    for (int32_t i = 0; i < 3; ++i) radius[static_cast<size_t>(i)] = ((i < small_boxes ? wl : wu) - 1) / 2;
    return radius;
}

// How far a word of the blurred layer reaches: the sum of the three radii, the farthest distance
// (along a row or a column) of an input word that contributes to it; 0 for a sigma of 0 or less,
// NaN or infinity (no blur).
inline int64_t gaussian_reach(double sigma) {
    if (!(sigma > 0.0)) return 0;
    const std::array<int32_t, 3> radius = gaussian_box_radii(sigma);
    return static_cast<int64_t>(radius[0]) + radius[1] + radius[2];
}

}  // namespace qfx
