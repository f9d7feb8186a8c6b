// For the vector box blur files only: the choice of quotient method and the kernel table's entry
// points, written once. A file instantiates BoxBlurVector with its band scratch layout Layout<Q>
// (constructed from the plan, the width and the band's rows; its `words`) and its quotient methods,
// and defines blur_rows(Q, plan, image, first, last, halo, scratch), a band's blur with method Q.
// Internal linkage, so each file's copy is compiled with that file's flags only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../frame/divide.hpp"
#include "box_blur_integral.hpp"

namespace qfx {
namespace {

template <template <class> class Layout, class Single, class Corrected, class Double>
struct BoxBlurVector {
    static_assert(Single::largest_area == box_blur_single_area);
    static_assert(Corrected::largest_area == box_blur_corrected_area);

    template <class Body>
    static auto with_quotients(const BoxBlurPlan& plan, Body&& body) {
        switch (box_blur_quotients(plan)) {
            case BoxQuotients::single: return body(Single{});
            case BoxQuotients::corrected: return body(Corrected{});
            case BoxQuotients::twice: break;
        }
        return body(Double{});
    }

    static int64_t band_words(const BoxBlurPlan& plan, int32_t width, int64_t band_rows) {
        return with_quotients(plan,
                              [&](auto q) -> int64_t { return Layout<decltype(q)>(plan, width, band_rows).words; });
    }

    // blur_rows(q, ...) is the file's own, found by the type of its quotient method.
    static void rows(const BoxBlurPlan& plan, const Image& image, int64_t first, int64_t last,
                     const BoxBlurHalo& halo, uint32_t* scratch) {
        with_quotients(plan, [&](auto q) { blur_rows(q, plan, image, first, last, halo, scratch); });
    }
};

// The band driver of the kernels that keep 32-bit column sums, one pixel's four channels side by side
// (AVX2, WebAssembly SIMD): the column sums V (one column, the window's rows) are updated by one row
// added and one subtracted per output row, the rows already written are kept in a ring until the
// window lets go of them, and `Columns` blurs each row from V. `Columns` gives
//   lanes                                        the pixels of one step along a row;
//   update_columns<add, remove>(V, added, removed, width)
//   blur_row<Q>(row, V, factors, areas, width, rx, next_added, whole)
//                                                a row's window sums divided by method Q, with each
//                                                pixel's own alpha (next_added: the image row the next
//                                                row adds, or null).
// Runs of pixels whose windows all span 2 * rx + 1 columns share one area per row, and its divider.
struct WholeWindows {
    Divider32 divider;
    std::ptrdiff_t lo, hi;
};

// The band's scratch: column sums (zeros for rx + 1 columns to the left and rx + lanes to the right),
// reciprocal column widths, the factors and areas of the current window height, the ring; each part
// starts on a multiple of `lanes` words.
template <class Q, int32_t lanes>
struct ColumnSumLayout {
    using Reciprocal = decltype(Q::reciprocal(1));
    std::ptrdiff_t columns, column_factors, factors, areas, ring, words;

