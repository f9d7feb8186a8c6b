/*
 * One timed line per film grain kernel table, with fixed arguments so the variants stay
 * comparable.
 */
#include "bench_support.hpp"
#include "color/film_grain.hpp"

namespace {

const int variants = qfx_bench::register_in_place(
    "BM_film_grain", qfx::film_grain_tables(), [](uint32_t* p, int32_t w, int32_t h, qfx::Isa isa) {
        qfx::film_grain_call(isa, qfx::serial_runner, p, w, h, w * 4, 0.1, 7);
    });

}  // namespace
