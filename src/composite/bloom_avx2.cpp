// Bloom kernels with AVX2: the bright pass eight words at a time, the fused half-resolution bright
// pass, and the screen composite through the per-call table.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "bloom.hpp"

namespace qfx {

namespace {

// ---- Bright pass

// The factor (luma - level) / divisor is computed per lane with the same two double operations as
// bloom_factor: the conversion of luma - level is exact either way.
struct BrightConstants {
    __m256i level;
    double level_d, divisor;
    __m256d tint_r, tint_g, tint_b;

    explicit BrightConstants(const BloomSettings& s)
        : level(_mm256_set1_epi32(s.level)),
          level_d(static_cast<double>(s.level)),
          divisor(s.divisor),
          tint_r(_mm256_set1_pd(s.tint_r)),
          tint_g(_mm256_set1_pd(s.tint_g)),
          tint_b(_mm256_set1_pd(s.tint_b)) {}
};

// (c * factor) * tint for four lanes; the product lies in [0, 255] (factor and tint are at most 1),
// so truncation is the saturation.
inline __m128i glow4(__m128i channel, __m256d factor, __m256d tint) {
    return _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(channel), factor), tint));
}

inline __m256i glow8(__m256i channel, __m256d f_lo, __m256d f_hi, __m256d tint) {
    return _mm256_set_m128i(glow4(_mm256_extracti128_si256(channel, 1), f_hi, tint),
                            glow4(_mm256_castsi256_si128(channel), f_lo, tint));
}

// Bright words of eight source words.
inline __m256i bright8(__m256i w, const BrightConstants& c) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(w, 16), byte);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(w, 8), byte);
    const __m256i b = _mm256_and_si256(w, byte);
    const __m256i weighted = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(299)),
                         _mm256_mullo_epi32(g, _mm256_set1_epi32(587))),
        _mm256_mullo_epi32(b, _mm256_set1_epi32(114)));
    // weighted / 1000: below 2^18 the float product is within 2^-15 of the quotient and never
    // below it, while the fraction of a non-whole quotient is at most 0.999.
    const __m256i luma =
        _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(weighted), _mm256_set1_ps(0.001f)));
    const __m256i pass = _mm256_cmpgt_epi32(luma, c.level);
    if (_mm256_testz_si256(pass, pass)) return _mm256_setzero_si256();
    const __m256d lv = _mm256_set1_pd(c.level_d), dv = _mm256_set1_pd(c.divisor);
    const __m256d f_lo = _mm256_div_pd(_mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(luma)), lv), dv);
    const __m256d f_hi = _mm256_div_pd(_mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(luma, 1)), lv), dv);
    __m256i out = _mm256_and_si256(w, _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u)));
    out = _mm256_or_si256(out, _mm256_slli_epi32(glow8(r, f_lo, f_hi, c.tint_r), 16));
    out = _mm256_or_si256(out, _mm256_slli_epi32(glow8(g, f_lo, f_hi, c.tint_g), 8));
    out = _mm256_or_si256(out, glow8(b, f_lo, f_hi, c.tint_b));
    return _mm256_and_si256(out, pass);
}

// Sum of the R, G, B channels of words 2i and 2i + 1 of `top` plus those of `bottom`, shifted right
// by 2, for the four pairs of each 128-bit lane, as 16-bit values (two pairs per lane half).
inline __m256i pair_sums(__m256i top, __m256i bottom) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(top, zero), _mm256_unpacklo_epi8(bottom, zero));
    const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(top, zero), _mm256_unpackhi_epi8(bottom, zero));
    // lo holds words 0, 1 of each lane and hi words 2, 3, each word as four 16-bit channels.
    const __m256i sums = _mm256_add_epi16(_mm256_unpacklo_epi64(lo, hi), _mm256_unpackhi_epi64(lo, hi));
    return _mm256_srli_epi16(sums, 2);
}

// ---- Screen composite

// The table entry of each colour byte, gathered per channel; blocks whose layer colour bytes are all 0
// (dark areas) use row 0 of the table through the table's bit map instead: s, or s - 1 for the
// listed values.
struct ScreenConstants {
    __m256i lowered_bits;  // bit s of a 128-bit map: row 0 gives s - 1
    __m256i bit_of;
    bool zero_row_mapped;

    explicit ScreenConstants(const uint8_t* table)
        : lowered_bits(_mm256_broadcastsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + screen_zero_row_map)))),
          bit_of(_mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32,
                                  64, -128, 1, 2, 4, 8, 16, 32, 64, -128)),
          zero_row_mapped(table[screen_zero_row_flag] != 0) {}
};

inline __m256i lookup_channel(const uint8_t* table, __m256i index) {
    const __m256i entry = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(table),
                                                      index, _mm256_set1_epi32(-1), 1);
    return _mm256_and_si256(entry, _mm256_set1_epi32(0xFF));
}

