// One description of a call to any of the twelve effects, shared by the fuzz targets, the concurrency
// test and the determinism test: the exported call itself, the policy it must follow (written out
// here independently of the library's frame), the memory the call may touch, and every kernel
// variant of the effect run on the same arguments through the internal headers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "blur/box_blur_integral.hpp"
#include "blur/gaussian_blur.hpp"
#include "blur/integral_image.hpp"
#include "color/color_grade.hpp"
#include "color/film_grain.hpp"
#include "color/scanlines.hpp"
#include "color/tone_map_aces.hpp"
#include "color/vignette.hpp"
#include "composite/bloom.hpp"
#include "composite/drop_shadow.hpp"
#include "displace/chromatic_aberration.hpp"
#include "displace/glitch_displacement.hpp"
#include "frame/cpu.hpp"
#include "frame/entry.hpp"
#include "quorvalith_fx.h"

namespace qfx_test {

enum class Fx : uint8_t {
    gaussian_blur,
    bloom,
    tone_map_aces,
    chromatic_aberration,
    vignette,
    film_grain,
    color_grade,
    scanlines,
    glitch_displacement,
    drop_shadow,
    integral_image,
    box_blur_integral,
};
inline constexpr int fx_count = 12;

inline const char* fx_name(Fx fx) {
    static constexpr const char* names[fx_count] = {
        "gaussian_blur", "bloom",       "tone_map_aces",       "chromatic_aberration",
        "vignette",      "film_grain",  "color_grade",         "scanlines",
        "glitch_displacement", "drop_shadow", "integral_image", "box_blur_integral"};
    return names[static_cast<int>(fx)];
}

// The arguments of one call. `stride` is stride_bytes, or row_pitch in words for the integral image.
//   gaussian_blur        d0 sigma
//   bloom                d0 threshold, d1 intensity, d2 sigma, colour tint
//   tone_map_aces        d0 exposure
//   chromatic_aberration d0 amount_x, d1 amount_y, d2 angle
//   vignette             d0 strength, d1 radius, d2 softness, colour
//   film_grain           d0 amount, colour = seed
//   color_grade          d0 brightness, d1 contrast, d2 saturation, d3 gamma
//   scanlines            n0 spacing, d0 intensity
//   glitch_displacement  n0 band_count, n1 max_shift, colour = seed
//   drop_shadow          d0 offset_x, d1 offset_y, d2 sigma, colour; in_place: dst is src
//   box_blur_integral    n0 box_radius
struct Call {
    Fx fx = Fx::gaussian_blur;
    int32_t width = 1;
    int32_t height = 1;
    int32_t stride = 4;
    double d[4] = {0.0, 0.0, 0.0, 0.0};
    int32_t n[2] = {0, 0};
    uint32_t colour = 0;
    bool in_place = false;
};

inline int32_t rejection_status(Fx fx) {
    switch (fx) {
        case Fx::gaussian_blur:
        case Fx::scanlines:
        case Fx::glitch_displacement:
        case Fx::box_blur_integral: return 0;
        default: return -1;
    }
}

inline int32_t out_of_memory_status(Fx fx) { return rejection_status(fx) == 0 ? -2 : -1; }

// Row passes only: every padding word, and every word of a row past `width`, must stay as it was.
// The bloom walks the whole buffer on its full-resolution path only.
inline bool leaves_padding(const Call& c) {
    switch (c.fx) {
        case Fx::tone_map_aces:
        case Fx::film_grain:
        case Fx::color_grade:
        case Fx::drop_shadow: return false;
        case Fx::bloom: return c.width >= 10 && c.height >= 10 && c.d[2] > 4.0;
        default: return true;
    }
}

inline bool serves_bottom_up(Fx fx) {
    return fx == Fx::vignette || fx == Fx::scanlines || fx == Fx::box_blur_integral;
}

inline int64_t row_pitch_of(const Call& c) {
    return c.fx == Fx::integral_image ? c.stride : c.stride / 4;
}

// Whether the library must serve the call (with a non-null image); written from the documented
// policy, not from the frame's code.
inline bool accepted(const Call& c) {
    if (c.width <= 0 || c.height <= 0) return false;
    switch (c.fx) {
        case Fx::gaussian_blur:
            if (c.d[0] <= 0.0) return false;  // NaN passes
            break;
        case Fx::scanlines:
        case Fx::glitch_displacement:
        case Fx::box_blur_integral:
            if (c.n[0] <= 0) return false;
            break;
        default: break;
    }
    if (c.fx == Fx::integral_image) return true;
    const int64_t pitch = row_pitch_of(c);
    if (pitch < 0 && !serves_bottom_up(c.fx)) return false;
    const int64_t magnitude = pitch < 0 ? -pitch : pitch;
    return magnitude >= c.width && magnitude * c.height <= INT32_MAX;
}

// The image memory an accepted call may touch: `words` words, of which the word at `origin` is
// pixels[0]. Bottom-up images are blocks of height * |row_pitch| words whose last row is row 0.
// The integral image reads width words of each row and nothing else.
struct Extent {
    int64_t words;
    int64_t origin;
};

inline Extent image_extent(const Call& c) {
    const int64_t pitch = row_pitch_of(c);
    const int64_t magnitude = pitch < 0 ? -pitch : pitch;
    const int64_t last = static_cast<int64_t>(c.height - 1) * magnitude;
    if (c.fx == Fx::integral_image) return {last + c.width, pitch < 0 ? last : 0};
    return {magnitude * c.height, pitch < 0 ? last : 0};
}

inline int64_t table_entries(const Call& c) {
    return (static_cast<int64_t>(c.width) + 1) * (static_cast<int64_t>(c.height) + 1);
}

// Whether a word of the image block (index from the block start) belongs to a row's first `width`
// words; every row of a block starts at a multiple of |row_pitch|, whichever the row order.
inline bool is_pixel(const Call& c, int64_t index) {
    const int64_t pitch = row_pitch_of(c);
    const int64_t magnitude = pitch < 0 ? -pitch : pitch;
    if (magnitude == 0) return index < c.width;
    return index % magnitude < c.width;
}

// The caller memory of one call.
struct Buffers {
    uint32_t* pixels = nullptr;  // pixels[0], inside the image block
    uint32_t* dst = nullptr;     // drop shadow destination (pixels[0] of its block)
    uint64_t* sums[3] = {nullptr, nullptr, nullptr};
};

// Owned caller memory of an accepted call, filled from `seed`; the tables start filled with a pattern
// that every correct call overwrites.
struct CallMemory {
    std::vector<uint32_t> image;
    std::vector<uint32_t> dst;  // drop shadow with two buffers
    std::vector<uint64_t> sums[3];
    int64_t origin = 0;

