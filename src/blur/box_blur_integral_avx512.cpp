// The AVX-512 box blur: the AVX2 kernel's window sums and quotients (see box_blur_integral_avx2.cpp),
// with the running sum across a row replaced by a prefix sum. The column sums V are updated as in
// the AVX2 kernel, four pixels per register; then each row's prefix sums P of V (zero columns
// beyond both ends) are formed four columns at a time, with a scan inside the register and one
// carry added per four columns, and every window sum is S(x) = P(x + rx) - P(x - rx - 1). The
// prefix sums may wrap in 32 bits; the differences are exact since every S fits 32 bits. So no
// chain of one addition per pixel runs along the row. Quotients are the AVX2 kernel's single
// precision and corrected single precision methods and its multiply-high by one area's magic number,
// sixteen lanes (four pixels) per register; sums of 2^31 and more go to the AVX2 kernel. The
// colour bytes are stored under a byte mask, which leaves each pixel's alpha in place.
#include "../frame/avx512.hpp"

#include <cstddef>
#include <cstring>

#include "../frame/scratch.hpp"
#include "box_blur_integral.hpp"

namespace qfx {

namespace {

inline __mmask16 first_pixels(int64_t n) {  // the 32-bit lanes of the first n pixels, n <= 4
    return static_cast<__mmask16>((1u << (4 * n)) - 1u);
}

// Adds the channel bytes of each word of `added` to the column sums and subtracts those of
// `removed` (either may be absent), four pixels per register.
template <bool add, bool remove>
void update_columns(uint32_t* columns, const uint32_t* added, const uint32_t* removed, int32_t width) {
    auto bytes = [](const uint32_t* words) {
        return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)));
    };
    int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        uint32_t* at = columns + 4 * static_cast<std::ptrdiff_t>(x);
        __m512i sums = _mm512_loadu_si512(at);
        if (add) sums = _mm512_add_epi32(sums, bytes(added + x));
        if (remove) sums = _mm512_sub_epi32(sums, bytes(removed + x));
        _mm512_storeu_si512(at, sums);
    }
    for (; x < width; x += 4) {
        const int32_t n = width - x < 4 ? width - x : 4;
        const __mmask8 words = static_cast<__mmask8>((1u << n) - 1u);
        uint32_t* at = columns + 4 * static_cast<std::ptrdiff_t>(x);
        __m512i sums = _mm512_loadu_si512(at);
        if (add) sums = _mm512_add_epi32(sums, _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi32(words, added + x)));
        if (remove) sums = _mm512_sub_epi32(sums, _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi32(words, removed + x)));
        _mm512_mask_storeu_epi32(at, first_pixels(n), sums);
    }
}

// Prefix sums of the columns 0 .. count - 1 (count a multiple of four) into `prefix`; the columns
// before 0 are zero, and so are their prefix sums.
void prefix_sums(uint32_t* prefix, const uint32_t* columns, int64_t count) {
    const __m512i zero = _mm512_setzero_si512();
    __m512i carry = zero;  // the sum of all columns before, in every lane group
    for (int64_t c = 0; c < count; c += 4) {
        const __m512i v = _mm512_loadu_si512(columns + 4 * c);
        const __m512i s1 = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 12));   // + one column back
        const __m512i s2 = _mm512_add_epi32(s1, _mm512_alignr_epi32(s1, zero, 8));  // + two back
        _mm512_storeu_si512(prefix + 4 * c, _mm512_add_epi32(s2, carry));
        carry = _mm512_add_epi32(carry, _mm512_shuffle_i32x4(s2, s2, 0xFF));
    }
}

// The quotient methods of the AVX2 kernel on the sixteen lanes of four pixels.
struct SingleQuotients {
    static constexpr int64_t largest_area = 4096;
    using Factor = float;
    static constexpr int lanes = 4;
    static constexpr bool uses_areas = false;
    static Factor reciprocal(int32_t n) { return 1.0f / static_cast<float>(n); }
    static Factor product(Factor a, Factor b) { return a * b; }
    static __m512i quad(__m512i sums, const Factor* factors, const int32_t*) {
        const __m512 s = _mm512_cvtepi32_ps(sums);
        return _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_add_ps(s, _mm512_set1_ps(0.5f)), _mm512_loadu_ps(factors)));
    }
};

