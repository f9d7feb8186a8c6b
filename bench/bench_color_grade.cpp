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

// The portable kernels, for comparison with the dispatched lines above.
void BM_color_grade_portable(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    const qfx::ByteTable table = qfx::grade_table(0.05, 1.1, 1.2);
    for (auto _ : state) {
        qfx::map_rgb_words(words.data(), width * height, table);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_color_grade_portable)->Apply(qfx_bench::standard_sizes);

void BM_color_grade_saturation_portable(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    const qfx::ByteTable table = qfx::grade_table(0.05, 1.1, 1.2);
    for (auto _ : state) {
        qfx::grade_saturate_words(words.data(), width * height, table, 0.8);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_color_grade_saturation_portable)->Apply(qfx_bench::standard_sizes);

}  // namespace
