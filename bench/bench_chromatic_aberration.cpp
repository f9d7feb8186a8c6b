// Chromatic aberration with each kernel table: a few pixels of fringe (offsets 3, 2), and a far
// vertical one (offset 300) whose ring holds 301 rows; beside the plain walk over a whole copy.
#include <numbers>
#include <string>

#include "bench_support.hpp"
#include "displace/chromatic_aberration.hpp"
#include "quorvalith_fx.h"
#include "../tests/reference_walks.hpp"

namespace {

// Compares the library's call, which displaces the image in place, with a plain version that
// copies the whole image and then reads from the copy. Both functions take the image size from
// range(0) and range(1) and report per pixel of that image. The registration lambda runs during
// static initialisation and adds a near and a far line for each instruction set that has a table,
// then one line for the copy version.
void run_aberration(benchmark::State& state, qfx::Isa isa, double amount_x, double amount_y, double angle) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height);
    for (auto _ : state) {
        qfx::chromatic_aberration_call(isa, qfx::serial_runner, words.data(), static_cast<int32_t>(width),
                                       static_cast<int32_t>(height), static_cast<int32_t>(width * 4), amount_x,
                                       amount_y, angle);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

// For comparison: a whole copy of the image, then the widest row kernel reading it.
void run_copy_then_pass(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    std::vector<uint32_t> words = qfx_bench::random_image(width, height), copy(words.size());
    const qfx::Image image{words.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                           static_cast<int32_t>(width), static_cast<int32_t>(width * height)};
    // The same amounts and angle as the near lines, so the two can be compared; worked out once,
    // outside the timing.
    const qfx::AberrationOffsets o = qfx::aberration_offsets(4.0, 3.0, 0.6);
    const qfx::ChromaticAberrationKernels& kernels = qfx::chromatic_aberration_tables().at_most(qfx::chosen_isa());
    for (auto _ : state) {
        // The copy is part of what is timed. It has to be taken afresh each iteration, because the
        // pass writes into words and must read pixels it has not changed yet. Both vectors have
        // the same size, so the assignment allocates nothing.
        copy = words;
        qfx_test::chromatic_aberration_rows(kernels.row, image, copy.data(), o);
        benchmark::ClobberMemory();
    }
    qfx_bench::report_image(state, width, height);
}

const bool registered = [] {
    for (const qfx::Isa isa : qfx::isas) {
        // Leaves out instruction sets without a table of their own, for which at_most would fall
        // back to a lower table and give a second line of the same name.
        if (!qfx::chromatic_aberration_tables().has(isa)) continue;
        const std::string name = qfx::isa_name(qfx::chromatic_aberration_tables().at_most(isa).isa);
        benchmark::RegisterBenchmark(("BM_chromatic_aberration/" + name + "/near").c_str(), run_aberration, isa, 4.0,
                                     3.0, 0.6)
            ->Apply(qfx_bench::standard_sizes)->Apply(qfx_bench::thin_sizes);
        benchmark::RegisterBenchmark(("BM_chromatic_aberration/" + name + "/far").c_str(), run_aberration, isa, 0.0,
                                     300.0, std::numbers::pi / 2)
            ->Apply(qfx_bench::standard_sizes)->Apply(qfx_bench::thin_sizes);
    }
    benchmark::RegisterBenchmark("BM_chromatic_aberration_copy_then_pass", run_copy_then_pass)
        ->Apply(qfx_bench::standard_sizes);
    return true;
}();

}  // namespace
