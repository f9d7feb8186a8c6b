// Gaussian blur at sigma 1, 3, 10 and 30: the exported entry (the variant chosen for this CPU) and
// the call with each instruction set, named by the kernels it runs; each obtains its scratch per call.
#include <string>

#include "bench_support.hpp"
#include "blur/gaussian_blur.hpp"
#include "quorvalith_fx.h"

namespace {

// Blurs one random image in place, through the exported entry or through the internal call with a
// given instruction set, and reports the cost per pixel. The lambda below runs during static
// initialisation and registers both forms for each sigma, the second one for each instruction set
// with a table.
void run_blur(benchmark::State& state, double sigma, bool entry, qfx::Isa isa) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    for (auto _ : state) {
        const int32_t status =
            entry ? tq_fx_gaussian_blur(words.data(), w, h, w * 4, sigma)
                  : qfx::gaussian_blur_call(isa, qfx::serial_runner, words.data(), w, h, w * 4, sigma);
        if (status != 0) {
            // After SkipWithError the loop has to be left by hand; returning here also skips the
            // report for a run that did not finish.
            state.SkipWithError("no memory");
            return;
        }
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

const bool registered = [] {
    const auto& tables = qfx::gaussian_blur_tables();
    for (const int sigma : {1, 3, 10, 30}) {
        const std::string suffix = "/sigma_" + std::to_string(sigma);
        // With entry true, run_blur does not use isa, so portable merely fills the argument.
        benchmark::RegisterBenchmark(("BM_gaussian_blur" + suffix).c_str(), run_blur,
                                     static_cast<double>(sigma), true, qfx::Isa::portable)
            ->Apply(qfx_bench::standard_sizes)->Apply(qfx_bench::thin_sizes);
        for (const qfx::Isa isa : qfx::isas) {
            // For a set without a table of its own, at_most would give a lower one and the label
            // would appear twice.
            if (!tables.has(isa)) continue;
            const std::string label =
                std::string("BM_gaussian_blur_") + qfx::isa_name(tables.at_most(isa).isa) + suffix;
            benchmark::RegisterBenchmark(label.c_str(), run_blur, static_cast<double>(sigma), false, isa)
                ->Apply(qfx_bench::standard_sizes)->Apply(qfx_bench::thin_sizes);
        }
    }
    return true;
}();

}  // namespace
