// Bloom kernels with AVX2: the bright pass eight words at a time, the fused half-resolution bright
// pass, and the screen composite from a float estimate that is exact away from whole numbers.
#include <immintrin.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "bloom.hpp"

namespace qfx {

namespace {

// ---- Bright pass

struct BrightConstants {
    std::array<double, 256> factor;
    __m256i level;
    __m256d tint_r, tint_g, tint_b;

    explicit BrightConstants(const BloomSettings& s)
        : level(_mm256_set1_epi32(s.level)),
          tint_r(_mm256_set1_pd(s.tint_r)),
          tint_g(_mm256_set1_pd(s.tint_g)),
          tint_b(_mm256_set1_pd(s.tint_b)) {
        bloom_factor_table(s, factor.data());
    }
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
    const __m256d none = _mm256_setzero_pd(), all = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
    const __m256d f_lo = _mm256_mask_i32gather_pd(none, c.factor.data(), _mm256_castsi256_si128(luma), all, 8);
    const __m256d f_hi = _mm256_mask_i32gather_pd(none, c.factor.data(), _mm256_extracti128_si256(luma, 1), all, 8);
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

// The float estimate. With k = 255 - s and a = 1 - min(m, 0.99), the double composite is within
// 1e-9 of 255 - a * k for |intensity| <= 1e6, and the float estimate X of a * k within 2e-4 of the
// double a times k. Where X is farther than `margin` from every whole number, the result is
// 255 - ceil(X), limited to [0, 255]; other lanes, except those with b = 0, take the table.
constexpr float margin = 1.0f / 1024.0f;
constexpr double fast_intensity_limit = 1e6;

struct ScreenConstants {
    __m256 scale;  // intensity / 255
    __m256i channel_pick[3];
    __m256i lowered_bits;  // bit s of the 128-bit map: b = 0 gives s - 1
    __m256i bit_of;

    ScreenConstants(double intensity, const uint8_t* table) {
        scale = _mm256_set1_ps(static_cast<float>(intensity / 255.0));
        for (int c = 0; c < 3; ++c) {
            const char k = static_cast<char>(c), z = static_cast<char>(0x80);
            channel_pick[c] = _mm256_setr_epi8(k, z, z, z, static_cast<char>(k + 4), z, z, z,
                                               static_cast<char>(k + 8), z, z, z, static_cast<char>(k + 12), z, z, z,
                                               k, z, z, z, static_cast<char>(k + 4), z, z, z,
                                               static_cast<char>(k + 8), z, z, z, static_cast<char>(k + 12), z, z, z);
        }
        // Row b = 0 of the table; only values below 128 are ever lowered, and by one.
        alignas(16) uint8_t bits[16] = {};
        for (uint32_t s = 0; s < 128; ++s) {
            if (table[s] != s) bits[s >> 3] = static_cast<uint8_t>(bits[s >> 3] | (1u << (s & 7)));
        }
        lowered_bits = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bits)));
        bit_of = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,
                                  1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    }
};

// Whether row b = 0 of the table is s or s - 1 with s - 1 only below 128, as the map assumes.
bool zero_row_is_mappable(const uint8_t* table) {
    for (uint32_t s = 0; s < 256; ++s) {
        if (table[s] != s && (s >= 128 || s == 0 || table[s] != s - 1)) return false;
    }
    return true;
}

// One colour channel of eight words; sets `unsafe` lanes (all ones) that need the table.
inline __m256i screen_channel8(__m256i inv_source, __m256i layer, __m256i pick, const ScreenConstants& c,
                               __m256i* unsafe) {
    const __m256i k = _mm256_shuffle_epi8(inv_source, pick);
    const __m256i b = _mm256_shuffle_epi8(layer, pick);
    const __m256 m = _mm256_min_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(b), c.scale), _mm256_set1_ps(0.99f));
    const __m256 x = _mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), m), _mm256_cvtepi32_ps(k));
    const __m256 up = _mm256_round_ps(x, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    const __m256 gap = _mm256_sub_ps(up, x);
    const __m256 near = _mm256_or_ps(_mm256_cmp_ps(gap, _mm256_set1_ps(margin), _CMP_LT_OQ),
                                     _mm256_cmp_ps(gap, _mm256_set1_ps(1.0f - margin), _CMP_GT_OQ));
    *unsafe = _mm256_andnot_si256(_mm256_cmpeq_epi32(b, _mm256_setzero_si256()), _mm256_castps_si256(near));
    // Beyond the int32 range the conversion gives INT32_MIN, which the packing below turns into 0.
    return _mm256_cvttps_epi32(_mm256_sub_ps(_mm256_set1_ps(255.0f), up));
}

