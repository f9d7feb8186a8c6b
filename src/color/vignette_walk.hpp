// For the vector vignette files only: the weight constants and the walk over the lower-right
// quarter's row classes and column chunks, each row class written to its row and its mirror, written
// once. Internal linkage, so each file's copy is compiled with that file's flags only.
#pragma once

#include <algorithm>
#include <cstdint>

#include "vignette.hpp"

namespace qfx {
namespace {

// The constants of the weights and blends that both vector widths hold, each broadcast by `set1`.
template <class Consts, class Set1>
void set_weight_constants(Consts& c, const VignetteSettings& s, const VignetteBounds& bounds, Set1 set1) {
    c.cx = set1(s.cx);
    c.inv_maxd = set1(1.0 / s.maxd);
    c.radius = set1(s.radius);
    c.inv_fade = set1(1.0 / s.fade);
    c.strength = set1(s.strength);
    c.one = set1(1.0);
    c.three = set1(3.0);
    c.low = set1(-bounds.margin);
    c.high = set1(1.0 + bounds.margin);
    c.cr = set1(s.cr);
    c.cg = set1(s.cg);
    c.cb = set1(s.cb);
    c.slack = set1(bounds.slack);
    c.top_test = set1(255.5);
    c.bottom_test = set1(0.5);
}

// Columns from ceil(cx) and rows from ceil(cy) up to the virtual column `width` and row `height`;
// column x' = width / 2 (even widths: the centre column) is its own mirror, and likewise rows. Per
// row class `row_class(dy)` is called with dy = bottom - cy, then per chunk of columns x' = first ..
// first + count - 1 `weigh(first, count)` and `apply(row, next, y, first, count, left_from)` for each
// of row `bottom` and its mirror `top` inside the band [first_y, last_y). `next` is the row written
// after row y in this walk, where it lies in the band (null otherwise).
template <int32_t Chunk, class RowClass, class Weigh, class Apply>
void walk_mirrored_rows(const Image& image, const VignetteSettings& s, int32_t first_y, int32_t last_y,
                        RowClass row_class, Weigh weigh, Apply apply) {
    const int32_t width = image.width, height = image.height;
    const int32_t first_column = (width + 1) / 2, first_row = (height + 1) / 2;
    const int32_t left_from = width / 2 + 1;
    // Row `bottom` and its mirror `top` share weights; only the rows of the band are written.
    const auto in_band = [&](int32_t y) { return y >= first_y && y < last_y; };
    for (int32_t bottom = first_row; bottom <= height; ++bottom) {
        const int32_t top = height - bottom;
        const bool write_bottom = bottom < height && in_band(bottom);
        const bool write_top = top != bottom && in_band(top);
        if (!write_bottom && !write_top) continue;
        row_class(static_cast<double>(bottom) - s.cy);
        for (int32_t first = first_column; first <= width; first += Chunk) {
            const int32_t count = std::min(Chunk, width + 1 - first);
            weigh(first, count);
            if (write_bottom) {
                const uint32_t* next = bottom + 1 < std::min(height, last_y) ? image.row(bottom + 1) : nullptr;
                apply(image.row(bottom), next, bottom, first, count, left_from);
            }
            if (write_top) {
                const uint32_t* next = top - 1 >= first_y ? image.row(top - 1) : nullptr;
                apply(image.row(top), next, top, first, count, left_from);
            }
        }
    }
}

}  // namespace
}  // namespace qfx
