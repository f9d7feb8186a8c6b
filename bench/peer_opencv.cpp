// OpenCV on the same images in the same run, single-threaded, as the general-purpose peer.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_support.hpp"

namespace {

struct SingleThreaded {
    // The setting holds for the whole process, so it covers all the benchmarks here without a call
    // in each.
    SingleThreaded() { cv::setNumThreads(1); }
};
// Exists for its constructor alone, which runs before main and so before the first timed call.
const SingleThreaded single_threaded;

// The Mat borrows the vector's storage, so the caller keeps words alive and unchanged in size for
// as long as it uses the Mat.
cv::Mat bgra_image(int64_t width, int64_t height, std::vector<uint32_t>& words) {
    words = qfx_bench::random_image(width, height);
    return cv::Mat(static_cast<int>(height), static_cast<int>(width), CV_8UC4, words.data());
}

void BM_opencv_GaussianBlur(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    const double sigma = static_cast<double>(state.range(2));
    std::vector<uint32_t> words;
    cv::Mat image = bgra_image(width, height, words), out;
    for (auto _ : state) {
        // With a size of (0, 0) OpenCV picks the kernel width from sigma, so larger sigmas also
        // mean more taps.
        cv::GaussianBlur(image, out, cv::Size(0, 0), sigma);
        benchmark::DoNotOptimize(out.data);
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_opencv_GaussianBlur)
    ->ArgsProduct({{3840}, {2160}, {2, 5, 10, 25}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_opencv_boxFilter(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    // The registered radii 1, 5, 10 and 100 become windows of 3, 11, 21 and 201 pixels.
    const int size = static_cast<int>(2 * state.range(2) + 1);
    std::vector<uint32_t> words;
    cv::Mat image = bgra_image(width, height, words), out;
    for (auto _ : state) {
        cv::boxFilter(image, out, -1, cv::Size(size, size));
        benchmark::DoNotOptimize(out.data);
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_opencv_boxFilter)
    ->ArgsProduct({{3840}, {2160}, {1, 5, 10, 100}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_opencv_integral_3ch_f64(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words;
    cv::Mat image = bgra_image(width, height, words), bgr, sums;
    // Done once before the loop, so the timing covers the three-channel sums and not the removal
    // of alpha.
    cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
    for (auto _ : state) {
        cv::integral(bgr, sums, CV_64F);
        benchmark::DoNotOptimize(sums.data);
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_opencv_integral_3ch_f64)->Apply(qfx_bench::standard_sizes);

void BM_opencv_LUT(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words;
    cv::Mat image = bgra_image(width, height, words), out, table(1, 256, CV_8U);
    // An inverting table: 0 becomes 255 and 200 becomes 55. It has a single channel, so OpenCV
    // applies it to all four channels, alpha included.
    for (int k = 0; k < 256; ++k) table.at<uint8_t>(k) = static_cast<uint8_t>(255 - k);
    for (auto _ : state) {
        cv::LUT(image, table, out);
        benchmark::DoNotOptimize(out.data);
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_opencv_LUT)->Apply(qfx_bench::standard_sizes);

}  // namespace
