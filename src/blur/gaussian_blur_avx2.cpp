// AVX2 Gaussian blur: 16-bit running sums (four pixels of four channels per register), an exact
// integer form of trunc(double(S) * (1.0 / (2r + 1))), and a streaming box pass that keeps the
// horizontal rows in a ring of scratch rows, so each pass reads and writes the image once.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "../frame/numeric.hpp"
#include "gaussian_blur.hpp"

namespace qfx {
namespace {

// Up to this radius every window sum, at most 255 * (2r + 1), fits 16 bits.
constexpr int32_t max_vector_radius = 128;

// trunc(double(S) * inv) for S in 0..255d, d = 2r + 1, as ((S * mul) >> 16) >> shift, lowered by one
// at the multiples c * d whose double product rounds below c (49 * (1.0 / 49) < 1, for instance).
struct Divider {
    uint32_t d;
    uint32_t mul;
    int shift;
    bool corrected;
    alignas(16) uint8_t below[32];  // bit c: c * d maps to c - 1
};

uint32_t truncated(uint32_t s, double inv) { return static_cast<uint32_t>(static_cast<double>(s) * inv); }

// Builds the divider of radius r and checks it against the double result for every S in range.
bool make_divider(int32_t r, Divider& div) {
    const uint32_t d = 2u * static_cast<uint32_t>(r) + 1u;
    const uint32_t top = 255u * d;
    const double inv = 1.0 / static_cast<double>(2 * r + 1);
    div.d = d;
    // The largest shift whose multiplier still fits 16 bits gives the most precise quotient.
    div.shift = -1;
    for (int shift = 0; shift < 16; ++shift) {
        const uint64_t mul = ((uint64_t{1} << (16 + shift)) + d - 1) / d;
        if (mul > 0xFFFFu) break;
        div.mul = static_cast<uint32_t>(mul);
        div.shift = shift;
    }
    if (div.shift < 0) return false;
    // Every S: the plain quotient may exceed the double result by at most one...
    uint32_t excess = 0, worst = 0;
    for (uint32_t s = 0; s <= top; ++s) {
        const uint32_t plain = ((s * div.mul) >> 16) >> div.shift;
        const uint32_t e = plain - truncated(s, inv);  // wraps to a huge value when plain is lower
        excess += e;
        worst = std::max(worst, e);
    }
    if (worst > 1) return false;
    // ...and only at the multiples recorded in `below`, which take that one off.
    std::memset(div.below, 0, sizeof div.below);
    uint32_t marked = 0;
    for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t s = c * d, plain = ((s * div.mul) >> 16) >> div.shift, exact = truncated(s, inv);
        if (plain == exact) continue;
        if (plain != c || exact != c - 1) return false;  // the vector form lowers only q == c
        div.below[c >> 3] = static_cast<uint8_t>(div.below[c >> 3] | (1u << (c & 7)));
        ++marked;
    }
    div.corrected = marked != 0;
    return marked == excess;
}

struct VectorDivider {
    __m256i mul, d, below_lo, below_hi, bit, low_bytes, seven, bias_lo, bias_hi;
    __m128i shift;

    explicit VectorDivider(const Divider& div) {
        mul = _mm256_set1_epi16(static_cast<short>(div.mul));
        shift = _mm_cvtsi32_si128(div.shift);
        d = _mm256_set1_epi16(static_cast<short>(div.d));
        below_lo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(div.below)));
        below_hi =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(div.below + 16)));
        bit = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64,
                               -128, 0, 0, 0, 0, 0, 0, 0, 0);
        low_bytes = _mm256_set1_epi16(0x00FF);
        seven = _mm256_set1_epi16(7);
        bias_lo = _mm256_set1_epi8(0x70);
        bias_hi = _mm256_set1_epi8(16);
    }

    // Sixteen 16-bit sums to their 8-bit averages (in 16-bit lanes).
    template <bool Corrected>
    __m256i apply(__m256i s) const {
        const __m256i q = _mm256_srl_epi16(_mm256_mulhi_epu16(s, mul), shift);
        if constexpr (!Corrected) {
            return q;
        } else {
            const __m256i multiple = _mm256_cmpeq_epi16(_mm256_mullo_epi16(q, d), s);
            // Bit q of the 256-bit table: byte q >> 3 from one of two 16-byte halves (an index with
            // its top bit set reads 0), then the bit within it.
            const __m256i index = _mm256_srli_epi16(q, 3);
            const __m256i byte = _mm256_or_si256(_mm256_shuffle_epi8(below_lo, _mm256_adds_epu8(index, bias_lo)),
                                                 _mm256_shuffle_epi8(below_hi, _mm256_sub_epi8(index, bias_hi)));
            const __m256i hit =
                _mm256_and_si256(_mm256_and_si256(byte, _mm256_shuffle_epi8(bit, _mm256_and_si256(q, seven))),
                                 low_bytes);
            const __m256i lower = _mm256_andnot_si256(_mm256_cmpeq_epi16(hit, _mm256_setzero_si256()), multiple);
            return _mm256_add_epi16(q, lower);  // lower is -1 where the double product fell below
        }
    }
};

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

