// Scaling of the parallel library: every effect at 1, 2, 4, 8 threads and every core, beside a memcpy
// of the same image cut into the same number of bands (the memory limit) and OpenCV's GaussianBlur,
// boxFilter and integral at their own default thread count, all in one run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "bench_support.hpp"
#include "quorvalith_fx.h"
#include "quorvalith_fx_parallel.h"

#if QFX_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using P = uint32_t*;
using I = int32_t;

// One effect at a thread count on a copy of the image; the copy is restored outside the timing.
using Effect = std::function<void(P pixels, I width, I height, I threads)>;

// Measures how the threaded calls scale and what limits them. effects() wraps each library call in
// one signature, and the registration lambda turns the list into benchmarks that run at several
// thread counts; two more functions copy or store memory in as many bands. For all of these,
// range(0) and range(1) are the image size and range(2) the thread count. The OpenCV functions,
// built when QFX_BENCH_OPENCV is set, take a filter setting in range(2) instead and report
// OpenCV's own thread count.
struct Named {
    std::string name;
    Effect run;
};

// Fixes the settings of each effect, so that what is left to vary is the image and the thread
// count. The stride is passed in bytes as w * 4, except for the integral image at the end, which
// is given w.
std::vector<Named> effects() {
    return {
        {"gaussian_blur_s1", [](P p, I w, I h, I t) { tq_fx_parallel_gaussian_blur(p, w, h, w * 4, 1.0, t); }},
        {"gaussian_blur_s3", [](P p, I w, I h, I t) { tq_fx_parallel_gaussian_blur(p, w, h, w * 4, 3.0, t); }},
        {"gaussian_blur_s10", [](P p, I w, I h, I t) { tq_fx_parallel_gaussian_blur(p, w, h, w * 4, 10.0, t); }},
        {"gaussian_blur_s30", [](P p, I w, I h, I t) { tq_fx_parallel_gaussian_blur(p, w, h, w * 4, 30.0, t); }},
        {"box_blur_r1", [](P p, I w, I h, I t) { tq_fx_parallel_box_blur_integral(p, w, h, w * 4, 1, t); }},
        {"box_blur_r100", [](P p, I w, I h, I t) { tq_fx_parallel_box_blur_integral(p, w, h, w * 4, 100, t); }},
        {"bloom_s3", [](P p, I w, I h, I t) { tq_fx_parallel_bloom(p, w, h, w * 4, 0.6, 0.8, 3.0, 0xFFFFE0C0u, t); }},
        {"bloom_s12", [](P p, I w, I h, I t) { tq_fx_parallel_bloom(p, w, h, w * 4, 0.6, 0.8, 12.0, 0xFFFFE0C0u, t); }},
        {"drop_shadow_s4", [](P p, I w, I h, I t) {
             tq_fx_parallel_drop_shadow(p, p, w, h, w * 4, 6.0, 6.0, 4.0, 0x80000000u, t);
         }},
        {"tone_map_aces", [](P p, I w, I h, I t) { tq_fx_parallel_tone_map_aces(p, w, h, w * 4, 1.2, t); }},
        {"color_grade", [](P p, I w, I h, I t) { tq_fx_parallel_color_grade(p, w, h, w * 4, 0.05, 1.1, 1.0, 1.2, t); }},
        {"color_grade_saturation",
         [](P p, I w, I h, I t) { tq_fx_parallel_color_grade(p, w, h, w * 4, 0.05, 1.1, 0.8, 1.2, t); }},
        {"vignette", [](P p, I w, I h, I t) { tq_fx_parallel_vignette(p, w, h, w * 4, 0.8, 0.0, 1.0, 0xFF000000u, t); }},
        {"film_grain", [](P p, I w, I h, I t) { tq_fx_parallel_film_grain(p, w, h, w * 4, 0.1, 7u, t); }},
        {"scanlines", [](P p, I w, I h, I t) { tq_fx_parallel_scanlines(p, w, h, w * 4, 1, 0.3, t); }},
        {"chromatic_aberration",
         [](P p, I w, I h, I t) { tq_fx_parallel_chromatic_aberration(p, w, h, w * 4, 4.0, 2.0, 0.5, t); }},
        {"glitch_displacement", [](P p, I w, I h, I t) { tq_fx_parallel_glitch_displacement(p, w, h, w * 4, 12, 40, 5u, t); }},
        {"integral_image", [](P p, I w, I h, I t) {
             // The tables stay from call to call, as a host's would: their pages are not counted.
             static std::vector<uint64_t> r, g, b;
             // One more row and column than the image: 1920x1080 needs 1921 * 1081 = 2,076,601
             // sums per table.
             const size_t cells = static_cast<size_t>(w + 1) * static_cast<size_t>(h + 1);
             for (std::vector<uint64_t>* table : {&r, &g, &b}) {
                 // A change of image size refills the tables with zeros; at the same size they are
                 // left alone. The untimed call before the loop takes that cost.
                 if (table->size() != cells) table->assign(cells, 0);
             }
             tq_fx_parallel_integral_image(p, r.data(), g.data(), b.data(), w, h, w, t);
         }},
    };
}

