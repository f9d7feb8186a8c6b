// The AVX-512 box blur: the AVX2 kernel's window sums and quotients (see box_blur_integral_avx2.cpp),
// with the running sum across a row replaced by a prefix sum. The column sums V are updated as in
// the AVX2 kernel, four pixels per register; then each row's prefix sums P of V (zero columns
// beyond both ends) are formed four columns at a time, with a scan inside the register and one
// carry added per four columns, and every window sum is S(x) = P(x + rx) - P(x - rx - 1). The
// prefix sums may wrap in 32 bits; the differences are exact since every S fits 32 bits. So no
// chain of one addition per pixel runs along the row. Quotients are the AVX2 kernel's single
// precision and corrected single precision methods and the exact 32-bit divider of one area,
// and for sums of 2^31 and more its double precision method, sixteen lanes (four pixels) per
// register. The colour bytes of whole runs are merged with each pixel's alpha; those of the last
// pixels of a row are stored under a byte mask.
#include "../frame/avx512.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "../frame/divide.hpp"
#include "box_blur_integral.hpp"
#include "box_blur_vector.hpp"

namespace qfx {

namespace {

inline __mmask16 first_pixels(int64_t n) {  // the 32-bit lanes of the first n pixels, n <= 4
    return static_cast<__mmask16>((1u << (4 * n)) - 1u);
}

// Adds the channel bytes of each word of `added` to the column sums and subtracts those of
// `removed` (either may be absent), four pixels per register. Masked loads and stores cost more
// than plain ones, so only the last pixels of a row take them.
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
    if (x < width) {
        const int32_t n = width - x;
        const __mmask8 words = static_cast<__mmask8>((1u << n) - 1u);
        uint32_t* at = columns + 4 * static_cast<std::ptrdiff_t>(x);
        __m512i sums = _mm512_loadu_si512(at);
        if (add) sums = _mm512_add_epi32(sums, _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi32(words, added + x)));
        if (remove) sums = _mm512_sub_epi32(sums, _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi32(words, removed + x)));
        _mm512_mask_storeu_epi32(at, first_pixels(n), sums);
    }
}

// update_columns and the prefix sums of the updated columns 0 .. count - 1 (count a multiple of
// four, beyond the width) in one walk; the columns from the width on are zero.
template <bool add, bool remove>
void update_and_prefix(uint32_t* columns, uint32_t* prefix, const uint32_t* added, const uint32_t* removed,
                       int32_t width, int64_t count) {
    auto bytes = [](const uint32_t* words) {
        return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)));
    };
    const __m512i zero = _mm512_setzero_si512();
    __m512i carry = zero;  // the sum of all columns before, in every lane group
    const auto scan = [&](int64_t c, __m512i v) {
        const __m512i s1 = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 12));   // + one column back
        const __m512i s2 = _mm512_add_epi32(s1, _mm512_alignr_epi32(s1, zero, 8));  // + two back
        _mm512_storeu_si512(prefix + 4 * c, _mm512_add_epi32(s2, carry));
        carry = _mm512_add_epi32(carry, _mm512_shuffle_i32x4(s2, s2, 0xFF));
    };
    int64_t x = 0;
    for (; x + 4 <= width; x += 4) {
        uint32_t* at = columns + 4 * x;
        __m512i sums = _mm512_loadu_si512(at);
        if (add) sums = _mm512_add_epi32(sums, bytes(added + x));
        if (remove) sums = _mm512_sub_epi32(sums, bytes(removed + x));
        _mm512_storeu_si512(at, sums);
        scan(x, sums);
    }
    if (x < width) {
        const auto n = static_cast<int32_t>(width - x);
        const __mmask8 words = static_cast<__mmask8>((1u << n) - 1u);
        uint32_t* at = columns + 4 * x;
        __m512i sums = _mm512_loadu_si512(at);
        if (add) sums = _mm512_add_epi32(sums, _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi32(words, added + x)));
        if (remove) sums = _mm512_sub_epi32(sums, _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi32(words, removed + x)));
        _mm512_mask_storeu_epi32(at, first_pixels(n), sums);
        scan(x, _mm512_maskz_mov_epi32(first_pixels(n), sums));
        x += 4;
    }
    for (; x < count; x += 4) _mm512_storeu_si512(prefix + 4 * x, carry);
}