struct CorrectedQuotients {
    static constexpr int64_t largest_area = INT32_MAX / 255;
    using Factor = float;
    static constexpr int lanes = 4;
    static constexpr bool uses_areas = true;
    static double reciprocal(int32_t n) { return 1.0 / static_cast<double>(n); }
    static Factor product(double a, double b) { return static_cast<float>(a * b * (1.0 - 1.0 / 262144.0)); }
    static __m512i quad(__m512i s, const Factor* factors, const int32_t* areas) {
        const __m512i area = _mm512_loadu_si512(areas);
        const __m512i estimate = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(s), _mm512_loadu_ps(factors)));
        const __m512i remainder = _mm512_sub_epi32(s, _mm512_mullo_epi32(estimate, area));
        // estimate + 1, less one where the remainder is below the area
        const __m512i one = _mm512_set1_epi32(1);
        const __m512i up = _mm512_add_epi32(estimate, one);
        return _mm512_mask_sub_epi32(up, _mm512_cmpgt_epi32_mask(area, remainder), up, one);
    }
};

// The magic number of one area (as in the AVX2 kernel: exact for sums up to 255 * area).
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

inline __m512i magic_quotients(__m512i sums, __m512i multiplier, __m128i shift) {
    const __m512i even = _mm512_srl_epi64(_mm512_mul_epu32(sums, multiplier), shift);
    const __m512i odd = _mm512_srl_epi64(_mm512_mul_epu32(_mm512_srli_epi64(sums, 32), multiplier), shift);
    return _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32));
}

struct WholeWindows {
    Magic magic;
    std::ptrdiff_t lo, hi;
};

// Window sums of one row from the prefix sums (indexed from column 0, valid from -rx - 1 to
// width + rx + 15), divided; `factors` and `areas` as in the AVX2 kernel for width + 16 pixels.
// Groups of sixteen pixels inside [whole.lo, whole.hi) divide by the magic number of their common
// area (if its multiplier is not 0).
template <class Q>
void blur_row(uint32_t* row, const uint32_t* prefix, const typename Q::Factor* factors, const int32_t* areas,
              int32_t width, int32_t rx, const uint32_t* next_added, const WholeWindows& whole) {
    const __m512i whole_multiplier = _mm512_set1_epi64(static_cast<long long>(whole.magic.multiplier));
    const __m128i whole_shift = _mm_cvtsi32_si128(whole.magic.shift);
    auto at_column = [prefix](std::ptrdiff_t c) { return _mm512_loadu_si512(prefix + 4 * c); };
    for (std::ptrdiff_t x = 0; x < width; x += 16) {
        if (next_added != nullptr) _mm_prefetch(reinterpret_cast<const char*>(next_added + x), _MM_HINT_T0);
        __m512i q[4];
        const bool magic = whole.magic.multiplier != 0 && x >= whole.lo && x + 16 <= whole.hi;
        for (int k = 0; k < 4; ++k) {
            const std::ptrdiff_t at = x + 4 * k;
            const __m512i sums = _mm512_sub_epi32(at_column(at + rx), at_column(at - rx - 1));
            if (magic) {
                q[k] = magic_quotients(sums, whole_multiplier, whole_shift);
            } else {
                // A quotient method that needs no areas gets none: no offset from a null pointer.
                q[k] = Q::quad(sums, factors + Q::lanes * at, areas != nullptr ? areas + 4 * at : nullptr);
            }
        }
        for (int k = 0; k < 4; ++k) {
            const std::ptrdiff_t at = x + 4 * k;
            if (at >= width) break;
            const std::ptrdiff_t n = width - at < 4 ? width - at : 4;
            // Each 32-bit lane holds a byte below 256: narrowed, they are the four words' bytes.
            const __mmask16 colour = static_cast<__mmask16>(0x7777u & ((1u << (4 * n)) - 1u));
            _mm_mask_storeu_epi8(row + at, colour, _mm512_cvtepi32_epi8(q[k]));
        }
    }
}

