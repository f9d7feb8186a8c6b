// Gaussian blur at sigma 1, 3, 10 and 30: the exported entry (best variant for this CPU) and each
// kernel variant, which gets a fresh zero-filled scratch buffer per call as the entry does.
#include <string>

#include "bench_support.hpp"
#include "blur/gaussian_blur.hpp"
#include "frame/cpu.hpp"
#include "frame/scratch.hpp"
#include "quorvalith_fx.h"

namespace {

enum class Variant { entry, portable, avx2 };

void run_blur(benchmark::State& state, double sigma, Variant variant) {
    const int64_t width = state.range(0), height = state.range(1);
    if (variant == Variant::avx2 && !qfx::cpu_has_avx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    const qfx::Image image{words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                           static_cast<int32_t>(width), static_cast<int32_t>(width * height)};
    const qfx::BoxPlan plan = qfx::gaussian_box_plan(sigma);
    for (auto _ : state) {
        if (variant == Variant::entry) {
            tq_fx_gaussian_blur(words.data(), image.width, image.height, image.row_pitch * 4, sigma);
        } else {
            qfx::Scratch<uint32_t> scratch;
            if (!scratch.obtain_zeroed(image.buffer_words)) {
                state.SkipWithError("no memory");
                return;
            }
            if (variant == Variant::portable)
                qfx::gaussian_blur_whole_portable(image, plan, scratch.data());
            else
                qfx::gaussian_blur_whole_avx2(image, plan, scratch.data());
        }
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

const bool registered = [] {
    const std::pair<const char*, Variant> variants[] = {
        {"BM_gaussian_blur", Variant::entry},
        {"BM_gaussian_blur_portable", Variant::portable},
        {"BM_gaussian_blur_avx2", Variant::avx2},
    };
    for (const auto& [name, variant] : variants) {
        for (const int sigma : {1, 3, 10, 30}) {
            const std::string label = std::string(name) + "/sigma_" + std::to_string(sigma);
            benchmark::RegisterBenchmark(label.c_str(), run_blur, static_cast<double>(sigma), variant)
                ->Apply(qfx_bench::standard_sizes);
        }
    }
    return true;
}();

}  // namespace
