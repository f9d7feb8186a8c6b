// The AVX2 integral image. Each pixel's four bytes widen into the four 64-bit lanes of one vector,
// so a row's running sums of B, G and R advance with one addition per pixel; groups of four pixels
// are transposed into one vector per table and added to the row above (still in cache) with
// full-width loads and stores. The tables are 24 bytes per pixel, so writing them sets the pace.
// The first row of a band starts from zero; the carry adds the rows before it afterwards.
#include <immintrin.h>

#include <cstddef>
#include <initializer_list>

#include "integral_image.hpp"

namespace qfx {

namespace {

inline __m256i lanes_of(uint32_t word) {
    return _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(static_cast<int>(word)));
}

inline __m256i load(const uint64_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

inline void store(uint64_t* at, __m256i value) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), value);
}

// One table row from image row y: the row's running sums plus table row y when `Above`.
template <bool Above>
void table_row(const IntegralTables& t, int64_t y) {
    const std::ptrdiff_t cells = static_cast<std::ptrdiff_t>(t.width) + 1;
    const uint32_t* row = t.pixels + static_cast<std::ptrdiff_t>(y) * t.row_pitch;
    // Entries (1, y) and (1, y + 1) of each table: the row above and the row being written.
    const std::ptrdiff_t above = static_cast<std::ptrdiff_t>(y) * cells + 1;
    const std::ptrdiff_t here = above + cells;
    uint64_t *sum_r = t.sum_r, *sum_g = t.sum_g, *sum_b = t.sum_b;
    sum_r[here - 1] = sum_g[here - 1] = sum_b[here - 1] = 0;
    const auto plus_above = [&](const uint64_t* table, std::ptrdiff_t x, __m256i v) {
        return Above ? _mm256_add_epi64(load(table + above + x), v) : v;
    };
    __m256i run = _mm256_setzero_si256();  // lanes B, G, R, A of the row so far
    std::ptrdiff_t x = 0;
    for (; x + 4 <= t.width; x += 4) {
        __m256i s[4];
        for (int k = 0; k < 4; ++k) s[k] = run = _mm256_add_epi64(run, lanes_of(row[x + k]));
        const __m256i low01 = _mm256_unpacklo_epi64(s[0], s[1]);   // B0 B1 | R0 R1
        const __m256i high01 = _mm256_unpackhi_epi64(s[0], s[1]);  // G0 G1 | A0 A1
        const __m256i low23 = _mm256_unpacklo_epi64(s[2], s[3]);
        const __m256i high23 = _mm256_unpackhi_epi64(s[2], s[3]);
        const __m256i b = _mm256_permute2x128_si256(low01, low23, 0x20);
        const __m256i r = _mm256_permute2x128_si256(low01, low23, 0x31);
        const __m256i g = _mm256_permute2x128_si256(high01, high23, 0x20);
        store(sum_b + here + x, plus_above(sum_b, x, b));
        store(sum_g + here + x, plus_above(sum_g, x, g));
        store(sum_r + here + x, plus_above(sum_r, x, r));
    }
    for (; x < t.width; ++x) {
        run = _mm256_add_epi64(run, lanes_of(row[x]));
        const auto lane = [&](const uint64_t* table, uint64_t v) {
            return Above ? table[above + x] + v : v;
        };
        sum_b[here + x] = lane(sum_b, static_cast<uint64_t>(_mm256_extract_epi64(run, 0)));
        sum_g[here + x] = lane(sum_g, static_cast<uint64_t>(_mm256_extract_epi64(run, 1)));
        sum_r[here + x] = lane(sum_r, static_cast<uint64_t>(_mm256_extract_epi64(run, 2)));
    }
}

void rows(const IntegralTables& t, int64_t first, int64_t last) {
    const std::ptrdiff_t cells = static_cast<std::ptrdiff_t>(t.width) + 1;
    if (first == 0) {
        for (std::ptrdiff_t i = 0; i < cells; ++i) t.sum_r[i] = t.sum_g[i] = t.sum_b[i] = 0;
    }
    if (first < last) table_row<false>(t, first);
    for (int64_t y = first + 1; y < last; ++y) table_row<true>(t, y);
}

void carry(const IntegralTables& t, int64_t from, int64_t first, int64_t last) {
    const std::ptrdiff_t cells = static_cast<std::ptrdiff_t>(t.width) + 1;
    for (uint64_t* table : {t.sum_r, t.sum_g, t.sum_b}) {
        const uint64_t* add = table + from * cells;
        for (int64_t j = first; j < last; ++j) {
            uint64_t* row = table + j * cells;
            std::ptrdiff_t i = 1;
            for (; i + 4 <= cells; i += 4)
                store(row + i, _mm256_add_epi64(load(row + i), load(add + i)));
            for (; i < cells; ++i) row[i] += add[i];
        }
    }
}

}  // namespace

const IntegralImageKernels integral_image_avx2{Isa::avx2, &rows, &carry};

}  // namespace qfx