template <class Q>
Outcome blur_rows(const Image& image, int32_t radius, int32_t rx, int32_t ry) {
    const int32_t width = image.width, height = image.height;
    using Factor = typename Q::Factor;
    using Reciprocal = decltype(Q::reciprocal(1));
    // The ring of saved originals as in the AVX2 kernel.
    const int64_t saved_rows = height - ry - 1 < ry + 1 ? height - ry - 1 : ry + 1;
    // Columns -left .. width + rx + 31 (zero outside the image), column 0 at a multiple of four;
    // the prefix sums alike.
    const std::ptrdiff_t left = (static_cast<std::ptrdiff_t>(rx) + 1 + 3) & ~std::ptrdiff_t{3};
    const int64_t column_span = (left + width + rx + 32 + 3) & ~int64_t{3};
    // Prefix sums up to column width + rx + 15, read by the last group of sixteen pixels.
    const int64_t prefix_count = (static_cast<int64_t>(width) + rx + 16 + 3) & ~int64_t{3};
    Scratch<uint32_t> columns, prefix, ring;
    Scratch<Reciprocal> column_factors;
    Scratch<Factor> factors;
    Scratch<int32_t> areas;
    const int64_t column_count = 4 * column_span;
    const int64_t factor_count = Q::lanes * (static_cast<int64_t>(width) + 16);
    const int64_t area_count = Q::uses_areas ? 4 * (static_cast<int64_t>(width) + 16) : 0;
    const int64_t ring_count = saved_rows * width;
    // Never more scratch than the tables would take (only images of one to three rows come close).
    const int64_t bytes = 4 * (2 * column_count + area_count + ring_count) +
                          static_cast<int64_t>(sizeof(Reciprocal)) * width +
                          static_cast<int64_t>(sizeof(Factor)) * factor_count;
    if (bytes > 24 * table_cells(width, height)) return box_blur_tables(image, radius);
    if (!columns.obtain_zeroed(column_count) || !prefix.obtain_zeroed(column_count) ||
        !column_factors.obtain_zeroed(width) || !factors.obtain_zeroed(factor_count) ||
        !areas.obtain_zeroed(area_count) || !ring.obtain_zeroed(ring_count)) {
        return Outcome::no_memory;
    }
    uint32_t* sums = columns.data() + 4 * left;
    uint32_t* prefixed = prefix.data() + 4 * left;
    for (int32_t x = 0; x < width; ++x) {
        const Window cols = window_of(x, rx, width);
        column_factors.data()[x] = Q::reciprocal(cols.hi - cols.lo);
    }
    auto saved = [&](int64_t y) { return ring.data() + (y % saved_rows) * width; };

    for (int32_t y = 0; y <= ry; ++y) update_columns<true, false>(sums, image.row(y), nullptr, width);
    int32_t factors_for = 0;  // the window height the factors were made for
    const int64_t whole_span = 2 * static_cast<int64_t>(rx) + 1;
    WholeWindows whole{Magic{0, 0}, rx, static_cast<std::ptrdiff_t>(width) - rx};
    for (int32_t y = 0; y < height; ++y) {
        const bool add = y > 0 && y + ry < height, remove = y > 0 && y - ry - 1 >= 0;
        const uint32_t* added = add ? image.row(y + ry) : nullptr;
        const uint32_t* removed = remove ? saved(y - ry - 1) : nullptr;
        if (add && remove) update_columns<true, true>(sums, added, removed, width);
        else if (add) update_columns<true, false>(sums, added, nullptr, width);
        else if (remove) update_columns<false, true>(sums, nullptr, removed, width);
        prefix_sums(prefixed, sums, prefix_count);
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
                    for (int k = 0; k < 4; ++k) areas.data()[4 * x + k] = (cols.hi - cols.lo) * factors_for;
                }
                if (whole_span <= width) whole.magic = magic_for(whole_span * factors_for);
            }
        }
        const uint32_t* next_added = y + 1 + ry < height ? image.row(y + 1 + ry) : nullptr;
        blur_row<Q>(row, prefixed, factors.data(), areas.data(), width, rx, next_added, whole);
    }
    return Outcome::done;
}

}  // namespace

Outcome box_blur_running_avx512(const Image& image, int32_t radius) {
    const int32_t width = image.width, height = image.height;
    if (table_cells(width, height) < 0) return Outcome::no_memory;
    const int32_t rx = radius < width - 1 ? radius : width - 1;
    const int32_t ry = radius < height - 1 ? radius : height - 1;
    const int64_t span_x = 2 * static_cast<int64_t>(rx) + 1, span_y = 2 * static_cast<int64_t>(ry) + 1;
    const int64_t largest_area = (span_x < width ? span_x : width) * (span_y < height ? span_y : height);
    if (largest_area <= SingleQuotients::largest_area) return blur_rows<SingleQuotients>(image, radius, rx, ry);
    if (largest_area <= CorrectedQuotients::largest_area) return blur_rows<CorrectedQuotients>(image, radius, rx, ry);
    // Sums of 2^31 and more (or beyond 32 bits): the AVX2 kernel's double-precision method or tables.
    return box_blur_running_avx2(image, radius);
}

}  // namespace qfx
