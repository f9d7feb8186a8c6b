// cos and sin for the few per-call angles of the library. With glibc they are its own functions (the
// library's recorded words were made with them). Elsewhere, where long double is wider than double
// (WebAssembly's is binary128), they are the correctly rounded values, which glibc's own results
// equal for all but about 0.13 % of angles, where the C library's (musl's 2.9 %) would differ more.
#pragma once

#include <cfloat>
#include <cmath>

namespace qfx {

inline double cos_of(double angle) {
#if !defined(__GLIBC__) && LDBL_MANT_DIG > DBL_MANT_DIG
    return static_cast<double>(std::cos(static_cast<long double>(angle)));
#else
    return std::cos(angle);
#endif
}

inline double sin_of(double angle) {
#if !defined(__GLIBC__) && LDBL_MANT_DIG > DBL_MANT_DIG
    return static_cast<double>(std::sin(static_cast<long double>(angle)));
#else
    return std::sin(angle);
#endif
}

}  // namespace qfx
