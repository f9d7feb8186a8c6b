// AVX-512 Gaussian blur: the AVX2 kernel's method (see gaussian_blur_avx2.cpp) twice as wide.
// 16-bit running sums of sixteen pixels in two registers (even channels B, R and odd ones G, A),
// the exact 16-bit divider of the plan, horizontal passes over transposed bands of sixteen rows,
// and all box passes fused into one sweep with the horizontal rows in rings inside the scratch
// buffer. Short runs at a row's end are loaded and stored under word masks, so nothing is read past
// a row. Every word equals the portable result.
#include "../frame/avx512.hpp"

#include <algorithm>
#include <cstring>

#include "../frame/divide_avx512.hpp"
#include "../frame/numeric.hpp"
#include "../frame/transpose_avx512.hpp"
#include "gaussian_blur.hpp"
#include "gaussian_sweep.hpp"

namespace qfx {
namespace {

using Vec = __m512i;
using VectorDivider = VectorDivider16x32;

inline __mmask16 first_words(int32_t n) { return static_cast<__mmask16>((1u << n) - 1u); }
// The first min(n, 16) words at p, zeros after them.
inline Vec load16(const uint32_t* p, int32_t n = 16) {
    return n >= 16 ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi32(first_words(n), p);
}
inline void store16(uint32_t* p, Vec words, int32_t n = 16) {
    if (n >= 16) _mm512_storeu_si512(p, words);
    else _mm512_mask_storeu_epi32(p, first_words(n), words);
}
inline Vec evens(Vec words) { return _mm512_and_si512(words, _mm512_set1_epi16(0x00FF)); }
inline Vec odds(Vec words) { return _mm512_srli_epi16(words, 8); }
inline Vec join(Vec even, Vec odd) { return _mm512_or_si512(even, _mm512_slli_epi16(odd, 8)); }

constexpr int64_t round_up16(int64_t n) { return (n + 15) & ~int64_t{15}; }

constexpr int32_t band_chunk = gaussian_vector_chunk;

// 512-bit entries of band working memory for rows of n words: two (even, odd channels) per column of
// a chunk, with r + 1 columns before it and r + 16 after (within gaussian_band_work_words).
constexpr int64_t band_work_entries(int32_t r, int32_t n) {
    return 2 * (std::min<int64_t>(band_chunk, round_up16(n)) + 2 * static_cast<int64_t>(r) + 32);
}

// Horizontal pass of sixteen rows at once, any width: the rows transposed so that each 32-bit lane
// follows one row, S(x) = S(x - 1) + e(x + r) - e(x - r - 1) with e(i) the column clamp_index(i, n).
// Only the first `live` rows are stored.
template <bool Corrected>
void horizontal_band(const uint32_t* const row_list[16], uint32_t* const out_list[16], int32_t live, int32_t n,
                     int32_t r, Vec* work, const VectorDivider& div) {
    const uint32_t* rows[16];
    uint32_t* out[16];
    for (int32_t k = 0; k < 16; ++k) {
        rows[k] = row_list[k];
        out[k] = out_list[k];
    }
    Vec sum_even = _mm512_setzero_si512(), sum_odd = _mm512_setzero_si512();
    for (int32_t x0 = 0; x0 < n; x0 += band_chunk) {
        const int32_t groups_end = x0 + static_cast<int32_t>(round_up16(std::min(band_chunk, n - x0)));
        // work[2 * (i - base)] holds column i, for i = base .. top.
        const int32_t base = x0 - r - 1, top = groups_end - 1 + r;
        const int32_t first = std::max(base, 0), last = std::min(top, n - 1);
        for (int32_t c = first; c <= last; c += 16) {
            Vec m[16];
            if (c + 16 <= n) {
                for (int32_t k = 0; k < 16; ++k) m[k] = load16(rows[k] + c);
            } else {
                // Past the last column the last one repeats.
                const __m512i index = _mm512_min_epi32(
                    _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), _mm512_set1_epi32(n - 1 - c));
                for (int32_t k = 0; k < 16; ++k) {
                    m[k] = _mm512_permutexvar_epi32(index, load16(rows[k] + c, n - c));
                }
            }
            transpose16(m);
            Vec* entry = work + 2 * (c - base);
            for (int32_t j = 0; j < 16; ++j) {
                _mm512_store_si512(entry + 2 * j, evens(m[j]));
                _mm512_store_si512(entry + 2 * j + 1, odds(m[j]));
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
                sum_even = _mm512_add_epi16(sum_even, work[2 * i]);
                sum_odd = _mm512_add_epi16(sum_odd, work[2 * i + 1]);
            }
        }
        for (int32_t x = x0; x < groups_end; x += 16) {
            const Vec* add = work + 2 * (x + r - base);
            const Vec* sub = work + 2 * (x - r - 1 - base);
            Vec o[16];
            for (int32_t k = 0; k < 16; ++k) {
                sum_even = _mm512_add_epi16(sum_even, _mm512_sub_epi16(add[2 * k], sub[2 * k]));
                sum_odd = _mm512_add_epi16(sum_odd, _mm512_sub_epi16(add[2 * k + 1], sub[2 * k + 1]));
                o[k] = join(div.apply<Corrected>(sum_even), div.apply<Corrected>(sum_odd));
            }
            transpose16(o);
            for (int32_t k = 0; k < live; ++k) store16(out[k] + x, o[k], n - x);
        }
    }
}

// Vertical steps for output rows y and y + 1 (as in the AVX2 kernel), sixteen columns per step.
template <bool Corrected>
void vertical_rows(const uint32_t* const add[2], const uint32_t* const sub[2], Vec* sums, uint32_t* const out[2],
                   int32_t count, int32_t n, const VectorDivider& div) {
    const uint32_t *add0 = add[0], *sub0 = sub[0], *add1 = add[1], *sub1 = sub[1];
    uint32_t *out0 = out[0], *out1 = out[1];
    const auto step = [&](int32_t x, Vec* cell, int32_t remaining) {
        Vec in = load16(add0 + x, remaining), old = load16(sub0 + x, remaining);
        Vec even = _mm512_add_epi16(_mm512_loadu_si512(cell), _mm512_sub_epi16(evens(in), evens(old)));
        Vec odd = _mm512_add_epi16(_mm512_loadu_si512(cell + 1), _mm512_sub_epi16(odds(in), odds(old)));
        store16(out0 + x, join(div.apply<Corrected>(even), div.apply<Corrected>(odd)), remaining);
        if (count == 2) {
            in = load16(add1 + x, remaining);
            old = load16(sub1 + x, remaining);
            even = _mm512_add_epi16(even, _mm512_sub_epi16(evens(in), evens(old)));
            odd = _mm512_add_epi16(odd, _mm512_sub_epi16(odds(in), odds(old)));
            store16(out1 + x, join(div.apply<Corrected>(even), div.apply<Corrected>(odd)), remaining);
        }
        _mm512_storeu_si512(cell, even);
        _mm512_storeu_si512(cell + 1, odd);
    };
    int32_t x = 0;
    for (; x + 16 <= n; x += 16, sums += 2) step(x, sums, 16);
    if (x < n) step(x, sums, n - x);
}

// The column sums of the window of row -1 plus the offset: `copies` times row `top` and `tail` times
// row `bottom`, then rows row(1) .. row(inner) added; sixteen columns per pair of registers.
template <class Row>
void start_column_sums(Vec* sums, int32_t n, const uint32_t* top, int32_t copies, const uint32_t* bottom,
                       int32_t tail, Row row, int32_t inner, const VectorDivider& div) {
    const Vec c = _mm512_set1_epi16(static_cast<short>(copies)), t = _mm512_set1_epi16(static_cast<short>(tail));
    for (int32_t x = 0, k = 0; x < n; x += 16, k += 2) {
        const Vec a = load16(top + x, n - x), b = load16(bottom + x, n - x);
        const Vec even = _mm512_add_epi16(_mm512_mullo_epi16(evens(a), c), _mm512_mullo_epi16(evens(b), t));
        const Vec odd = _mm512_add_epi16(_mm512_mullo_epi16(odds(a), c), _mm512_mullo_epi16(odds(b), t));
        _mm512_storeu_si512(sums + k, _mm512_add_epi16(even, div.offset));
        _mm512_storeu_si512(sums + k + 1, _mm512_add_epi16(odd, div.offset));
    }
    for (int32_t y = 1; y <= inner; ++y) {
        const uint32_t* words_row = row(y);
        for (int32_t x = 0, k = 0; x < n; x += 16, k += 2) {
            const Vec words = load16(words_row + x, n - x);
            _mm512_storeu_si512(sums + k, _mm512_add_epi16(_mm512_loadu_si512(sums + k), evens(words)));
            _mm512_storeu_si512(sums + k + 1, _mm512_add_epi16(_mm512_loadu_si512(sums + k + 1), odds(words)));
        }
    }
}

struct Avx512 {
    using Vec = qfx::Vec;
    using Divider = VectorDivider;
    static constexpr int32_t lanes = 16;

