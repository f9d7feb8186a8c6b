#include "bench_support.hpp"
#include "color/scanlines.hpp"

namespace {

// Spacing 1 darkens every row: the full cost of the row pass.
const int variants = qfx_bench::register_in_place(
    "BM_scanlines", qfx::byte_table_tables(), [](uint32_t* p, int32_t w, int32_t h, qfx::Isa isa) {
        qfx::scanlines_call(isa, qfx::serial_runner, p, w, h, w * 4, 1, 0.3);
    });

}  // namespace
