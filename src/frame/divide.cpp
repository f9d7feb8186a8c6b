// Building and verifying the invariant-integer dividers.
#include "divide.hpp"

#include <cstring>
#include <initializer_list>

namespace qfx {

namespace {

// Ends of the step of floor(s / d) that holds quotient c, cut at `limit`.
struct Step {
    uint64_t lo, hi;
};
Step step_of(uint64_t c, uint64_t d, uint64_t limit) {
    const uint64_t lo = c * d, hi = lo + d - 1;
    return {lo, hi < limit ? hi : limit};
}

// The largest shift whose multiplier, rounded up, still fits 16 bits: the most precise quotient.
// The multiplier rounded up, else rounded down with an offset of one, is kept if `gives` accepts it.
template <class Gives>
bool search16(uint32_t d, uint32_t limit, Divider16& div, Gives&& gives) {
    std::memset(&div, 0, sizeof div);
    div.d = d;
    div.limit = limit;
    if (d == 0) return false;
    int32_t shift = -1;
    while (shift < 15 && ((uint64_t{1} << (16 + shift + 1)) + d - 1) / d <= 0xFFFFu) ++shift;
    if (shift < 0) return false;
    div.shift = shift;
    div.mul = static_cast<uint32_t>(((uint64_t{1} << (16 + shift)) + d - 1) / d);
    div.offset = 0;
    if (limit <= 0xFFFFu && gives(div)) return true;
    div.mul = static_cast<uint32_t>((uint64_t{1} << (16 + shift)) / d);
    div.offset = 1;
    return limit + 1 <= 0xFFFFu && gives(div);
}

}  // namespace

bool divider16_gives_floor(const Divider16& div) {
    if (div.d == 0 || div.limit + div.offset > 0xFFFFu) return false;
    for (uint64_t c = 0; c * div.d <= div.limit; ++c) {
        const Step s = step_of(c, div.d, div.limit);
        for (const uint64_t at : {s.lo, s.hi}) {
            if (quotient16(static_cast<uint32_t>(at), div) != c) return false;
        }
    }
    return true;
}

bool divider16_gives_reciprocal(const Divider16& div, double inv) {
    if (div.d == 0 || div.limit + div.offset > 0xFFFFu) return false;
    for (uint64_t c = 0; c * div.d <= div.limit; ++c) {
        const Step s = step_of(c, div.d, div.limit);
        const uint32_t lo = static_cast<uint32_t>(s.lo), hi = static_cast<uint32_t>(s.hi);
        const uint32_t q = static_cast<uint32_t>(c);
        // Past the multiple both forms are q throughout: they never decrease, and both ends agree.
        for (const uint32_t at : {lo + 1, hi}) {
            if (at > lo && at <= hi && (plain_quotient16(at, div) != q || reciprocal_quotient(at, inv) != q))
                return false;
        }
        // At the multiple itself (where either may be q - 1), `below` takes one off the plain form.
        if (quotient16(lo, div) != reciprocal_quotient(lo, inv)) return false;
    }
    return true;
}

bool reciprocal_divider16(uint32_t d, Divider16& div) {
    if (d == 0 || d > 257) {
        std::memset(&div, 0, sizeof div);
        return false;
    }
    const double inv = 1.0 / static_cast<double>(d);
    return search16(d, 255u * d, div, [&](Divider16& candidate) {
        // Mark the multiples where the rounded reciprocal falls below, then verify the whole range.
        std::memset(candidate.below, 0, sizeof candidate.below);
        candidate.corrected = false;
        for (uint32_t c = 1; c < 256; ++c) {
            if (reciprocal_quotient(c * d, inv) != c) {
                candidate.below[c >> 3] = static_cast<uint8_t>(candidate.below[c >> 3] | (1u << (c & 7)));
                candidate.corrected = true;
            }
        }
        return divider16_gives_reciprocal(candidate, inv);
    });
}

bool floor_divider16(uint32_t d, uint32_t limit, Divider16& div) {
    return search16(d, limit, div, [](Divider16& candidate) { return divider16_gives_floor(candidate); });
}

bool divider32_gives_floor(Divider32 div, uint64_t d, uint64_t limit) {
    if (div.multiplier == 0 || d == 0 || limit > UINT32_MAX) return false;
    for (uint64_t c = 0; c * d <= limit; ++c) {
        const Step s = step_of(c, d, limit);
        for (const uint64_t at : {s.lo, s.hi}) {
            if (quotient32(static_cast<uint32_t>(at), div) != c) return false;
        }
    }
    return true;
}

Divider32 floor_divider32(uint64_t d, uint64_t limit) {
    if (d == 0 || d > UINT32_MAX || limit > UINT32_MAX) return {0, 0};
    int32_t log = 0;
    while ((uint64_t{2} << log) <= d) ++log;
    const bool power = (uint64_t{1} << log) == d;
    const int32_t shift = 32 + log - (power ? 1 : 0);
    const uint64_t multiplier = ((uint64_t{1} << shift) + d - 1) / d;
    if (multiplier > UINT32_MAX) return {0, 0};
    const Divider32 div{static_cast<uint32_t>(multiplier), shift};
    return divider32_gives_floor(div, d, limit) ? div : Divider32{0, 0};
}

}  // namespace qfx
