// Work on several files at once for the qfx host, on the threads of the calling task arena.
#pragma once

#include <cstddef>
#include <functional>

namespace qfx_cli {

// Calls work(i) for every i below `count`, at most `in_flight` calls at a time, in the order of i as
// threads become free. The calls run on the current task arena's threads, where the parallel parts
// of each call (PNG strips) share the cores with the other calls: the decoding, effects and encoding
// of different files overlap. work must not throw.
void for_each_overlapped(size_t count, size_t in_flight, const std::function<void(size_t)>& work);

}  // namespace qfx_cli
