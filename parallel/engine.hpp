// Runners of the parallel library: bands on oneTBB's workers, or on a host's pool.
#pragma once

#include <cstdint>

#include <oneapi/tbb/task_arena.h>

#include "frame/runner.hpp"
#include "frame/scratch.hpp"
#include "quorvalith_fx_parallel.h"

namespace qfx_parallel {

// Bands below this many words cost more to hand to a worker than to compute (measured against the
// serial call on square images of 128 to 2048 pixels: the cheapest per-word passes, tone map and
// scanlines, gain from 128 K words a band; effects of more work per word count it in their items).
inline constexpr int64_t min_band_words = int64_t{1} << 17;

// Bands a pass without per-band scratch cuts for each thread: workers steal the rest of a band
// per thread that starts late on a busy machine.
inline constexpr int32_t band_spread = 4;

// Scratch from oneTBB's scalable allocator, which keeps large blocks from call to call: a call does
// not touch fresh pages for its bands' working memory.
extern const qfx::MemorySource scalable_memory;

// The thread count a call runs with: 0 (or negative) is every core the process may use.
int32_t resolve_threads(int32_t threads);

// oneTBB's workers for one call: the caller's arena when the count is its concurrency, else the
// process's arena of that many threads, made the first time a call asks for it. An engine that cannot
// start runs serially.
class TbbEngine {
public:
    explicit TbbEngine(int32_t threads);
    TbbEngine(const TbbEngine&) = delete;
    TbbEngine& operator=(const TbbEngine&) = delete;

    qfx::Runner runner() { return {threads_, min_band_words, &run, this, band_spread, &scalable_memory}; }

    // For tests: the engine fails as oneTBB does when it cannot get memory for its tasks, once this
    // many bands of a run have finished (negative: never).
    void fail_after(int32_t bands) { fail_after_ = bands; }

private:
    static void run(void* engine, int32_t count, void (*task)(void*, int32_t), void* task_context);

    int32_t threads_;
    bool failed_ = false;
    int32_t fail_after_ = -1;
};

// The bands on a host's pool; a null pool or one of fewer than two workers gives the serial runner.
qfx::Runner pool_runner(const tq_fx_pool* pool);

}  // namespace qfx_parallel
