// Applying one 256-entry byte table to the R, G and B bytes of a run of words, alpha kept. Shared by
// the effects whose channel result depends only on the byte value and the call's settings.
#pragma once

#include <array>
#include <cstdint>

#include "cpu.hpp"

// The AVX2 kernel files are built only for x86-64 targets.
#if defined(__x86_64__) || defined(_M_X64)
#define QFX_AVX2_KERNELS 1
#else
#define QFX_AVX2_KERNELS 0
#endif

namespace qfx {

using ByteTable = std::array<uint8_t, 256>;

inline uint32_t map_rgb(uint32_t word, const ByteTable& table) {
    return (word & 0xFF000000u) | (static_cast<uint32_t>(table[(word >> 16) & 0xFFu]) << 16) |
           (static_cast<uint32_t>(table[(word >> 8) & 0xFFu]) << 8) | table[word & 0xFFu];
}

inline void map_rgb_words(uint32_t* words, int64_t count, const ByteTable& table) {
    for (int64_t k = 0; k < count; ++k) words[k] = map_rgb(words[k], table);
}

// The same words as map_rgb_words, eight at a time with in-register lookups.
void map_rgb_words_avx2(uint32_t* words, int64_t count, const ByteTable& table);
// Sixteen at a time with byte permutes; requires AVX-512 F, BW, VL and VBMI.
void map_rgb_words_avx512(uint32_t* words, int64_t count, const ByteTable& table);

// Picks the variant for this CPU. Asks the CPU on every call, so callers that map many short runs
// (one per row) choose once with best_isa() and call the variant themselves.
inline void map_rgb_words_isa(Isa isa, uint32_t* words, int64_t count, const ByteTable& table) {
#if QFX_AVX2_KERNELS
    if (isa == Isa::avx2) {
        map_rgb_words_avx2(words, count, table);
        return;
    }
#else
    (void)isa;
#endif
    map_rgb_words(words, count, table);
}

inline void map_rgb_words_fast(uint32_t* words, int64_t count, const ByteTable& table) {
    map_rgb_words_isa(best_isa(), words, count, table);
}

}  // namespace qfx
