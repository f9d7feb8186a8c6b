// Integral image: the exported entry (the variant chosen for this CPU) and the call with each
// instruction set, named by the kernels it runs, into tables allocated once and rewritten on every
// iteration.
#include <string>

#include "bench_support.hpp"
#include "blur/integral_image.hpp"
#include "quorvalith_fx.h"

namespace {

void run_integral(benchmark::State& state, bool entry, qfx::Isa isa) {
    const int64_t width = state.range(0), height = state.range(1);
    const std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    const auto cells = static_cast<size_t>((width + 1) * (height + 1));
    std::vector<uint64_t> r(cells), g(cells), b(cells);
    const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    for (auto _ : state) {
        if (entry) {
            tq_fx_integral_image(words.data(), r.data(), g.data(), b.data(), w, h, w);
        } else {
            qfx::integral_image_call(isa, qfx::serial_runner, words.data(), r.data(), g.data(), b.data(), w,
                                     h, w);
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
    benchmark::RegisterBenchmark("BM_integral_image", run_integral, true, qfx::Isa::portable)
        ->Apply(qfx_bench::standard_sizes)->Apply(qfx_bench::thin_sizes);
    const auto& tables = qfx::integral_image_tables();
    for (const qfx::Isa isa : qfx::isas) {
        if (!tables.has(isa)) continue;
        const std::string label = std::string("BM_integral_image_") + qfx::isa_name(tables.at_most(isa).isa);
        benchmark::RegisterBenchmark(label.c_str(), run_integral, false, isa)
            ->Apply(qfx_bench::standard_sizes)->Apply(qfx_bench::thin_sizes);
    }
    return true;
}();

}  // namespace
