// Runners for tests: the bands of a call run one after another on the calling thread, last band
// first, cut as finely as the runner allows, so a kernel that reads or writes outside its own band,
// or depends on the order of bands, gives other words than the serial call.
#pragma once

#include <cstdint>

#include "frame/runner.hpp"

namespace qfx_test {

inline void run_bands_backwards(void*, int32_t count, void (*task)(void*, int32_t), void* context) {
    for (int32_t band = count - 1; band >= 0; --band) task(context, band);
}

// Up to `bands` bands of any size, down to one item each.
constexpr qfx::Runner band_runner(int32_t bands) { return {bands, 1, &run_bands_backwards, nullptr}; }

}  // namespace qfx_test