    // Ring rows of a streaming pass: rows y - r - 1 .. y + r + 16 are live while output rows y and
    // y + 1 are made.
    static constexpr int32_t ring_rows(int32_t r) { return 2 * r + 18; }
    static constexpr int64_t band_work_entries(int32_t r, int32_t n) { return qfx::band_work_entries(r, n); }
    // The first window clamps its rows at the last one, so any height is taken.
    static constexpr bool fits(int32_t, int32_t) { return true; }

    template <bool Corrected>
    static void band(const uint32_t* const rows[16], uint32_t* const out[16], int32_t live, int32_t n, int32_t r,
                     Vec* work, const VectorDivider& div) {
        horizontal_band<Corrected>(rows, out, live, n, r, work, div);
    }
    template <bool Corrected>
    static void rows(const uint32_t* const add[2], const uint32_t* const sub[2], Vec* sums, uint32_t* const out[2],
                     int32_t count, int32_t n, const VectorDivider& div) {
        vertical_rows<Corrected>(add, sub, sums, out, count, n, div);
    }

    // r + 2 copies of row 0, rows 1 .. r - 1 cut at the last row, copies of the last.
    template <class Row>
    static void start_sweep_sums(Vec* sums, int32_t n, int32_t h, int32_t r, Row slot, const VectorDivider& div) {
        const int32_t inner = std::min(r - 1, h - 1);
        const int32_t tail = r - 1 - inner;
        start_column_sums(sums, n, slot(0), r + 2, slot(tail > 0 ? h - 1 : 0), tail, slot, inner, div);
    }

