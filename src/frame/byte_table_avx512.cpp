// The byte table applied with AVX-512 VBMI: sixteen words per register, every byte looked up in
// registers. vpermi2b looks up 64 bytes at once in a 128-entry table held in two registers by the
// low seven bits of each index byte; the table's lower and upper halves are two such pairs, and the
// index byte's top bit picks between the two lookups. Alpha bytes keep their value through the
// write masks, and the last partial register is loaded and stored under a word mask.
#include "avx512.hpp"

#include "byte_table.hpp"

namespace qfx {

namespace {

struct Halves {
    __m512i t0, t1, t2, t3;  // entries 0-63, 64-127, 128-191, 192-255

    explicit Halves(const ByteTable& table)
        : t0(_mm512_loadu_si512(table.data())),
          t1(_mm512_loadu_si512(table.data() + 64)),
          t2(_mm512_loadu_si512(table.data() + 128)),
          t3(_mm512_loadu_si512(table.data() + 192)) {}
};

// The colour bytes of sixteen words (bytes 0-2 of every four).
constexpr __mmask64 colour_bytes = 0x7777777777777777ull;

inline __m512i map_sixteen(const Halves& h, __m512i x) {
    const __mmask64 high = _mm512_movepi8_mask(x) & colour_bytes;
    const __m512i lower = _mm512_mask2_permutex2var_epi8(h.t0, x, colour_bytes & ~high, h.t1);
    const __m512i upper = _mm512_permutex2var_epi8(h.t2, x, h.t3);
    return _mm512_mask_mov_epi8(lower, high, upper);
}

}  // namespace

void map_rgb_words_avx512(uint32_t* words, int64_t count, const ByteTable& table) {
    const Halves h(table);
    int64_t k = 0;
    for (; k + 64 <= count; k += 64) {
        // Four independent registers per step keep the permute unit busy.
        __m512i x[4];
        for (int i = 0; i < 4; ++i) x[i] = _mm512_loadu_si512(words + k + 16 * i);
        for (int i = 0; i < 4; ++i) _mm512_storeu_si512(words + k + 16 * i, map_sixteen(h, x[i]));
    }
    for (; k + 16 <= count; k += 16) {
        _mm512_storeu_si512(words + k, map_sixteen(h, _mm512_loadu_si512(words + k)));
    }
    if (k < count) {
        const __mmask16 live = static_cast<__mmask16>((1u << (count - k)) - 1u);
        const __m512i x = _mm512_maskz_loadu_epi32(live, words + k);
        _mm512_mask_storeu_epi32(words + k, live, map_sixteen(h, x));
    }
}

const ByteTableKernels byte_table_avx512{Isa::avx512, &map_rgb_words_avx512};

}  // namespace qfx
