#include "bench_support.hpp"
#include "color/vignette.hpp"
#include "quorvalith_fx.h"

// Every iteration starts from the same random image (restored outside the timing): applied over and
// over, the vignette drives pixels toward its colour, where the exact fallback is taken far more often
// than on a natural image.
namespace {

void restore(benchmark::State& state, std::vector<uint32_t>& words, const std::vector<uint32_t>& source) {
    state.PauseTiming();
    words = source;
    state.ResumeTiming();
}

void BM_vignette(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    const std::vector<uint32_t> source = qfx_bench::random_image(width, height);
    std::vector<uint32_t> words = source;
    for (auto _ : state) {
        restore(state, words, source);
        tq_fx_vignette(words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                       static_cast<int32_t>(width * 4), 0.8, 0.0, 1.0, 0xFF000000u);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_vignette)->Apply(qfx_bench::standard_sizes);

// A strength above 1 takes the double-precision blend instead of the fixed-point one.
void BM_vignette_overshoot(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    const std::vector<uint32_t> source = qfx_bench::random_image(width, height);
    std::vector<uint32_t> words = source;
    for (auto _ : state) {
        restore(state, words, source);
        tq_fx_vignette(words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                       static_cast<int32_t>(width * 4), 1.5, 0.2, 0.7, 0xFF204060u);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_vignette_overshoot)->Apply(qfx_bench::standard_sizes);

const int variants = qfx_bench::register_variants(
    "BM_vignette", qfx::vignette_tables(), [](benchmark::State& state, qfx::Isa isa) {
        const int64_t width = state.range(0), height = state.range(1);
        const std::vector<uint32_t> source = qfx_bench::random_image(width, height);
        std::vector<uint32_t> words = source;
        const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
        for (auto _ : state) {
            restore(state, words, source);
            qfx::vignette_call(isa, qfx::serial_runner, words.data(), w, h, w * 4, 0.8, 0.0, 1.0, 0xFF000000u);
            benchmark::ClobberMemory();
        }
        qfx_bench::report_image(state, width, height);
    });

}  // namespace
