#include "bench_support.hpp"
#include "color/vignette.hpp"
#include "quorvalith_fx.h"

namespace {

void BM_vignette(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    for (auto _ : state) {
        tq_fx_vignette(words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                       static_cast<int32_t>(width * 4), 0.8, 0.0, 1.0, 0xFF000000u);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_vignette)->Apply(qfx_bench::standard_sizes);

void BM_vignette_portable(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    const qfx::VignetteSettings s = qfx::vignette_settings(w, h, 0.8, 0.0, 1.0, 0xFF000000u);
    for (auto _ : state) {
        qfx::vignette_rows(qfx::Image{words.data(), w, h, w, w * h}, s);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_vignette_portable)->Apply(qfx_bench::standard_sizes);

}  // namespace
