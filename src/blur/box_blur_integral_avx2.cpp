// The AVX2 box blur: the same window sums as the summed-area tables, from separable running sums in
// 32 bits, and the same truncated quotients from multiplications whose rounding is bounded.
//
// Every window sum S is at most 255 * area. While 255 * (largest area) fits 32 bits, 32-bit running
// sums hold every S exactly: the column sums V (one column, the window's rows) are updated by one
// row added and one subtracted per output row, and each S is a running sum of V across the row.
// Larger windows on images beyond 16.8 million pixels go to the table kernel, and so do images of a
// few rows, where the running sums would need more scratch than the tables.
// The rows already written are saved in a ring until the window lets go of them, so the image is
// blurred in place.
//
// The quotient q = S / area truncated, area = wx * wy: for areas up to 4096 trunc((S + 0.5) * f)
// with f = RN(1/wx) * RN(1/wy) in single precision ((S + 0.5) / area lies at least 0.5 / area
// inside (q, q + 1), more than the roundings move it); for larger areas a single-precision estimate
// of q or q - 1 and an exact integer remainder, or, where a run of pixels shares one area (windows
// not cut at the left or right edge), an integer multiply-high by that area's magic number; for
// sums of 2^31 and more the first method in double.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "../frame/scratch.hpp"
#include "box_blur_integral.hpp"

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

// Quotients in single precision, exact while every area is at most 4096: then S + 0.5 < 2^23 is
// exact and four roundings (relative 2^-24 each) move a value below 256 by less than 6.2e-5, inside
// the margin 0.5 / area >= 1.2e-4 (and checked for every pair wx, wy on both sides of every
// quotient step, which suffices since the expression never decreases as S grows). One vector holds
// the four lanes of two pixels.
struct SingleQuotients {
    static constexpr int64_t largest_area = 4096;
    using Factor = float;
    static constexpr int lanes = 4;  // each pixel's factor repeated for its four channel lanes
    static constexpr bool uses_areas = false;
    static Factor reciprocal(int32_t n) { return 1.0f / static_cast<float>(n); }
    static Factor product(Factor a, Factor b) { return a * b; }
    static __m256i pair(__m256i sums, const Factor* factors, const int32_t*) {
        const __m256 s = _mm256_cvtepi32_ps(sums);
        return _mm256_cvttps_epi32(
            _mm256_mul_ps(_mm256_add_ps(s, _mm256_set1_ps(0.5f)), _mm256_loadu_ps(factors)));
    }
};

// Exact division by one area d <= 8421504 for sums S <= 255 * d: q = (S * m) >> shift with
// m = ceil(2^shift / d) < 2^32 and shift = 32 + floor(log2 d) (one less for a power of two, then
// m = 2^31 and the division is exact). The excess e = m * d - 2^shift < d adds S * e / (d *
// 2^shift) < 255 * d / 2^shift <= 1 / d to S / d, too little to reach the next integer. (Checked as
// well for every area on both sides of every quotient step, which suffices since the expression
// never decreases as S grows.)
struct Magic {
    uint32_t multiplier;
    int shift;
};
Magic magic_for(int64_t area) {
    int log = 0;
    while ((int64_t{2} << log) <= area) ++log;
    const bool power = (int64_t{1} << log) == area;
    const int shift = 32 + log - (power ? 1 : 0);
    const uint64_t multiplier =
        ((uint64_t{1} << shift) + static_cast<uint64_t>(area) - 1) / static_cast<uint64_t>(area);
    return {static_cast<uint32_t>(multiplier), shift};
}

inline __m256i magic_quotients(__m256i sums, __m256i multiplier, __m128i shift) {
    const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(sums, multiplier), shift);
    const __m256i odd =
        _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(sums, 32), multiplier), shift);
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

