// Drop shadow with a soft (sigma 4) and a hard (sigma 0) shadow into a second buffer, with each
// kernel table, beside the blur it runs and the layer and composite kernels.
#include <string>

#include "bench_support.hpp"
#include "composite/drop_shadow.hpp"
#include "blur/gaussian_blur.hpp"
#include "quorvalith_fx.h"

namespace {

// Sets the full effect beside its parts: the blur at sigma 4 and the kernels on either side of it,
// layer and composite. run_kernel prepares its input in the order layer, then blur, before it
// times one of the two kernels. The offsets 8 and 6, the blur's sigma 4 and this colour match the
// soft shadow, so the parts can be related to its total. The registration lambda at the end runs
// during static initialisation and decides which instruction sets get lines.
constexpr uint32_t shadow_colour = 0x80000000u;

// src is read and dst written, so each iteration sees the same input without a restore.
void run_drop_shadow(benchmark::State& state, qfx::Isa isa, double sigma) {
    const int64_t width = state.range(0), height = state.range(1);
    const std::vector<uint32_t> src = qfx_bench::random_image(width, height);
    std::vector<uint32_t> dst(src.size());
    for (auto _ : state) {
        qfx::drop_shadow_call(isa, qfx::serial_runner, src.data(), dst.data(), static_cast<int32_t>(width),
                              static_cast<int32_t>(height), static_cast<int32_t>(width * 4), 8.0, 6.0, sigma,
                              shadow_colour);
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

enum class Kernel { layer, composite };

void run_kernel(benchmark::State& state, qfx::Isa isa, Kernel kernel) {
    const qfx::DropShadowKernels& kernels = qfx::drop_shadow_tables().at_most(isa);
    const int64_t width = state.range(0), height = state.range(1), n = width * height;
    std::vector<uint32_t> src = qfx_bench::random_image(width, height), dst(src.size()), layer(src.size());
    const qfx::Image view{src.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                          static_cast<int32_t>(width), static_cast<int32_t>(n)};
    qfx::ShadowBounds bounds;
    // Bounds and divider are prepared once, outside the timing, and handed to the kernels.
    qfx::build_shadow_bounds(bounds);
    const qfx::Divider16 by_255 = qfx::shadow_divider();
    // The portable kernel and the blur prepare the layer whatever isa is, so that composite gets
    // blurred shadow content. A run times one kernel, so layer_rows writing over this layer does
    // not disturb composite.
    qfx::drop_shadow_layer_rows_portable(view, layer.data(), 8, 6, shadow_colour, by_255, 0, view.height);
    tq_fx_gaussian_blur(layer.data(), view.width, view.height, view.width * 4, 4.0);
    for (auto _ : state) {
        switch (kernel) {
            case Kernel::layer: kernels.layer_rows(view, layer.data(), 8, 6, shadow_colour, by_255, 0, view.height); break;
            case Kernel::composite: kernels.composite(src.data(), dst.data(), layer.data(), n, bounds); break;
        }
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("BM_drop_shadow_blur_share/sigma_4", run_blur_share)->Apply(qfx_bench::standard_sizes);
    // One line per pair of tables the effect and its blur run (the blur may have a wider one).
    const auto& isas = qfx::isas;
    for (int i = 0; i < qfx::isa_count; ++i) {
        const qfx::Isa isa = isas[i];
        if (!qfx::isa_runs(isa)) continue;
        const qfx::Isa own = qfx::drop_shadow_tables().at_most(isa).isa, blur = qfx::gaussian_blur_tables().at_most(isa).isa;
        // The same pair of tables as the preceding instruction set would repeat a line under the
        // same name. A change in either table is enough to keep the line.
        if (i > 0 && own == qfx::drop_shadow_tables().at_most(isas[i - 1]).isa &&
            blur == qfx::gaussian_blur_tables().at_most(isas[i - 1]).isa) {
            continue;
        }
        const bool own_kernels = own == isa;
        // The blur's table is added to the name when it differs, so that two lines with the same
        // shadow kernels but different blurs stay apart.
        const std::string name = std::string(qfx::isa_name(own)) + (blur == own ? "" : std::string("+blur_") + qfx::isa_name(blur));
        for (const int sigma : {4, 0}) {
            benchmark::RegisterBenchmark(("BM_drop_shadow/" + name + "/sigma_" + std::to_string(sigma)).c_str(),
                                         run_drop_shadow, isa, static_cast<double>(sigma))
                ->Apply(qfx_bench::standard_sizes)->Apply(qfx_bench::thin_sizes);
        }
        // The lines below time the shadow kernels alone; without a table for isa itself they would
        // repeat those of the lower set.
        if (!own_kernels) continue;
        benchmark::RegisterBenchmark(("BM_drop_shadow_layer/" + name).c_str(), run_kernel, isa, Kernel::layer)
            ->Apply(qfx_bench::standard_sizes);
        benchmark::RegisterBenchmark(("BM_drop_shadow_composite/" + name).c_str(), run_kernel, isa, Kernel::composite)
            ->Apply(qfx_bench::standard_sizes);
    }
    return true;
}();

}  // namespace