inline __m256i screen8(__m256i s, __m256i l, const ScreenConstants& c, const uint8_t* table) {
    const __m256i colour_bytes = _mm256_set1_epi32(0x00FFFFFF);
    if (c.zero_row_mapped && _mm256_testz_si256(l, colour_bytes)) {
        const __m256i index = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(s, 3), _mm256_set1_epi8(0x1F)),
                                              _mm256_and_si256(s, _mm256_set1_epi8(static_cast<char>(0x80))));
        const __m256i bit = _mm256_shuffle_epi8(c.bit_of, _mm256_and_si256(s, _mm256_set1_epi8(7)));
        const __m256i lowered =
            _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(c.lowered_bits, index), bit), bit);
        return _mm256_add_epi8(s, _mm256_and_si256(lowered, colour_bytes));
    }
    const __m256i byte = _mm256_set1_epi32(0xFF), high = _mm256_set1_epi32(0xFF00);
    // Entry (b << 8) | s of each channel.
    const __m256i index_r = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(l, 8), high),
                                            _mm256_and_si256(_mm256_srli_epi32(s, 16), byte));
    const __m256i index_g = _mm256_or_si256(_mm256_and_si256(l, high), _mm256_and_si256(_mm256_srli_epi32(s, 8), byte));
    const __m256i index_b = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(l, 8), high), _mm256_and_si256(s, byte));
    __m256i out = _mm256_andnot_si256(colour_bytes, s);
    out = _mm256_or_si256(out, _mm256_slli_epi32(lookup_channel(table, index_r), 16));
    out = _mm256_or_si256(out, _mm256_slli_epi32(lookup_channel(table, index_g), 8));
    return _mm256_or_si256(out, lookup_channel(table, index_b));
}

}  // namespace

void bloom_bright_words_avx2(const uint32_t* source, uint32_t* layer, int64_t count,
                             const BloomSettings& s) {
    const BrightConstants c(s);
    int64_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(layer + k), bright8(w, c));
    }
    bloom_bright_words_portable(source + k, layer + k, count - k, s);
}

void bloom_bright_half_rows_avx2(const Image& image, const HalfLayer& half, int64_t first, int64_t last,
                                 const BloomSettings& s) {
    const BrightConstants c(s);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
    for (int64_t hy = first; hy < last; ++hy) {
        const uint32_t* top = image.row(static_cast<int32_t>(2 * hy));
        const uint32_t* bottom = top + image.row_pitch;
        uint32_t* out = half.row(hy);
        int32_t hx = 0;
        for (; hx + 8 <= half.half_width; hx += 8) {
            const auto load = [&](const uint32_t* row, int32_t offset) {
                return bright8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * hx + offset)), c);
            };
            const __m256i first_pairs = pair_sums(load(top, 0), load(bottom, 0));
            const __m256i second_pairs = pair_sums(load(top, 8), load(bottom, 8));
            // Pairs of the first lane of each input, then of the second: restore the order.
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(first_pairs, second_pairs), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + hx), _mm256_or_si256(packed, alpha));
        }
        bloom_bright_half_span_portable(top, bottom, out, hx, half.half_width, s);
    }
}

void bloom_screen_words_avx2(uint32_t* pixels, const uint32_t* layer, int64_t count,
                             const uint8_t* table) {
    const ScreenConstants c(table);
    int64_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + k));
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(layer + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + k), screen8(s, l, c, table));
    }
    bloom_screen_words_portable(pixels + k, layer + k, count - k, table);
}

void bloom_screen_half_rows_avx2(const Image& image, const HalfLayer& half, int64_t first, int64_t last,
                                 const uint8_t* table) {
    const ScreenConstants c(table);
    const __m256i twice = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    // Whole blocks of eight pixels whose four samples all lie inside the row: x + 8 <= 2 * half_width.
    const int32_t vector_end = 2 * half.half_width;
    for (int64_t y = first; y < last; ++y) {
        const uint32_t* samples = half.row(clamp_index(static_cast<int32_t>(y >> 1), half.half_height));
        uint32_t* row = image.row(static_cast<int32_t>(y));
        int32_t x = 0;
        for (; x + 8 <= vector_end && x + 8 <= image.width; x += 8) {
            const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
            const __m256i l = _mm256_permutevar8x32_epi32(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + x / 2))), twice);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), screen8(s, l, c, table));
        }
        bloom_screen_half_span_portable(row, samples, x, image.width, half.half_width, table);
    }
}

const BloomKernels bloom_avx2{Isa::avx2, &bloom_bright_words_avx2, &bloom_bright_half_rows_avx2,
                              &bloom_screen_words_avx2, &bloom_screen_half_rows_avx2};

}  // namespace qfx
