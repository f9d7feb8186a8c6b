// Integral image: the exported entry (best variant for this CPU) and each kernel, into tables that
// are allocated once and rewritten on every iteration.
#include <string>

#include "bench_support.hpp"
#include "blur/integral_image.hpp"
#include "frame/cpu.hpp"
#include "quorvalith_fx.h"

namespace {

enum class Variant { entry, portable, avx2 };

void run_integral(benchmark::State& state, Variant variant) {
    const int64_t width = state.range(0), height = state.range(1);
    if (variant == Variant::avx2 && !qfx::cpu_has_avx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    const std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    const auto cells = static_cast<size_t>((width + 1) * (height + 1));
    std::vector<uint64_t> r(cells), g(cells), b(cells);
    const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    for (auto _ : state) {
        if (variant == Variant::entry) {
            tq_fx_integral_image(words.data(), r.data(), g.data(), b.data(), w, h, w);
        } else if (variant == Variant::portable) {
            qfx::integral_tables(words.data(), w, h, w, r.data(), g.data(), b.data());
        } else {
            qfx::integral_tables_avx2(words.data(), w, h, w, r.data(), g.data(), b.data());
        }
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

// The reference the integral image is measured against: a plain store of every entry of the three
// tables (24 bytes per pixel), without reading anything.
void BM_integral_image_store_reference(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    const auto cells = static_cast<size_t>((width + 1) * (height + 1));
    std::vector<uint64_t> r(cells), g(cells), b(cells);
    uint64_t value = 1;
    for (auto _ : state) {
        for (std::vector<uint64_t>* table : {&r, &g, &b}) {
            uint64_t* t = table->data();
            benchmark::DoNotOptimize(t);
            for (size_t i = 0; i < cells; ++i) t[i] = value + i;
        }
        ++value;
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_integral_image_store_reference)->Apply(qfx_bench::standard_sizes);

const bool registered = [] {
    benchmark::RegisterBenchmark("BM_integral_image", run_integral, Variant::entry)
        ->Apply(qfx_bench::standard_sizes);
    benchmark::RegisterBenchmark("BM_integral_image_portable", run_integral, Variant::portable)
        ->Apply(qfx_bench::standard_sizes);
    benchmark::RegisterBenchmark("BM_integral_image_avx2", run_integral, Variant::avx2)
        ->Apply(qfx_bench::standard_sizes);
    return true;
}();

}  // namespace
