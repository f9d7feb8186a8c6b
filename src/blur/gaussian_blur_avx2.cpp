// AVX2 Gaussian blur: 16-bit running sums (even and odd channels of eight pixels in two registers),
// the exact 16-bit integer form of trunc(double(S) * (1.0 / (2r + 1))) built with the plan,
// horizontal passes over transposed bands of eight rows, and all box passes fused into one sweep
// whose horizontal rows live in rings inside the scratch buffer, so the image is read and written
// once per call. Every word equals the portable result.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "../frame/divide_avx2.hpp"
#include "../frame/numeric.hpp"
#include "gaussian_blur.hpp"
#include "gaussian_sweep.hpp"

namespace qfx {
namespace {

using VectorDivider = VectorDivider16;

// Eight pixel words as two registers of 16-bit lanes: the even channels (B, R) and the odd ones
// (G, A), pixel k in 32-bit lane k of each. Splitting and joining need no shuffles.
inline __m256i load8(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i evens(__m256i words) { return _mm256_and_si256(words, _mm256_set1_epi16(0x00FF)); }
inline __m256i odds(__m256i words) { return _mm256_srli_epi16(words, 8); }
inline __m256i join(__m256i even, __m256i odd) { return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)); }

inline void store8(uint32_t* dst, __m256i words, int32_t remaining) {
    if (remaining >= 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), words);
    } else {
        alignas(32) uint32_t tail[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(tail), words);
        std::memcpy(dst, tail, static_cast<size_t>(remaining) * 4);
    }
}

constexpr int64_t round_up8(int64_t n) { return (n + 7) & ~int64_t{7}; }

