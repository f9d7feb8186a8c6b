// The engines behind the parallel entries.
#include "engine.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <new>
#include <vector>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/scalable_allocator.h>

namespace qfx_parallel {

namespace {

// The large blocks of the last calls, kept for the next ones: oneTBB's allocator returns large blocks
// to the system after a while, and a host that calls once a frame would touch fresh pages each time.
// A few slots (a call takes up to three blocks), each reused by a call that needs at most its size.
class KeptBlocks {
public:
    void* obtain(std::size_t bytes) {
        if (bytes >= least_kept) {
            std::lock_guard<std::mutex> lock(guard_);
            for (Slot& slot : slots_) {
                if (slot.block != nullptr && slot.bytes >= bytes) return std::exchange(slot.block, nullptr);
            }
        }
        return scalable_aligned_malloc(bytes, 64);
    }
    void release(void* block) {
        const std::size_t bytes = scalable_msize(block);
        if (bytes >= least_kept) {
            std::lock_guard<std::mutex> lock(guard_);
            // An empty slot, else the smallest block kept if this one is larger.
            Slot* smallest = &slots_[0];
            for (Slot& slot : slots_) {
                if (slot.block == nullptr || slot.bytes < smallest->bytes) smallest = &slot;
                if (slot.block == nullptr) break;
            }
            if (smallest->block == nullptr || smallest->bytes < bytes) {
                std::swap(smallest->block, block);
                smallest->bytes = bytes;
            }
        }
        if (block != nullptr) scalable_aligned_free(block);
    }

private:
    static constexpr std::size_t least_kept = std::size_t{1} << 20;
    struct Slot {
        void* block = nullptr;
        std::size_t bytes = 0;
    };
    std::mutex guard_;
    Slot slots_[4];
};

// Made once and never destroyed: a call may still run while the process exits.
KeptBlocks& kept_blocks() {
    static KeptBlocks* kept = new KeptBlocks;
    return *kept;
}

}  // namespace

const qfx::MemorySource scalable_memory{[](std::size_t bytes) { return kept_blocks().obtain(bytes); },
                                        [](void* block) { kept_blocks().release(block); }};

int32_t resolve_threads(int32_t threads) {
    if (threads > 0) return threads;
    // oneTBB's default concurrency follows the process's CPU affinity mask.
    const int cores = oneapi::tbb::info::default_concurrency();
    return cores > 0 ? cores : 1;
}

TbbEngine::TbbEngine(int32_t threads) : threads_(resolve_threads(threads)) {}

namespace {

// The arenas of thread counts below the cores, made once for the process the first time a call asks
// for the count and kept (never destroyed: workers may still leave one as the process exits), so that
// a call of a host that calls once a frame does not start an arena. Throws where oneTBB cannot make
// one.
oneapi::tbb::task_arena& arena_of(int32_t concurrency) {
    static std::mutex guard;
    static auto* const kept = new std::vector<oneapi::tbb::task_arena*>;
    std::vector<oneapi::tbb::task_arena*>& arenas = *kept;
    std::lock_guard<std::mutex> lock(guard);
    if (arenas.size() <= static_cast<size_t>(concurrency)) arenas.resize(static_cast<size_t>(concurrency) + 1, nullptr);
    oneapi::tbb::task_arena*& arena = arenas[static_cast<size_t>(concurrency)];
    if (arena == nullptr) {
        auto made = std::make_unique<oneapi::tbb::task_arena>(concurrency);
        made->initialize();
        arena = made.release();
    }
    return *arena;
}

}  // namespace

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
    std::atomic<int32_t> finished{0};
    const auto bands = [&] {
        oneapi::tbb::parallel_for(0, count, [&](int32_t band) {
            task(task_context, band);
            done[band].store(true, std::memory_order_release);
            if (self.fail_after_ >= 0 && finished.fetch_add(1, std::memory_order_relaxed) + 1 == self.fail_after_) {
                throw std::bad_alloc();
            }
        }, oneapi::tbb::simple_partitioner());
    };
    try {
        // More threads than the cores are bands for the threads there are.
        const int32_t concurrency = std::min(self.threads_, resolve_threads(0));
        if (concurrency == oneapi::tbb::this_task_arena::max_concurrency()) {
            bands();
        } else {
            arena_of(concurrency).execute(bands);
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
