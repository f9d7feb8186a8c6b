// Glitch displacement with each kernel table: band_count bands of up to max_shift 40 columns; 16 is a
// typical glitch, 400 covers most rows of 1080 and many several times. Beside it the plain walk: a
// whole copy, then every band row from the copy.
#include <string>

#include "bench_support.hpp"
#include "displace/glitch_displacement.hpp"
#include "quorvalith_fx.h"
#include "../tests/reference_walks.hpp"

namespace {

// Times the library's in-place displacement against a reference walk that first copies the whole
// image. Both are given the same band count and the same last two arguments, 40 and 7, so their
// figures compare like with like. The registration lambda runs during static initialisation; for
// each band count it adds a line per instruction set with a table, then one for the walk.
void run_glitch(benchmark::State& state, qfx::Isa isa, int32_t band_count) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    for (auto _ : state) {
        qfx::glitch_displacement_call(isa, qfx::serial_runner, words.data(), static_cast<int32_t>(width),
                                      static_cast<int32_t>(height), static_cast<int32_t>(width * 4), band_count, 40,
                                      7);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

void run_copy_walk(benchmark::State& state, int32_t band_count) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height), copy(words.size());
    const qfx::Image image{words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                           static_cast<int32_t>(width), static_cast<int32_t>(width * height)};
    for (auto _ : state) {
        // Refreshes the copy from the image the last pass changed, so that the walk reads rows as
        // they were before this pass. The copy is timed as part of the method, and with equal
        // sizes it allocates nothing.
        copy = words;
        qfx_test::glitch_displacement_rows(image, copy.data(), band_count, 40, 7);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

const bool registered = [] {
    for (const int32_t bands : {16, 400}) {
        const std::string suffix = "/bands" + std::to_string(bands);
        for (const qfx::Isa isa : qfx::isas) {
            // at_most alone would return a lower table for a set without one, and register the
            // same name again.
            if (!qfx::glitch_displacement_tables().has(isa)) continue;
            const std::string name = qfx::isa_name(qfx::glitch_displacement_tables().at_most(isa).isa);
            benchmark::RegisterBenchmark(("BM_glitch_displacement/" + name + suffix).c_str(), run_glitch, isa, bands)
                ->Apply(qfx_bench::standard_sizes)->Apply(qfx_bench::thin_sizes);
        }
        // Stands outside the instruction set loop because the walk takes no isa.
        benchmark::RegisterBenchmark(("BM_glitch_displacement_copy_walk" + suffix).c_str(), run_copy_walk, bands)
            ->Apply(qfx_bench::standard_sizes);
    }
    return true;
}();

}  // namespace
