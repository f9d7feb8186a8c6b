#include "bench_support.hpp"
#include "color/film_grain.hpp"
#include "quorvalith_fx.h"

namespace {

void BM_film_grain(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    for (auto _ : state) {
        tq_fx_film_grain(words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                         static_cast<int32_t>(width * 4), 0.1, 7);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_film_grain)->Apply(qfx_bench::standard_sizes);

void BM_film_grain_portable(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    for (auto _ : state) {
        qfx::film_grain_words(words.data(), width * height, 7, 0.1 * 255.0);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_film_grain_portable)->Apply(qfx_bench::standard_sizes);

}  // namespace