    CallMemory(const Call& c, uint32_t seed) {
        const Extent e = image_extent(c);
        origin = e.origin;
        image.resize(static_cast<size_t>(e.words));
        uint32_t state = seed * 2654435761u + 1u;
        const auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        };
        for (uint32_t& w : image) w = next();
        if (c.fx == Fx::drop_shadow && !c.in_place) dst.assign(image.size(), 0x12345678u);
        if (c.fx == Fx::integral_image) {
            for (auto& t : sums) t.assign(static_cast<size_t>(table_entries(c)), 0xA5A5A5A5A5A5A5A5ull);
        }
    }

    Buffers buffers() {
        Buffers b;
        b.pixels = image.data() + origin;
        b.dst = dst.empty() ? nullptr : dst.data();
        for (int t = 0; t < 3; ++t) b.sums[t] = sums[t].empty() ? nullptr : sums[t].data();
        return b;
    }

    bool operator==(const CallMemory& other) const {
        return image == other.image && dst == other.dst && sums[0] == other.sums[0] &&
               sums[1] == other.sums[1] && sums[2] == other.sums[2];
    }
};

inline int32_t call_exported(const Call& c, const Buffers& b) {
    uint32_t* p = b.pixels;
    const int32_t w = c.width, h = c.height, s = c.stride;
    switch (c.fx) {
        case Fx::gaussian_blur: return tq_fx_gaussian_blur(p, w, h, s, c.d[0]);
        case Fx::bloom: return tq_fx_bloom(p, w, h, s, c.d[0], c.d[1], c.d[2], c.colour);
        case Fx::tone_map_aces: return tq_fx_tone_map_aces(p, w, h, s, c.d[0]);
        case Fx::chromatic_aberration:
            return tq_fx_chromatic_aberration(p, w, h, s, c.d[0], c.d[1], c.d[2]);
        case Fx::vignette: return tq_fx_vignette(p, w, h, s, c.d[0], c.d[1], c.d[2], c.colour);
        case Fx::film_grain: return tq_fx_film_grain(p, w, h, s, c.d[0], c.colour);
        case Fx::color_grade: return tq_fx_color_grade(p, w, h, s, c.d[0], c.d[1], c.d[2], c.d[3]);
        case Fx::scanlines: return tq_fx_scanlines(p, w, h, s, c.n[0], c.d[0]);
        case Fx::glitch_displacement: return tq_fx_glitch_displacement(p, w, h, s, c.n[0], c.n[1], c.colour);
        case Fx::drop_shadow:
            return tq_fx_drop_shadow(p, c.in_place ? p : b.dst, w, h, s, c.d[0], c.d[1], c.d[2], c.colour);
        case Fx::integral_image: return tq_fx_integral_image(p, b.sums[0], b.sums[1], b.sums[2], w, h, s);
        case Fx::box_blur_integral: return tq_fx_box_blur_integral(p, w, h, s, c.n[0]);
    }
    return -100;
}

