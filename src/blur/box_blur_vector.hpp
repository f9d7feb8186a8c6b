// For the vector box blur files only: the choice of quotient method and the kernel table's entry
// points, written once. A file instantiates BoxBlurVector with its band scratch layout Layout<Q>
// (constructed from the plan, the width and the band's rows; its `words`) and its quotient methods,
// and defines blur_rows(Q, plan, image, first, last, halo, scratch), a band's blur with method Q.
// Internal linkage, so each file's copy is compiled with that file's flags only.
#pragma once

#include <cstdint>

#include "box_blur_integral.hpp"

namespace qfx {
namespace {

template <template <class> class Layout, class Single, class Corrected, class Double>
struct BoxBlurVector {
    static_assert(Single::largest_area == box_blur_single_area);
    static_assert(Corrected::largest_area == box_blur_corrected_area);

    template <class Body>
    static auto with_quotients(const BoxBlurPlan& plan, Body&& body) {
        switch (box_blur_quotients(plan)) {
            case BoxQuotients::single: return body(Single{});
            case BoxQuotients::corrected: return body(Corrected{});
            case BoxQuotients::twice: break;
        }
        return body(Double{});
    }

    static int64_t band_words(const BoxBlurPlan& plan, int32_t width, int64_t band_rows) {
        return with_quotients(plan,
                              [&](auto q) -> int64_t { return Layout<decltype(q)>(plan, width, band_rows).words; });
    }

    // blur_rows(q, ...) is the file's own, found by the type of its quotient method.
    static void rows(const BoxBlurPlan& plan, const Image& image, int64_t first, int64_t last,
                     const BoxBlurHalo& halo, uint32_t* scratch) {
        with_quotients(plan, [&](auto q) { blur_rows(q, plan, image, first, last, halo, scratch); });
    }
};

}  // namespace
}  // namespace qfx
