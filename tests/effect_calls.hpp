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

#include "effect_headers.inc"  // generated from the catalogue, as are the lists included below
#include "frame/cpu.hpp"
#include "frame/entry.hpp"
#include "quorvalith_fx.h"

namespace qfx_test {

// Fx, fx_count and fx_facts: every effect, numbered in the header's order.
#include "effect_list.inc"

inline const char* fx_name(Fx fx) { return fx_facts[static_cast<int>(fx)].name; }

// The arguments of one call. `stride` is stride_bytes, or row_pitch in words for the integral image.
// The settings in the catalogue's order: numbers in d[], integers in n[], a colour or seed in `colour`
// (bloom: d0 threshold, d1 intensity, d2 sigma, colour tint; scanlines: n0 spacing, d0 intensity);
// in_place: the drop shadow's dst is its src.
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

inline int32_t rejection_status(Fx fx) { return fx_facts[static_cast<int>(fx)].rejected_status; }

inline int32_t out_of_memory_status(Fx fx) { return rejection_status(fx) == 0 ? -2 : -1; }

// The call takes three tables (the integral image) or a destination beside its source (the drop shadow).
inline bool takes_tables(Fx fx) { return fx_facts[static_cast<int>(fx)].call == CallKind::tables; }
inline bool takes_destination(Fx fx) {
    return fx_facts[static_cast<int>(fx)].call == CallKind::source_to_destination;
}

// Row passes only (the catalogue's walk): every padding word, and every word of a row past `width`,
// must stay as it was. The bloom walks the whole buffer on its full-resolution path only.
inline bool leaves_padding(const Call& c) {
    if (c.fx == Fx::bloom) return c.width >= 10 && c.height >= 10 && c.d[2] > 4.0;
    return fx_facts[static_cast<int>(c.fx)].walk != Walk::whole;
}

inline bool serves_bottom_up(Fx fx) { return fx_facts[static_cast<int>(fx)].walk == Walk::rows_or_bottom_up; }

inline int64_t row_pitch_of(const Call& c) {
    return takes_tables(c.fx) ? c.stride : c.stride / 4;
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
    if (takes_tables(c.fx)) return true;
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
    if (takes_tables(c.fx)) return {last + c.width, pitch < 0 ? last : 0};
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
        if (takes_destination(c.fx) && !c.in_place) dst.assign(image.size(), 0x12345678u);
        if (takes_tables(c.fx)) {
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

// ---- Kernel variants: the library's own call of the effect with the kernels of one instruction set
// and a given runner, for calls that `accepted` accepts.

using Variant = qfx::Isa;

inline const char* variant_name(Variant v) { return qfx::isa_name(v); }

// call_exported(c, b), call_variant(isa, c, b, runner) and has_table(fx, isa) for every effect.
#include "effect_dispatch.inc"

// The variants this build and CPU run for `fx`, portable first.
inline std::vector<Variant> variants_of(Fx fx) {
    std::vector<Variant> list;
    for (const qfx::Isa isa : qfx::isas) {
        if (has_table(fx, isa)) list.push_back(isa);
    }
    return list;
}

// Runs `variant` of the effect on an accepted call; false when it could not obtain its scratch.
inline bool run_variant(Variant v, const Call& c, const Buffers& b, const qfx::Runner& runner = qfx::serial_runner) {
    return call_variant(v, c, b, runner) == 0;
}

}  // namespace qfx_test