// Transposes an 8 x 8 block of words: m[j] holds row j on entry and column j on return.
inline void transpose8(__m256i m[8]) {
    const __m256i t0 = _mm256_unpacklo_epi32(m[0], m[1]), t1 = _mm256_unpackhi_epi32(m[0], m[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(m[2], m[3]), t3 = _mm256_unpackhi_epi32(m[2], m[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(m[4], m[5]), t5 = _mm256_unpackhi_epi32(m[4], m[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(m[6], m[7]), t7 = _mm256_unpackhi_epi32(m[6], m[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    m[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    m[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    m[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    m[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    m[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    m[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    m[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    m[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Columns per chunk of a band; the chunk's transposed columns (with r + 1 before and r after) fit
// in the band's working memory.
constexpr int32_t band_chunk = gaussian_vector_chunk;

// 256-bit entries of band working memory for rows of n words: two (even, odd channels) per column of
// a chunk.
constexpr int64_t band_work_entries(int32_t r, int32_t n) {
    return 2 * (std::min<int64_t>(band_chunk, round_up8(n)) + 2 * static_cast<int64_t>(r) + 24);
}

// Horizontal pass of eight rows at once, any width. The rows are transposed so that each 32-bit lane
// follows one row and the running sums slide along the columns without shuffles:
// S(x) = S(x - 1) + e(x + r) - e(x - r - 1), e(i) the column clamp_index(i, n). 16-bit lanes may wrap in
// between; the sums themselves never exceed 16 bits. Only the first `live` rows are stored.
template <bool Corrected>
void horizontal_band(const uint32_t* const row_list[8], uint32_t* const out_list[8], int32_t live, int32_t n,
                     int32_t r, __m256i* work, const VectorDivider& div) {
    // Local copies: the stores below could otherwise alias the caller's arrays.
    const uint32_t* rows[8];
    uint32_t* out[8];
    for (int32_t k = 0; k < 8; ++k) {
        rows[k] = row_list[k];
        out[k] = out_list[k];
    }
    __m256i sum_even = _mm256_setzero_si256(), sum_odd = _mm256_setzero_si256();
    for (int32_t x0 = 0; x0 < n; x0 += band_chunk) {
        const int32_t groups_end = x0 + static_cast<int32_t>(round_up8(std::min(band_chunk, n - x0)));
        // work[2 * (i - base)] holds column i, for i = base .. top.
        const int32_t base = x0 - r - 1, top = groups_end - 1 + r;
        const int32_t first = std::max(base, 0), last = std::min(top, n - 1);
        for (int32_t c = first; c <= last; c += 8) {
            __m256i m[8];
            if (c + 8 <= n) {
                for (int32_t k = 0; k < 8; ++k) m[k] = load8(rows[k] + c);
            } else {
                for (int32_t k = 0; k < 8; ++k) {
                    alignas(32) uint32_t words[8];
                    for (int32_t j = 0; j < 8; ++j) words[j] = rows[k][std::min(c + j, n - 1)];
                    m[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
                }
            }
            transpose8(m);
            __m256i* entry = work + 2 * (c - base);
            for (int32_t j = 0; j < 8; ++j) {
                _mm256_store_si256(entry + 2 * j, evens(m[j]));
                _mm256_store_si256(entry + 2 * j + 1, odds(m[j]));
            }
        }
        for (int32_t i = base; i < first; ++i) {
            work[2 * (i - base)] = work[2 * (first - base)];
            work[2 * (i - base) + 1] = work[2 * (first - base) + 1];
        }
        for (int32_t i = last + 1; i <= top; ++i) {
            work[2 * (i - base)] = work[2 * (last - base)];
            work[2 * (i - base) + 1] = work[2 * (last - base) + 1];
        }
        if (x0 == 0) {  // the window of position -1: columns -r - 1 .. r - 1, plus the offset
            sum_even = sum_odd = div.offset;
            for (int32_t i = 0; i <= 2 * r; ++i) {
                sum_even = _mm256_add_epi16(sum_even, work[2 * i]);
                sum_odd = _mm256_add_epi16(sum_odd, work[2 * i + 1]);
            }
        }
        for (int32_t x = x0; x < groups_end; x += 8) {
            const __m256i* add = work + 2 * (x + r - base);
            const __m256i* sub = work + 2 * (x - r - 1 - base);
            __m256i o[8];
            for (int32_t k = 0; k < 8; ++k) {
                sum_even = _mm256_add_epi16(sum_even, _mm256_sub_epi16(add[2 * k], sub[2 * k]));
                sum_odd = _mm256_add_epi16(sum_odd, _mm256_sub_epi16(add[2 * k + 1], sub[2 * k + 1]));
                o[k] = join(div.apply<Corrected>(sum_even), div.apply<Corrected>(sum_odd));
            }
            transpose8(o);
            if (live == 8 && x + 8 <= n) {
                for (int32_t k = 0; k < 8; ++k)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[k] + x), o[k]);
            } else {
                for (int32_t k = 0; k < live; ++k) store8(out[k] + x, o[k], n - x);
            }
        }
    }
}

// Vertical steps for output rows y and y + 1: every column's sum gains row add0 and loses row sub0
// (row y), then gains add1 and loses sub1 (row y + 1). The sums of columns x..x+7 are two registers
// (even, odd channels). Reads up to seven words past n in the ring rows, which stay inside the
// scratch buffer.
template <bool Corrected>
void vertical_rows(const uint32_t* const add[2], const uint32_t* const sub[2], __m256i* sums,
                   uint32_t* const out[2], int32_t count, int32_t n, const VectorDivider& div) {
    const uint32_t *add0 = add[0], *sub0 = sub[0], *add1 = add[1], *sub1 = sub[1];
    uint32_t *out0 = out[0], *out1 = out[1];
    const auto step = [&](int32_t x, __m256i* cell, int32_t remaining) {
        __m256i in = load8(add0 + x), old = load8(sub0 + x);
        __m256i even = _mm256_add_epi16(_mm256_loadu_si256(cell), _mm256_sub_epi16(evens(in), evens(old)));
        __m256i odd = _mm256_add_epi16(_mm256_loadu_si256(cell + 1), _mm256_sub_epi16(odds(in), odds(old)));
        store8(out0 + x, join(div.apply<Corrected>(even), div.apply<Corrected>(odd)), remaining);
        if (count == 2) {
            in = load8(add1 + x);
            old = load8(sub1 + x);
            even = _mm256_add_epi16(even, _mm256_sub_epi16(evens(in), evens(old)));
            odd = _mm256_add_epi16(odd, _mm256_sub_epi16(odds(in), odds(old)));
            store8(out1 + x, join(div.apply<Corrected>(even), div.apply<Corrected>(odd)), remaining);
        }
        _mm256_storeu_si256(cell, even);
        _mm256_storeu_si256(cell + 1, odd);
    };
    int32_t x = 0;
    for (; x + 8 <= n; x += 8, sums += 2) step(x, sums, 8);
    if (x < n) step(x, sums, n - x);
}

struct Avx2 {
    using Vec = __m256i;
    using Divider = VectorDivider;
    static constexpr int32_t lanes = 8;

    // Ring rows of a streaming pass: rows y - r - 1 .. y + r + 8 are live while output rows y and
    // y + 1 are made.
    static constexpr int32_t ring_rows(int32_t r) { return 2 * r + 10; }
    static constexpr int64_t band_work_entries(int32_t r, int32_t n) { return qfx::band_work_entries(r, n); }
    // The sweep's first window reads horizontal rows 0 .. r - 1, so it needs r <= height.
    static constexpr bool fits(int32_t r, int32_t height) { return r <= height; }

    template <bool Corrected>
    static void band(const uint32_t* const rows[8], uint32_t* const out[8], int32_t live, int32_t n, int32_t r,
                     __m256i* work, const VectorDivider& div) {
        horizontal_band<Corrected>(rows, out, live, n, r, work, div);
    }
    template <bool Corrected>
    static void rows(const uint32_t* const add[2], const uint32_t* const sub[2], __m256i* sums,
                     uint32_t* const out[2], int32_t count, int32_t n, const VectorDivider& div) {
        vertical_rows<Corrected>(add, sub, sums, out, count, n, div);
    }

    // The window of row -1, plus the divider's offset: r + 2 copies of row 0 and rows 1..r - 1.
    template <class Row>
    static void start_sweep_sums(__m256i* sums, int32_t n, int32_t, int32_t r, Row slot, const VectorDivider& div) {
        const __m256i copies = _mm256_set1_epi16(static_cast<short>(r + 2));
        for (int32_t x = 0, k = 0; x < n; x += 8, k += 2) {
            const __m256i words = load8(slot(0) + x);
            _mm256_storeu_si256(sums + k, _mm256_add_epi16(_mm256_mullo_epi16(evens(words), copies), div.offset));
            _mm256_storeu_si256(sums + k + 1, _mm256_add_epi16(_mm256_mullo_epi16(odds(words), copies), div.offset));
        }
        for (int32_t y = 1; y < r; ++y) add_row_sums(sums, n, slot(y));
    }

    // The same for a vertical pass: `copies` times row `top` and `tail` times row `bottom`, plus the
    // offset, then rows row(1) .. row(inner) added.
    template <class Row>
    static void start_column_sums(__m256i* sums, int32_t n, const uint32_t* top, int32_t copies,
                                  const uint32_t* bottom, int32_t tail, Row row, int32_t inner,
                                  const VectorDivider& div) {
        const __m256i c = _mm256_set1_epi16(static_cast<short>(copies));
        const __m256i t = _mm256_set1_epi16(static_cast<short>(tail));
        for (int32_t x = 0, k = 0; x < n; x += 8, k += 2) {
            const __m256i a = load8(top + x), b = load8(bottom + x);
            const __m256i even = _mm256_add_epi16(_mm256_mullo_epi16(evens(a), c), _mm256_mullo_epi16(evens(b), t));
            const __m256i odd = _mm256_add_epi16(_mm256_mullo_epi16(odds(a), c), _mm256_mullo_epi16(odds(b), t));
            _mm256_storeu_si256(sums + k, _mm256_add_epi16(even, div.offset));
            _mm256_storeu_si256(sums + k + 1, _mm256_add_epi16(odd, div.offset));
        }
        for (int32_t y = 1; y <= inner; ++y) add_row_sums(sums, n, row(y));
    }

    static void add_row_sums(__m256i* sums, int32_t n, const uint32_t* words_row) {
        for (int32_t x = 0, k = 0; x < n; x += 8, k += 2) {
            const __m256i words = load8(words_row + x);
            _mm256_storeu_si256(sums + k, _mm256_add_epi16(_mm256_loadu_si256(sums + k), evens(words)));
            _mm256_storeu_si256(sums + k + 1, _mm256_add_epi16(_mm256_loadu_si256(sums + k + 1), odds(words)));
        }
    }
};

using Kit = SweepKit<Avx2>;

}  // namespace

const GaussianBlurKernels gaussian_blur_avx2{Isa::avx2,          &gaussian_vector_takes, &Kit::horizontal,
                                             &Kit::vertical,     &Kit::sweep,            &Kit::banded_sweep_words,
                                             &Kit::stream_words, &Kit::stream,           nullptr,
                                             nullptr};

}  // namespace qfx
