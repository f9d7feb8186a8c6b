// The band entries of the module built for shared memory: each runs the library's own call with a
// runner whose bands the host hands to its workers (instances of this module on the same memory,
// in Web Workers or Node's worker threads), through the imported qfx_run_bands. The bands are the
// parallel library's: fixed by the image size and the worker count alone, each computing exactly
// the words of the whole call. Workers allocate nothing: scratch is obtained by the calling
// instance before any band runs.
#include <cstdint>

#include "effect_headers.inc"
#include "frame/kernel_table.hpp"
#include "frame/runner.hpp"

extern "C" {
// Runs task(context, band) for band 0 .. count - 1 on the host's workers and the calling thread;
// returns when all have returned.
__attribute__((import_module("env"), import_name("qfx_run_bands"))) void qfx_run_bands(
    int32_t count, void (*task)(void* context, int32_t band), void* context);

// What a worker calls for each band it takes.
__attribute__((used)) void qfx_wasm_run_band(void (*task)(void* context, int32_t band), void* context,
                                             int32_t band) {
    task(context, band);
}
}

namespace {

// As the parallel library: bands of at least 128 K words, four for each worker where a pass has no
// per-band scratch.
void run_on_host(void*, int32_t count, void (*task)(void*, int32_t), void* context) {
    qfx_run_bands(count, task, context);
}

template <auto Call, class... Args>
int32_t on_bands(int32_t workers, Args... args) {
    if (workers < 2) return Call(qfx::chosen_isa(), qfx::serial_runner, args...);
    const qfx::Runner runner{workers, int64_t{1} << 17, &run_on_host, nullptr, 4, nullptr};
    return Call(qfx::chosen_isa(), runner, args...);
}

}  // namespace

#include "wasm_bands.inc"
