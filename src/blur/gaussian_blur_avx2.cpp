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

// 256-bit entries of band working memory for rows of n words: two (even, odd channels) per column of
// a chunk, with r + 1 columns before it and r + 8 after.
constexpr int64_t band_work_entries(int32_t r, int32_t n) {
    return 2 * (std::min<int64_t>(gaussian_vector_chunk, round_up8(n)) + 2 * static_cast<int64_t>(r) + 24);
}

struct Avx2 {
    using Vec = __m256i;
    using Divider = VectorDivider;
    static constexpr int32_t lanes = 8;

    // Ring rows of a streaming pass: rows y - r - 1 .. y + r + 8 are live while output rows y and
    // y + 1 are made.
    static constexpr int32_t ring_rows(int32_t r) { return 2 * r + 10; }
    static constexpr int64_t band_work_entries(int32_t r, int32_t n) { return qfx::band_work_entries(r, n); }
    // The sweep's first window reads horizontal rows 0 .. r - 1.
    static constexpr bool clamps_first_window = false;

    static Vec zero() { return _mm256_setzero_si256(); }
    static Vec add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
    static Vec sub16(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
    static Vec mullo16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
    static Vec set16(short v) { return _mm256_set1_epi16(v); }
    static Vec evens(Vec words) { return qfx::evens(words); }
    static Vec odds(Vec words) { return qfx::odds(words); }
    static Vec join(Vec even, Vec odd) { return qfx::join(even, odd); }

    static Vec load(const uint32_t* p) { return load8(p); }
    // Reads all eight words: rows of the ring and of the scratch have room past their width.
    static Vec load_part(const uint32_t* p, int32_t) { return load8(p); }
    static void store_part(uint32_t* p, Vec words, int32_t n) { store8(p, words, n); }
    static Vec loadu(const Vec* p) { return _mm256_loadu_si256(p); }
    static void storeu(Vec* p, Vec v) { _mm256_storeu_si256(p, v); }
    static void store_aligned(Vec* p, Vec v) { _mm256_store_si256(p, v); }

    static void transpose(Vec (&m)[8]) { transpose8(m); }
    static void load_tail(const uint32_t* const rows[8], int32_t c, int32_t n, Vec m[8]) {
        for (int32_t k = 0; k < 8; ++k) {
            alignas(32) uint32_t words[8];
            for (int32_t j = 0; j < 8; ++j) words[j] = rows[k][std::min(c + j, n - 1)];
            m[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
        }
    }
    static void store_columns(uint32_t* const out[8], int32_t x, const Vec o[8], int32_t live, int32_t n) {
        if (live == 8 && x + 8 <= n) {
            for (int32_t k = 0; k < 8; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[k] + x), o[k]);
        } else {
            for (int32_t k = 0; k < live; ++k) store8(out[k] + x, o[k], n - x);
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