    template <class Row>
    static void start_column_sums(Vec* sums, int32_t n, const uint32_t* top, int32_t copies, const uint32_t* bottom,
                                  int32_t tail, Row row, int32_t inner, const VectorDivider& div) {
        qfx::start_column_sums(sums, n, top, copies, bottom, tail, row, inner, div);
    }
};

using Kit = SweepKit<Avx512>;

Vec* work_area(uint32_t* scratch) { return Kit::work_area(scratch); }

bool takes(const BoxPass& pass) { return gaussian_vector_takes(pass); }

// ---- Thin images: at most gaussian_thin_side pixels wide or high. Such an image is m <= 4 lines of
// n pixels along its long side (its rows, or its columns gathered into the scratch), and each box
// pass is a pass along every line and one across the m lines. Along a line the window sums are
// differences of prefix sums: S(x) = Q(x + 2r + 1) - Q(x), Q the running sum of the line extended by
// r + 1 copies of its first word and r of its last, in 16-bit lanes that may wrap (every S fits 16
// bits); the line is walked in chunks whose extended words sit in the scratch, so it can be written
// in place. Across the lines every output is a fixed count of each line's word, from the clamped
// window. Every quotient is the plan's exact divider, so the words are those of the portable passes.

constexpr int32_t thin_chunk = 2048;
// Words of the extended chunk (and of its prefix sums, two words each), with slack for whole
// registers past the end.
constexpr int64_t thin_span = thin_chunk + 2 * gaussian_vector_radius + 1 + 16;

// Pass along a line of n words in place. `ext` holds thin_span words, `prefix` 2 * thin_span.
template <bool Corrected>
void along_line(uint32_t* line, int32_t n, int32_t r, const VectorDivider& div, uint32_t* ext, uint16_t* prefix) {
    const int32_t span = 2 * r + 1;
    const __m512i zero = _mm512_setzero_si512(), last_pixel = _mm512_set1_epi64(7);
    for (int32_t x0 = 0; x0 < n; x0 += thin_chunk) {
        const int32_t count = std::min(thin_chunk, n - x0);
        // ext[j] is the word at clamp_index(x0 - r - 1 + j, n), for j < count + span.
        const int32_t need = count + span;
        int32_t j = 0;
        if (x0 > 0) {  // the previous chunk's last span words, read before it wrote its outputs
            std::memmove(ext, ext + thin_chunk, static_cast<size_t>(span) * 4);
            j = span;
        }
        for (; j < need && x0 - r - 1 + j < 0; ++j) ext[j] = line[0];
        const int32_t inside = std::max(0, std::min(need, n - x0 + r + 1) - j);
        std::memcpy(ext + j, line + (x0 - r - 1 + j), static_cast<size_t>(inside) * 4);
        j += inside;
        for (; j < need; ++j) ext[j] = line[n - 1];
        // The prefix sums, eight words (32 lanes) at a time.
        __m512i carry = zero;
        for (int32_t k = 0; k < need; k += 8) {
            const __m512i v = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ext + k)));
            const __m512i s1 = _mm512_add_epi16(v, _mm512_alignr_epi64(v, zero, 7));
            const __m512i s2 = _mm512_add_epi16(s1, _mm512_alignr_epi64(s1, zero, 6));
            const __m512i s3 = _mm512_add_epi16(_mm512_add_epi16(s2, _mm512_alignr_epi64(s2, zero, 4)), carry);
            _mm512_storeu_si512(prefix + 4 * k, s3);
            carry = _mm512_permutexvar_epi64(last_pixel, s3);
        }
        uint32_t* out = line + x0;
        for (int32_t i = 0; i < count; i += 8) {
            const __m512i sum = _mm512_sub_epi16(_mm512_loadu_si512(prefix + 4 * (i + span)),
                                                 _mm512_loadu_si512(prefix + 4 * i));
            const __m256i words = _mm512_cvtepi16_epi8(div.apply<Corrected>(_mm512_add_epi16(sum, div.offset)));
            if (i + 8 <= count) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), words);
            } else {
                _mm256_mask_storeu_epi32(out + i, static_cast<__mmask8>((1u << (count - i)) - 1u), words);
            }
        }
    }
}

