// Benchmark fixtures: images of the standard sizes and the counters every effect reports.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "frame/kernel_table.hpp"

namespace qfx_bench {

// A tightly packed image of random opaque-ish pixel words.
inline std::vector<uint32_t> random_image(int64_t width, int64_t height, uint32_t seed = 42) {
    std::vector<uint32_t> words(static_cast<size_t>(width * height));
    std::mt19937 generator(seed);
    for (uint32_t& word : words) word = static_cast<uint32_t>(generator());
    return words;
}

// Reports bytes and pixels per second and nanoseconds per pixel for an image of width x height.
inline void report_image(benchmark::State& state, int64_t width, int64_t height) {
    const int64_t pixels = width * height;
    state.SetBytesProcessed(state.iterations() * pixels * 4);
    state.SetItemsProcessed(state.iterations() * pixels);
    state.counters["ns_per_px"] = benchmark::Counter(
        static_cast<double>(pixels) * static_cast<double>(state.iterations()) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["px"] = static_cast<double>(pixels);
}

// The standard sizes: 1920x1080 and 3840x2160; with QFX_BENCH_ALL_SIZES=1 in the environment also
// 256x256 and 7680x4320, to show the cost per pixel across sizes.
inline void standard_sizes(benchmark::internal::Benchmark* b) {
    const char* all = std::getenv("QFX_BENCH_ALL_SIZES");
    const bool all_sizes = all != nullptr && all[0] == '1';
    if (all_sizes) b->Args({256, 256});
    b->Args({1920, 1080})->Args({3840, 2160});
    if (all_sizes) b->Args({7680, 4320});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Registers `name_<isa>` for every variant the effect's tables have here, each reporting the variant
// that ran as its label; body(state, isa) runs the effect's call with that Isa. Returns a value to
// initialise a namespace-scope constant with, which registers at start-up.
template <class Kernels, class Body>
int register_variants(const std::string& name, const qfx::KernelTables<Kernels>& tables, Body body) {
    for (const qfx::Isa isa : qfx::isas) {
        if (!tables.has(isa)) continue;
        benchmark::RegisterBenchmark((name + "_" + qfx::isa_name(isa)).c_str(),
                                     [isa, body](benchmark::State& state) {
                                         state.SetLabel(qfx::isa_name(isa));
                                         body(state, isa);
                                     })
            ->Apply(standard_sizes);
    }
    return 0;
}

// The common case: call(words, width, height, isa) on one packed random image, over and over.
template <class Kernels, class Call>
int register_in_place(const std::string& name, const qfx::KernelTables<Kernels>& tables, Call call) {
    return register_variants(name, tables, [call](benchmark::State& state, qfx::Isa isa) {
        const int64_t width = state.range(0), height = state.range(1);
        std::vector<uint32_t> words = random_image(width, height);
        for (auto _ : state) {
            call(words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height), isa);
            benchmark::ClobberMemory();
        }
        report_image(state, width, height);
    });
}

// With QFX_BENCH_ALL_SIZES=1 also images 1 to 4 pixels wide or high (about a million pixels each),
// to show the cost per pixel of thin images beside 3840x2160.
inline void thin_sizes(benchmark::internal::Benchmark* b) {
    const char* all = std::getenv("QFX_BENCH_ALL_SIZES");
    if (all == nullptr || all[0] != '1') return;
    b->Args({1, 1 << 20})->Args({4, 1 << 18})->Args({1 << 20, 1})->Args({1 << 18, 4});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace qfx_bench
