// Numeric helpers shared by the effects.
#pragma once

#include <cstdint>

namespace qfx {

// Clamps to 255 first, so a NaN becomes 255, then to 0, then truncates toward zero.
constexpr uint32_t saturate_byte(double v) {
    double high = v < 255.0 ? v : 255.0;
    double both = high > 0.0 ? high : 0.0;
    return static_cast<uint32_t>(both);
}

// Limits v to [0, n - 1], the upper bound first; n >= 1.
constexpr int32_t clamp_index(int32_t v, int32_t n) {
    int32_t high = v >= n - 1 ? n - 1 : v;
    return high <= 0 ? 0 : high;
}

// clamp_index for a coordinate that may lie outside the 32-bit range (a coordinate plus an offset).
constexpr int32_t clamp_index_wide(int64_t v, int32_t n) {
    int64_t high = v >= n - 1 ? n - 1 : v;
    return high <= 0 ? 0 : static_cast<int32_t>(high);
}

}  // namespace qfx
