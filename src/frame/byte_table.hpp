// Applying one 256-entry byte table to the R, G and B bytes of a run of words, alpha kept. Shared by
// the effects whose channel result depends only on the byte value and the call's settings.
#pragma once

#include <array>
#include <cstdint>

namespace qfx {

using ByteTable = std::array<uint8_t, 256>;

inline uint32_t map_rgb(uint32_t word, const ByteTable& table) {
    return (word & 0xFF000000u) | (static_cast<uint32_t>(table[(word >> 16) & 0xFFu]) << 16) |
           (static_cast<uint32_t>(table[(word >> 8) & 0xFFu]) << 8) | table[word & 0xFFu];
}

inline void map_rgb_words(uint32_t* words, int64_t count, const ByteTable& table) {
    for (int64_t k = 0; k < count; ++k) words[k] = map_rgb(words[k], table);
}

}  // namespace qfx