// Pass across m lines of n words in place: output line x is the sum over the window x - r .. x + r
// of the lines at clamp_index(window position, m).
template <bool Corrected>
void across_lines(uint32_t* const* lines, int32_t m, int32_t n, int32_t r, const VectorDivider& div) {
    __m512i weight[gaussian_thin_side][gaussian_thin_side];
    for (int32_t x = 0; x < m; ++x) {
        int32_t count[gaussian_thin_side] = {0, 0, 0, 0};
        for (int32_t k = -r; k <= r; ++k) ++count[clamp_index_wide(static_cast<int64_t>(x) + k, m)];
        for (int32_t j = 0; j < m; ++j) weight[x][j] = _mm512_set1_epi16(static_cast<short>(count[j]));
    }
    for (int32_t i = 0; i < n; i += 16) {
        const int32_t live = std::min(16, n - i);
        Vec even[gaussian_thin_side], odd[gaussian_thin_side], out[gaussian_thin_side];
        for (int32_t j = 0; j < m; ++j) {
            const Vec words = load16(lines[j] + i, live);
            even[j] = evens(words);
            odd[j] = odds(words);
        }
        for (int32_t x = 0; x < m; ++x) {
            Vec se = div.offset, so = div.offset;
            for (int32_t j = 0; j < m; ++j) {
                se = _mm512_add_epi16(se, _mm512_mullo_epi16(even[j], weight[x][j]));
                so = _mm512_add_epi16(so, _mm512_mullo_epi16(odd[j], weight[x][j]));
            }
            out[x] = join(div.apply<Corrected>(se), div.apply<Corrected>(so));
        }
        for (int32_t x = 0; x < m; ++x) store16(lines[x] + i, out[x], live);
    }
}

