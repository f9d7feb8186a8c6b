// The frame of an exported call: validate, derive the geometry, run the effect body (which obtains its
// scratch memory before it writes caller memory), and map the outcome to a status. No exception leaves.
#pragma once

#include <cstdint>
#include <optional>

#include "image.hpp"
#include "runner.hpp"

namespace qfx {

// How a call ended, before it becomes the function's status value.
enum class Outcome { done, rejected, no_memory };

// The status values of one exported function.
struct Statuses {
    int32_t rejected;
    int32_t no_memory;
};

// The eight functions that report rejected arguments with -1 report a scratch failure with -1 too.
inline constexpr Statuses statuses_minus_one{-1, -1};
// The four functions whose rejection status is 0 report a scratch failure with -2, so it can be seen.
inline constexpr Statuses statuses_zero{0, -2};

constexpr int32_t status_of(Outcome outcome, Statuses statuses) {
    switch (outcome) {
        case Outcome::done: return 0;
        case Outcome::rejected: return statuses.rejected;
        case Outcome::no_memory: return statuses.no_memory;
    }
    return statuses.rejected;
}

// Which row distances an effect can serve.
enum class RowOrder {
    top_down,        // row_pitch >= width: every effect that sizes a buffer or walks the whole buffer
    either_direction // |row_pitch| >= width: row passes that use no buffer laid out like the image
};

// Accepts the image arguments shared by the effects, or rejects them: a null image, a width or height
// below 1, rows that overlap (|row_pitch| < width, or a negative row_pitch where only top-down rows are
// served), and a height * |row_pitch| beyond the 32-bit signed range.
inline std::optional<Image> accept_image(uint32_t* pixels, int32_t width, int32_t height,
                                         int32_t stride_bytes, RowOrder order) {
    if (pixels == nullptr || width <= 0 || height <= 0) return std::nullopt;
    const int32_t row_pitch = row_pitch_of(stride_bytes);
    const int64_t pitch_magnitude = row_pitch < 0 ? -static_cast<int64_t>(row_pitch) : row_pitch;
    if (order == RowOrder::top_down && row_pitch < 0) return std::nullopt;
    if (pitch_magnitude < width) return std::nullopt;
    if (static_cast<int64_t>(height) * pitch_magnitude > INT32_MAX) return std::nullopt;
    const int32_t buffer_words = static_cast<int32_t>(static_cast<int64_t>(height) * row_pitch);
    return Image{pixels, width, height, row_pitch, buffer_words};
}

// Runs one exported call. `body` returns an Outcome; an exception escaping it (none is expected: the
// library allocates without throwing) ends the call as a scratch failure.
template <class Body>
int32_t run_guarded(Statuses statuses, Body&& body) noexcept {
    try {
        return status_of(body(), statuses);
    } catch (...) {
        return statuses.no_memory;
    }
}

// The common case: an effect on one image. `body(const Image&)` returns an Outcome.
template <class Body>
int32_t run_effect(Statuses statuses, uint32_t* pixels, int32_t width, int32_t height,
                   int32_t stride_bytes, RowOrder order, Body&& body) noexcept {
    return run_guarded(statuses, [&]() -> Outcome {
        const std::optional<Image> image = accept_image(pixels, width, height, stride_bytes, order);
        if (!image) return Outcome::rejected;
        return body(*image);
    });
}

// The shape of an effect that needs no scratch: accept, then band(image, first_row, last_row) over
// bands of rows (as many as the runner spreads), each row costing about `row_words(image)` words of
// work.
template <class RowWords, class Band>
int32_t run_row_bands(Statuses statuses, const Runner& runner, uint32_t* pixels, int32_t width, int32_t height,
                      int32_t stride_bytes, RowOrder order, RowWords&& row_words, Band&& band) noexcept {
    return run_effect(statuses, pixels, width, height, stride_bytes, order, [&](const Image& image) {
        run_bands(runner, image.height, spread_band_count(runner, image.height, row_words(image)),
                  [&](int64_t first, int64_t last, int32_t) { band(image, first, last); });
        return Outcome::done;
    });
}

// Every word of the row pitch is worked on (whole-buffer passes).
inline int64_t whole_rows(const Image& image) { return image.row_pitch; }
// The first `width` words of a row are (row passes).
inline int64_t pixel_rows(const Image& image) { return image.width; }

}  // namespace qfx