std::vector<int64_t> thread_counts() {
    const int64_t cores = oneapi::tbb::info::default_concurrency();
    std::vector<int64_t> counts;
    for (int64_t t : {1, 2, 4, 8}) {
        // The strict comparison keeps the core count from being listed twice: 8 cores give 1, 2,
        // 4, 8, and 6 cores give 1, 2, 4, 6.
        if (t < cores) counts.push_back(t);
    }
    counts.push_back(cores);
    return counts;
}

void sizes_and_threads(benchmark::internal::Benchmark* b) {
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        for (const int64_t t : thread_counts()) b->Args({w, h, t});
    }
    // Wall time is needed because the work is spread over other threads, whose CPU time would not
    // show in that of the calling thread.
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Small images, where the bands must not cost more than they bring: serial against every core.
void small_sizes(benchmark::internal::Benchmark* b) {
    const int64_t cores = oneapi::tbb::info::default_concurrency();
    for (const int64_t side : {64, 128, 256, 512, 1024}) {
        for (const int64_t t : {int64_t{1}, cores}) b->Args({side, side, t});
    }
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

// Expects the thread count in range(2), so it suits benchmarks that take their sizes from
// sizes_and_threads or small_sizes, but not the OpenCV ones.
void report(benchmark::State& state, int64_t width, int64_t height) {
    qfx_bench::report_image(state, width, height);
    state.counters["threads"] = static_cast<double>(state.range(2));
}

// Runs during static initialisation. QFX_BENCH_SMALL selects the small sizes as soon as it is set,
// whatever its value, since just its presence is tested.
const int registered = [] {
    for (const Named& effect : effects()) {
        // run is copied into the lambda because the list from effects() is gone after this loop,
        // while the benchmark runs later.
        benchmark::RegisterBenchmark(("BM_parallel_" + effect.name).c_str(), [run = effect.run](benchmark::State& state) {
            const int64_t width = state.range(0), height = state.range(1);
            const std::vector<uint32_t> source = qfx_bench::random_image(width, height);
            std::vector<uint32_t> words = source;
            // One call before the timing: what a call keeps between calls (the integral image's
            // tables) is in place, as in a host that calls it frame after frame.
            run(words.data(), static_cast<I>(width), static_cast<I>(height), static_cast<I>(state.range(2)));
            std::memcpy(words.data(), source.data(), source.size() * 4);
            for (auto _ : state) {
                state.PauseTiming();
                std::memcpy(words.data(), source.data(), source.size() * 4);
                state.ResumeTiming();
                run(words.data(), static_cast<I>(width), static_cast<I>(height), static_cast<I>(state.range(2)));
                benchmark::ClobberMemory();
            }
            report(state, width, height);
        })->Apply(std::getenv("QFX_BENCH_SMALL") != nullptr ? small_sizes : sizes_and_threads);
    }
    return 0;
}();

// The memory limit: the image copied by the same number of threads, in bands.
void BM_parallel_memcpy(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    const int32_t threads = static_cast<int32_t>(state.range(2));
    std::vector<uint32_t> source = qfx_bench::random_image(width, height), target(source.size());
    // The arena caps the threads at the count under test; a parallel_for outside execute would not
    // be bound by it.
    oneapi::tbb::task_arena arena(threads);
    for (auto _ : state) {
        arena.execute([&] {
            oneapi::tbb::parallel_for(0, threads, [&](int32_t band) {
                // A band ends where the next one starts, so the bands cover the image without gap
                // or overlap even when it does not divide evenly: 10 words in 4 bands split at 0,
                // 2, 5, 7 and 10.
                const size_t first = source.size() * static_cast<size_t>(band) / static_cast<size_t>(threads);
                const size_t last = source.size() * static_cast<size_t>(band + 1) / static_cast<size_t>(threads);
                std::memcpy(target.data() + first, source.data() + first, (last - first) * 4);
            });
        });
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    report(state, width, height);
}
BENCHMARK(BM_parallel_memcpy)->Apply(sizes_and_threads);

// The integral image's limit: its 24 bytes a pixel (three tables of 64-bit sums) stored by the same
// number of threads, in bands, into tables kept from call to call.
void BM_parallel_store_integral_tables(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    const int32_t threads = static_cast<int32_t>(state.range(2));
    // One block stands for all three tables. Filling it here touches its pages before the timing
    // starts.
    std::vector<uint64_t> tables(static_cast<size_t>(3 * (width + 1) * (height + 1)), 1);
    oneapi::tbb::task_arena arena(threads);
    for (auto _ : state) {
        arena.execute([&] {
            oneapi::tbb::parallel_for(0, threads, [&](int32_t band) {
                const size_t first = tables.size() * static_cast<size_t>(band) / static_cast<size_t>(threads);
                const size_t last = tables.size() * static_cast<size_t>(band + 1) / static_cast<size_t>(threads);
                std::memset(tables.data() + first, band + 2, (last - first) * 8);
            });
        });
        benchmark::DoNotOptimize(tables.data());
        benchmark::ClobberMemory();
    }
    report(state, width, height);
}
BENCHMARK(BM_parallel_store_integral_tables)->Apply(sizes_and_threads);

#if QFX_BENCH_OPENCV
// OpenCV at its default thread count (every core), as a user who calls it gets it.
void opencv_sizes(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> settings) {
    // The settings reach the benchmark as range(2): a sigma for GaussianBlur, a radius for
    // boxFilter, and an unused 0 for integral.
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        for (const int64_t s : settings) b->Args({w, h, s});
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The Mat refers to the memory of words and does not own it, so the caller's vector has to outlive
// the Mat and must not be resized meanwhile. That is why the vector is passed in and not kept
// here.
cv::Mat bgra_image(int64_t width, int64_t height, std::vector<uint32_t>& words) {
    words = qfx_bench::random_image(width, height);
    return cv::Mat(static_cast<int>(height), static_cast<int>(width), CV_8UC4, words.data());
}

void BM_opencv_default_GaussianBlur(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words;
    cv::Mat image = bgra_image(width, height, words), out;
    for (auto _ : state) {
        // A size of (0, 0) lets OpenCV derive the kernel size from sigma. out is separate from
        // image, so the input stays the same from one iteration to the next.
        cv::GaussianBlur(image, out, cv::Size(0, 0), static_cast<double>(state.range(2)));
        benchmark::DoNotOptimize(out.data);
    }
    qfx_bench::report_image(state, width, height);
    state.counters["threads"] = cv::getNumThreads();
}
BENCHMARK(BM_opencv_default_GaussianBlur)->Apply([](benchmark::internal::Benchmark* b) {
    opencv_sizes(b, {1, 3, 10, 30});
});

void BM_opencv_default_boxFilter(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    // Turns a radius into a window width: 1 gives 3 and 100 gives 201, the radii of the
    // box_blur_r1 and box_blur_r100 lines.
    const int size = static_cast<int>(2 * state.range(2) + 1);
    std::vector<uint32_t> words;
    cv::Mat image = bgra_image(width, height, words), out;
    for (auto _ : state) {
        cv::boxFilter(image, out, -1, cv::Size(size, size));
        benchmark::DoNotOptimize(out.data);
    }
    qfx_bench::report_image(state, width, height);
    state.counters["threads"] = cv::getNumThreads();
}
BENCHMARK(BM_opencv_default_boxFilter)->Apply([](benchmark::internal::Benchmark* b) { opencv_sizes(b, {1, 100}); });

void BM_opencv_default_integral(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words;
    cv::Mat image = bgra_image(width, height, words), bgr, sums;
    // Drops the fourth channel, since the library's integral image fills three tables; done once,
    // outside the timing.
    cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
    for (auto _ : state) {
        // CV_64F holds each sum in 8 bytes, so three channels come to 24 bytes per entry, as in
        // the library's tables.
        cv::integral(bgr, sums, CV_64F);
        benchmark::DoNotOptimize(sums.data);
    }
    qfx_bench::report_image(state, width, height);
    state.counters["threads"] = cv::getNumThreads();
}
BENCHMARK(BM_opencv_default_integral)->Apply([](benchmark::internal::Benchmark* b) { opencv_sizes(b, {0}); });
#endif

}  // namespace
