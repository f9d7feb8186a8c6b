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

}  // namespace qfx
