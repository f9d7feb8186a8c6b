#include "bench_support.hpp"
#include "displace/glitch_displacement.hpp"
#include "quorvalith_fx.h"

namespace {

// band_count bands of up to max_shift 40 columns; 16 is a typical glitch, 400 covers most rows of
// 1080 and many several times.
void BM_glitch_displacement(benchmark::State& state, int32_t band_count) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    for (auto _ : state) {
        tq_fx_glitch_displacement(words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                                  static_cast<int32_t>(width * 4), band_count, 40, 7);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK_CAPTURE(BM_glitch_displacement, bands16, 16)->Apply(qfx_bench::standard_sizes);
BENCHMARK_CAPTURE(BM_glitch_displacement, bands400, 400)->Apply(qfx_bench::standard_sizes);

// The plain walk for comparison: the copy of the whole image, then every band row from the copy.
void BM_glitch_displacement_copy_walk(benchmark::State& state, int32_t band_count) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height), copy(words.size());
    const qfx::Image image{words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                           static_cast<int32_t>(width), static_cast<int32_t>(width * height)};
    for (auto _ : state) {
        copy = words;
        qfx::glitch_displacement_rows(image, copy.data(), band_count, 40, 7);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK_CAPTURE(BM_glitch_displacement_copy_walk, bands16, 16)->Apply(qfx_bench::standard_sizes);
BENCHMARK_CAPTURE(BM_glitch_displacement_copy_walk, bands400, 400)->Apply(qfx_bench::standard_sizes);

}  // namespace
