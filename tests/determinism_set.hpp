// The determinism set: a fixed, seeded set of calls of every effect (random sizes, strides, bottom-up
// images where served, settings including NaN, infinities and extremes), every output word folded
// into a 64-bit checksum per effect, and the values recorded for it. The native tests and the
// WebAssembly tier test both run it.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "effect_calls.hpp"

namespace qfx_test {

inline constexpr int calls_per_effect = 30;

// The recorded checksums of the first twelve effects, in the order of Fx, and their total. An effect
// added later is checked against its exported function on every path (expected_checksum); its own
// test records its value, so that these stay as they are.
inline constexpr uint64_t recorded[] = {
    0xB0A9003F11D68A4Cull,  // gaussian_blur
    0xB1A5B0F0977E6AB3ull,  // bloom
    0xB26DEEA3DAB7ECB9ull,  // tone_map_aces
    0x1E7D15347FA69FF5ull,  // chromatic_aberration
    0xC42F45166F212CA2ull,  // vignette
    0x5A59782C8A39EAE8ull,  // film_grain
    0x64515C56D9454C13ull,  // color_grade
    0x2A9A3FDCD5DA1232ull,  // scanlines
    0x22CD649A12BCF7A5ull,  // glitch_displacement
    0x0A82005833CB7A95ull,  // drop_shadow
    0x31B512A35FF02475ull,  // integral_image
    0x4161DAA5EABF8E34ull,  // box_blur_integral
};
inline constexpr int recorded_count = static_cast<int>(sizeof recorded / sizeof recorded[0]);
static_assert(recorded_count <= fx_count);
inline constexpr uint64_t recorded_total = 0xB4FA462E4E707554ull;

// splitmix64: the sequence is the same with every compiler and standard library.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int32_t in(int32_t lo, int32_t hi) {  // [lo, hi]
        return lo + static_cast<int32_t>(next() % static_cast<uint64_t>(int64_t{hi} - lo + 1));
    }
    double real(double lo, double hi) {
        return lo + (hi - lo) * (static_cast<double>(next() >> 11) / 9007199254740992.0);
    }
    bool chance(int percent) { return in(0, 99) < percent; }

private:
    uint64_t state_;
};

// A setting: mostly in the effect's useful range, sometimes an edge value.
inline double setting(Random& r, double lo, double hi) {
    static const double edges[] = {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL, 0.0, -0.0,
                                   1e300, -1e300, 5e-324, 1.0, -1.0, 2147483648.0, -2147483649.0};
    if (r.chance(15)) return edges[r.in(0, sizeof edges / sizeof edges[0] - 1)];
    return r.real(lo, hi);
}

inline int32_t int_setting(Random& r, int32_t lo, int32_t hi) {
    static constexpr int32_t edges[] = {0, -1, 1, INT32_MIN, INT32_MAX};
    if (r.chance(10)) return edges[r.in(0, 4)];
    return r.in(lo, hi);
}