// The box blur's quotient methods (divide.hpp) on the sixteen lanes of four pixels, each with its
// factor repeated for its four lanes.
struct SingleQuotients : SingleFactors {
    static __m512i quad(__m512i sums, const Factor* factors, const int32_t*) {
        const __m512 s = _mm512_cvtepi32_ps(sums);
        return _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_add_ps(s, _mm512_set1_ps(0.5f)), _mm512_loadu_ps(factors)));
    }
};

struct CorrectedQuotients : CorrectedFactors {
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

struct DoubleQuotients : DoubleFactors {
    static __m256i eight(__m256i sums, const Factor* factors) {
        const __m512d s = _mm512_add_pd(_mm512_cvtepi32_pd(_mm256_xor_si256(sums, _mm256_set1_epi32(INT32_MIN))),
                                        _mm512_set1_pd(2147483648.5));
        return _mm512_cvttpd_epi32(_mm512_mul_pd(s, _mm512_loadu_pd(factors)));
    }
    static __m512i quad(__m512i sums, const Factor* factors, const int32_t*) {
        return _mm512_inserti64x4(_mm512_castsi256_si512(eight(_mm512_castsi512_si256(sums), factors)),
                                  eight(_mm512_extracti64x4_epi64(sums, 1), factors + 8), 1);
    }
};

// A Divider32 on the sixteen lanes of `sums`: (s * multiplier) >> shift, products in 64 bits.
inline __m512i divider32_quotients(__m512i sums, __m512i multiplier, __m128i shift) {
    const __m512i even = _mm512_srl_epi64(_mm512_mul_epu32(sums, multiplier), shift);
    const __m512i odd = _mm512_srl_epi64(_mm512_mul_epu32(_mm512_srli_epi64(sums, 32), multiplier), shift);
    return _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32));
}

// Window sums of one row from the prefix sums (indexed from column 0, valid from -rx - 1 to
// width + rx + 15), divided; `factors` (four per pixel) and `areas` (four per pixel, where Q uses
// them) for width + 16 pixels. Groups of sixteen pixels inside [whole.lo, whole.hi) take the
// exact divider of their common area instead (if its multiplier is not 0).
template <class Q>
void blur_row(uint32_t* row, const uint32_t* prefix, const typename Q::Factor* factors, const int32_t* areas,
              int32_t width, int32_t rx, const uint32_t* next_added, const WholeWindows& whole) {
    const __m512i whole_multiplier = _mm512_set1_epi64(static_cast<long long>(whole.divider.multiplier));
    const __m128i whole_shift = _mm_cvtsi32_si128(whole.divider.shift);
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m512i alpha = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    auto at_column = [prefix](std::ptrdiff_t c) { return _mm512_loadu_si512(prefix + 4 * c); };
    for (std::ptrdiff_t x = 0; x < width; x += 16) {
        // The image row the next row adds comes from memory: ask for it while this row computes.
        if (next_added != nullptr) _mm_prefetch(reinterpret_cast<const char*>(next_added + x), _MM_HINT_T0);
        __m512i q[4];
        const bool exact = whole.divider.multiplier != 0 && x >= whole.lo && x + 16 <= whole.hi;
        for (int k = 0; k < 4; ++k) {
            const std::ptrdiff_t at = x + 4 * k;
            const __m512i sums = _mm512_sub_epi32(at_column(at + rx), at_column(at - rx - 1));
            if (exact) {
                q[k] = divider32_quotients(sums, whole_multiplier, whole_shift);
            } else {
                // A quotient method that needs no areas gets none: no offset from a null pointer.
                q[k] = Q::quad(sums, factors + 4 * at, areas != nullptr ? areas + 4 * at : nullptr);
            }
        }
        if (x + 16 <= width) {
            // Each lane holds a byte below 256; the packs leave pixel 4k + j in word k of block j.
            // (0xAC: a ? c : b, bit by bit) alpha from the row, colours from the quotients.
            const __m512i words = _mm512_permutexvar_epi32(
                order, _mm512_packus_epi16(_mm512_packus_epi32(q[0], q[1]), _mm512_packus_epi32(q[2], q[3])));
            _mm512_storeu_si512(row + x, _mm512_ternarylogic_epi32(alpha, words, _mm512_loadu_si512(row + x), 0xAC));
            continue;
        }
        for (int k = 0; k < 4 && x + 4 * k < width; ++k) {
            const std::ptrdiff_t at = x + 4 * k, n = width - at < 4 ? width - at : 4;
            const __mmask16 colour = static_cast<__mmask16>(0x7777u & ((1u << (4 * n)) - 1u));
            _mm_mask_storeu_epi8(row + at, colour, _mm512_cvtepi32_epi8(q[k]));
        }
    }
}

