// Bloom at sigma 3 (full-resolution path) and 12 (half-resolution path) with each kernel table,
// beside the blur each path runs and the per-pixel kernels. Every line reports ns per pixel of the
// full image and names the table it ran.
#include <cstring>
#include <string>

#include "bench_support.hpp"
#include "composite/bloom.hpp"
#include "blur/gaussian_blur.hpp"
#include "quorvalith_fx.h"

namespace {

// Times the whole bloom call, the blur on its own and single row kernels, on one random image per
// size. The registration lambda runs during static initialisation and pairs these functions with
// names and arguments; the benchmark library calls them later, with the image size in range(0) and
// range(1). All three functions divide by the pixels of the full image, so their figures can be
// set side by side, and run_bloom and run_kernel share the settings declared here.
constexpr double threshold = 0.7, intensity = 1.0;
constexpr uint32_t tint = 0xFFFFE0C0u;

// The image is restored before each call (outside the timing), so every call sees the same content.
void run_bloom(benchmark::State& state, qfx::Isa isa, double sigma) {
    const int64_t width = state.range(0), height = state.range(1);
    const std::vector<uint32_t> original = qfx_bench::random_image(width, height);
    std::vector<uint32_t> words = original;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(words.data(), original.data(), original.size() * 4);
        state.ResumeTiming();
        qfx::bloom_call(isa, qfx::serial_runner, words.data(), static_cast<int32_t>(width),
                        static_cast<int32_t>(height), static_cast<int32_t>(width * 4), threshold, intensity, sigma,
                        tint);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

// The blur each path runs: the full layer at sigma, or the half layer at sigma / 2.
void run_blur_share(benchmark::State& state, double sigma) {
    const int64_t width = state.range(0), height = state.range(1);
    // Asking the library for the path keeps this benchmark in step with the choice it makes for
    // the same size and sigma.
    const bool half = qfx::bloom_takes_half_path(static_cast<int32_t>(width), static_cast<int32_t>(height), sigma);
    const int64_t w = half ? width / 2 : width, h = half ? height / 2 : height;
    std::vector<uint32_t> layer = qfx_bench::random_image(w, h);
    for (auto _ : state) {
        // Half the resolution means half the distances: on the half path, sigma 12 becomes 6.0 on
        // a 960x540 layer for a 1920x1080 image.
        tq_fx_gaussian_blur(layer.data(), static_cast<int32_t>(w), static_cast<int32_t>(h),
                            static_cast<int32_t>(w * 4), half ? sigma * 0.5 : sigma);
        benchmark::ClobberMemory();
    }
    // Counts the full image even when the half layer was blurred, so this figure can be set
    // directly against that of the whole effect.
    qfx_bench::report_image(state, width, height);
}

enum class Kernel { bright, bright_half, screen, screen_half };

void run_kernel(benchmark::State& state, qfx::Isa isa, Kernel kernel) {
    const qfx::BloomKernels& kernels = qfx::bloom_tables().at_most(isa);
    const int64_t width = state.range(0), height = state.range(1), n = width * height;
    std::vector<uint32_t> image = qfx_bench::random_image(width, height);
    // The half layer needs (width / 2) * (height / 2) words, at most a quarter of the image:
    // 518,400 for 1920x1080, where this allocates 518,401.
    std::vector<uint32_t> layer(image.size()), half_words(image.size() / 4 + 1);
    const qfx::BloomSettings s = qfx::bloom_settings(threshold, intensity, tint);
    const qfx::Image view{image.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                          static_cast<int32_t>(width), static_cast<int32_t>(n)};
    const qfx::HalfLayer half{half_words.data(), view.width / 2, view.height / 2};
    std::vector<uint8_t> table(qfx::screen_table_bytes);
    // Built once ahead of the loop, so the screen lines leave out the cost of building the table.
    qfx::build_screen_table(table.data(), intensity);
    // A realistic layer for the composite: the blurred bright pass of the image.
    qfx::bloom_bright_words_portable(image.data(), layer.data(), n, s);
    tq_fx_gaussian_blur(layer.data(), view.width, view.height, view.width * 4, 3.0);
    // Fills the half layer, which starts as zeros, so that screen_half has image content to
    // composite.
    kernels.bright_half_rows(view, half, 0, half.half_height, s);
    for (auto _ : state) {
        switch (kernel) {
            case Kernel::bright: kernels.bright_words(image.data(), layer.data(), n, s); break;
            case Kernel::bright_half: kernels.bright_half_rows(view, half, 0, half.half_height, s); break;
            case Kernel::screen: kernels.screen_words(image.data(), layer.data(), n, table.data()); break;
            case Kernel::screen_half: kernels.screen_half_rows(view, half, 0, view.height, table.data()); break;
        }
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

const bool registered = [] {
    const std::pair<const char*, Kernel> kernels[] = {
        {"bright", Kernel::bright},
        {"bright_half", Kernel::bright_half},
        {"screen", Kernel::screen},
        {"screen_half", Kernel::screen_half},
    };
    for (const int sigma : {3, 12}) {
        const std::string suffix = "/sigma_" + std::to_string(sigma);
        benchmark::RegisterBenchmark(("BM_bloom_blur_share" + suffix).c_str(), run_blur_share,
                                     static_cast<double>(sigma))
            ->Apply(qfx_bench::standard_sizes);
    }
    // One line per pair of tables the effect and its blur run (the blur may have a wider one).
    const auto& isas = qfx::isas;
    for (int i = 0; i < qfx::isa_count; ++i) {
        const qfx::Isa isa = isas[i];
        if (!qfx::isa_runs(isa)) continue;
        const qfx::Isa own = qfx::bloom_tables().at_most(isa).isa, blur = qfx::gaussian_blur_tables().at_most(isa).isa;
        // Skips an instruction set that would run the same two tables as the one before it, and so
        // repeat a line under the same name. If bloom has tables for sets 0 and 1 and the blur for
        // 0, 1 and 2, set 2 gives the new pair (1, 2) and stays; a set 3 that gives (1, 2) again
        // is dropped.
        if (i > 0 && own == qfx::bloom_tables().at_most(isas[i - 1]).isa &&
            blur == qfx::gaussian_blur_tables().at_most(isas[i - 1]).isa) {
            continue;
        }
        const bool own_kernels = own == isa;
        const std::string name = std::string(qfx::isa_name(own)) + (blur == own ? "" : std::string("+blur_") + qfx::isa_name(blur));
        for (const int sigma : {3, 12}) {
            // Passes isa, not own: the blur inside the effect may have a wider table than bloom,
            // and own would hold it back.
            benchmark::RegisterBenchmark(("BM_bloom/" + name + "/sigma_" + std::to_string(sigma)).c_str(), run_bloom,
                                         isa, static_cast<double>(sigma))
                ->Apply(qfx_bench::standard_sizes)->Apply(qfx_bench::thin_sizes);
        }
        for (const auto& [kernel_name, kernel] : kernels) {
            // When bloom falls back to a lower table, its kernels belong to the lines of that
            // lower instruction set, so none of the four is registered here.
            if (!own_kernels) break;
            benchmark::RegisterBenchmark(("BM_bloom_" + std::string(kernel_name) + "/" + qfx::isa_name(own)).c_str(), run_kernel, isa,
                                         kernel)
                ->Apply(qfx_bench::standard_sizes);
        }
    }
    return true;
}();

}  // namespace
