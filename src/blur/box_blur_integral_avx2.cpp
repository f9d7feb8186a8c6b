// The AVX2 box blur: the same window sums as the summed-area tables, from separable running sums in
// 32 bits, and the same truncated quotients from multiplications whose rounding is bounded.
//
// Every window sum S is at most 255 * area. While 255 * (largest area) fits 32 bits, 32-bit running
// sums hold every S exactly: the column sums V (one column, the window's rows) are updated by one
// row added and one subtracted per output row, and each S is a running sum of V across the row.
// Larger windows, on images beyond 16.8 million pixels, are left to the portable kernel's 64-bit
// sums. The rows already written are saved in a ring until the window lets go of them, so the image
// is blurred in place (box_blur_integral.hpp: bands and their halos).
//
// The quotient q = S / area truncated, area = wx * wy: for areas up to 4096 trunc((S + 0.5) * f)
// with f = RN(1/wx) * RN(1/wy) in single precision ((S + 0.5) / area lies at least 0.5 / area
// inside (q, q + 1), more than the roundings move it); for larger areas a single-precision estimate
// of q or q - 1 and an exact integer remainder, or, where a run of pixels shares one area (windows
// not cut at the left or right edge), an exact 32-bit divider of that area; for sums of 2^31 and
// more the first method in double. The methods are in divide_avx2.hpp.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "../frame/divide_avx2.hpp"
#include "box_blur_integral.hpp"
#include "box_blur_vector.hpp"

namespace qfx {

namespace {

// Adds the 4 channel bytes of each word of `added` to the column sums and subtracts those of
// `removed` (either may be absent).
template <bool add, bool remove>
void update_columns(uint32_t* columns, const uint32_t* added, const uint32_t* removed,
                    int32_t width) {
    auto bytes2 = [](const uint32_t* words) {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(words)));
    };
    auto bytes1 = [](const uint32_t* word) {
        return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(*word)));
    };
    int32_t x = 0;
    for (; x + 2 <= width; x += 2) {
        __m256i* at = reinterpret_cast<__m256i*>(columns + 4 * static_cast<std::ptrdiff_t>(x));
        __m256i sums = _mm256_loadu_si256(at);
        if (add) sums = _mm256_add_epi32(sums, bytes2(added + x));
        if (remove) sums = _mm256_sub_epi32(sums, bytes2(removed + x));
        _mm256_storeu_si256(at, sums);
    }
    if (x < width) {
        __m128i* at = reinterpret_cast<__m128i*>(columns + 4 * static_cast<std::ptrdiff_t>(x));
        __m128i sums = _mm_loadu_si128(at);
        if (add) sums = _mm_add_epi32(sums, bytes1(added + x));
        if (remove) sums = _mm_sub_epi32(sums, bytes1(removed + x));
        _mm_storeu_si128(at, sums);
    }
}

// Window sums of one row, divided, with each pixel's own alpha. `columns` is indexed from column 0
// and holds zeros for rx + 1 columns to the left and rx + 8 to the right; `factors` holds the
// reciprocal areas of w + 8 pixels (Q::lanes each) and `areas` the areas (4 each) where Q uses
// them. Groups of eight pixels inside [whole.lo, whole.hi), whose windows all span 2 * rx + 1
// columns and so share one area, take its exact divider instead (if its multiplier is not 0).
struct WholeWindows {
    Divider32 divider;
    std::ptrdiff_t lo, hi;
};

template <class Q>
void blur_row(uint32_t* row, const uint32_t* columns, const typename Q::Factor* factors,
              const int32_t* areas, int32_t width, int32_t rx, const uint32_t* next_added,
              const WholeWindows& whole) {
    auto column = [columns](std::ptrdiff_t c) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + 4 * c));
    };
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i whole_multiplier =
        _mm256_set1_epi64x(static_cast<long long>(whole.divider.multiplier));
    const __m128i whole_shift = _mm_cvtsi32_si128(whole.divider.shift);
    __m128i sum = _mm_setzero_si128();
    for (std::ptrdiff_t c = 0; c < rx; ++c) sum = _mm_add_epi32(sum, column(c));
    for (std::ptrdiff_t x = 0; x < width; x += 8) {
        // The image row the next row adds comes from memory: ask for it while this row computes.
        if (next_added != nullptr)
            _mm_prefetch(reinterpret_cast<const char*>(next_added + x), _MM_HINT_T0);
        __m256i sums[4], q[4];
        for (int k = 0; k < 4; ++k) {
            const std::ptrdiff_t at = x + 2 * k;
            __m128i step0 = _mm_sub_epi32(column(at + rx), column(at - rx - 1));
            __m128i step1 = _mm_sub_epi32(column(at + 1 + rx), column(at - rx));
            // Keeps the compiler from reassociating the running sum into a chain of two operations
            // per pixel.
            __asm__("" : "+x"(step0), "+x"(step1));
            const __m128i sum0 = _mm_add_epi32(sum, step0);
            sum = _mm_add_epi32(sum0, step1);
            sums[k] = _mm256_set_m128i(sum, sum0);
        }
        if (whole.divider.multiplier != 0 && x >= whole.lo && x + 8 <= whole.hi) {
            for (int k = 0; k < 4; ++k)
                q[k] = divider32_quotients(sums[k], whole_multiplier, whole_shift);
        } else {
            for (int k = 0; k < 4; ++k) {
                const std::ptrdiff_t at = x + 2 * k;
                // A quotient method that needs no areas gets none: no offset from a null pointer.
                q[k] = Q::pair(sums[k], factors + Q::lanes * at,
                               areas != nullptr ? areas + 4 * at : nullptr);
            }
        }
        // Each 32-bit lane of q holds a byte; q[k] holds pixels 2k and 2k + 1.
        const __m256i words = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packus_epi32(q[0], q[1]), _mm256_packus_epi32(q[2], q[3])),
            order);
        if (x + 8 <= width) {
            __m256i* at = reinterpret_cast<__m256i*>(row + x);
            const __m256i original = _mm256_loadu_si256(at);
            _mm256_storeu_si256(at, _mm256_or_si256(_mm256_and_si256(original, alpha),
                                                    _mm256_andnot_si256(alpha, words)));
        } else {
            alignas(32) uint32_t result[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(result), words);
            for (std::ptrdiff_t k = 0; x + k < width; ++k)
                row[x + k] = (row[x + k] & 0xFF000000u) | (result[k] & 0x00FFFFFFu);
        }
    }
}