// The factors of one window height: four copies (one per lane of a pixel) of each column's factor
// times the row's, in the scalar operations of Q::product, sixteen pixels at a time. The columns
// past the width hold zeros, so the slots past the last pixel get products of zero.
inline __m512i spread_index(int k) {
    const int b = 4 * k;
    return _mm512_setr_epi32(b, b, b, b, b + 1, b + 1, b + 1, b + 1, b + 2, b + 2, b + 2, b + 2, b + 3, b + 3, b + 3, b + 3);
}
inline void spread_factors(float* out, const float* column, float row, int32_t width) {
    for (std::ptrdiff_t x = 0; x < width; x += 16) {
        const __m512 v = _mm512_mul_ps(_mm512_loadu_ps(column + x), _mm512_set1_ps(row));
        for (int k = 0; k < 4; ++k) _mm512_storeu_ps(out + 4 * x + 16 * k, _mm512_permutexvar_ps(spread_index(k), v));
    }
}
inline void spread_factors(float* out, const double* column, double row, int32_t width) {  // corrected
    const __m512d scale = _mm512_set1_pd(1.0 - 1.0 / 262144.0), by = _mm512_set1_pd(row);
    for (std::ptrdiff_t x = 0; x < width; x += 16) {
        const __m256 lo = _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_mul_pd(_mm512_loadu_pd(column + x), by), scale));
        const __m256 hi = _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_mul_pd(_mm512_loadu_pd(column + x + 8), by), scale));
        const __m512 v = _mm512_castpd_ps(
            _mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(lo)), _mm256_castps_pd(hi), 1));
        for (int k = 0; k < 4; ++k) _mm512_storeu_ps(out + 4 * x + 16 * k, _mm512_permutexvar_ps(spread_index(k), v));
    }
}
inline void spread_factors(double* out, const double* column, double row, int32_t width) {
    const __m512i low = _mm512_setr_epi64(0, 0, 0, 0, 1, 1, 1, 1);
    for (std::ptrdiff_t x = 0; x < width; x += 8) {
        const __m512d v = _mm512_mul_pd(_mm512_loadu_pd(column + x), _mm512_set1_pd(row));
        for (int k = 0; k < 4; ++k) {
            const __m512i index = _mm512_add_epi64(low, _mm512_set1_epi64(2 * k));
            _mm512_storeu_pd(out + 4 * x + 8 * k, _mm512_permutexvar_pd(index, v));
        }
    }
}
inline void spread_areas(int32_t* out, const int32_t* widths, int32_t tall, int32_t width) {
    for (std::ptrdiff_t x = 0; x < width; x += 16) {
        const __m512i v = _mm512_mullo_epi32(_mm512_loadu_si512(widths + x), _mm512_set1_epi32(tall));
        for (int k = 0; k < 4; ++k) _mm512_storeu_si512(out + 4 * x + 16 * k, _mm512_permutexvar_epi32(spread_index(k), v));
    }
}

// The band's scratch: column sums and their prefix sums (column 0 at `left`, a multiple of four
// columns: zeros for at least rx + 1 columns to the left and rx + 32 to the right), reciprocal
// column widths, the factors and areas of the current window height, the ring; each part starts on
// 64 bytes.
// Whether a band keeps the divider of whole windows of each window height (1 .. 2 * ry + 1) once
// built: rows with cut windows recur at the bottom with the heights of the top.
constexpr bool memoised(const BoxBlurPlan& plan) { return plan.ry < 2048; }

