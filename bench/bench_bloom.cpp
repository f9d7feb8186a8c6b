// Bloom at sigma 3 (full-resolution path) and 12 (half-resolution path), beside the blur each path
// calls and the per-pixel kernels. Every line reports ns per pixel of the full image.
#include <cstring>
#include <string>

#include "bench_support.hpp"
#include "composite/bloom.hpp"
#include "frame/cpu.hpp"
#include "quorvalith_fx.h"

namespace {

constexpr double threshold = 0.7, intensity = 1.0;
constexpr uint32_t tint = 0xFFFFE0C0u;

// The image is restored before each call (outside the timing), so every call sees the same content.
void run_bloom(benchmark::State& state, double sigma) {
    const int64_t width = state.range(0), height = state.range(1);
    const std::vector<uint32_t> original = qfx_bench::random_image(width, height);
    std::vector<uint32_t> words = original;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(words.data(), original.data(), original.size() * 4);
        state.ResumeTiming();
        tq_fx_bloom(words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                    static_cast<int32_t>(width * 4), threshold, intensity, sigma, tint);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

// The blur each path calls: the full layer at sigma, or the half layer at sigma / 2.
void run_blur_share(benchmark::State& state, double sigma) {
    const int64_t width = state.range(0), height = state.range(1);
    const bool half = sigma > 4.0;
    const int64_t w = half ? width / 2 : width, h = half ? height / 2 : height;
    std::vector<uint32_t> layer = qfx_bench::random_image(w, h);
    for (auto _ : state) {
        tq_fx_gaussian_blur(layer.data(), static_cast<int32_t>(w), static_cast<int32_t>(h),
                            static_cast<int32_t>(w * 4), half ? sigma * 0.5 : sigma);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

enum class Kernel { bright_portable, bright_avx2, bright_half_portable, bright_half_avx2,
                    screen_portable, screen_avx2 };

void run_kernel(benchmark::State& state, Kernel kernel) {
    const bool avx2 = kernel == Kernel::bright_avx2 || kernel == Kernel::bright_half_avx2 ||
                      kernel == Kernel::screen_avx2;
    if (avx2 && !qfx::cpu_has_avx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    const int64_t width = state.range(0), height = state.range(1), n = width * height;
    std::vector<uint32_t> image = qfx_bench::random_image(width, height);
    std::vector<uint32_t> layer(image.size()), half_words(image.size() / 4 + 1);
    const qfx::BloomSettings s = qfx::bloom_settings(threshold, intensity, tint);
    const qfx::Image view{image.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                          static_cast<int32_t>(width), static_cast<int32_t>(n)};
    const qfx::HalfLayer half{half_words.data(), view.width / 2, view.height / 2};
    std::vector<uint8_t> table(qfx::screen_table_bytes);
    qfx::build_screen_table(table.data(), intensity);
    // A realistic layer for the composite: the blurred bright pass of the image.
    qfx::bloom_bright_pass_portable(image.data(), layer.data(), n, s);
    tq_fx_gaussian_blur(layer.data(), view.width, view.height, view.width * 4, 3.0);
    for (auto _ : state) {
        switch (kernel) {
            case Kernel::bright_portable: qfx::bloom_bright_pass_portable(image.data(), layer.data(), n, s); break;
            case Kernel::bright_avx2: qfx::bloom_bright_pass_avx2(image.data(), layer.data(), n, s); break;
            case Kernel::bright_half_portable: qfx::bloom_bright_half_portable(view, half, s); break;
            case Kernel::bright_half_avx2: qfx::bloom_bright_half_avx2(view, half, s); break;
            case Kernel::screen_portable: qfx::bloom_screen_full_portable(image.data(), layer.data(), n, table.data()); break;
            case Kernel::screen_avx2: qfx::bloom_screen_full_avx2(image.data(), layer.data(), n, table.data()); break;
        }
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

const bool registered = [] {
    for (const int sigma : {3, 12}) {
        const std::string suffix = "/sigma_" + std::to_string(sigma);
        benchmark::RegisterBenchmark(("BM_bloom" + suffix).c_str(), run_bloom, static_cast<double>(sigma))
            ->Apply(qfx_bench::standard_sizes);
        benchmark::RegisterBenchmark(("BM_bloom_blur_share" + suffix).c_str(), run_blur_share,
                                     static_cast<double>(sigma))
            ->Apply(qfx_bench::standard_sizes);
    }
    const std::pair<const char*, Kernel> kernels[] = {
        {"BM_bloom_bright_portable", Kernel::bright_portable},
        {"BM_bloom_bright_avx2", Kernel::bright_avx2},
        {"BM_bloom_bright_half_portable", Kernel::bright_half_portable},
        {"BM_bloom_bright_half_avx2", Kernel::bright_half_avx2},
        {"BM_bloom_screen_portable", Kernel::screen_portable},
        {"BM_bloom_screen_avx2", Kernel::screen_avx2},
    };
    for (const auto& [name, kernel] : kernels) {
        benchmark::RegisterBenchmark(name, run_kernel, kernel)->Apply(qfx_bench::standard_sizes);
    }
    return true;
}();

}  // namespace
