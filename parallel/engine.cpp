// The engines behind the parallel entries.
#include "engine.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/scalable_allocator.h>

namespace qfx_parallel {

const qfx::MemorySource scalable_memory{[](std::size_t bytes) { return scalable_aligned_malloc(bytes, 64); },
                                        [](void* block) { scalable_aligned_free(block); }};

int32_t resolve_threads(int32_t threads) {
    if (threads > 0) return threads;
    // oneTBB's default concurrency follows the process's CPU affinity mask.
    const int cores = oneapi::tbb::info::default_concurrency();
    return cores > 0 ? cores : 1;
}

TbbEngine::TbbEngine(int32_t threads) : threads_(resolve_threads(threads)) {}

void TbbEngine::run(void* engine, int32_t count, void (*task)(void*, int32_t), void* task_context) {
    auto& self = *static_cast<TbbEngine*>(engine);
    const auto serially = [&] {
        for (int32_t band = 0; band < count; ++band) task(task_context, band);
    };
    // An engine that failed once (it could not get memory for its arena or its tasks) runs the rest
    // of the call on the caller's thread: oneTBB does not retry an arena whose start threw.
    if (self.failed_) {
        serially();
        return;
    }
    // Bands that have run: if the engine fails part way (it allocates its tasks), the rest run here,
    // each exactly once, so the words are those of the serial call whatever happened.
    std::unique_ptr<std::atomic<bool>[]> done(new (std::nothrow) std::atomic<bool>[static_cast<size_t>(count)]);
    if (!done) {
        serially();
        return;
    }
    for (int32_t band = 0; band < count; ++band) done[band].store(false, std::memory_order_relaxed);
    const auto bands = [&] {
        oneapi::tbb::parallel_for(0, count, [&](int32_t band) {
            task(task_context, band);
            done[band].store(true, std::memory_order_release);
        }, oneapi::tbb::simple_partitioner());
    };
    try {
        // More threads than the cores are bands for the threads there are.
        const int32_t concurrency = std::min(self.threads_, resolve_threads(0));
        if (concurrency == oneapi::tbb::this_task_arena::max_concurrency()) {
            bands();
        } else {
            if (!self.arena_) {
                self.arena_.emplace(concurrency);
                self.arena_->initialize();
            }
            self.arena_->execute(bands);
        }
    } catch (...) {
        self.failed_ = true;
        for (int32_t band = 0; band < count; ++band) {
            if (!done[band].load(std::memory_order_acquire)) task(task_context, band);
        }
    }
}

namespace {

void run_on_pool(void* engine, int32_t count, void (*task)(void*, int32_t), void* task_context) {
    const auto* pool = static_cast<const tq_fx_pool*>(engine);
    pool->parallel_for(pool->pool_context, count, task, task_context);
}

}  // namespace

qfx::Runner pool_runner(const tq_fx_pool* pool) {
    if (pool == nullptr || pool->workers < 2 || pool->parallel_for == nullptr) return qfx::serial_runner;
    return {pool->workers, min_band_words, &run_on_pool, const_cast<tq_fx_pool*>(pool), 1, &scalable_memory};
}

}  // namespace qfx_parallel