template <class Q>
struct Layout {
    using Reciprocal = decltype(Q::reciprocal(1));
    std::ptrdiff_t left, span, columns, prefix, column_factors, widths, factors, areas, dividers, ring, words;
    Layout(const BoxBlurPlan& plan, int32_t width, int64_t band_rows) {
        const auto up = [](int64_t words_) { return (words_ + 15) & ~int64_t{15}; };
        const int64_t w = width;
        left = (plan.rx + 1 + 3) & ~int64_t{3};
        span = (left + w + plan.rx + 32 + 3) & ~int64_t{3};
        columns = 0;
        prefix = columns + up(4 * span);
        column_factors = prefix + up(4 * span);
        widths = column_factors + up(up(w) * static_cast<int64_t>(sizeof(Reciprocal) / 4));
        factors = widths + up(w);
        areas = factors + up(4 * (w + 16) * static_cast<int64_t>(sizeof(typename Q::Factor) / 4));
        dividers = areas + (Q::uses_areas ? up(4 * (w + 16)) : 0);
        // One divider of whole windows per window height, where the heights are few.
        ring = dividers + (Q::uses_areas && memoised(plan) ? up(2 * (2 * static_cast<int64_t>(plan.ry) + 2)) : 0);
        words = ring + BandRows::ring_size(band_rows, plan.ry) * w + 16;  // and room to align the start
    }
};

template <class Q>
void blur_rows(Q, const BoxBlurPlan& plan, const Image& image, int64_t first, int64_t last,
               const BoxBlurHalo& halo, uint32_t* scratch) {
    const int32_t width = image.width, height = image.height, rx = plan.rx, ry = plan.ry;
    using Factor = typename Q::Factor;
    using Reciprocal = typename Layout<Q>::Reciprocal;
    const Layout<Q> layout(plan, width, last - first);
    uint32_t* base = scratch + (16 - (reinterpret_cast<std::uintptr_t>(scratch) / 4) % 16) % 16;
    uint32_t* sums = base + layout.columns + 4 * layout.left;
    uint32_t* prefix = base + layout.prefix + 4 * layout.left;
    // Prefix sums up to column width + rx + 15, read by the last group of sixteen pixels.
    const int64_t prefix_count = (static_cast<int64_t>(width) + rx + 16 + 3) & ~int64_t{3};
    auto* column_factors = reinterpret_cast<Reciprocal*>(base + layout.column_factors);
    auto* factors = reinterpret_cast<Factor*>(base + layout.factors);
    int32_t* areas = Q::uses_areas ? reinterpret_cast<int32_t*>(base + layout.areas) : nullptr;
    auto* widths = reinterpret_cast<int32_t*>(base + layout.widths);
    // By window height; a shift of 0 marks one not yet built (every divider's shift is at least 31).
    auto* dividers = reinterpret_cast<Divider32*>(base + layout.dividers);
    const BandRows band{image, first, last, halo, base + layout.ring, BandRows::ring_size(last - first, ry)};
    for (int32_t x = 0; x < width; ++x) {
        const Window cols = window_of(x, rx, width);
        column_factors[x] = Q::reciprocal(cols.hi - cols.lo);
        widths[x] = cols.hi - cols.lo;
    }
    const Window start = window_of(static_cast<int32_t>(first), ry, height);
    for (int64_t y = start.lo; y < start.hi; ++y) update_columns<true, false>(sums, band.original(y, first), nullptr, width);
    int32_t factors_for = 0;  // the window height the factors were made for
    const int64_t whole_span = 2 * static_cast<int64_t>(rx) + 1;
    WholeWindows whole{Divider32{0, 0}, rx, static_cast<std::ptrdiff_t>(width) - rx};
    for (int64_t y = first; y < last; ++y) {
        const bool add = y > first && y + ry < height, remove = y > first && y - ry - 1 >= 0;
        const uint32_t* added = add ? band.original(y + ry, y) : nullptr;
        const uint32_t* removed = remove ? band.original(y - ry - 1, y) : nullptr;
        if (add && remove) update_and_prefix<true, true>(sums, prefix, added, removed, width, prefix_count);
        else if (add) update_and_prefix<true, false>(sums, prefix, added, nullptr, width, prefix_count);
        else if (remove) update_and_prefix<false, true>(sums, prefix, nullptr, removed, width, prefix_count);
        else update_and_prefix<false, false>(sums, prefix, nullptr, nullptr, width, prefix_count);
        uint32_t* row = image.row(static_cast<int32_t>(y));
        if (band.keeps(y, ry)) std::memcpy(band.slot(y), row, static_cast<size_t>(width) * 4);
        const Window rows = window_of(static_cast<int32_t>(y), ry, height);
        if (rows.hi - rows.lo != factors_for) {
            factors_for = rows.hi - rows.lo;
            spread_factors(factors, column_factors, Q::reciprocal(factors_for), width);
            if (Q::uses_areas) {
                spread_areas(areas, widths, factors_for, width);
                // Building (and verifying) a divider costs about a thousand quotients of the
                // estimates: shorter runs of whole windows take the estimates too.
                const auto area = static_cast<uint64_t>(whole_span * factors_for);
                if (whole.hi - whole.lo < 1024) {
                    whole.divider = Divider32{0, 0};
                } else if (!memoised(plan)) {
                    whole.divider = floor_divider32(area, 255 * area);
                } else {
                    Divider32& built = dividers[factors_for];
                    if (built.shift == 0) {
                        built = floor_divider32(area, 255 * area);
                        built.shift = built.multiplier == 0 ? 1 : built.shift;  // built, none exact
                    }
                    whole.divider = built.multiplier != 0 ? built : Divider32{0, 0};
                }
            }
        }
        const uint32_t* next_added =
            y + 1 + ry < height && y + 1 + ry < last ? image.row(static_cast<int32_t>(y + 1 + ry)) : nullptr;
        blur_row<Q>(row, prefix, factors, areas, width, rx, next_added, whole);
    }
}

