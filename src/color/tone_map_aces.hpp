// ACES filmic tone mapping: the curve of one channel, the per-call byte table, and the call.
#pragma once

#include <array>
#include <cstdint>

#include "../frame/byte_table.hpp"
#include "../frame/numeric.hpp"
#include "../frame/runner.hpp"

namespace qfx {

// One channel byte through exposure and the curve, each double operation in this order.
inline uint32_t aces_channel(uint32_t c, double exposure) {
    const double x = (static_cast<double>(c) / 255.0) * exposure;
    const double n = (x * 2.51 + 0.03) * x;
    const double d = (x * 2.43 + 0.59) * x + 0.14;
    double y = n / d;
    y = y < 1.0 ? y : 1.0;
    y = y > 0.0 ? y : 0.0;
    return saturate_byte(y * 255.0);
}

// The plan: the curve depends only on the byte and the exposure, so 256 evaluations serve the image.
inline ByteTable aces_table(double exposure) {
    ByteTable table{};
    for (uint32_t c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(aces_channel(c, exposure));
    return table;
}

// Its kernels are the shared byte-table ones (every effect has a <name>_tables()).
inline const KernelTables<ByteTableKernels>& tone_map_aces_tables() { return byte_table_tables(); }

// tq_fx_tone_map_aces with the kernels of `isa` (or the widest below it) on `runner`.
int32_t tone_map_aces_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width, int32_t height,
                           int32_t stride_bytes, double exposure);

}  // namespace qfx
