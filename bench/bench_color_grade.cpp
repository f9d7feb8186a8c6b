#include "bench_support.hpp"
#include "color/color_grade.hpp"

namespace {

// Saturation 1 is the table alone; any other value adds the luma step.
const int variants = qfx_bench::register_in_place(
    "BM_color_grade", qfx::color_grade_tables(), [](uint32_t* p, int32_t w, int32_t h, qfx::Isa isa) {
        qfx::color_grade_call(isa, qfx::serial_runner, p, w, h, w * 4, 0.05, 1.1, 1.0, 1.2);
    });

const int saturation_variants = qfx_bench::register_in_place(
    "BM_color_grade_saturation", qfx::color_grade_tables(), [](uint32_t* p, int32_t w, int32_t h, qfx::Isa isa) {
        qfx::color_grade_call(isa, qfx::serial_runner, p, w, h, w * 4, 0.05, 1.1, 0.8, 1.2);
    });

}  // namespace
