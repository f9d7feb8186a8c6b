// Box blur over summed-area tables at box_radius 1, 10, 50 and 100: the exported entry (best
// variant for this CPU) and each kernel, which obtains its own scratch per call as the entry does.
// The cost per pixel should not depend on the radius.
#include <string>

#include "bench_support.hpp"
#include "blur/box_blur_integral.hpp"
#include "frame/cpu.hpp"
#include "frame/kernel_table.hpp"
#include "quorvalith_fx.h"

namespace {

enum class Variant { entry, portable, avx2, avx512 };

void run_box_blur(benchmark::State& state, int32_t radius, Variant variant) {
    const int64_t width = state.range(0), height = state.range(1);
    if (variant == Variant::avx2 && !qfx::cpu_has_avx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    if (variant == Variant::avx512 && !qfx::isa_runs(qfx::Isa::avx512)) {
        state.SkipWithError("no AVX-512 kernels here");
        return;
    }
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    const qfx::Image image{words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                           static_cast<int32_t>(width), static_cast<int32_t>(width * height)};
    for (auto _ : state) {
        qfx::Outcome outcome = qfx::Outcome::done;
        if (variant == Variant::entry) {
            tq_fx_box_blur_integral(words.data(), image.width, image.height, image.row_pitch * 4,
                                    radius);
        } else if (variant == Variant::portable) {
            outcome = qfx::box_blur_tables(image, radius);
        } else if (variant == Variant::avx2) {
            outcome = qfx::box_blur_running_avx2(image, radius);
        } else {
#if QFX_KERNELS_AVX512
            outcome = qfx::box_blur_running_avx512(image, radius);
#endif
        }
        if (outcome != qfx::Outcome::done) {
            state.SkipWithError("no memory");
            return;
        }
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

const bool registered = [] {
    const std::pair<const char*, Variant> variants[] = {
        {"BM_box_blur_integral", Variant::entry},
        {"BM_box_blur_integral_portable", Variant::portable},
        {"BM_box_blur_integral_avx2", Variant::avx2},
        {"BM_box_blur_integral_avx512", Variant::avx512},
    };
    for (const auto& [name, variant] : variants) {
        for (const int32_t radius : {1, 10, 50, 100}) {
            const std::string label = std::string(name) + "/radius_" + std::to_string(radius);
            benchmark::RegisterBenchmark(label.c_str(), run_box_blur, radius, variant)
                ->Apply(qfx_bench::standard_sizes);
        }
    }
    return true;
}();

}  // namespace