inline Call random_call(Fx fx, Random& r) {
    Call c;
    c.fx = fx;
    c.width = r.in(1, 70);
    c.height = r.in(1, 41);
    const int32_t pitch = c.width + r.in(0, 5);
    if (fx == Fx::integral_image) {
        c.stride = r.chance(20) ? -pitch : r.chance(10) ? r.in(0, c.width) : pitch;
    } else {
        c.stride = pitch * 4 + r.in(0, 3);
        if (qfx_test::serves_bottom_up(fx) && r.chance(30)) c.stride = -c.stride;
    }
    switch (fx) {
        case Fx::gaussian_blur: c.d[0] = setting(r, -1.0, 12.0); break;
        case Fx::bloom:
            c.d[0] = setting(r, -0.2, 1.1);
            c.d[1] = setting(r, -1.0, 3.0);
            c.d[2] = setting(r, -1.0, 12.0);
            break;
        case Fx::tone_map_aces: c.d[0] = setting(r, -1.0, 6.0); break;
        case Fx::chromatic_aberration:
            c.d[0] = setting(r, -30.0, 30.0);
            c.d[1] = setting(r, -30.0, 30.0);
            c.d[2] = setting(r, -7.0, 7.0);
            break;
        case Fx::vignette:
            c.d[0] = setting(r, -1.0, 2.0);
            c.d[1] = setting(r, -0.5, 1.5);
            c.d[2] = setting(r, -0.5, 1.5);
            break;
        case Fx::film_grain: c.d[0] = setting(r, -1.0, 1.0); break;
        case Fx::color_grade:
            c.d[0] = setting(r, -0.5, 0.5);
            c.d[1] = setting(r, -1.0, 3.0);
            c.d[2] = r.chance(20) ? 1.0 : setting(r, -1.0, 3.0);
            c.d[3] = r.chance(20) ? 1.0 : setting(r, -0.5, 4.0);
            break;
        case Fx::scanlines:
            c.n[0] = int_setting(r, -1, 6);
            c.d[0] = setting(r, -0.5, 1.5);
            break;
        case Fx::glitch_displacement:
            c.n[0] = r.chance(5) ? INT32_MIN : r.in(-1, 60);
            c.n[1] = int_setting(r, -5, 80);
            break;
        case Fx::drop_shadow:
            c.d[0] = setting(r, -20.0, 20.0);
            c.d[1] = setting(r, -20.0, 20.0);
            c.d[2] = setting(r, -1.0, 8.0);
            c.in_place = r.chance(40);
            break;
        case Fx::integral_image: break;
        case Fx::box_blur_integral: c.n[0] = int_setting(r, -1, 30); break;
        default: {  // an effect added later: its settings by type, across wide ranges
            const int k = static_cast<int>(fx);
            if (k >= fx_count) break;
            const FxFacts& facts = fx_facts[k];
            for (int i = 0; i < facts.numbers; ++i) c.d[i] = setting(r, -2.0, 40.0);
            for (int i = 0; i < facts.integers; ++i) c.n[i] = int_setting(r, -1, 40);
            c.in_place = r.chance(40);
            break;
        }
    }
    c.colour = static_cast<uint32_t>(r.next());
    return c;
}

struct Fold {
    uint64_t hash = 0xCBF29CE484222325ull;
    void add(uint64_t v) {
        hash ^= v;
        hash *= 0x100000001B3ull;
        hash ^= hash >> 29;
    }
    void add(const CallMemory& m, int32_t status) {
        add(static_cast<uint32_t>(status));
        for (uint32_t w : m.image) add(w);
        for (uint32_t w : m.dst) add(w);
        for (const auto& t : m.sums) {
            for (uint64_t s : t) add(s);
        }
    }
};

struct Result {
    uint64_t per_effect[qfx_test::fx_count];
    uint64_t total;
};

// Runs the fixed set through the exported functions, or through one kernel variant (or the widest
// below it that the effect has) on `runner` (calls the library rejects are then made through the
// exported function).
inline Result run_all(std::optional<Variant> variant, const qfx::Runner& runner = qfx::serial_runner) {
    Result result{};
    Fold total;
    for (int f = 0; f < qfx_test::fx_count; ++f) {
        const Fx fx = static_cast<Fx>(f);
        Random r(0x5EED0000u + static_cast<uint64_t>(f));
        Fold fold;
        for (int k = 0; k < calls_per_effect; ++k) {
            const Call c = random_call(fx, r);
            CallMemory m(c, static_cast<uint32_t>(r.next()));
            int32_t status = 0;
            if (variant && qfx_test::accepted(c)) {
                status = qfx_test::run_variant(*variant, c, m.buffers(), runner) ? 0 : -2;
            } else {
                status = qfx_test::call_exported(c, m.buffers());
            }
            fold.add(m, status);
        }
        result.per_effect[f] = fold.hash;
        if (f < recorded_count) total.add(fold.hash);
    }
    result.total = total.hash;
    return result;
}

// The checksum effect f must give on every path: its recorded one, or that of the exported function.
inline uint64_t expected_checksum(int f) {
    if (f < recorded_count) return recorded[f];
    static const Result exported = run_all(std::nullopt);
    return exported.per_effect[f];
}

}  // namespace qfx_test
