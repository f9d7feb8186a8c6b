// The AVX2 box blur: the same window sums as the summed-area tables, from separable running sums in
// 32 bits, and the same truncated quotients from an exact double-precision multiply.
//
// Every window sum S is at most 255 * area. While 255 * (largest area) fits 32 bits, 32-bit running
// sums hold every S exactly: the column sums V (one column, the window's rows) are updated by one
// row added and one subtracted per output row, and each S is a running sum of V across the row.
// Larger windows on images beyond 16.8 million pixels go to the table kernel.
//
// The quotient: trunc((S + 0.5) * (RN(1/wx) * RN(1/wy))) with area = wx * wy. The exact value
// (S + 0.5) / area lies at least 0.5 / area inside (q, q + 1) with q = S / area truncated (S + 0.5 is
// exact in double); the four roundings of the reciprocals and products move it by less than
// 256 * 4.5 * 2^-53 < 2^-42, far less than 0.5 / area > 2^-26 for the areas taken here.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "../frame/scratch.hpp"
#include "box_blur_integral.hpp"

namespace qfx {

namespace {

// Adds (sign +1) or subtracts the 4 channel bytes of each of `width` words to the column sums.
template <bool add>
void update_columns(uint32_t* columns, const uint32_t* row, int32_t width) {
    int32_t x = 0;
    for (; x + 2 <= width; x += 2) {
        const __m256i bytes = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x)));
        __m256i* at = reinterpret_cast<__m256i*>(columns + 4 * static_cast<std::ptrdiff_t>(x));
        const __m256i sums = _mm256_loadu_si256(at);
        _mm256_storeu_si256(at, add ? _mm256_add_epi32(sums, bytes) : _mm256_sub_epi32(sums, bytes));
    }
    if (x < width) {
        const __m128i bytes = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(row[x])));
        __m128i* at = reinterpret_cast<__m128i*>(columns + 4 * static_cast<std::ptrdiff_t>(x));
        const __m128i sums = _mm_loadu_si128(at);
        _mm_storeu_si128(at, add ? _mm_add_epi32(sums, bytes) : _mm_sub_epi32(sums, bytes));
    }
}

// Window sums of one row, divided, with each pixel's own alpha. `columns` is indexed from column 0
// and holds zeros for rx + 1 columns to the left and rx + 4 to the right; `coef` holds w + 3 factors.
void blur_row(uint32_t* row, const uint32_t* columns, const double* coef, int32_t width, int32_t rx) {
    auto column = [columns](std::ptrdiff_t c) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + 4 * c));
    };
    const __m128i sign = _mm_set1_epi32(INT32_MIN);
    const __m256d bias = _mm256_set1_pd(2147483648.5);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    auto quotient = [&](__m128i sum, const double* factor) {
        const __m256d s = _mm256_add_pd(_mm256_cvtepi32_pd(_mm_xor_si128(sum, sign)), bias);
        return _mm256_cvttpd_epi32(_mm256_mul_pd(s, _mm256_broadcast_sd(factor)));
    };
    __m128i sum = _mm_setzero_si128();
    for (std::ptrdiff_t c = 0; c < rx; ++c) sum = _mm_add_epi32(sum, column(c));
    for (std::ptrdiff_t x = 0; x < width; x += 4) {
        __m128i q[4];
        for (int k = 0; k < 4; ++k) {
            sum = _mm_add_epi32(sum, _mm_sub_epi32(column(x + k + rx), column(x + k - rx - 1)));
            q[k] = quotient(sum, coef + x + k);
        }
        const __m128i bytes =
            _mm_packus_epi16(_mm_packus_epi32(q[0], q[1]), _mm_packus_epi32(q[2], q[3]));
        if (x + 4 <= width) {
            __m128i* at = reinterpret_cast<__m128i*>(row + x);
            const __m128i original = _mm_loadu_si128(at);
            _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(original, alpha),
                                              _mm_andnot_si128(alpha, bytes)));
        } else {
            alignas(16) uint32_t words[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(words), bytes);
            for (std::ptrdiff_t k = 0; x + k < width; ++k)
                row[x + k] = (row[x + k] & 0xFF000000u) | (words[k] & 0x00FFFFFFu);
        }
    }
}

}  // namespace

Outcome box_blur_running_avx2(const Image& image, int32_t radius) {
    const int32_t width = image.width, height = image.height;
    if (table_cells(width, height) < 0) return Outcome::no_memory;
    // Radii beyond the last pixel give the same windows.
    const int32_t rx = radius < width - 1 ? radius : width - 1;
    const int32_t ry = radius < height - 1 ? radius : height - 1;
    const int64_t span_x = 2 * static_cast<int64_t>(rx) + 1, span_y = 2 * static_cast<int64_t>(ry) + 1;
    const int64_t largest_area = (span_x < width ? span_x : width) * (span_y < height ? span_y : height);
    if (255 * largest_area > UINT32_MAX) return box_blur_tables(image, radius);

    // Originals of the rows already written that a later row still subtracts: row k is saved when it
    // is written and subtracted at row k + ry + 1, so ry + 1 slots (or fewer rows in all) suffice.
    const int64_t saved_rows = height - ry - 1 < ry + 1 ? height - ry - 1 : ry + 1;
    const std::ptrdiff_t left = static_cast<std::ptrdiff_t>(rx) + 1;
    Scratch<uint32_t> columns, ring;
    Scratch<double> factors, coefs;
    if (!columns.obtain_zeroed(4 * (left + width + rx + 4)) || !factors.obtain_zeroed(width) ||
        !coefs.obtain_zeroed(static_cast<int64_t>(width) + 3) ||
        !ring.obtain_zeroed(saved_rows * width)) {
        return Outcome::no_memory;
    }
    uint32_t* sums = columns.data() + 4 * left;
    for (int32_t x = 0; x < width; ++x) {
        const Window cols = window_of(x, rx, width);
        factors.data()[x] = 1.0 / static_cast<double>(cols.hi - cols.lo);
    }

    for (int32_t y = 0; y <= ry; ++y) update_columns<true>(sums, image.row(y), width);
    for (int32_t y = 0; y < height; ++y) {
        if (y > 0) {
            if (y - ry - 1 >= 0) {
                const uint32_t* gone = ring.data() + ((y - ry - 1) % saved_rows) * width;
                update_columns<false>(sums, gone, width);
            }
            if (y + ry < height) update_columns<true>(sums, image.row(y + ry), width);
        }
        uint32_t* row = image.row(y);
        if (y < height - ry - 1) {
            std::memcpy(ring.data() + (y % saved_rows) * width, row, static_cast<size_t>(width) * 4);
        }
        const Window rows = window_of(y, ry, height);
        const double row_factor = 1.0 / static_cast<double>(rows.hi - rows.lo);
        double* coef = coefs.data();
        for (int32_t x = 0; x < width; ++x) coef[x] = factors.data()[x] * row_factor;
        blur_row(row, sums, coef, width, rx);
    }
    return Outcome::done;
}

}  // namespace qfx
