// The byte table applied with AVX2: thirty-two words per step, every byte looked up in registers.
//
// vpshufb looks up sixteen entries by the low four bits of each index byte, and gives 0 where the
// index byte has its top bit set. The 256-entry table is sixteen such rows: rows i and i + 8 are
// looked up with the index's top bit cleared for the one and set for the other and OR-ed, and a tree
// of byte blends keyed by bits 4, 5 and 6 of the byte (each shifted into the top bit, which vpblendvb
// reads) keeps the row of its high nibble.
// Alpha bytes need no lookup: of every four vectors, the R, G and B bytes of the fourth ride in the
// alpha bytes of the other three, so three vectors of lookups serve thirty-two words.
#include <immintrin.h>

#include "byte_table.hpp"

namespace qfx {

namespace {

// The sixteen rows, each repeated in both 128-bit lanes (vpshufb works within a lane).
struct Rows {
    __m256i row[16];

    explicit Rows(const ByteTable& table) {
        for (size_t i = 0; i < 16; ++i) {
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data() + 16 * i));
            row[i] = _mm256_broadcastsi128_si256(r);
        }
    }
};

// Every byte of the N vectors through the table; the vectors share each row register.
template <int N>
inline void lookup(const Rows& rows, __m256i (&x)[N]) {
    const __m256i keep = _mm256_set1_epi8(static_cast<char>(0x8F)), top = _mm256_set1_epi8(-128);
    __m256i low[N], high[N], level0[N][8];
    for (int n = 0; n < N; ++n) {
        low[n] = _mm256_and_si256(x[n], keep);
        high[n] = _mm256_xor_si256(low[n], top);
    }
    for (int i = 0; i < 8; ++i) {
        const __m256i lower = rows.row[i], upper = rows.row[i + 8];
        for (int n = 0; n < N; ++n) {
            level0[n][i] = _mm256_or_si256(_mm256_shuffle_epi8(lower, low[n]),
                                           _mm256_shuffle_epi8(upper, high[n]));
        }
    }
    // The 16-bit shifts fill each byte's top bit from the same byte.
    for (int n = 0; n < N; ++n) {
        const __m256i b4 = _mm256_slli_epi16(x[n], 3), b5 = _mm256_slli_epi16(x[n], 2),
                      b6 = _mm256_slli_epi16(x[n], 1);
        __m256i level1[4];
        for (int i = 0; i < 4; ++i) level1[i] = _mm256_blendv_epi8(level0[n][2 * i], level0[n][2 * i + 1], b4);
        const __m256i level2a = _mm256_blendv_epi8(level1[0], level1[1], b5);
        const __m256i level2b = _mm256_blendv_epi8(level1[2], level1[3], b5);
        x[n] = _mm256_blendv_epi8(level2a, level2b, b6);
    }
}

inline __m256i alpha_mask() { return _mm256_set1_epi32(static_cast<int>(0xFF000000u)); }

inline void map_eight(const Rows& rows, uint32_t* words) {
    __m256i* at = reinterpret_cast<__m256i*>(words);
    const __m256i x = _mm256_loadu_si256(at);
    __m256i v[1] = {x};
    lookup(rows, v);
    _mm256_storeu_si256(at, _mm256_blendv_epi8(v[0], x, alpha_mask()));
}

inline void map_thirty_two(const Rows& rows, uint32_t* words) {
    __m256i* at = reinterpret_cast<__m256i*>(words);
    const __m256i a = _mm256_loadu_si256(at), b = _mm256_loadu_si256(at + 1),
                  c = _mm256_loadu_si256(at + 2), d = _mm256_loadu_si256(at + 3);
    const __m256i alpha = alpha_mask();
    // The R, G and B bytes of d move into the alpha bytes of a, b and c.
    __m256i v[3] = {_mm256_blendv_epi8(a, _mm256_slli_epi32(d, 8), alpha),
                    _mm256_blendv_epi8(b, _mm256_slli_epi32(d, 16), alpha),
                    _mm256_blendv_epi8(c, _mm256_slli_epi32(d, 24), alpha)};
    lookup(rows, v);
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(v[0], 8), _mm256_set1_epi32(0x00FF0000));
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(v[1], 16), _mm256_set1_epi32(0x0000FF00));
    const __m256i bl = _mm256_srli_epi32(v[2], 24);
    const __m256i mapped_d = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(d, alpha), r), _mm256_or_si256(g, bl));
    _mm256_storeu_si256(at, _mm256_blendv_epi8(v[0], a, alpha));
    _mm256_storeu_si256(at + 1, _mm256_blendv_epi8(v[1], b, alpha));
    _mm256_storeu_si256(at + 2, _mm256_blendv_epi8(v[2], c, alpha));
    _mm256_storeu_si256(at + 3, mapped_d);
}

}  // namespace

void map_rgb_words_avx2(uint32_t* words, int64_t count, const ByteTable& table) {
    const Rows rows(table);
    int64_t k = 0;
    for (; k + 32 <= count; k += 32) map_thirty_two(rows, words + k);
    for (; k + 8 <= count; k += 8) map_eight(rows, words + k);
    if (k < count) map_rgb_words(words + k, count - k, table);
}

const ByteTableKernels byte_table_avx2{Isa::avx2, &map_rgb_words_avx2};

}  // namespace qfx
