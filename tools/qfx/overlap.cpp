#include "overlap.hpp"

#include <algorithm>

#include <tbb/parallel_pipeline.h>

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
            tbb::make_filter<size_t, void>(tbb::filter_mode::parallel, [&](size_t i) { work(i); }));
}

}  // namespace qfx_cli
