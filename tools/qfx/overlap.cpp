#include "overlap.hpp"

#include <algorithm>

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

namespace qfx_cli {

void for_each_overlapped(size_t count, size_t in_flight, const std::function<void(size_t)>& work) {
    if (count == 0) return;
    size_t next = 0;
    tbb::parallel_pipeline(
        std::max<size_t>(1, std::min(in_flight, count)),
        tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order,
                                       [&](tbb::flow_control& control) -> size_t {
                                           if (next == count) {
                                               control.stop();
                                               return 0;
                                           }
                                           return next++;
                                       }) &
            // Isolated: a thread waiting inside one file's parallel work never takes up another
            // file, which could block (on the memory bound) beneath the first.
            tbb::make_filter<size_t, void>(tbb::filter_mode::parallel, [&](size_t i) {
                tbb::this_task_arena::isolate([&] { work(i); });
            }));
}

}  // namespace qfx_cli
