// tq_fx_tone_map_aces: exposure and the ACES filmic curve on every colour byte, whole-buffer pass.
#include "tone_map_aces.hpp"

#include "../frame/entry.hpp"
#include "quorvalith_fx.h"

namespace qfx {

int32_t tone_map_aces_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width, int32_t height,
                           int32_t stride_bytes, double exposure) {
    // Built once before the bands run, which then only read it. With a NaN exposure both clamps in
    // aces_channel leave y at 1.0, so each entry comes from 255.0; an exposure of 0 gives y = 0
    // throughout.
    const ByteTable table = aces_table(exposure);
    const ByteTableKernels& kernels = byte_table_tables().at_most(isa);
    // A byte's result depends on its own value and the table alone, so the split into bands cannot
    // change the output.
    return run_row_bands(statuses_minus_one, runner, pixels, width, height, stride_bytes, RowOrder::top_down,
                         whole_rows, [&](const Image& image, int64_t first, int64_t last) {
                             map_buffer_rows(kernels, image, table, first, last);
                         });
}

}  // namespace qfx

extern "C" int32_t tq_fx_tone_map_aces(uint32_t* pixels, int32_t width, int32_t height,
                                       int32_t stride_bytes, double exposure) {
    return qfx::tone_map_aces_call(qfx::chosen_isa(), qfx::serial_runner, pixels, width, height,
                                   stride_bytes, exposure);
}
