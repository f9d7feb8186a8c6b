#include "bench_support.hpp"
#include "color/color_grade.hpp"
#include "quorvalith_fx.h"

namespace {

// Saturation 1: the grade table alone.
void BM_color_grade(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    for (auto _ : state) {
        tq_fx_color_grade(words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                          static_cast<int32_t>(width * 4), 0.05, 1.1, 1.0, 1.2);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_color_grade)->Apply(qfx_bench::standard_sizes);

void BM_color_grade_saturation(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    for (auto _ : state) {
        tq_fx_color_grade(words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                          static_cast<int32_t>(width * 4), 0.05, 1.1, 0.8, 1.2);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_color_grade_saturation)->Apply(qfx_bench::standard_sizes);

const int variants = qfx_bench::register_variants(
    "BM_color_grade", qfx::color_grade_tables(), [](benchmark::State& state, qfx::Isa isa) {
        const int64_t width = state.range(0), height = state.range(1);
        std::vector<uint32_t> words = qfx_bench::random_image(width, height);
        const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
        for (auto _ : state) {
            qfx::color_grade_call(isa, qfx::serial_runner, words.data(), w, h, w * 4, 0.05, 1.1, 1.0, 1.2);
            benchmark::ClobberMemory();
        }
        qfx_bench::report_image(state, width, height);
    });

const int saturation_variants = qfx_bench::register_variants(
    "BM_color_grade_saturation", qfx::color_grade_tables(), [](benchmark::State& state, qfx::Isa isa) {
        const int64_t width = state.range(0), height = state.range(1);
        std::vector<uint32_t> words = qfx_bench::random_image(width, height);
        const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
        for (auto _ : state) {
            qfx::color_grade_call(isa, qfx::serial_runner, words.data(), w, h, w * 4, 0.05, 1.1, 0.8, 1.2);
            benchmark::ClobberMemory();
        }
        qfx_bench::report_image(state, width, height);
    });

}  // namespace
