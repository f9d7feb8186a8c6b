// Glitch displacement: the seeded band draws, the per-row plan they reduce to, and the row kernels.
#pragma once

#include <cstdint>

#include "../frame/image.hpp"
#include "../frame/kernel_table.hpp"
#include "../frame/runner.hpp"

namespace qfx {

// One step of the 32-bit linear congruential generator (arithmetic modulo 2^32).
constexpr uint32_t glitch_lcg_step(uint32_t state) { return state * 1664525u + 1013904223u; }

// Rows [start_row, end_row) shifted by `shift` columns: the word at x comes from column x + shift.
struct GlitchBand {
    int32_t start_row;
    int32_t end_row;
    int32_t shift;
};

// The band stream of one call. It depends only on seed, height and max_shift; every band takes
// exactly three generator steps, whatever its position, clipping or shift.
class GlitchBands {
public:
    GlitchBands(uint32_t seed, int32_t height, int32_t max_shift)
        : state_(seed != 0 ? seed : 987654321u),
          height_(static_cast<uint32_t>(height)),
          max_shift_(static_cast<uint32_t>(max_shift)),
          divisor_(static_cast<uint32_t>(max_shift) + static_cast<uint32_t>(max_shift)) {}

    // height >= 1.
    GlitchBand next() {
        state_ = glitch_lcg_step(state_);
        const uint32_t start = state_ % height_;
        state_ = glitch_lcg_step(state_);
        const uint32_t band_height = state_ % 25u + 5u;
        state_ = glitch_lcg_step(state_);
        // In 64 bits: a start row near INT32_MAX plus 29 must not wrap before the bottom clip.
        const uint64_t end = static_cast<uint64_t>(start) + band_height;
        GlitchBand band;
        band.start_row = static_cast<int32_t>(start);
        band.end_row = static_cast<int32_t>(end < height_ ? end : height_);
        // The wrapped difference is converted modulo 2^32; a zero divisor (max_shift 0 or INT32_MIN)
        // draws no shift.
        band.shift = divisor_ == 0 ? 0 : static_cast<int32_t>(state_ % divisor_ - max_shift_);
        return band;
    }

private:
    uint32_t state_;
    uint32_t height_;
    uint32_t max_shift_;
    uint32_t divisor_;
};

// The plan: only the last band that covers a row decides that row, so the bands reduce to one shift
// per row in `row_shift` (height entries, all 0 on entry), each limited to [-(width - 1), width - 1],
// which reads the same clamped columns. Every row then reads only itself.
void glitch_row_shifts(int32_t* row_shift, int32_t width, int32_t height, int32_t band_count,
                       int32_t max_shift, uint32_t seed);

// Rows [first, last) moved in place by their shifts.
void glitch_shift_rows_portable(const Image& image, const int32_t* row_shift, int64_t first, int64_t last);

struct GlitchDisplacementKernels {
    Isa isa;
    void (*shift_rows)(const Image& image, const int32_t* row_shift, int64_t first, int64_t last);
};

extern const GlitchDisplacementKernels glitch_displacement_portable;
const KernelTables<GlitchDisplacementKernels>& glitch_displacement_tables();

// tq_fx_glitch_displacement with the kernels of `isa` (or the widest below it) on `runner`.
int32_t glitch_displacement_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width,
                                 int32_t height, int32_t stride_bytes, int32_t band_count,
                                 int32_t max_shift, uint32_t seed);

}  // namespace qfx