using Kit = BoxBlurVector<Layout, SingleQuotients, CorrectedQuotients, DoubleQuotients>;

// ---- Thin images: at most box_blur_thin_side pixels wide or high, seen as m <= 4 lines of n pixels
// along the long side (the window is square and its area a product, so a tall image blurs as its
// transpose). The lines are copied first, so the image is written in any order. Each line's words
// V have prefix sums P (V zero outside 0 .. n - 1), walked by two cursors 2 * r + 1 apart, so the
// line's window sums are P(x + r + 1) - P(x - r), wrapping in 32 bits where they cannot; an output
// line adds those of the lines in its window. The quotient floor(S / area) comes from a single precision estimate of S times the
// approximate reciprocal of the area, off by at most one (every quotient is below 256), corrected
// with the integer remainder. Colours from the quotients, alpha from the pixel (0xCA: a ? b : c).

// The channel bytes of the words t .. t + 3 of a line of n words, zero outside it, in 16 lanes.
inline __m512i line_bytes(const uint32_t* line, int64_t t, int64_t n) {
    if (t >= 0 && t + 4 <= n) return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + t)));
    alignas(16) uint32_t words[4];
    for (int64_t k = 0; k < 4; ++k) words[k] = t + k >= 0 && t + k < n ? line[t + k] : 0;
    return _mm512_cvtepu8_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(words)));
}

// P of one line at positions p, p + 1, ...: four per step, each pixel's four lanes.
struct PrefixCursor {
    const uint32_t* line;
    int64_t n;
    int64_t p;      // the next position
    __m512i carry;  // P(p - 1) in every pixel's lanes

    __m512i next() {
        const int64_t t = p - 1;  // P(p + k) = P(p - 1) + V(t) + ... + V(t + k)
        p += 4;
        if (t + 4 <= 0 || t >= n) return carry;
        const __m512i v = line_bytes(line, t, n), zero = _mm512_setzero_si512();
        const __m512i s1 = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 12));
        const __m512i s2 = _mm512_add_epi32(_mm512_add_epi32(s1, _mm512_alignr_epi32(s1, zero, 8)), carry);
        carry = _mm512_shuffle_i32x4(s2, s2, 0xFF);
        return s2;
    }
};

int64_t thin_words(const BoxBlurPlan& plan, int32_t width, int32_t height) {
    if (!box_blur_vector_takes(plan) || std::min(width, height) > box_blur_thin_side) return -1;
    return 16 + static_cast<int64_t>(width) * height;
}