// ---- Kernel variants: the library's own call of the effect with the kernels of one instruction set
// and a given runner, for calls that `accepted` accepts.

using Variant = qfx::Isa;

inline const char* variant_name(Variant v) { return qfx::isa_name(v); }

// Whether `fx` has a kernel table of its own for `isa` here.
inline bool has_table(Fx fx, qfx::Isa isa) {
    switch (fx) {
        case Fx::gaussian_blur: return qfx::gaussian_blur_tables().has(isa);
        case Fx::integral_image: return qfx::integral_image_tables().has(isa);
        case Fx::box_blur_integral: return qfx::box_blur_integral_tables().has(isa);
        case Fx::bloom: return qfx::bloom_tables().has(isa);
        case Fx::drop_shadow: return qfx::drop_shadow_tables().has(isa);
        case Fx::chromatic_aberration: return qfx::chromatic_aberration_tables().has(isa);
        case Fx::glitch_displacement: return qfx::glitch_displacement_tables().has(isa);
        case Fx::tone_map_aces:
        case Fx::scanlines: return qfx::byte_table_tables().has(isa);
        case Fx::color_grade: return qfx::color_grade_tables().has(isa);
        case Fx::vignette: return qfx::vignette_tables().has(isa);
        case Fx::film_grain: return qfx::film_grain_tables().has(isa);
    }
    return false;
}

// The variants this build and CPU run for `fx`, portable first.
inline std::vector<Variant> variants_of(Fx fx) {
    std::vector<Variant> list;
    for (const qfx::Isa isa : qfx::isas) {
        if (has_table(fx, isa)) list.push_back(isa);
    }
    return list;
}

// The library's call of the effect with the kernels of `isa` on `runner`; returns its status.
inline int32_t call_variant(qfx::Isa isa, const Call& c, const Buffers& b,
                            const qfx::Runner& runner = qfx::serial_runner) {
    uint32_t* p = b.pixels;
    const int32_t w = c.width, h = c.height, s = c.stride;
    switch (c.fx) {
        case Fx::gaussian_blur: return qfx::gaussian_blur_call(isa, runner, p, w, h, s, c.d[0]);
        case Fx::bloom: return qfx::bloom_call(isa, runner, p, w, h, s, c.d[0], c.d[1], c.d[2], c.colour);
        case Fx::tone_map_aces: return qfx::tone_map_aces_call(isa, runner, p, w, h, s, c.d[0]);
        case Fx::chromatic_aberration:
            return qfx::chromatic_aberration_call(isa, runner, p, w, h, s, c.d[0], c.d[1], c.d[2]);
        case Fx::vignette: return qfx::vignette_call(isa, runner, p, w, h, s, c.d[0], c.d[1], c.d[2], c.colour);
        case Fx::film_grain: return qfx::film_grain_call(isa, runner, p, w, h, s, c.d[0], c.colour);
        case Fx::color_grade: return qfx::color_grade_call(isa, runner, p, w, h, s, c.d[0], c.d[1], c.d[2], c.d[3]);
        case Fx::scanlines: return qfx::scanlines_call(isa, runner, p, w, h, s, c.n[0], c.d[0]);
        case Fx::glitch_displacement:
            return qfx::glitch_displacement_call(isa, runner, p, w, h, s, c.n[0], c.n[1], c.colour);
        case Fx::drop_shadow:
            return qfx::drop_shadow_call(isa, runner, p, c.in_place ? p : b.dst, w, h, s, c.d[0], c.d[1], c.d[2],
                                         c.colour);
        case Fx::integral_image:
            return qfx::integral_image_call(isa, runner, p, b.sums[0], b.sums[1], b.sums[2], w, h, s);
        case Fx::box_blur_integral: return qfx::box_blur_integral_call(isa, runner, p, w, h, s, c.n[0]);
    }
    return -100;
}

// Runs `variant` of the effect on an accepted call; false when it could not obtain its scratch.
inline bool run_variant(Variant v, const Call& c, const Buffers& b, const qfx::Runner& runner = qfx::serial_runner) {
    return call_variant(v, c, b, runner) == 0;
}

}  // namespace qfx_test
