// Applying one 256-entry byte table to the R, G and B bytes of a run of words, alpha kept. Shared by
// the effects whose channel result depends only on the byte value and the call's settings.
#pragma once

#include <array>
#include <cstdint>

#include "image.hpp"
#include "kernel_table.hpp"

namespace qfx {

using ByteTable = std::array<uint8_t, 256>;

inline uint32_t map_rgb(uint32_t word, const ByteTable& table) {
    return (word & 0xFF000000u) | (static_cast<uint32_t>(table[(word >> 16) & 0xFFu]) << 16) |
           (static_cast<uint32_t>(table[(word >> 8) & 0xFFu]) << 8) | table[word & 0xFFu];
}

// The portable kernel; the faster ones hand it their tails.
void map_rgb_words(uint32_t* words, int64_t count, const ByteTable& table);
void map_rgb_words_avx2(uint32_t* words, int64_t count, const ByteTable& table);
// Sixteen at a time with byte permutes; requires AVX-512 F, BW, VL and VBMI.
void map_rgb_words_avx512(uint32_t* words, int64_t count, const ByteTable& table);

struct ByteTableKernels {
    Isa isa;
    void (*map_words)(uint32_t* words, int64_t count, const ByteTable& table);
};

extern const ByteTableKernels byte_table_portable;
extern const ByteTableKernels byte_table_avx2;
extern const ByteTableKernels byte_table_avx512;
const KernelTables<ByteTableKernels>& byte_table_tables();

// The table through every word of rows [first, last) of a top-down image, padding words included.
inline void map_buffer_rows(const ByteTableKernels& kernels, const Image& image, const ByteTable& table,
                            int64_t first, int64_t last) {
    kernels.map_words(image.row(static_cast<int32_t>(first)), (last - first) * image.row_pitch, table);
}

}  // namespace qfx

