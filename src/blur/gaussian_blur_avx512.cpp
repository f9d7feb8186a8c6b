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

// 512-bit entries of band working memory for rows of n words: two (even, odd channels) per column of
// a chunk, with r + 1 columns before it and r + 16 after (within gaussian_band_work_words).
constexpr int64_t band_work_entries(int32_t r, int32_t n) {
    return 2 * (std::min<int64_t>(gaussian_vector_chunk, round_up16(n)) + 2 * static_cast<int64_t>(r) + 32);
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
    static constexpr bool clamps_first_window = true;

    static Vec zero() { return _mm512_setzero_si512(); }
    static Vec add16(Vec a, Vec b) { return _mm512_add_epi16(a, b); }
    static Vec sub16(Vec a, Vec b) { return _mm512_sub_epi16(a, b); }
    static Vec mullo16(Vec a, Vec b) { return _mm512_mullo_epi16(a, b); }
    static Vec set16(short v) { return _mm512_set1_epi16(v); }
    static Vec evens(Vec words) { return qfx::evens(words); }
    static Vec odds(Vec words) { return qfx::odds(words); }
    static Vec join(Vec even, Vec odd) { return qfx::join(even, odd); }

    static Vec load(const uint32_t* p) { return load16(p); }
    // Nothing is read or written past the first n words.
    static Vec load_part(const uint32_t* p, int32_t n) { return load16(p, n); }
    static void store_part(uint32_t* p, Vec words, int32_t n) { store16(p, words, n); }
    static Vec loadu(const Vec* p) { return _mm512_loadu_si512(p); }
    static void storeu(Vec* p, Vec v) { _mm512_storeu_si512(p, v); }
    static void store_aligned(Vec* p, Vec v) { _mm512_store_si512(p, v); }

    static void transpose(Vec (&m)[16]) { transpose16(m); }
    static void load_tail(const uint32_t* const rows[16], int32_t c, int32_t n, Vec m[16]) {
        // Past the last column the last one repeats.
        const __m512i index = _mm512_min_epi32(
            _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), _mm512_set1_epi32(n - 1 - c));
        for (int32_t k = 0; k < 16; ++k) m[k] = _mm512_permutexvar_epi32(index, load16(rows[k] + c, n - c));
    }
    static void store_columns(uint32_t* const out[16], int32_t x, const Vec o[16], int32_t live, int32_t n) {
        for (int32_t k = 0; k < live; ++k) store16(out[k] + x, o[k], n - x);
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
