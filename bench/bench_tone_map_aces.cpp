#include "bench_support.hpp"
#include "color/tone_map_aces.hpp"
#include "quorvalith_fx.h"

namespace {

void BM_tone_map_aces(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    for (auto _ : state) {
        tq_fx_tone_map_aces(words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                            static_cast<int32_t>(width * 4), 1.0);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_tone_map_aces)->Apply(qfx_bench::standard_sizes);

}  // namespace

namespace {

const int variants = qfx_bench::register_variants(
    "BM_tone_map_aces", qfx::byte_table_tables(), [](benchmark::State& state, qfx::Isa isa) {
        const int64_t width = state.range(0), height = state.range(1);
        std::vector<uint32_t> words = qfx_bench::random_image(width, height);
        const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
        for (auto _ : state) {
            qfx::tone_map_aces_call(isa, qfx::serial_runner, words.data(), w, h, w * 4, 1.0);
            benchmark::ClobberMemory();
        }
        qfx_bench::report_image(state, width, height);
    });

}  // namespace