// Screen composite of eight words; lanes that need the table are fixed one by one.
inline __m256i screen8(__m256i s, __m256i l, const ScreenConstants& c, const uint8_t* table) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i colour_bytes = _mm256_set1_epi32(0x00FFFFFF);
    // b = 0: s, or s - 1 for the values of the map.
    const __m256i index = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(s, 3), _mm256_set1_epi8(0x1F)),
                                          _mm256_and_si256(s, _mm256_set1_epi8(static_cast<char>(0x80))));
    const __m256i bit = _mm256_shuffle_epi8(c.bit_of, _mm256_and_si256(s, _mm256_set1_epi8(7)));
    const __m256i lowered = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(c.lowered_bits, index), bit), bit);
    const __m256i dark = _mm256_add_epi8(s, lowered);
    const __m256i zero_layer = _mm256_and_si256(_mm256_cmpeq_epi8(l, zero), colour_bytes);
    if (_mm256_testc_si256(zero_layer, colour_bytes)) return _mm256_blendv_epi8(s, dark, colour_bytes);

    const __m256i inv = _mm256_xor_si256(s, _mm256_set1_epi8(-1));
    __m256i unsafe_b, unsafe_g, unsafe_r;
    const __m256i out_b = screen_channel8(inv, l, c.channel_pick[0], c, &unsafe_b);
    const __m256i out_g = screen_channel8(inv, l, c.channel_pick[1], c, &unsafe_g);
    const __m256i out_r = screen_channel8(inv, l, c.channel_pick[2], c, &unsafe_r);
    // Lane order per 128-bit half: B0-3 G0-3 R0-3 A0-3 as bytes, then interleaved back into words.
    const __m256i bg = _mm256_packus_epi32(out_b, out_g);
    const __m256i ra = _mm256_packus_epi32(out_r, _mm256_srli_epi32(s, 24));
    const __m256i planar = _mm256_packus_epi16(bg, ra);
    const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                                0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m256i out = _mm256_shuffle_epi8(planar, interleave);
    out = _mm256_blendv_epi8(out, dark, zero_layer);

    const __m256i unsafe = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(unsafe_b, _mm256_set1_epi32(0xFF)),
                                                           _mm256_and_si256(unsafe_g, _mm256_set1_epi32(0xFF00))),
                                           _mm256_and_si256(unsafe_r, _mm256_set1_epi32(0xFF0000)));
    uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(unsafe));
    if (mask == 0) return out;
    alignas(32) uint8_t bytes[32], source[32], layered[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), out);
    _mm256_store_si256(reinterpret_cast<__m256i*>(source), s);
    _mm256_store_si256(reinterpret_cast<__m256i*>(layered), l);
    while (mask != 0) {
        const int j = __builtin_ctz(mask);
        mask &= mask - 1;
        bytes[j] = table[(static_cast<uint32_t>(layered[j]) << 8) | source[j]];
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
}

// Whether the float estimate may serve this call; otherwise every word takes the table.
bool estimate_serves(double intensity, const uint8_t* table) {
    return std::fabs(intensity) <= fast_intensity_limit && zero_row_is_mappable(table);
}

}  // namespace

void bloom_bright_pass_avx2(const uint32_t* source, uint32_t* layer, int64_t count,
                            const BloomSettings& s) {
    const BrightConstants c(s);
    int64_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(layer + k), bright8(w, c));
    }
    for (; k < count; ++k) layer[k] = bright_word(source[k], s);
}

void bloom_bright_half_avx2(const Image& image, const HalfLayer& half, const BloomSettings& s) {
    const BrightConstants c(s);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
    for (int32_t hy = 0; hy < half.half_height; ++hy) {
        const uint32_t* top = image.row(2 * hy);
        const uint32_t* bottom = top + image.row_pitch;
        uint32_t* out = half.words + static_cast<std::intptr_t>(hy) * half.half_width;
        int32_t hx = 0;
        for (; hx + 8 <= half.half_width; hx += 8) {
            const auto load = [&](const uint32_t* row, int32_t offset) {
                return bright8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * hx + offset)), c);
            };
            const __m256i first = pair_sums(load(top, 0), load(bottom, 0));
            const __m256i second = pair_sums(load(top, 8), load(bottom, 8));
            // Pairs of the first lane of each input, then of the second: restore the order.
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + hx), _mm256_or_si256(packed, alpha));
        }
        for (; hx < half.half_width; ++hx) {
            out[hx] = average_four(bright_word(top[2 * hx], s), bright_word(top[2 * hx + 1], s),
                                   bright_word(bottom[2 * hx], s), bright_word(bottom[2 * hx + 1], s));
        }
    }
}

void bloom_screen_full_avx2(uint32_t* pixels, const uint32_t* layer, int64_t count,
                            const uint8_t* table, double intensity) {
    if (!estimate_serves(intensity, table)) {
        bloom_screen_full_portable(pixels, layer, count, table);
        return;
    }
    const ScreenConstants c(intensity, table);
    int64_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + k));
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(layer + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + k), screen8(s, l, c, table));
    }
    for (; k < count; ++k) pixels[k] = screen_word(pixels[k], layer[k], table);
}

void bloom_screen_half_avx2(const Image& image, const HalfLayer& half, const uint8_t* table,
                            double intensity) {
    if (!estimate_serves(intensity, table)) {
        bloom_screen_half_portable(image, half, table);
        return;
    }
    const ScreenConstants c(intensity, table);
    const __m256i twice = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    // Whole blocks of eight pixels whose four samples all lie inside the row: x + 8 <= 2 * half_width.
    const int32_t vector_end = 2 * half.half_width;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint32_t* samples =
            half.words + static_cast<std::intptr_t>(clamp_index(y >> 1, half.half_height)) * half.half_width;
        uint32_t* row = image.row(y);
        int32_t x = 0;
        for (; x + 8 <= vector_end && x + 8 <= image.width; x += 8) {
            const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
            const __m256i l = _mm256_permutevar8x32_epi32(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + x / 2))), twice);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), screen8(s, l, c, table));
        }
        for (; x < image.width; ++x) {
            row[x] = screen_word(row[x], samples[clamp_index(x >> 1, half.half_width)], table);
        }
    }
}

}  // namespace qfx
