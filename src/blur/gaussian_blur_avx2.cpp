// AVX2 Gaussian blur: 16-bit running sums (even and odd channels of eight pixels in two registers),
// an exact integer form of trunc(double(S) * (1.0 / (2r + 1))) checked for every S at plan time,
// horizontal passes over transposed bands of eight rows, and all box passes fused into one sweep
// whose horizontal rows live in rings inside the scratch buffer, so the image is read and written
// once per call. Every word equals the portable result.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "../frame/numeric.hpp"
#include "gaussian_blur.hpp"

namespace qfx {
namespace {

// Up to this radius every window sum, at most 255 * (2r + 1), fits 16 bits.
constexpr int32_t max_vector_radius = 128;

// trunc(double(S) * inv) for S in 0..255d, d = 2r + 1, as (((S + offset) * mul) >> 16) >> shift,
// lowered by one at the multiples c * d whose double product rounds below c (49 * (1.0 / 49) < 1, for
// instance). The offset (0 or 1) is carried in the running sums themselves, so it costs nothing per
// pixel: it lets a multiplier rounded down serve the radii whose rounded-up one is too coarse.
struct Divider {
    uint32_t d;
    uint32_t mul;
    int shift;
    uint32_t offset;
    bool corrected;
    alignas(16) uint8_t below[32];  // bit c: c * d maps to c - 1
};

uint32_t truncated(uint32_t s, double inv) { return static_cast<uint32_t>(static_cast<double>(s) * inv); }

uint32_t plain_quotient(uint32_t s, const Divider& div) {
    return (((s + div.offset) * div.mul) >> 16) >> div.shift;
}

// Checks the divider against the double result for every S in range and fills `below`.
bool check_divider(Divider& div, double inv) {
    const uint32_t d = div.d, top = 255u * d;
    if (top + div.offset > 0xFFFFu) return false;
    // Every S, eight at a time: the plain quotient may exceed the double result by at most one...
    // ((S + offset) * mul < 2^32: the low half of the product and a logical shift give the quotient.)
    const __m256i mul = _mm256_set1_epi32(static_cast<int>(div.mul));
    const __m256i offset = _mm256_set1_epi32(static_cast<int>(div.offset));
    const __m256i past = _mm256_set1_epi32(static_cast<int>(top + 1));
    const __m128i shift = _mm_cvtsi32_si128(16 + div.shift);
    const __m256d inv4 = _mm256_set1_pd(inv);
    __m256i sv = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), sum = _mm256_setzero_si256();
    __m256i high = _mm256_setzero_si256(), low = _mm256_setzero_si256();
    for (uint32_t s0 = 0; s0 <= top; s0 += 8, sv = _mm256_add_epi32(sv, _mm256_set1_epi32(8))) {
        const __m256i plain = _mm256_srl_epi32(_mm256_mullo_epi32(_mm256_add_epi32(sv, offset), mul), shift);
        const __m128i exact_lo =
            _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sv)), inv4));
        const __m128i exact_hi =
            _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(sv, 1)), inv4));
        const __m256i in_range = _mm256_cmpgt_epi32(past, sv);
        const __m256i e =
            _mm256_and_si256(_mm256_sub_epi32(plain, _mm256_set_m128i(exact_hi, exact_lo)), in_range);
        sum = _mm256_add_epi32(sum, e);
        high = _mm256_max_epi32(high, e);
        low = _mm256_min_epi32(low, e);
    }
    alignas(32) int32_t sums[8], highs[8], lows[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), sum);
    _mm256_store_si256(reinterpret_cast<__m256i*>(highs), high);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lows), low);
    int32_t excess = 0, worst = 0, lowest = 0;
    for (int32_t k = 0; k < 8; ++k) {
        excess += sums[k];
        worst = std::max(worst, highs[k]);
        lowest = std::min(lowest, lows[k]);
    }
    if (worst > 1 || lowest < 0) return false;
    // ...and only at the multiples recorded in `below`, which take that one off.
    std::memset(div.below, 0, sizeof div.below);
    uint32_t marked = 0;
    for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t s = c * d, plain = plain_quotient(s, div), exact = truncated(s, inv);
        if (plain == exact) continue;
        if (plain != c || exact != c - 1) return false;  // the vector form lowers only q == c
        div.below[c >> 3] = static_cast<uint8_t>(div.below[c >> 3] | (1u << (c & 7)));
        ++marked;
    }
    div.corrected = marked != 0;
    return static_cast<int32_t>(marked) == excess;
}

