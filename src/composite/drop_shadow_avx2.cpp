// Drop shadow composite with AVX2: the integer form of the double composite, eight words at a time.
#include <immintrin.h>

#include <cstdint>

#include "../frame/divide_avx2.hpp"
#include "drop_shadow.hpp"

namespace qfx {

namespace {

// Sixteen channels as 16-bit lanes: s + l * (255 - a) / 255, and the lanes whose fraction is whole
// (the only ones a bound can correct), excluding l = 0, where the product is exact. (Alphas 0 and 255
// hold no bound and are excluded by the caller's map.)
inline __m256i channel_sum(__m256i l, __m256i inv_a, __m256i s, const VectorDivider16& by_255, __m256i* whole) {
    const __m256i x = _mm256_mullo_epi16(l, inv_a);
    const __m256i n = by_255.apply<false>(x);
    const __m256i exact = _mm256_cmpeq_epi16(_mm256_mullo_epi16(n, _mm256_set1_epi16(255)), x);
    *whole = _mm256_andnot_si256(_mm256_cmpeq_epi16(l, _mm256_setzero_si256()), exact);
    return _mm256_add_epi16(s, n);
}

}  // namespace

void drop_shadow_layer_rows_avx2(const Image& image, uint32_t* layer, int32_t ox, int32_t oy,
                                 uint32_t shadow_color, const Divider16& by_255, int64_t first,
                                 int64_t last) {
    const ShadowColumns columns = shadow_columns(image.width, ox);
    if (columns.begin >= columns.end) return;
    const __m256i shadow_alpha = _mm256_set1_epi32(static_cast<int32_t>(channel_a(shadow_color)));
    const __m256i colour = _mm256_set1_epi32(static_cast<int32_t>(shadow_color & 0x00FFFFFFu));
    // The products are below 2^16, so the 16-bit divider serves the 32-bit lanes (their high halves
    // stay 0).
    const VectorDivider16 divider(by_255);
    for (int64_t y = first; y < last; ++y) {
        const int64_t sy = y - oy;
        if (sy < 0 || sy >= image.height) continue;
        const uint32_t* source = image.pixels + sy * image.row_pitch;
        uint32_t* out = layer + y * image.row_pitch;
        int64_t x = columns.begin;
        for (; x + 8 <= columns.end; x += 8) {
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + (x - ox)));
            const __m256i product = _mm256_mullo_epi16(_mm256_srli_epi32(w, 24), shadow_alpha);
            const __m256i alpha = divider.apply<false>(product);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                                _mm256_or_si256(_mm256_slli_epi32(alpha, 24), colour));
        }
        drop_shadow_layer_span_portable(source, out, ox, x, columns.end, shadow_color, by_255);
    }
}

void drop_shadow_composite_avx2(const uint32_t* src, uint32_t* dst, const uint32_t* layer,
                                int64_t count, const ShadowBounds& bounds) {
    // A destination that starts inside the source, after it, would read words this loop has not yet
    // rewritten, eight at a time; the word-by-word loop keeps the sequential result there.
    const auto src_begin = reinterpret_cast<std::uintptr_t>(src);
    const auto dst_begin = reinterpret_cast<std::uintptr_t>(dst);
    if (dst_begin > src_begin && dst_begin - src_begin < static_cast<uint64_t>(count) * 4u) {
        drop_shadow_composite_portable(src, dst, layer, count, bounds);
        return;
    }
    const VectorDivider16 by_255(bounds.by_255);
    const __m256i alpha_spread = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15,
                                                  3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    const __m256i ones = _mm256_set1_epi8(-1);
    const __m256i zero = _mm256_setzero_si256();
    // The alphas with bounds, as a bit map over 255 - a split into two 16-byte halves.
    const __m256i map_lo = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bounds.alphas.data())));
    const __m256i map_hi = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bounds.alphas.data() + 16)));
    const __m256i bit_of = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,
                                            1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    int64_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k));
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(layer + k));
        const __m256i inv_a = _mm256_xor_si256(_mm256_shuffle_epi8(s, alpha_spread), ones);
        __m256i whole_lo, whole_hi;
        const __m256i lo = channel_sum(_mm256_unpacklo_epi8(l, zero), _mm256_unpacklo_epi8(inv_a, zero),
                                       _mm256_unpacklo_epi8(s, zero), by_255, &whole_lo);
        const __m256i hi = channel_sum(_mm256_unpackhi_epi8(l, zero), _mm256_unpackhi_epi8(inv_a, zero),
                                       _mm256_unpackhi_epi8(s, zero), by_255, &whole_hi);
        const __m256i out = _mm256_packus_epi16(lo, hi);
        const __m256i index = _mm256_and_si256(_mm256_srli_epi16(inv_a, 3), _mm256_set1_epi8(0x1F));
        const __m256i map_byte = _mm256_blendv_epi8(_mm256_shuffle_epi8(map_lo, index),
                                                    _mm256_shuffle_epi8(map_hi, index), inv_a);
        const __m256i bit = _mm256_shuffle_epi8(bit_of, _mm256_and_si256(inv_a, _mm256_set1_epi8(7)));
        const __m256i has_bounds = _mm256_cmpeq_epi8(_mm256_and_si256(map_byte, bit), bit);
        uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_packs_epi16(whole_lo, whole_hi), has_bounds)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), out);
        if (mask == 0) continue;
        // Rare lanes: apply the bound of their (alpha, layer) pair, byte by byte into the stored block
        // (byte j is channel j % 4 of word j / 4; the unpack and pack above keep the byte order). The
        // source bytes come from a copy, since dst may be src.
        alignas(32) uint8_t source[32], layered[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(source), s);
        _mm256_store_si256(reinterpret_cast<__m256i*>(layered), l);
        uint8_t* bytes = reinterpret_cast<uint8_t*>(dst + k);
        while (mask != 0) {
            const int j = __builtin_ctz(mask);
            mask &= mask - 1;
            const uint32_t a = source[(j & ~3) + 3];
            bytes[j] = static_cast<uint8_t>(shadow_channel_exact(layered[j], a, source[j], bounds));
        }
    }
    drop_shadow_composite_portable(src + k, dst + k, layer + k, count - k, bounds);
}

const DropShadowKernels drop_shadow_avx2{Isa::avx2, true, &drop_shadow_layer_rows_avx2,
                                         &drop_shadow_composite_avx2};

}  // namespace qfx