// Quotients in single precision with one integer correction, for sums below 2^31. The factor is
// (1/wx) * (1/wy) * (1 - 2^-18), formed in double and rounded to single precision, so the estimate
// trunc(RN(RN(S) * factor)) lies below S / area (the scaling outweighs three roundings of 2^-24)
// and above it less 256 * 2^-17: it is q or q - 1, and the remainder S - estimate * area, exact in
// 32 bits, reaches the area only in the second case.
struct CorrectedQuotients {
    static constexpr int64_t largest_area = INT32_MAX / 255;
    using Factor = float;
    static constexpr int lanes = 4;
    static constexpr bool uses_areas = true;
    static double reciprocal(int32_t n) { return 1.0 / static_cast<double>(n); }
    static Factor product(double a, double b) {
        return static_cast<float>(a * b * (1.0 - 1.0 / 262144.0));
    }
    static __m256i pair(__m256i s, const Factor* factors, const int32_t* areas) {
        const __m256i area = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(areas));
        const __m256i estimate =
            _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(s), _mm256_loadu_ps(factors)));
        const __m256i remainder = _mm256_sub_epi32(s, _mm256_mullo_epi32(estimate, area));
        // estimate + 1, less one where the remainder is below the area
        return _mm256_sub_epi32(_mm256_add_epi32(estimate, _mm256_cmpgt_epi32(area, remainder)),
                                _mm256_set1_epi32(-1));
    }
};

// Quotients in double precision for every area taken here (below 2^24.01): S + 0.5 is exact, and
// four roundings move a value below 256 by less than 2^-42, far inside 0.5 / area > 2^-26. S may
// reach 2^32 - 1, so it is converted as S - 2^31 (signed) and the 2^31 added back with the 0.5.
struct DoubleQuotients {
    using Factor = double;
    static constexpr int lanes = 1;
    static constexpr bool uses_areas = false;
    static Factor reciprocal(int32_t n) { return 1.0 / static_cast<double>(n); }
    static Factor product(Factor a, Factor b) { return a * b; }
    static __m128i one(__m128i sum, const Factor* factor) {
        const __m128i sign = _mm_set1_epi32(INT32_MIN);
        const __m256d s = _mm256_add_pd(_mm256_cvtepi32_pd(_mm_xor_si128(sum, sign)),
                                        _mm256_set1_pd(2147483648.5));
        return _mm256_cvttpd_epi32(_mm256_mul_pd(s, _mm256_broadcast_sd(factor)));
    }
    static __m256i pair(__m256i sums, const Factor* factors, const int32_t*) {
        return _mm256_set_m128i(one(_mm256_extracti128_si256(sums, 1), factors + 1),
                                one(_mm256_castsi256_si128(sums), factors));
    }
};

