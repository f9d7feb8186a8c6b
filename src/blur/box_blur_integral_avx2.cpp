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

// The column-sum kernels of the band driver (box_blur_vector.hpp), eight pixels a step.
struct Avx2Columns {
    static constexpr int32_t lanes = 8;

    // Adds the 4 channel bytes of each word of `added` to the column sums and subtracts those of
    // `removed` (either may be absent).
    template <bool add, bool remove>
    static void update_columns(uint32_t* columns, const uint32_t* added, const uint32_t* removed,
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
    template <class Q>
    static void blur_row(uint32_t* row, const uint32_t* columns, const typename Q::Factor* factors,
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
};

template <class Q>
using Layout = ColumnSumLayout<Q, Avx2Columns::lanes>;

template <class Q>
void blur_rows(Q, const BoxBlurPlan& plan, const Image& image, int64_t first, int64_t last,
               const BoxBlurHalo& halo, uint32_t* scratch) {
    column_sum_rows<Q, Avx2Columns>(plan, image, first, last, halo, scratch);
}

using Kit = BoxBlurVector<Layout, SingleQuotients, CorrectedQuotients, DoubleQuotients>;

}  // namespace

const BoxBlurKernels box_blur_integral_avx2{Isa::avx2,  &box_blur_vector_takes, &Kit::band_words,
                                            &Kit::rows, nullptr,                nullptr};

}  // namespace qfx