    ColumnSumLayout(const BoxBlurPlan& plan, int32_t width, int64_t band_rows) {
        const auto up = [](int64_t words_) { return (words_ + (lanes - 1)) & ~int64_t{lanes - 1}; };
        const int64_t w = width;
        columns = 0;
        column_factors = columns + up(4 * (plan.rx + 1 + w + plan.rx + lanes));
        factors = column_factors + up(w * static_cast<int64_t>(sizeof(Reciprocal) / 4));
        areas = factors + up(Q::lanes * (w + lanes) * static_cast<int64_t>(sizeof(typename Q::Factor) / 4));
        ring = areas + (Q::uses_areas ? up(4 * (w + lanes)) : 0);
        words = ring + BandRows::ring_size(band_rows, plan.ry) * w + lanes;  // and room to align the start
    }
};

template <class Q, class Columns>
void column_sum_rows(const BoxBlurPlan& plan, const Image& image, int64_t first, int64_t last,
                     const BoxBlurHalo& halo, uint32_t* scratch) {
    constexpr int32_t lanes = Columns::lanes;
    const int32_t width = image.width, height = image.height, rx = plan.rx, ry = plan.ry;
    using Factor = typename Q::Factor;
    using Layout = ColumnSumLayout<Q, lanes>;
    using Reciprocal = typename Layout::Reciprocal;
    const Layout layout(plan, width, last - first);
    uint32_t* base = scratch + (lanes - (reinterpret_cast<std::uintptr_t>(scratch) / 4) % lanes) % lanes;
    uint32_t* sums = base + layout.columns + 4 * (static_cast<std::ptrdiff_t>(rx) + 1);
    auto* column_factors = reinterpret_cast<Reciprocal*>(base + layout.column_factors);
    auto* factors = reinterpret_cast<Factor*>(base + layout.factors);
    int32_t* areas = Q::uses_areas ? reinterpret_cast<int32_t*>(base + layout.areas) : nullptr;
    const BandRows band{image, first, last, halo, base + layout.ring, BandRows::ring_size(last - first, ry)};
    for (int32_t x = 0; x < width; ++x) {
        const Window cols = window_of(x, rx, width);
        column_factors[x] = Q::reciprocal(cols.hi - cols.lo);
    }
    const Window start = window_of(static_cast<int32_t>(first), ry, height);
    for (int64_t y = start.lo; y < start.hi; ++y)
        Columns::template update_columns<true, false>(sums, band.original(y, first), nullptr, width);
    int32_t factors_for = 0;  // the window height the factors were made for
    // Columns whose windows have all 2 * rx + 1 columns share one area per row, and its divider.
    const int64_t whole_span = 2 * static_cast<int64_t>(rx) + 1;
    WholeWindows whole{Divider32{0, 0}, rx, static_cast<std::ptrdiff_t>(width) - rx};
    for (int64_t y = first; y < last; ++y) {
        if (y > first) {
            const bool add = y + ry < height, remove = y - ry - 1 >= 0;
            const uint32_t* added = add ? band.original(y + ry, y) : nullptr;
            const uint32_t* removed = remove ? band.original(y - ry - 1, y) : nullptr;
            if (add && remove)
                Columns::template update_columns<true, true>(sums, added, removed, width);
            else if (add)
                Columns::template update_columns<true, false>(sums, added, nullptr, width);
            else if (remove)
                Columns::template update_columns<false, true>(sums, nullptr, removed, width);
        }
        uint32_t* row = image.row(static_cast<int32_t>(y));
        if (band.keeps(y, ry)) std::memcpy(band.slot(y), row, static_cast<size_t>(width) * 4);
        const Window rows = window_of(static_cast<int32_t>(y), ry, height);
        if (rows.hi - rows.lo != factors_for) {
            factors_for = rows.hi - rows.lo;
            const Reciprocal row_factor = Q::reciprocal(factors_for);
            for (int32_t x = 0; x < width; ++x) {
                const Factor f = Q::product(column_factors[x], row_factor);
                for (int k = 0; k < Q::lanes; ++k) factors[Q::lanes * x + k] = f;
            }
            if (Q::uses_areas) {
                for (int32_t x = 0; x < width; ++x) {
                    const Window cols = window_of(x, rx, width);
                    for (int k = 0; k < 4; ++k) areas[4 * x + k] = (cols.hi - cols.lo) * factors_for;
                }
                if (whole_span <= width) {
                    const auto area = static_cast<uint64_t>(whole_span * factors_for);
                    whole.divider = floor_divider32(area, 255 * area);
                }
            }
        }
        const uint32_t* next_added =
            y + 1 + ry < height && y + 1 + ry < last ? image.row(static_cast<int32_t>(y + 1 + ry)) : nullptr;
        Columns::template blur_row<Q>(row, sums, factors, areas, width, rx, next_added, whole);
    }
}

}  // namespace
}  // namespace qfx
