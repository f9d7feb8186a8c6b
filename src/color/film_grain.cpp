// tq_fx_film_grain: seeded monochrome noise, one xorshift32 step per word of the whole buffer. A band
// of rows starts from the generator jumped ahead to its first word, so bands give the words of one walk.
#include "film_grain.hpp"

#include <cmath>

#include "../frame/entry.hpp"
#include "quorvalith_fx.h"

namespace qfx {

uint32_t BitMatrix::apply(uint32_t x) const {
    uint32_t y = 0;
    // Subtracting the bit from 0 gives a mask of all ones or all zeros, so column i is XORed in
    // only where bit i of x is set: x = 5 yields column[0] ^ column[2].
    for (int i = 0; i < 32; ++i) y ^= (0u - ((x >> i) & 1u)) & column[i];
    return y;
}

namespace {

BitMatrix then(const BitMatrix& first, const BitMatrix& next) {
    BitMatrix m{};
    // Column i is where bit i lands after `first` and then `next`, so one apply of the product
    // equals both applied in that order.
    for (int i = 0; i < 32; ++i) m.column[i] = next.apply(first.column[i]);
    return m;
}

}  // namespace

BitMatrix grain_jump(int64_t steps) {
    BitMatrix result{}, power{};
    for (int i = 0; i < 32; ++i) {
        result.column[i] = 1u << i;
        power.column[i] = xorshift32(1u << i);
    }
    // `power` holds 1, 2, 4, ... steps in turn: steps = 5 (binary 101) combines the 1-step and
    // 4-step matrices. With steps = 0 the identity is returned.
    for (; steps > 0; steps >>= 1) {
        if (steps & 1) result = then(result, power);
        power = then(power, power);
    }
    return result;
}

uint32_t film_grain_words(uint32_t* words, int64_t count, uint32_t state, double scale) {
    for (int64_t k = 0; k < count; ++k) {
        // The step comes before the use, so the returned state is the one the last word used, and
        // a following call can continue from it.
        state = xorshift32(state);
        words[k] = grain_word(words[k], state, scale);
    }
    return state;
}

// For 1000 words and 8 lanes, 1000 / 64 = 15 blocks give segments of 120 words; these cover 960,
// leaving 40 for the scalar tail.
int64_t grain_segment_words(int64_t count, int32_t lanes) { return (count / (lanes * lanes)) * lanes; }

void grain_lane_starts(uint32_t* starts, int32_t lanes, int64_t segment, uint32_t state) {
    const BitMatrix jump = grain_jump(segment);
    starts[0] = state;
    for (int32_t j = 1; j < lanes; ++j) starts[j] = jump.apply(starts[j - 1]);
}

// The negated comparison makes a NaN scale return true as well, which `> 255.0` would not.
bool grain_limits_noise(double scale) { return !(std::fabs(scale) <= 255.0); }

uint32_t grain_word_portable(uint32_t word, uint32_t state, double scale) {
    return grain_word(word, state, scale);
}

const FilmGrainKernels film_grain_portable{Isa::portable, &film_grain_words};

const KernelTables<FilmGrainKernels>& film_grain_tables() {
    static constexpr KernelTables<FilmGrainKernels> tables{
        .portable = &film_grain_portable,
        .avx2 = QFX_AVX2_TABLE(film_grain_avx2),
        .avx512 = QFX_AVX512_TABLE(film_grain_avx512),
        .wasm128 = QFX_WASM128_TABLE(film_grain_wasm128)};
    return tables;
}

int32_t film_grain_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width, int32_t height,
                        int32_t stride_bytes, double amount, uint32_t seed) {
    // Zero is a fixed point of xorshift32, so a zero seed must be replaced or every word would get
    // the same noise.
    const uint32_t start = grain_start_state(seed);
    const double scale = amount * 255.0;
    const FilmGrainKernels& kernels = film_grain_tables().at_most(isa);
    return run_row_bands(statuses_minus_one, runner, pixels, width, height, stride_bytes, RowOrder::top_down,
                         whole_rows, [&](const Image& image, int64_t first, int64_t last) {
                             // The generator also steps over row padding, so the offset counts
                             // whole pitches: with a pitch of 100, row 3 starts 300 steps in.
                             const int64_t word = first * image.row_pitch;
                             const uint32_t state = word == 0 ? start : grain_jump(word).apply(start);
                             kernels.grain_words(image.row(static_cast<int32_t>(first)),
                                                 (last - first) * image.row_pitch, state, scale);
                         });
}

}  // namespace qfx

extern "C" int32_t tq_fx_film_grain(uint32_t* pixels, int32_t width, int32_t height,
                                    int32_t stride_bytes, double amount, uint32_t seed) {
    return qfx::film_grain_call(qfx::chosen_isa(), qfx::serial_runner, pixels, width, height, stride_bytes,
                                amount, seed);
}