// Inclusive prefix sum over the eight 32-bit lanes, each holding two 16-bit sums.
inline __m256i prefix8(__m256i d) {
    d = _mm256_add_epi16(d, _mm256_slli_si256(d, 4));
    d = _mm256_add_epi16(d, _mm256_slli_si256(d, 8));
    return _mm256_add_epi16(d, _mm256_shuffle_epi32(_mm256_permute2x128_si256(d, d, 0x08), 0xFF));
}

inline __m256i last_lane(__m256i v) { return _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(7)); }

// Horizontal pass of one row, any width: window sums as a running prefix of the differences
// e(x + r) - e(x - r - 1), e(i) = src[clamp_index(i, n)]; 16-bit lanes may wrap in between, the sums
// themselves never exceed 16 bits. Groups of eight reaching past either end read clamped copies.
template <bool Corrected>
void horizontal_row(const uint32_t* src, uint32_t* dst, int32_t n, int32_t r, const VectorDivider& div) {
    uint32_t left[max_vector_radius + 8];    // e(-r - 1) .. e(6)
    uint32_t right[max_vector_radius + 16];  // e(n - 8) .. e(n + r + 7)
    for (int32_t k = 0; k < r + 8; ++k) left[k] = src[clamp_index(k - r - 1, n)];
    for (int32_t k = 0; k < r + 16; ++k) right[k] = src[clamp_index(n - 8 + k, n)];
    const auto at = [&](int32_t i) -> const uint32_t* {
        if (i < 0) return left + (i + r + 1);
        if (i > n - 8) return right + (i - (n - 8));
        return src + i;
    };
    // The window of position -1, as 16-bit B, G, R, A sums.
    uint64_t b = 0, g = 0, rd = 0, a = 0;
    for (int32_t i = -r - 1; i <= r - 1; ++i) {
        const uint32_t w = src[clamp_index(i, n)];
        b += w & 0xFFu;
        g += (w >> 8) & 0xFFu;
        rd += (w >> 16) & 0xFFu;
        a += w >> 24;
    }
    __m256i carry_even = _mm256_set1_epi32(static_cast<int>((rd << 16) | b));
    __m256i carry_odd = _mm256_set1_epi32(static_cast<int>((a << 16) | g));
    const auto eight = [&](int32_t x, const uint32_t* add, const uint32_t* sub) {
        const __m256i in = load8(add), out = load8(sub);
        const __m256i even = prefix8(_mm256_sub_epi16(evens(in), evens(out)));
        const __m256i odd = prefix8(_mm256_sub_epi16(odds(in), odds(out)));
        const __m256i sum_even = _mm256_add_epi16(even, carry_even);
        const __m256i sum_odd = _mm256_add_epi16(odd, carry_odd);
        carry_even = _mm256_add_epi16(carry_even, last_lane(even));
        carry_odd = _mm256_add_epi16(carry_odd, last_lane(odd));
        store8(dst + x, join(div.apply<Corrected>(sum_even), div.apply<Corrected>(sum_odd)), n - x);
    };
    int32_t x = 0;
    for (const int32_t end = std::min(r + 1, n); x < end; x += 8) eight(x, at(x + r), at(x - r - 1));
    for (; x <= n - 8 - r; x += 8) eight(x, src + x + r, src + x - r - 1);  // both groups inside the row
    for (; x < n; x += 8) eight(x, at(x + r), at(x - r - 1));
}