int64_t thin_words(int32_t width, int32_t height, const BoxPlan& plan) {
    if (std::min(width, height) > gaussian_thin_side) return -1;
    for (const BoxPass& pass : plan.pass) {
        if (pass.r > 0 && !takes(pass)) return -1;
    }
    const int64_t gathered = height <= gaussian_thin_side ? 0 : static_cast<int64_t>(width) * height;
    return 16 + round_up16(thin_span) + 2 * round_up16(thin_span) + gathered;
}

void thin(const Image& image, const BoxPlan& plan, uint32_t* scratch) {
    const bool by_rows = image.height <= gaussian_thin_side;
    const int32_t m = by_rows ? image.height : image.width, n = by_rows ? image.width : image.height;
    uint32_t* ext = reinterpret_cast<uint32_t*>(work_area(scratch));
    auto* prefix = reinterpret_cast<uint16_t*>(ext + round_up16(thin_span));
    uint32_t* gathered = ext + 3 * round_up16(thin_span);
    uint32_t* lines[gaussian_thin_side];
    const bool in_place = by_rows || (m == 1 && image.row_pitch == 1);
    for (int32_t j = 0; j < m; ++j) {
        lines[j] = by_rows ? image.row(j) : in_place ? image.pixels : gathered + static_cast<std::intptr_t>(j) * n;
    }
    if (!in_place) {
        for (int32_t y = 0; y < n; ++y) {
            const uint32_t* row = image.row(y);
            for (int32_t j = 0; j < m; ++j) lines[j][y] = row[j];
        }
    }
    const auto along = [&](const BoxPass& pass, const VectorDivider& div) {
        for (int32_t j = 0; j < m; ++j) {
            if (pass.divider.corrected) along_line<true>(lines[j], n, pass.r, div, ext, prefix);
            else along_line<false>(lines[j], n, pass.r, div, ext, prefix);
        }
    };
    const auto across = [&](const BoxPass& pass, const VectorDivider& div) {
        if (pass.divider.corrected) across_lines<true>(lines, m, n, pass.r, div);
        else across_lines<false>(lines, m, n, pass.r, div);
    };
    for (const BoxPass& pass : plan.pass) {
        if (pass.r <= 0) continue;
        const VectorDivider div(pass.divider);
        // The horizontal pass first: along the rows, or across the gathered columns.
        if (by_rows) {
            along(pass, div);
            across(pass, div);
        } else {
            across(pass, div);
            along(pass, div);
        }
    }
    if (!in_place) {
        for (int32_t y = 0; y < n; ++y) {
            uint32_t* row = image.row(y);
            for (int32_t j = 0; j < m; ++j) row[j] = lines[j][y];
        }
    }
}

}  // namespace

const GaussianBlurKernels gaussian_blur_avx512{Isa::avx512,       &gaussian_vector_takes, &Kit::horizontal,
                                               &Kit::vertical,    &Kit::sweep,            &Kit::banded_sweep_words,
                                               &Kit::stream_words, &Kit::stream,          &thin_words,
                                               &thin};

}  // namespace qfx
