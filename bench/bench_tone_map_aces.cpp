/*
 * ACES tone mapping runs on the shared byte table kernels, so its variants come from
 * byte_table_tables().
 */
#include "bench_support.hpp"
#include "color/tone_map_aces.hpp"

namespace {

const int variants = qfx_bench::register_in_place(
    "BM_tone_map_aces", qfx::byte_table_tables(), [](uint32_t* p, int32_t w, int32_t h, qfx::Isa isa) {
        qfx::tone_map_aces_call(isa, qfx::serial_runner, p, w, h, w * 4, 1.0);
    });

}  // namespace
