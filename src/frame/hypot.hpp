// hypot as the GNU C library computes it from version 2.35 on (Borges's corrected square root,
// without fused multiply-add), carried here so that every platform and C library, WebAssembly
// included, gives the distances, and so the words, that glibc gives. Each operation is one IEEE
// double operation in the written order (the library is compiled without contraction).
#pragma once

#include <cmath>
#include <limits>

namespace qfx {

// ax >= ay >= 0, both finite, and neither squares nor their differences overflow or underflow.
inline double hypot_kernel(double ax, double ay) {
    double h = std::sqrt(ax * ax + ay * ay);
    double t1 = 0.0, t2 = 0.0;
    if (h <= 2.0 * ay) {
        const double delta = h - ay;
        t1 = ax * (2.0 * delta - ax);
        t2 = (delta - 2.0 * (ax - ay)) * delta;
    } else {
        const double delta = h - ax;
        t1 = 2.0 * delta * (ax - 2.0 * ay);
        t2 = (4.0 * delta - ay) * ay + delta * delta;
    }
    h -= (t1 + t2) / (2.0 * h);
    return h;
}

inline double hypot(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) {
        if (std::isinf(x) || std::isinf(y)) return std::numeric_limits<double>::infinity();
        return x + y;
    }
    x = std::fabs(x);
    y = std::fabs(y);
    const double ax = x < y ? y : x;
    const double ay = x < y ? x : y;
    constexpr double scale = 0x1p-600, large = 0x1p+511, tiny = 0x1p-459, eps = 0x1p-54;
    if (ax > large) {
        if (ay <= ax * eps) return ax + ay;
        return hypot_kernel(ax * scale, ay * scale) / scale;
    }
    if (ay < tiny) {
        if (ax >= ay / eps) return ax + ay;
        return hypot_kernel(ax / scale, ay / scale) * scale;
    }
    if (ay <= ax * eps) return ax + ay;
    return hypot_kernel(ax, ay);
}

}  // namespace qfx
