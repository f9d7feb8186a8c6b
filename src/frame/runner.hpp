// How an effect's range kernels are run: all on the caller's thread, or as bands on an engine's
// workers. The library itself only ever runs serially; the parallel companion library passes a
// runner of its engine. Bands are fixed by the range and the band count alone, never by timing, and
// every kernel computes its band's words exactly as the whole call would, so any runner gives the
// same words.
#pragma once

#include <cstdint>
#include <type_traits>

namespace qfx {

struct MemorySource;

struct Runner {
    // The most bands that may run at once; 1 runs everything on the caller's thread.
    int32_t bands;
    // The least work of one band, in words touched, below which handing out a band costs more than
    // computing it; tests use 1 to cut even the smallest images into bands.
    int64_t min_band_words;
    // Runs task(task_context, band) once for each band 0 .. count - 1 (count <= bands), on any
    // threads, and returns when all have returned. Null for the serial runner.
    void (*run)(void* engine, int32_t count, void (*task)(void* task_context, int32_t band),
                void* task_context);
    void* engine;
    // Passes without per-band scratch may cut up to this many bands for each of `bands`, so that
    // workers that finish early (or start late, on a busy machine) take over the rest; only an
    // engine whose `run` takes any count sets more than 1.
    int32_t spread = 1;
    // Where the call's scratch comes from (see Scratch); null for the C allocator.
    const MemorySource* memory = nullptr;
};

inline constexpr Runner serial_runner{1, 0, nullptr, nullptr};

// The number of bands [0, total) is cut into when each item (a row, a column) touches `item_words`
// words: at most runner.bands, each of at least runner.min_band_words words, and at least 1.
// Effects size per-band scratch with it.
constexpr int32_t band_count(const Runner& runner, int64_t total, int64_t item_words) {
    if (runner.bands <= 1 || runner.run == nullptr || total <= 1) return 1;
    const int64_t least = runner.min_band_words > 1 ? runner.min_band_words : 1;
    const int64_t per_item = item_words > 1 ? item_words : 1;
    // total * per_item stays far inside 64 bits: both are image dimensions or buffer sizes.
    const int64_t by_size = total * per_item / least;
    int64_t count = by_size < runner.bands ? by_size : runner.bands;
    count = count < total ? count : total;
    return count < 1 ? 1 : static_cast<int32_t>(count);
}

// Band b of `count` over [0, total): [total * b / count, total * (b + 1) / count).
constexpr int64_t band_start(int64_t total, int32_t count, int32_t band) {
    return (total / count) * band + (total % count) * band / count;
}

// band_count for a pass without per-band scratch: up to runner.spread bands for each of runner.bands.
constexpr int32_t spread_band_count(const Runner& runner, int64_t total, int64_t item_words) {
    if (runner.spread <= 1 || runner.bands <= 1) return band_count(runner, total, item_words);
    Runner wider = runner;
    // Any thread count a caller may pass: the product is taken in 64 bits and kept to 32.
    const int64_t spread = static_cast<int64_t>(runner.bands) * runner.spread;
    wider.bands = spread < INT32_MAX ? static_cast<int32_t>(spread) : INT32_MAX;
    return band_count(wider, total, item_words);
}

// Calls body(first, last, band) for `count` bands of [0, total) (1 <= count <= runner.bands, or up to
// runner.bands * runner.spread for a pass without per-band scratch; 1 on the serial runner); `body`
// must not throw.
template <class Body>
void run_bands(const Runner& runner, int64_t total, int32_t count, Body&& body) {
    if (count <= 1 || runner.run == nullptr) {
        body(int64_t{0}, total, int32_t{0});
        return;
    }
    struct Task {
        std::remove_reference_t<Body>* body;
        int64_t total;
        int32_t count;
    } task{&body, total, count};
    runner.run(runner.engine, count,
               [](void* context, int32_t band) {
                   const Task& t = *static_cast<const Task*>(context);
                   (*t.body)(band_start(t.total, t.count, band), band_start(t.total, t.count, band + 1),
                             band);
               },
               &task);
}

// Calls body(first, last, band) for the bands of [0, total) (see band_count); `body` must not throw.
template <class Body>
void for_bands(const Runner& runner, int64_t total, int64_t item_words, Body&& body) {
    run_bands(runner, total, band_count(runner, total, item_words), body);
}

}  // namespace qfx
