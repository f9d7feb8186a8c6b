// The pixel word and a view of the caller's image.
#pragma once

#include <cstdint>

namespace qfx {

// A pixel word: A in bits 24-31, R in 16-23, G in 8-15, B in 0-7.
constexpr uint32_t channel_a(uint32_t word) { return word >> 24; }
constexpr uint32_t channel_r(uint32_t word) { return (word >> 16) & 0xFFu; }
constexpr uint32_t channel_g(uint32_t word) { return (word >> 8) & 0xFFu; }
constexpr uint32_t channel_b(uint32_t word) { return word & 0xFFu; }

constexpr uint32_t pack_argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Keeps the alpha byte of `word` and replaces its colour bytes.
constexpr uint32_t with_rgb(uint32_t word, uint32_t r, uint32_t g, uint32_t b) {
    return (word & 0xFF000000u) | (r << 16) | (g << 8) | b;
}

// Distance between rows in words: the remainder of a stride that is not a multiple of 4 is dropped.
constexpr int32_t row_pitch_of(int32_t stride_bytes) { return stride_bytes / 4; }

// The caller's image after validation. `row_pitch` may be negative only for the effects that accept
// bottom-up images; then row y starts at pixels + y * row_pitch (below row 0 in memory).
// `buffer_words` is height * row_pitch for top-down images, the word count of a whole-buffer pass and
// of a scratch buffer laid out like the image.
struct Image {
    uint32_t* pixels;
    int32_t width;
    int32_t height;
    int32_t row_pitch;
    int32_t buffer_words;

    uint32_t* row(int32_t y) const { return pixels + static_cast<std::intptr_t>(y) * row_pitch; }
    // Word index of pixel (x, y) relative to `pixels`.
    std::intptr_t index(int32_t x, int32_t y) const {
        return static_cast<std::intptr_t>(y) * row_pitch + x;
    }
};

}  // namespace qfx
