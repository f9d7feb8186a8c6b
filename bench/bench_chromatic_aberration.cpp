#include <numbers>

#include "bench_support.hpp"
#include "displace/chromatic_aberration.hpp"
#include "quorvalith_fx.h"

namespace {

// A few pixels of fringe (offsets 3, 2), and a far vertical one (offset 300) whose ring holds 301 rows.
void BM_chromatic_aberration(benchmark::State& state, double amount_x, double amount_y, double angle) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    for (auto _ : state) {
        tq_fx_chromatic_aberration(words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                                   static_cast<int32_t>(width * 4), amount_x, amount_y, angle);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK_CAPTURE(BM_chromatic_aberration, near, 4.0, 3.0, 0.6)->Apply(qfx_bench::standard_sizes);
BENCHMARK_CAPTURE(BM_chromatic_aberration, far, 0.0, 300.0, std::numbers::pi / 2)
    ->Apply(qfx_bench::standard_sizes);

// The in-place pass with the portable row kernel (what a CPU without AVX2 runs), ring made once.
void BM_chromatic_aberration_in_place_portable(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    const qfx::Image image{words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                           static_cast<int32_t>(width), static_cast<int32_t>(width * height)};
    const qfx::AberrationOffsets o = qfx::aberration_offsets(4.0, 3.0, 0.6);
    std::vector<uint32_t> ring(static_cast<size_t>(qfx::aberration_ring_rows(image.height, o) * width));
    for (auto _ : state) {
        qfx::chromatic_aberration_in_place(qfx::Isa::portable, image, ring.data(), o);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_chromatic_aberration_in_place_portable)->Apply(qfx_bench::standard_sizes);

// For comparison: a whole copy of the image, then the AVX2 row kernels reading it.
void BM_chromatic_aberration_copy_then_pass(benchmark::State& state) {
    if (!qfx::cpu_has_avx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height), copy(words.size());
    const qfx::Image image{words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                           static_cast<int32_t>(width), static_cast<int32_t>(width * height)};
    const qfx::AberrationOffsets o = qfx::aberration_offsets(4.0, 3.0, 0.6);
    for (auto _ : state) {
        copy = words;
        qfx::chromatic_aberration_rows(qfx::aberration_row_avx2, image, copy.data(), o);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_chromatic_aberration_copy_then_pass)->Apply(qfx_bench::standard_sizes);

}  // namespace