// The band's scratch: column sums (zeros for rx + 1 columns to the left and rx + 8 to the right),
// reciprocal column widths, the factors and areas of the current window height, the ring; each part
// starts on 32 bytes.
template <class Q>
struct Layout {
    using Reciprocal = decltype(Q::reciprocal(1));
    std::ptrdiff_t columns, column_factors, factors, areas, ring, words;

    Layout(const BoxBlurPlan& plan, int32_t width, int64_t band_rows) {
        const auto up = [](int64_t words_) { return (words_ + 7) & ~int64_t{7}; };
        const int64_t w = width;
        columns = 0;
        column_factors = columns + up(4 * (plan.rx + 1 + w + plan.rx + 8));
        factors = column_factors + up(w * static_cast<int64_t>(sizeof(Reciprocal) / 4));
        areas =
            factors + up(Q::lanes * (w + 8) * static_cast<int64_t>(sizeof(typename Q::Factor) / 4));
        ring = areas + (Q::uses_areas ? up(4 * (w + 8)) : 0);
        words =
            ring + BandRows::ring_size(band_rows, plan.ry) * w + 8;  // and room to align the start
    }
};

template <class Q>
void blur_rows(Q, const BoxBlurPlan& plan, const Image& image, int64_t first, int64_t last,
               const BoxBlurHalo& halo, uint32_t* scratch) {
    const int32_t width = image.width, height = image.height, rx = plan.rx, ry = plan.ry;
    using Factor = typename Q::Factor;
    using Reciprocal = typename Layout<Q>::Reciprocal;
    const Layout<Q> layout(plan, width, last - first);
    uint32_t* base = scratch + (8 - (reinterpret_cast<std::uintptr_t>(scratch) / 4) % 8) % 8;
    uint32_t* sums = base + layout.columns + 4 * (static_cast<std::ptrdiff_t>(rx) + 1);
    auto* column_factors = reinterpret_cast<Reciprocal*>(base + layout.column_factors);
    auto* factors = reinterpret_cast<Factor*>(base + layout.factors);
    int32_t* areas = Q::uses_areas ? reinterpret_cast<int32_t*>(base + layout.areas) : nullptr;
    const BandRows band{
        image, first, last, halo, base + layout.ring, BandRows::ring_size(last - first, ry)};
    for (int32_t x = 0; x < width; ++x) {
        const Window cols = window_of(x, rx, width);
        column_factors[x] = Q::reciprocal(cols.hi - cols.lo);
    }
    const Window start = window_of(static_cast<int32_t>(first), ry, height);
    for (int64_t y = start.lo; y < start.hi; ++y)
        update_columns<true, false>(sums, band.original(y, first), nullptr, width);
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
                update_columns<true, true>(sums, added, removed, width);
            else if (add)
                update_columns<true, false>(sums, added, nullptr, width);
            else if (remove)
                update_columns<false, true>(sums, nullptr, removed, width);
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
                    for (int k = 0; k < 4; ++k)
                        areas[4 * x + k] = (cols.hi - cols.lo) * factors_for;
                }
                if (whole_span <= width) {
                    const auto area = static_cast<uint64_t>(whole_span * factors_for);
                    whole.divider = floor_divider32(area, 255 * area);
                }
            }
        }
        const uint32_t* next_added = y + 1 + ry < height && y + 1 + ry < last
                                         ? image.row(static_cast<int32_t>(y + 1 + ry))
                                         : nullptr;
        blur_row<Q>(row, sums, factors, areas, width, rx, next_added, whole);
    }
}

using Kit = BoxBlurVector<Layout, SingleQuotients, CorrectedQuotients, DoubleQuotients>;

}  // namespace

const BoxBlurKernels box_blur_integral_avx2{Isa::avx2,  &box_blur_vector_takes, &Kit::band_words,
                                            &Kit::rows, nullptr,                nullptr};

}  // namespace qfx