// Builds an exact divider of radius r: the largest shift whose multiplier fits 16 bits (the most
// precise quotient), the multiplier rounded up, else rounded down with an offset of one.
bool make_divider(int32_t r, Divider& div) {
    const uint32_t d = 2u * static_cast<uint32_t>(r) + 1u;
    const double inv = 1.0 / static_cast<double>(2 * r + 1);
    div.d = d;
    int shift = -1;
    while (shift < 15 && ((uint64_t{1} << (16 + shift + 1)) + d - 1) / d <= 0xFFFFu) ++shift;
    if (shift < 0) return false;
    div.shift = shift;
    div.mul = static_cast<uint32_t>(((uint64_t{1} << (16 + shift)) + d - 1) / d);
    div.offset = 0;
    if (check_divider(div, inv)) return true;
    div.mul = static_cast<uint32_t>((uint64_t{1} << (16 + shift)) / d);
    div.offset = 1;
    return check_divider(div, inv);
}

struct VectorDivider {
    __m256i mul, d, offset, below_lo, below_hi, bit, low_bytes, seven, index_lo, index_hi;
    __m128i shift;

    VectorDivider() = default;
    explicit VectorDivider(const Divider& div) {
        mul = _mm256_set1_epi16(static_cast<short>(div.mul));
        shift = _mm_cvtsi32_si128(div.shift);
        d = _mm256_set1_epi16(static_cast<short>(div.d));
        offset = _mm256_set1_epi16(static_cast<short>(div.offset));
        below_lo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(div.below)));
        below_hi =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(div.below + 16)));
        bit = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64,
                               -128, 0, 0, 0, 0, 0, 0, 0, 0);
        low_bytes = _mm256_set1_epi16(0x00FF);
        seven = _mm256_set1_epi16(7);
        index_lo = _mm256_set1_epi8(0x70);
        index_hi = _mm256_set1_epi8(16);
    }

    // Sixteen 16-bit sums, each plus the offset, to their 8-bit averages (in 16-bit lanes).
    template <bool Corrected>
    __m256i apply(__m256i s) const {
        const __m256i q = _mm256_srl_epi16(_mm256_mulhi_epu16(s, mul), shift);
        if constexpr (!Corrected) {
            return q;
        } else {
            const __m256i multiple =
                _mm256_cmpeq_epi16(_mm256_add_epi16(_mm256_mullo_epi16(q, d), offset), s);
            // Bit q of the 256-bit table: byte q >> 3 from one of two 16-byte halves (an index with
            // its top bit set reads 0), then the bit within it.
            const __m256i index = _mm256_srli_epi16(q, 3);
            const __m256i byte =
                _mm256_or_si256(_mm256_shuffle_epi8(below_lo, _mm256_adds_epu8(index, index_lo)),
                                _mm256_shuffle_epi8(below_hi, _mm256_sub_epi8(index, index_hi)));
            const __m256i hit = _mm256_and_si256(
                _mm256_and_si256(byte, _mm256_shuffle_epi8(bit, _mm256_and_si256(q, seven))), low_bytes);
            const __m256i lower =
                _mm256_andnot_si256(_mm256_cmpeq_epi16(hit, _mm256_setzero_si256()), multiple);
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
constexpr int32_t band_chunk = 1024;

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

// Ring rows of a streaming pass: rows y - r - 1 .. y + r + 8 are live while output rows y and y + 1
// are made.
constexpr int32_t ring_rows(int32_t r) { return 2 * r + 10; }

using BandKernel = void (*)(const uint32_t* const*, uint32_t* const*, int32_t, int32_t, int32_t, __m256i*,
                            const VectorDivider&);
using RowKernel = void (*)(const uint32_t* const*, const uint32_t* const*, __m256i*, uint32_t* const*,
                           int32_t, int32_t, const VectorDivider&);

// One box pass run as a stream over the image rows.
struct Stage {
    int32_t r;
    VectorDivider div;
    BandKernel band;
    RowKernel row;
    uint32_t* ring;       // ring_rows(r) rows of the horizontal result, row y in slot y % ring_rows(r)
    __m256i* sums;        // the column sums of the vertical pass, two registers per eight columns
    int32_t next_band;    // first horizontal row not yet made
    int32_t next_output;  // first image row this pass has not yet written
};

// Runs up to three box passes in one sweep. Each pass writes its output rows into the image in
// place, lagging behind the pass before it: pass p makes horizontal rows from image rows that pass
// p - 1 has written and that pass p itself has not yet overwritten (its vertical step of row y needs
// horizontal rows up to y + r only). The image is read from and written to memory once for all
// passes; the rows in flight stay in cache.
class Sweep {
public:
    Sweep(const Image& image, Stage* stages, int32_t count, __m256i* work)
        : image_(image), stages_(stages), count_(count), work_(work) {}

    void run() { produce(count_ - 1, image_.height - 1); }

private:
    uint32_t* slot(const Stage& s, int32_t y) const {
        return s.ring + static_cast<std::intptr_t>(y % ring_rows(s.r)) * image_.row_pitch;
    }

    // Makes the horizontal rows of pass p up to `upto`, eight at a time.
    void make_bands(int32_t p, int32_t upto) {
        Stage& s = stages_[p];
        const int32_t h = image_.height;
        for (; s.next_band <= upto; s.next_band += 8) {
            const int32_t b = s.next_band;
            if (p > 0) produce(p - 1, std::min(b + 7, h - 1));
            const uint32_t* rows[8];
            uint32_t* out[8];
            for (int32_t k = 0; k < 8; ++k) {
                rows[k] = image_.row(std::min(b + k, h - 1));
                out[k] = slot(s, b + k);
            }
            s.band(rows, out, std::min(8, h - b), image_.width, s.r, work_, s.div);
        }
    }

    // Writes the output rows of pass p up to `upto` into the image.
    void produce(int32_t p, int32_t upto) {
        Stage& s = stages_[p];
        const int32_t n = image_.width, h = image_.height, r = s.r;
        // Two rows at a time (one past `upto` at most): the sums are loaded and stored once for both.
        while (s.next_output <= upto) {
            const int32_t y = s.next_output, count = std::min(2, h - y);
            make_bands(p, std::min(y + count - 1 + r, h - 1));
            if (y == 0) start_sums(s);
            const uint32_t* add[2];
            const uint32_t* sub[2];
            uint32_t* out[2];
            for (int32_t k = 0; k < 2; ++k) {
                const int32_t row = std::min(y + k, h - 1);
                add[k] = slot(s, std::min(row + r, h - 1));
                sub[k] = slot(s, std::max(row - r - 1, 0));
                out[k] = image_.row(row);
            }
            s.row(add, sub, s.sums, out, count, n, s.div);
            s.next_output += count;
        }
    }

    // The window of row -1, plus the divider's offset: r + 2 copies of row 0 and rows 1..r - 1.
    void start_sums(const Stage& s) const {
        const int32_t n = image_.width;
        const __m256i copies = _mm256_set1_epi16(static_cast<short>(s.r + 2));
        for (int32_t x = 0, k = 0; x < n; x += 8, k += 2) {
            const __m256i words = load8(slot(s, 0) + x);
            _mm256_storeu_si256(s.sums + k,
                                _mm256_add_epi16(_mm256_mullo_epi16(evens(words), copies), s.div.offset));
            _mm256_storeu_si256(s.sums + k + 1,
                                _mm256_add_epi16(_mm256_mullo_epi16(odds(words), copies), s.div.offset));
        }
        for (int32_t y = 1; y < s.r; ++y) {
            const uint32_t* row = slot(s, y);
            for (int32_t x = 0, k = 0; x < n; x += 8, k += 2) {
                const __m256i words = load8(row + x);
                _mm256_storeu_si256(s.sums + k,
                                    _mm256_add_epi16(_mm256_loadu_si256(s.sums + k), evens(words)));
                _mm256_storeu_si256(s.sums + k + 1,
                                    _mm256_add_epi16(_mm256_loadu_si256(s.sums + k + 1), odds(words)));
            }
        }
    }

    const Image& image_;
    Stage* stages_;
    int32_t count_;
    __m256i* work_;
};

// Scratch words one streaming pass of radius r takes: its ring and its column sums (16 bytes per
// column, rounded up to eight columns).
int64_t stage_words(const Image& image, int32_t r) {
    return static_cast<int64_t>(ring_rows(r)) * image.row_pitch + 2 * round_up8(image.width);
}

// Lays out the band working memory and then the stages in the scratch buffer, or returns false when
// they do not fit. The vertical pass also reads up to seven words past the width of a ring row,
// which stays inside its stage.
bool lay_out(const Image& image, uint32_t* scratch, Stage* stages, int32_t count) {
    int32_t widest = 0;
    int64_t words = 8;
    for (int32_t k = 0; k < count; ++k) {
        widest = std::max(widest, stages[k].r);
        words += stage_words(image, stages[k].r);
    }
    words += 8 * band_work_entries(widest, image.width);
    if (words > image.buffer_words) return false;
    const std::uintptr_t misalign = (reinterpret_cast<std::uintptr_t>(scratch) / 4) % 8;
    uint32_t* next = scratch + (8 - misalign) % 8 + 8 * band_work_entries(widest, image.width);
    for (int32_t k = 0; k < count; ++k) {
        stages[k].ring = next;
        stages[k].sums = reinterpret_cast<__m256i*>(
            next + static_cast<std::intptr_t>(ring_rows(stages[k].r)) * image.row_pitch);
        stages[k].next_band = 0;
        stages[k].next_output = 0;
        next += stage_words(image, stages[k].r);
    }
    return true;
}

__m256i* work_area(uint32_t* scratch) {
    const std::uintptr_t misalign = (reinterpret_cast<std::uintptr_t>(scratch) / 4) % 8;
    return reinterpret_cast<__m256i*>(scratch + (8 - misalign) % 8);
}

// A pass of radius r can stream when its sums fit 16 bits and its integer division is exact.
bool make_stage(int32_t r, Stage& stage) {
    Divider div{};
    if (r > max_vector_radius || !make_divider(r, div)) return false;
    stage.r = r;
    stage.div = VectorDivider(div);
    stage.band = div.corrected ? &horizontal_band<true> : &horizontal_band<false>;
    stage.row = div.corrected ? &vertical_rows<true> : &vertical_rows<false>;
    return true;
}

}  // namespace

void gaussian_blur_whole_avx2(const Image& image, const BoxPlan& plan, uint32_t* scratch) {
    Stage stages[3];
    int32_t count = 0;
    bool all_stream = true;
    for (const int32_t r : plan.radius) {
        if (r <= 0) continue;
        // Radii repeat within a plan; the division of a repeated radius is built once.
        if (count > 0 && stages[count - 1].r == r) {
            stages[count] = stages[count - 1];
            ++count;
        } else if (make_stage(r, stages[count])) {
            ++count;
        } else {
            all_stream = false;
            break;
        }
    }
    if (count == 0 && all_stream) return;
    if (all_stream && lay_out(image, scratch, stages, count)) {
        Sweep(image, stages, count, work_area(scratch)).run();
        return;
    }
    // Otherwise pass by pass: streaming where that pass fits on its own, the portable pass elsewhere.
    for (const int32_t r : plan.radius) {
        if (r <= 0) continue;
        Stage stage{};
        if (make_stage(r, stage) && lay_out(image, scratch, &stage, 1)) {
            Sweep(image, &stage, 1, work_area(scratch)).run();
        } else {
            gaussian_box_pass_portable(image, r, scratch);
        }
    }
}

}  // namespace qfx
