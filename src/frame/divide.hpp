// Exact division by an integer fixed for a whole call: the quotients of sums by a divisor, from one
// multiplication and shifts, each form verified when it is built against the quotient it replaces.
// The scalar forms are here; the vector forms of the same numbers are in divide_avx2.hpp.
#pragma once

#include <cstdint>

namespace qfx {

// trunc(double(s) * inv) with inv = 1.0 / d rounded once: the quotient of the effects that multiply
// by a rounded reciprocal. It equals floor(s / d) except at some multiples c * d, where the rounded
// product falls just below c (49 * (1.0 / 49) < 1).
inline uint32_t reciprocal_quotient(uint32_t s, double inv) {
    return static_cast<uint32_t>(static_cast<double>(s) * inv);
}

// A 16-bit divider: for 0 <= s <= limit,
//   q = (((s + offset) * mul) >> 16) >> shift,  then q - 1 where s == q * d and bit q of `below` is set.
// In 16-bit vector lanes the first step is one multiply-high and one shift. The offset (0 or 1)
// lets a multiplier rounded down serve where the one rounded up is too coarse; the caller may carry
// it in its sums. `below` marks the multiples at which the reciprocal form falls below floor(s / d);
// for an exact floor divider it is all zero.
struct Divider16 {
    uint32_t d;
    uint32_t limit;  // largest s served; limit + offset <= 0xFFFF
    uint32_t mul;    // below 2^16
    int32_t shift;   // 0 .. 15
    uint32_t offset;
    bool corrected;                 // some bit of `below` is set
    alignas(16) uint8_t below[32];  // bit c: the quotient of c * d is c - 1 (c < 256)
};

// The divider for trunc(double(s) * (1.0 / d)) for every s in 0 .. 255 * d, or false when no 16-bit
// form gives it (d > 257).
bool reciprocal_divider16(uint32_t d, Divider16& div);

// The divider for floor(s / d) for every s in 0 .. limit (limit <= 0xFFFF), or false when none fits.
bool floor_divider16(uint32_t d, uint32_t limit, Divider16& div);

inline uint32_t plain_quotient16(uint32_t s, const Divider16& div) {
    return (((s + div.offset) * div.mul) >> 16) >> div.shift;
}

// The quotient the divider was built for, s <= div.limit.
inline uint32_t quotient16(uint32_t s, const Divider16& div) {
    const uint32_t q = plain_quotient16(s, div);
    if (div.corrected && q < 256 && q * div.d == s && ((div.below[q >> 3] >> (q & 7)) & 1u) != 0) {
        return q - 1;
    }
    return q;
}

// A 32-bit divider: floor(s / d) = (s * multiplier) >> shift for 0 <= s <= limit, the product in
// 64 bits. A multiplier of 0 means no such form was found.
struct Divider32 {
    uint32_t multiplier;
    int32_t shift;
};

// The divider for floor(s / d) for every s in 0 .. limit (limit < 2^32, d >= 1), or one with
// multiplier 0 when none is exact: m = ceil(2^shift / d) with shift = 32 + floor(log2 d) (one less
// for a power of two, where m = 2^31 and the division is exact). Its excess e = m * d - 2^shift < d
// adds s * e / (d * 2^shift) to s / d, below 1 / d when limit <= 255 * d <= 2^31 (d <= 8421504).
Divider32 floor_divider32(uint64_t d, uint64_t limit);

inline uint32_t quotient32(uint32_t s, Divider32 div) {
    return static_cast<uint32_t>((static_cast<uint64_t>(s) * div.multiplier) >> div.shift);
}

// Verifications: whether a form gives `exact(s)` for every s in 0 .. limit. Every form and every
// quotient it replaces is non-decreasing in s, so checking both ends of every step of floor(s / d)
// covers the whole range.
bool divider16_gives_reciprocal(const Divider16& div, double inv);
bool divider16_gives_floor(const Divider16& div);
bool divider32_gives_floor(Divider32 div, uint64_t d, uint64_t limit);

// floor(S / area) in the vector box blur kernels, for windows whose areas differ per pixel: the
// scalar half of each method, the same for every tier (each tier adds its vector step). A pixel's
// factor is product(reciprocal(wx), reciprocal(wy)) for an area wx * wy; each method states the
// areas and sums it is exact for. Internal linkage, so each kernel file keeps its own copy.
namespace {

// Single precision, exact while every area is at most 4096: then S + 0.5 < 2^23 is exact and four
// roundings (relative 2^-24 each) move a value below 256 by less than 6.2e-5, inside the margin
// 0.5 / area >= 1.2e-4, so trunc((S + 0.5) * f) with f = RN(1/wx) * RN(1/wy) is the quotient.
struct SingleFactors {
    static constexpr int64_t largest_area = 4096;
    using Factor = float;
    static constexpr bool uses_areas = false;
    static Factor reciprocal(int32_t n) { return 1.0f / static_cast<float>(n); }
    static Factor product(Factor a, Factor b) { return a * b; }
};

// Single precision with one integer correction, for sums below 2^31. The factor is
// (1/wx) * (1/wy) * (1 - 2^-18), formed in double and rounded to single precision, so the estimate
// trunc(RN(RN(S) * factor)) lies below S / area (the scaling outweighs three roundings of 2^-24)
// and above it less 256 * 2^-17: it is q or q - 1, and the remainder S - estimate * area, exact in
// 32 bits, reaches the area only in the second case.
struct CorrectedFactors {
    static constexpr int64_t largest_area = INT32_MAX / 255;
    using Factor = float;
    static constexpr bool uses_areas = true;
    static double reciprocal(int32_t n) { return 1.0 / static_cast<double>(n); }
    static Factor product(double a, double b) { return static_cast<float>(a * b * (1.0 - 1.0 / 262144.0)); }
};

// Double precision for every area below 2^24.01 and sums up to 2^32 - 1: S + 0.5 is exact, and
// four roundings move a value below 256 by less than 2^-42, far inside 0.5 / area > 2^-26. S is
// converted as S - 2^31 (signed) and the 2^31 added back with the 0.5.
struct DoubleFactors {
    using Factor = double;
    static constexpr bool uses_areas = false;
    static Factor reciprocal(int32_t n) { return 1.0 / static_cast<double>(n); }
    static Factor product(Factor a, Factor b) { return a * b; }
};

}  // namespace

}  // namespace qfx
