// The AVX2 integral image. Each pixel's four bytes widen into the four 64-bit lanes of one vector,
// so a row's running sums of B, G and R advance with one addition per pixel; groups of four pixels
// are transposed into one vector per table and added to the row above (still in cache) with
// full-width loads and stores. The tables are 24 bytes per pixel, so writing them sets the pace.
// A band starts on the rows before it, summed from every earlier band's column totals.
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

// One table row from image row y: the row's running sums plus, when `Above`, the row above, whose
// entry 1 is at up_r, up_g, up_b.
template <bool Above>
void table_row(const IntegralTables& t, int64_t y, const uint64_t* up_r, const uint64_t* up_g,
               const uint64_t* up_b) {
    const std::ptrdiff_t cells = static_cast<std::ptrdiff_t>(t.width) + 1;
    const uint32_t* row = t.pixels + static_cast<std::ptrdiff_t>(y) * t.row_pitch;
    // Entry (1, y + 1) of each table: the row being written.
    const std::ptrdiff_t here = static_cast<std::ptrdiff_t>(y + 1) * cells + 1;
    uint64_t *sum_r = t.sum_r, *sum_g = t.sum_g, *sum_b = t.sum_b;
    sum_r[here - 1] = sum_g[here - 1] = sum_b[here - 1] = 0;
    const auto plus_above = [&](const uint64_t* up, std::ptrdiff_t x, __m256i v) {
        return Above ? _mm256_add_epi64(load(up + x), v) : v;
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
        store(sum_b + here + x, plus_above(up_b, x, b));
        store(sum_g + here + x, plus_above(up_g, x, g));
        store(sum_r + here + x, plus_above(up_r, x, r));
    }
    for (; x < t.width; ++x) {
        run = _mm256_add_epi64(run, lanes_of(row[x]));
        const auto lane = [&](const uint64_t* up, uint64_t v) { return Above ? up[x] + v : v; };
        sum_b[here + x] = lane(up_b, static_cast<uint64_t>(_mm256_extract_epi64(run, 0)));
        sum_g[here + x] = lane(up_g, static_cast<uint64_t>(_mm256_extract_epi64(run, 1)));
        sum_r[here + x] = lane(up_r, static_cast<uint64_t>(_mm256_extract_epi64(run, 2)));
    }
}

void rows(const IntegralTables& t, int64_t first, int64_t last, const uint64_t* above_r, const uint64_t* above_g,
          const uint64_t* above_b) {
    const std::ptrdiff_t cells = static_cast<std::ptrdiff_t>(t.width) + 1;
    if (first >= last) return;
    if (above_r == nullptr) {
        if (first == 0) {
            for (std::ptrdiff_t i = 0; i < cells; ++i) t.sum_r[i] = t.sum_g[i] = t.sum_b[i] = 0;
        }
        table_row<false>(t, first, nullptr, nullptr, nullptr);
    } else {
        table_row<true>(t, first, above_r + 1, above_g + 1, above_b + 1);
    }
    for (int64_t y = first + 1; y < last; ++y) {
        const std::ptrdiff_t above = static_cast<std::ptrdiff_t>(y) * cells + 1;
        table_row<true>(t, y, t.sum_r + above, t.sum_g + above, t.sum_b + above);
    }
}

// Column sums of the band in the four 64-bit lanes of one vector a column (B, G, R, A), then their
// running sums into the totals.
void totals(const IntegralTables& t, int64_t first, int64_t last, uint64_t* total_r, uint64_t* total_g,
            uint64_t* total_b) {
    total_r[0] = total_g[0] = total_b[0] = 0;
    // The column sums go through the totals' own memory: lane sums of 64 columns at a time.
    constexpr int32_t chunk = 64;
    __m256i run = _mm256_setzero_si256();
    for (int32_t x0 = 0; x0 < t.width; x0 += chunk) {
        const int32_t n = t.width - x0 < chunk ? t.width - x0 : chunk;
        __m256i sums[chunk];
        for (int32_t k = 0; k < n; ++k) sums[k] = _mm256_setzero_si256();
        for (int64_t y = first; y < last; ++y) {
            const uint32_t* row = t.pixels + static_cast<std::ptrdiff_t>(y) * t.row_pitch + x0;
            for (int32_t k = 0; k < n; ++k) sums[k] = _mm256_add_epi64(sums[k], lanes_of(row[k]));
        }
        for (int32_t k = 0; k < n; ++k) {
            run = _mm256_add_epi64(run, sums[k]);
            total_b[x0 + k + 1] = static_cast<uint64_t>(_mm256_extract_epi64(run, 0));
            total_g[x0 + k + 1] = static_cast<uint64_t>(_mm256_extract_epi64(run, 1));
            total_r[x0 + k + 1] = static_cast<uint64_t>(_mm256_extract_epi64(run, 2));
        }
    }
}

}  // namespace

const IntegralImageKernels integral_image_avx2{Isa::avx2, &rows, &totals};

}  // namespace qfx
