// Drop shadow with a soft (sigma 4) and a hard (sigma 0) shadow into a second buffer, beside the blur
// it calls and the composite kernels.
#include <string>

#include "bench_support.hpp"
#include "composite/drop_shadow.hpp"
#include "frame/cpu.hpp"
#include "quorvalith_fx.h"

namespace {

constexpr uint32_t shadow_colour = 0x80000000u;

void run_drop_shadow(benchmark::State& state, double sigma) {
    const int64_t width = state.range(0), height = state.range(1);
    const std::vector<uint32_t> src = qfx_bench::random_image(width, height);
    std::vector<uint32_t> dst(src.size());
    for (auto _ : state) {
        tq_fx_drop_shadow(src.data(), dst.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                          static_cast<int32_t>(width * 4), 8.0, 6.0, sigma, shadow_colour);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

void run_blur_share(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> layer = qfx_bench::random_image(width, height);
    for (auto _ : state) {
        tq_fx_gaussian_blur(layer.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                            static_cast<int32_t>(width * 4), 4.0);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

enum class Kernel { layer_portable, layer_avx2, composite_portable, composite_avx2 };

void run_kernel(benchmark::State& state, Kernel kernel) {
    if ((kernel == Kernel::composite_avx2 || kernel == Kernel::layer_avx2) && !qfx::cpu_has_avx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    const int64_t width = state.range(0), height = state.range(1), n = width * height;
    std::vector<uint32_t> src = qfx_bench::random_image(width, height), dst(src.size()), layer(src.size());
    const qfx::Image view{src.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                          static_cast<int32_t>(width), static_cast<int32_t>(n)};
    qfx::ShadowBounds bounds;
    qfx::build_shadow_bounds(bounds);
    qfx::drop_shadow_layer_portable(view, layer.data(), 8, 6, shadow_colour);
    tq_fx_gaussian_blur(layer.data(), view.width, view.height, view.width * 4, 4.0);
    for (auto _ : state) {
        switch (kernel) {
            case Kernel::layer_portable: qfx::drop_shadow_layer_portable(view, layer.data(), 8, 6, shadow_colour); break;
            case Kernel::layer_avx2: qfx::drop_shadow_layer_avx2(view, layer.data(), 8, 6, shadow_colour); break;
            case Kernel::composite_portable: qfx::drop_shadow_composite_portable(src.data(), dst.data(), layer.data(), n); break;
            case Kernel::composite_avx2: qfx::drop_shadow_composite_avx2(src.data(), dst.data(), layer.data(), n, bounds); break;
        }
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

const bool registered = [] {
    for (const int sigma : {4, 0}) {
        benchmark::RegisterBenchmark(("BM_drop_shadow/sigma_" + std::to_string(sigma)).c_str(), run_drop_shadow,
                                     static_cast<double>(sigma))
            ->Apply(qfx_bench::standard_sizes);
    }
    benchmark::RegisterBenchmark("BM_drop_shadow_blur_share/sigma_4", run_blur_share)->Apply(qfx_bench::standard_sizes);
    const std::pair<const char*, Kernel> kernels[] = {
        {"BM_drop_shadow_layer_portable", Kernel::layer_portable},
        {"BM_drop_shadow_layer_avx2", Kernel::layer_avx2},
        {"BM_drop_shadow_composite_portable", Kernel::composite_portable},
        {"BM_drop_shadow_composite_avx2", Kernel::composite_avx2},
    };
    for (const auto& [name, kernel] : kernels) {
        benchmark::RegisterBenchmark(name, run_kernel, kernel)->Apply(qfx_bench::standard_sizes);
    }
    return true;
}();

}  // namespace
