// Box blur over summed-area tables at box_radius 1, 10, 50 and 100: the exported entry (the variant
// chosen for this CPU) and the call with each instruction set, named by the kernels it runs; each
// obtains its scratch per call. The cost per pixel should not depend on the radius.
#include <string>

#include "bench_support.hpp"
#include "blur/box_blur_integral.hpp"
#include "quorvalith_fx.h"

namespace {

void run_box_blur(benchmark::State& state, int32_t radius, bool entry, qfx::Isa isa) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    for (auto _ : state) {
        const int32_t status =
            entry ? tq_fx_box_blur_integral(words.data(), w, h, w * 4, radius)
                  : qfx::box_blur_integral_call(isa, qfx::serial_runner, words.data(), w, h, w * 4, radius);
        if (status != 0) {
            state.SkipWithError("no memory");
            return;
        }
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

const bool registered = [] {
    const auto& tables = qfx::box_blur_integral_tables();
    for (const int32_t radius : {1, 10, 50, 100}) {
        const std::string suffix = "/radius_" + std::to_string(radius);
        benchmark::RegisterBenchmark(("BM_box_blur_integral" + suffix).c_str(), run_box_blur, radius, true,
                                     qfx::Isa::portable)
            ->Apply(qfx_bench::standard_sizes)->Apply(qfx_bench::thin_sizes);
        for (const qfx::Isa isa : qfx::isas) {
            if (!tables.has(isa)) continue;
            const std::string label =
                std::string("BM_box_blur_integral_") + qfx::isa_name(tables.at_most(isa).isa) + suffix;
            benchmark::RegisterBenchmark(label.c_str(), run_box_blur, radius, false, isa)
                ->Apply(qfx_bench::standard_sizes)->Apply(qfx_bench::thin_sizes);
        }
    }
    return true;
}();

}  // namespace
