// The portable byte-table kernel and the byte-table kernels of every variant.
#include "byte_table.hpp"

namespace qfx {

void map_rgb_words(uint32_t* words, int64_t count, const ByteTable& table) {
    for (int64_t k = 0; k < count; ++k) words[k] = map_rgb(words[k], table);
}

const ByteTableKernels byte_table_portable{Isa::portable, &map_rgb_words};

const KernelTables<ByteTableKernels>& byte_table_tables() {
    static constexpr KernelTables<ByteTableKernels> tables{
        .portable = &byte_table_portable,
        .avx2 = QFX_AVX2_TABLE(byte_table_avx2),
        .avx512 = QFX_AVX512_TABLE(byte_table_avx512)};
    return tables;
}

}  // namespace qfx