// Window sums of one row, divided, with each pixel's own alpha. `columns` is indexed from column 0
// and holds zeros for rx + 1 columns to the left and rx + 8 to the right; `factors` holds the
// reciprocal areas of w + 8 pixels (Q::lanes each) and `areas` the areas (4 each) where Q uses
// them. Groups of eight pixels inside [whole.lo, whole.hi), whose windows all span 2 * rx + 1
// columns and so share one area, divide by its magic number instead (if its multiplier is not 0).
struct WholeWindows {
    Magic magic;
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
        _mm256_set1_epi64x(static_cast<long long>(whole.magic.multiplier));
    const __m128i whole_shift = _mm_cvtsi32_si128(whole.magic.shift);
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
        if (whole.magic.multiplier != 0 && x >= whole.lo && x + 8 <= whole.hi) {
            for (int k = 0; k < 4; ++k)
                q[k] = magic_quotients(sums[k], whole_multiplier, whole_shift);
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

template <class Q>
Outcome blur_rows(const Image& image, int32_t radius, int32_t rx, int32_t ry) {
    const int32_t width = image.width, height = image.height;
    using Factor = typename Q::Factor;
    using Reciprocal = decltype(Q::reciprocal(1));
    // Originals of the rows already written that a later row still subtracts: row k is saved when
    // it is written and subtracted at row k + ry + 1, so ry + 1 slots (or fewer rows in all)
    // suffice.
    const int64_t saved_rows = height - ry - 1 < ry + 1 ? height - ry - 1 : ry + 1;
    const std::ptrdiff_t left = static_cast<std::ptrdiff_t>(rx) + 1;
    Scratch<uint32_t> columns, ring;
    Scratch<Reciprocal> column_factors;
    Scratch<Factor> factors;
    Scratch<int32_t> areas;
    const int64_t column_count = 4 * (left + width + rx + 8);
    const int64_t factor_count = Q::lanes * (static_cast<int64_t>(width) + 8);
    const int64_t area_count = Q::uses_areas ? 4 * (static_cast<int64_t>(width) + 8) : 0;
    const int64_t ring_count = saved_rows * width;
    // Never more scratch than the tables would take (only images of one to three rows come close).
    const int64_t bytes = 4 * (column_count + area_count + ring_count) +
                          static_cast<int64_t>(sizeof(Reciprocal)) * width +
                          static_cast<int64_t>(sizeof(Factor)) * factor_count;
    if (bytes > 24 * table_cells(width, height)) return box_blur_tables(image, radius);
    if (!columns.obtain_zeroed(column_count) || !column_factors.obtain_zeroed(width) ||
        !factors.obtain_zeroed(factor_count) || !areas.obtain_zeroed(area_count) ||
        !ring.obtain_zeroed(ring_count)) {
        return Outcome::no_memory;
    }
    uint32_t* sums = columns.data() + 4 * left;
    for (int32_t x = 0; x < width; ++x) {
        const Window cols = window_of(x, rx, width);
        column_factors.data()[x] = Q::reciprocal(cols.hi - cols.lo);
    }
    auto saved = [&](int64_t y) { return ring.data() + (y % saved_rows) * width; };

    for (int32_t y = 0; y <= ry; ++y)
        update_columns<true, false>(sums, image.row(y), nullptr, width);
    int32_t factors_for = 0;  // the window height the factors were made for
    // Columns whose windows have all 2 * rx + 1 columns share one area per row, and its magic
    // number.
    const int64_t whole_span = 2 * static_cast<int64_t>(rx) + 1;
    WholeWindows whole{Magic{0, 0}, rx, static_cast<std::ptrdiff_t>(width) - rx};
    for (int32_t y = 0; y < height; ++y) {
        if (y > 0) {
            const bool add = y + ry < height, remove = y - ry - 1 >= 0;
            const uint32_t* added = add ? image.row(y + ry) : nullptr;
            const uint32_t* removed = remove ? saved(y - ry - 1) : nullptr;
            if (add && remove)
                update_columns<true, true>(sums, added, removed, width);
            else if (add)
                update_columns<true, false>(sums, added, nullptr, width);
            else if (remove)
                update_columns<false, true>(sums, nullptr, removed, width);
        }
        uint32_t* row = image.row(y);
        if (y < height - ry - 1) std::memcpy(saved(y), row, static_cast<size_t>(width) * 4);
        const Window rows = window_of(y, ry, height);
        if (rows.hi - rows.lo != factors_for) {
            factors_for = rows.hi - rows.lo;
            const Reciprocal row_factor = Q::reciprocal(factors_for);
            for (int32_t x = 0; x < width; ++x) {
                const Factor f = Q::product(column_factors.data()[x], row_factor);
                for (int k = 0; k < Q::lanes; ++k) factors.data()[Q::lanes * x + k] = f;
            }
            if (Q::uses_areas) {
                for (int32_t x = 0; x < width; ++x) {
                    const Window cols = window_of(x, rx, width);
                    for (int k = 0; k < 4; ++k)
                        areas.data()[4 * x + k] = (cols.hi - cols.lo) * factors_for;
                }
                if (whole_span <= width) whole.magic = magic_for(whole_span * factors_for);
            }
        }
        const uint32_t* next_added = y + 1 + ry < height ? image.row(y + 1 + ry) : nullptr;
        blur_row<Q>(row, sums, factors.data(), areas.data(), width, rx, next_added, whole);
    }
    return Outcome::done;
}

}  // namespace

Outcome box_blur_running_avx2(const Image& image, int32_t radius) {
    const int32_t width = image.width, height = image.height;
    if (table_cells(width, height) < 0) return Outcome::no_memory;
    // Radii beyond the last pixel give the same windows.
    const int32_t rx = radius < width - 1 ? radius : width - 1;
    const int32_t ry = radius < height - 1 ? radius : height - 1;
    const int64_t span_x = 2 * static_cast<int64_t>(rx) + 1,
                  span_y = 2 * static_cast<int64_t>(ry) + 1;
    const int64_t largest_area =
        (span_x < width ? span_x : width) * (span_y < height ? span_y : height);
    if (255 * largest_area > UINT32_MAX) return box_blur_tables(image, radius);
    if (largest_area <= SingleQuotients::largest_area)
        return blur_rows<SingleQuotients>(image, radius, rx, ry);
    if (largest_area <= CorrectedQuotients::largest_area) {
        return blur_rows<CorrectedQuotients>(image, radius, rx, ry);
    }
    return blur_rows<DoubleQuotients>(image, radius, rx, ry);
}

}  // namespace qfx
