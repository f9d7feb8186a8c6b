// The AVX2 integral image. Each pixel's four bytes widen into the four 64-bit lanes of one vector,
// so a row's running sums of B, G and R advance with one addition per pixel; groups of four pixels
// are transposed into one vector per table and added to the row above (still in cache) with
// full-width loads and stores. The tables are 24 bytes per pixel, so writing them sets the pace.
#include <immintrin.h>

#include <cstddef>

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

}  // namespace

void integral_tables_avx2(const uint32_t* pixels, int32_t width, int32_t height, int32_t row_pitch,
                          uint64_t* sum_r, uint64_t* sum_g, uint64_t* sum_b) {
    const std::ptrdiff_t cells = static_cast<std::ptrdiff_t>(width) + 1;
    for (std::ptrdiff_t i = 0; i < cells; ++i) sum_r[i] = sum_g[i] = sum_b[i] = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* row = pixels + static_cast<std::ptrdiff_t>(y) * row_pitch;
        // Entries (1, y) and (1, y + 1) of each table: the row above and the row being written.
        const std::ptrdiff_t above = static_cast<std::ptrdiff_t>(y) * cells + 1;
        const std::ptrdiff_t here = above + cells;
        sum_r[here - 1] = sum_g[here - 1] = sum_b[here - 1] = 0;
        __m256i run = _mm256_setzero_si256();  // lanes B, G, R, A of the row so far
        std::ptrdiff_t x = 0;
        for (; x + 4 <= width; x += 4) {
            __m256i s[4];
            for (int k = 0; k < 4; ++k) s[k] = run = _mm256_add_epi64(run, lanes_of(row[x + k]));
            const __m256i low01 = _mm256_unpacklo_epi64(s[0], s[1]);   // B0 B1 | R0 R1
            const __m256i high01 = _mm256_unpackhi_epi64(s[0], s[1]);  // G0 G1 | A0 A1
            const __m256i low23 = _mm256_unpacklo_epi64(s[2], s[3]);
            const __m256i high23 = _mm256_unpackhi_epi64(s[2], s[3]);
            const __m256i b = _mm256_permute2x128_si256(low01, low23, 0x20);
            const __m256i r = _mm256_permute2x128_si256(low01, low23, 0x31);
            const __m256i g = _mm256_permute2x128_si256(high01, high23, 0x20);
            store(sum_b + here + x, _mm256_add_epi64(load(sum_b + above + x), b));
            store(sum_g + here + x, _mm256_add_epi64(load(sum_g + above + x), g));
            store(sum_r + here + x, _mm256_add_epi64(load(sum_r + above + x), r));
        }
        for (; x < width; ++x) {
            run = _mm256_add_epi64(run, lanes_of(row[x]));
            sum_b[here + x] =
                sum_b[above + x] + static_cast<uint64_t>(_mm256_extract_epi64(run, 0));
            sum_g[here + x] =
                sum_g[above + x] + static_cast<uint64_t>(_mm256_extract_epi64(run, 1));
            sum_r[here + x] =
                sum_r[above + x] + static_cast<uint64_t>(_mm256_extract_epi64(run, 2));
        }
    }
}

}  // namespace qfx
