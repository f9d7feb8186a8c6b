// Film grain: the xorshift32 generator and its jumps, the grain of one word, the kernels and the call.
#pragma once

#include <cstdint>

#include "../frame/image.hpp"
#include "../frame/kernel_table.hpp"
#include "../frame/numeric.hpp"
#include "../frame/runner.hpp"

namespace qfx {

// One xorshift32 step with the shift triple (13, 17, 5).
constexpr uint32_t xorshift32(uint32_t s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

constexpr uint32_t grain_start_state(uint32_t seed) { return seed != 0 ? seed : 123456789u; }

// xorshift32 is linear over GF(2): k steps are a 32x32 bit matrix, column i the image of bit i.
struct BitMatrix {
    uint32_t column[32];

    uint32_t apply(uint32_t x) const;
};

// The matrix of `steps` generator steps (steps >= 0), by repeated squaring.
BitMatrix grain_jump(int64_t steps);

// The noise of a generator state: ((u / 65535) * 2 - 1) * scale, u the low 16 bits, scale = amount * 255.
inline double grain_noise(uint32_t state, double scale) {
    double n = static_cast<double>(state & 0xFFFFu) / 65535.0;
    n = n + n;
    n = n - 1.0;
    return n * scale;
}

// u / 65535 without a division, for every u from 0 to 65535: the binary expansion of u / 65535 is u's
// sixteen bits repeated, so u * (2^-16 + 2^-32 + 2^-48) is its exact head and u * 2^-48 / 65535 the
// rest, which rounds into the head without a tie. Equality for all u is checked exhaustively in tests.
inline constexpr double grain_head = 0x1.00010001p-16;       // 4295032833 / 2^48, exact
inline constexpr double grain_tail = 0x1.000100010001p-64;   // 2^-48 / 65535, rounded
inline double grain_level_by_products(uint32_t u) {
    const double d = static_cast<double>(u);
    return d * grain_head + d * grain_tail;
}

inline uint32_t grain_word(uint32_t word, uint32_t state, double scale) {
    const double noise = grain_noise(state, scale);
    return with_rgb(word, saturate_byte(static_cast<double>(channel_r(word)) + noise),
                    saturate_byte(static_cast<double>(channel_g(word)) + noise),
                    saturate_byte(static_cast<double>(channel_b(word)) + noise));
}

// Grain on `count` consecutive words; `state` is the state before the first step. Returns the state
// after the last step.
uint32_t film_grain_words(uint32_t* words, int64_t count, uint32_t state, double scale);
uint32_t film_grain_words_avx2(uint32_t* words, int64_t count, uint32_t state, double scale);
uint32_t film_grain_words_avx512(uint32_t* words, int64_t count, uint32_t state, double scale);

// A vector kernel of `lanes` lanes splits the words into `lanes` segments of equal length (a multiple
// of `lanes`; 0 where there are fewer than lanes * lanes words), lane j starting at the state jumped
// ahead to segment j: the segment length, and the lanes' start states.
int64_t grain_segment_words(int64_t count, int32_t lanes);
void grain_lane_starts(uint32_t* starts, int32_t lanes, int64_t segment, uint32_t state);

// Whether a vector kernel limits the noise to [-255, 255]: |n| <= 1, so |scale| <= 255 keeps the
// noise within the byte range without limiting it.
bool grain_limits_noise(double scale);

// The grain of one word whose step gave `state` (the faster kernels' exact fallback).
uint32_t grain_word_portable(uint32_t word, uint32_t state, double scale);

struct FilmGrainKernels {
    Isa isa;
    uint32_t (*grain_words)(uint32_t* words, int64_t count, uint32_t state, double scale);
};

extern const FilmGrainKernels film_grain_portable;
extern const FilmGrainKernels film_grain_avx2;
extern const FilmGrainKernels film_grain_avx512;
extern const FilmGrainKernels film_grain_wasm128;
const KernelTables<FilmGrainKernels>& film_grain_tables();

int32_t film_grain_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width, int32_t height,
                        int32_t stride_bytes, double amount, uint32_t seed);

}  // namespace qfx
