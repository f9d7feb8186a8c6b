// The reference lines: a memcpy of the image and an in-place read-modify-write of every word.
#include <cstring>

#include "bench_support.hpp"

namespace {

// Gives a yardstick for the other benchmarks: what moving or touching the whole image costs with
// almost no arithmetic.
void BM_memcpy(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> source = qfx_bench::random_image(width, height), target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size() * 4);
        // Lets the pointer escape, so the compiler must assume the copy is read and cannot drop
        // it.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_memcpy)->Apply(qfx_bench::standard_sizes);

void BM_read_modify_write(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    for (auto _ : state) {
        uint32_t* data = words.data();
        benchmark::DoNotOptimize(data);
        // Flips the lowest bit of the three lower bytes; a second pass flips them back, so 0
        // becomes 0x00010101 and then 0 again.
        for (size_t k = 0; k < words.size(); ++k) data[k] ^= 0x00010101u;
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_read_modify_write)->Apply(qfx_bench::standard_sizes);

}  // namespace
