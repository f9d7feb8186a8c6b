// The byte table applied with AVX2: thirty-two bytes per step looked up in registers with vpshufb.
//
// vpshufb looks up sixteen entries by the low four bits of each index byte and gives 0 where the
// index byte has its top bit set. For indices below 128, x - 16i keeps its top bit clear exactly when
// i <= x / 16, so XOR-ing the lookups of x - 16i (i = 0..7) in the difference tables
// D_i = T_i ^ T_(i-1) telescopes to T_(x/16)[x % 16]. Indices from 128 do the same with i = 8..15,
// and the top bit of x picks one of the two sums. Alpha bytes are looked up too and then restored.
#include <immintrin.h>

#include "byte_table.hpp"

namespace qfx {

namespace {

struct Lookup {
    __m256i diff[16];

    explicit Lookup(const ByteTable& table) {
        for (int i = 0; i < 16; ++i) {
            alignas(16) uint8_t d[16];
            for (int j = 0; j < 16; ++j) {
                const bool first_of_half = i == 0 || i == 8;
                const uint8_t previous = first_of_half ? 0 : table[static_cast<size_t>(16 * (i - 1) + j)];
                d[j] = static_cast<uint8_t>(table[static_cast<size_t>(16 * i + j)] ^ previous);
            }
            diff[i] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(d)));
        }
    }

    __m256i operator()(__m256i x) const {
        __m256i low = _mm256_shuffle_epi8(diff[0], x);
        __m256i high = _mm256_shuffle_epi8(diff[8], _mm256_sub_epi8(x, _mm256_set1_epi8(-128)));
        for (int i = 1; i < 8; ++i) {
            const __m256i shifted = _mm256_sub_epi8(x, _mm256_set1_epi8(static_cast<char>(16 * i)));
            low = _mm256_xor_si256(low, _mm256_shuffle_epi8(diff[i], shifted));
            const __m256i shifted_high =
                _mm256_sub_epi8(x, _mm256_set1_epi8(static_cast<char>(128 + 16 * i)));
            high = _mm256_xor_si256(high, _mm256_shuffle_epi8(diff[8 + i], shifted_high));
        }
        const __m256i mapped = _mm256_blendv_epi8(low, high, x);
        return _mm256_blendv_epi8(mapped, x, _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
    }
};

}  // namespace

void map_rgb_words_avx2(uint32_t* words, int64_t count, const ByteTable& table) {
    const Lookup lookup(table);
    int64_t k = 0;
    for (; k + 8 <= count; k += 8) {
        __m256i* at = reinterpret_cast<__m256i*>(words + k);
        _mm256_storeu_si256(at, lookup(_mm256_loadu_si256(at)));
    }
    for (; k < count; ++k) words[k] = map_rgb(words[k], table);
}

}  // namespace qfx