void thin(const BoxBlurPlan& plan, const Image& image, uint32_t* scratch) {
    const bool by_rows = image.height <= box_blur_thin_side;
    const int32_t m = by_rows ? image.height : image.width, n = by_rows ? image.width : image.height;
    const int32_t r = by_rows ? plan.rx : plan.ry, across = by_rows ? plan.ry : plan.rx;
    // Line j of the output starts at out[j], its pixels `along` words apart.
    const std::ptrdiff_t along = by_rows ? 1 : image.row_pitch;
    uint32_t* out[box_blur_thin_side];
    const uint32_t* lines[box_blur_thin_side];
    uint32_t* copy = scratch + (16 - (reinterpret_cast<std::uintptr_t>(scratch) / 4) % 16) % 16;
    for (int32_t j = 0; j < m; ++j) {
        out[j] = by_rows ? image.row(j) : image.pixels + j;
        lines[j] = copy + static_cast<std::ptrdiff_t>(j) * n;
        if (along == 1) {
            std::memcpy(copy + static_cast<std::ptrdiff_t>(j) * n, out[j], static_cast<size_t>(n) * 4);
        } else {
            for (int32_t c = 0; c < n; ++c) copy[static_cast<std::ptrdiff_t>(j) * n + c] = out[j][c * along];
        }
    }
    // Per line: the lag at P(x - r), the lead at P(x + r + 1) (started at or below position 0).
    PrefixCursor lag[box_blur_thin_side], lead[box_blur_thin_side];
    const int64_t steps = (static_cast<int64_t>(r) + 4) / 4;
    for (int32_t j = 0; j < m; ++j) {
        lag[j] = PrefixCursor{lines[j], n, -static_cast<int64_t>(r), _mm512_setzero_si512()};
        lead[j] = PrefixCursor{lines[j], n, static_cast<int64_t>(r) + 1 - 4 * steps, _mm512_setzero_si512()};
        for (int64_t k = 0; k < steps; ++k) lead[j].next();
    }
    Window windows[box_blur_thin_side];
    __m512i heights[box_blur_thin_side];
    for (int32_t y = 0; y < m; ++y) {
        windows[y] = window_of(y, across, m);
        heights[y] = _mm512_set1_epi32(windows[y].hi - windows[y].lo);
    }
    const __m512i lane_pixel = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __m512i one = _mm512_set1_epi32(1), ends = _mm512_set1_epi32(n), zero = _mm512_setzero_si512();
    const __m512i below = _mm512_set1_epi32(r + 1), above = _mm512_set1_epi32(r);
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    for (int64_t x = 0; x < n; x += 4) {
        __m512i line_sums[box_blur_thin_side];
        for (int32_t j = 0; j < m; ++j) line_sums[j] = _mm512_sub_epi32(lead[j].next(), lag[j].next());
        const __m512i at = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int32_t>(x)), lane_pixel);
        const __m512i widths = _mm512_sub_epi32(_mm512_min_epi32(ends, _mm512_add_epi32(at, below)),
                                                _mm512_max_epi32(zero, _mm512_sub_epi32(at, above)));
        const int32_t live = static_cast<int32_t>(std::min<int64_t>(4, n - x));
        const __mmask8 words = static_cast<__mmask8>((1u << live) - 1u);
        for (int32_t y = 0; y < m; ++y) {
            __m512i sums = line_sums[windows[y].lo];
            for (int32_t j = windows[y].lo + 1; j < windows[y].hi; ++j) sums = _mm512_add_epi32(sums, line_sums[j]);
            const __m512i area = _mm512_mullo_epi32(widths, heights[y]);
            const __m512 estimate = _mm512_mul_ps(_mm512_cvtepu32_ps(sums), _mm512_rcp14_ps(_mm512_cvtepi32_ps(area)));
            __m512i q = _mm512_cvttps_epi32(estimate);
            const __m512i remainder = _mm512_sub_epi32(sums, _mm512_mullo_epi32(q, area));
            q = _mm512_mask_sub_epi32(q, _mm512_cmplt_epi32_mask(remainder, zero), q, one);
            q = _mm512_mask_add_epi32(q, _mm512_cmpge_epi32_mask(remainder, area), q, one);
            const __m128i original = _mm_maskz_loadu_epi32(words, lines[y] + x);
            const __m128i result = _mm_ternarylogic_epi32(colour, _mm512_cvtepi32_epi8(q), original, 0xCA);
            if (along == 1) {
                _mm_mask_storeu_epi32(out[y] + x, words, result);
            } else {
                alignas(16) uint32_t pixels[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(pixels), result);
                for (int32_t k = 0; k < live; ++k) out[y][(x + k) * along] = pixels[k];
            }
        }
    }
}

}  // namespace

const BoxBlurKernels box_blur_integral_avx512{Isa::avx512, &box_blur_vector_takes, &Kit::band_words,
                                              &Kit::rows,  &thin_words,           &thin};

}  // namespace qfx