// Vertical step for one output row: every column's sum gains row `add` and loses row `sub`. The sums
// of columns x..x+7 are two registers (even, odd channels). Reads up to seven words past n in the
// ring rows, which stay inside the scratch buffer.
template <bool Corrected>
void vertical_row(const uint32_t* add, const uint32_t* sub, __m256i* sums, uint32_t* out, int32_t n,
                  const VectorDivider& div) {
    for (int32_t x = 0; x < n; x += 8, sums += 2) {
        const __m256i in = load8(add + x), old = load8(sub + x);
        const __m256i even =
            _mm256_add_epi16(_mm256_loadu_si256(sums), _mm256_sub_epi16(evens(in), evens(old)));
        const __m256i odd = _mm256_add_epi16(_mm256_loadu_si256(sums + 1), _mm256_sub_epi16(odds(in), odds(old)));
        _mm256_storeu_si256(sums, even);
        _mm256_storeu_si256(sums + 1, odd);
        store8(out + x, join(div.apply<Corrected>(even), div.apply<Corrected>(odd)), n - x);
    }
}

int32_t round_up8(int32_t n) { return (n + 7) & ~7; }

// The streaming pass needs 2r + 2 ring rows and the column sums (8 bytes per column, rounded up to
// eight columns) inside the scratch buffer.
bool streams(const Image& image, int32_t r) {
    if (r > max_vector_radius) return false;
    const int64_t ring_words = static_cast<int64_t>(2 * r + 2) * image.row_pitch;
    return ring_words + 2 * static_cast<int64_t>(round_up8(image.width)) <= image.buffer_words;
}

// One box pass. Row y of the horizontal result lives in ring slot y % (2r + 2); the vertical step
// of output row y needs rows y - r - 1 .. y + r, and row y + r is made from image row y + r before
// image row y is overwritten.
template <bool Corrected>
void streaming_pass(const Image& image, int32_t r, uint32_t* scratch, const VectorDivider& div) {
    const int32_t n = image.width, h = image.height, ring = 2 * r + 2;
    const auto slot = [&](int32_t y) { return scratch + static_cast<std::intptr_t>(y % ring) * image.row_pitch; };
    auto* sums = reinterpret_cast<__m256i*>(scratch + static_cast<std::intptr_t>(ring) * image.row_pitch);
    for (int32_t y = 0; y < r; ++y) horizontal_row<Corrected>(image.row(y), slot(y), n, r, div);
    // The window of row -1: r + 2 copies of row 0 and rows 1..r - 1 (the pass needs h >= 2r + 3).
    const __m256i copies = _mm256_set1_epi16(static_cast<short>(r + 2));
    for (int32_t x = 0, k = 0; x < n; x += 8, k += 2) {
        const __m256i words = load8(slot(0) + x);
        _mm256_storeu_si256(sums + k, _mm256_mullo_epi16(evens(words), copies));
        _mm256_storeu_si256(sums + k + 1, _mm256_mullo_epi16(odds(words), copies));
    }
    for (int32_t y = 1; y < r; ++y) {
        const uint32_t* row = slot(y);
        for (int32_t x = 0, k = 0; x < n; x += 8, k += 2) {
            const __m256i words = load8(row + x);
            _mm256_storeu_si256(sums + k, _mm256_add_epi16(_mm256_loadu_si256(sums + k), evens(words)));
            _mm256_storeu_si256(sums + k + 1, _mm256_add_epi16(_mm256_loadu_si256(sums + k + 1), odds(words)));
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        if (y + r < h) horizontal_row<Corrected>(image.row(y + r), slot(y + r), n, r, div);
        vertical_row<Corrected>(slot(std::min(y + r, h - 1)), slot(std::max(y - r - 1, 0)), sums, image.row(y), n,
                                div);
    }
}

}  // namespace

void gaussian_blur_avx2(const Image& image, const BoxPlan& plan, uint32_t* scratch) {
    Divider div{};
    int32_t div_radius = 0;
    bool div_exact = false;
    for (const int32_t r : plan.radius) {
        if (r <= 0) continue;
        if (!streams(image, r)) {
            gaussian_box_pass_portable(image, r, scratch);
            continue;
        }
        if (r != div_radius) {
            div_radius = r;
            div_exact = make_divider(r, div);
        }
        if (!div_exact) {
            gaussian_box_pass_portable(image, r, scratch);
            continue;
        }
        const VectorDivider vector_div(div);
        if (div.corrected) streaming_pass<true>(image, r, scratch, vector_div);
        else streaming_pass<false>(image, r, scratch, vector_div);
    }
}

}  // namespace qfx
