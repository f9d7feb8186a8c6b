// The AVX-512 kernels, each called directly on the standard images, beside the lines of the exported
// entries and of the other variants in the same run. Skipped on a CPU without the instruction set.
#include "bench_support.hpp"
#include "color/color_grade.hpp"
#include "frame/byte_table.hpp"
#include "frame/cpu.hpp"

namespace {

// Times the byte table and saturation kernels by direct call, without going through an exported
// entry or a kernel table. A benchmark first asks whether the CPU has the instructions, since
// executing them elsewhere would raise an illegal instruction fault, then builds the image and the
// grade table outside the timed loop. The loop maps the same words in place again and again, so
// later iterations work on earlier output.
bool missing(benchmark::State& state, bool available) {
    if (!available) state.SkipWithError("CPU without the AVX-512 instruction set of this kernel");
    return !available;
}

void BM_byte_table_avx512(benchmark::State& state) {
    // SkipWithError marks the run as failed but does not leave the function, so the return is
    // needed here.
    if (missing(state, qfx::cpu_has_avx512_vbmi())) return;
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    const qfx::ByteTable table = qfx::grade_table(0.05, 1.1, 1.2);
    for (auto _ : state) {
        qfx::map_rgb_words_avx512(words.data(), width * height, table);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_byte_table_avx512)->Apply(qfx_bench::standard_sizes);

// Same seed, sizes and grade table as the AVX-512 benchmark, so the two lines differ only in the
// kernel.
void BM_byte_table_avx2(benchmark::State& state) {
    if (missing(state, qfx::cpu_has_avx2())) return;
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    const qfx::ByteTable table = qfx::grade_table(0.05, 1.1, 1.2);
    for (auto _ : state) {
        qfx::map_rgb_words_avx2(words.data(), width * height, table);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_byte_table_avx2)->Apply(qfx_bench::standard_sizes);

void BM_color_grade_saturation_avx512(benchmark::State& state) {
    if (missing(state, qfx::cpu_has_avx512_vbmi())) return;
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    const qfx::ByteTable table = qfx::grade_table(0.05, 1.1, 1.2);
    for (auto _ : state) {
        // 0.8 is the saturation; a value other than 1 adds the luma step to the table lookup.
        qfx::grade_saturate_words_avx512(words.data(), width * height, table, 0.8);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}
BENCHMARK(BM_color_grade_saturation_avx512)->Apply(qfx_bench::standard_sizes);

}  // namespace
