// The Gaussian blur of a layer the bloom or the drop shadow makes, and the one strategy both run it
// with, chosen once per call: the layer streamed through the blur in strips of columns (one strip:
// the whole layer streamed, only its rows in flight held), or made whole, blurred and taken. The
// effects give the per-row work: how a layer row is made, and where a blurred row goes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "../blur/gaussian_blur.hpp"
#include "../frame/entry.hpp"
#include "../frame/image.hpp"
#include "../frame/kernel_table.hpp"
#include "../frame/runner.hpp"
#include "../frame/scratch.hpp"

namespace qfx {

struct LayerBlur {
    static constexpr int32_t stream_least_width = 64;

    BoxPlan plan;
    bool blurs;  // false for a sigma of 0 or less, NaN or infinity: the layer stays as it is

    // How blurring `layer` on `runner` goes, and the scratch it takes.
    BlurSchedule schedule(Isa isa, const Runner& runner, const Image& layer) const {
        return blurs ? gaussian_blur_schedule(isa, runner, layer, plan)
                     : BlurSchedule{BlurSchedule::Way::nothing, BlurStrips{0, layer.width, 0, 0}, 0, 0, 0, 0, 0};
    }

    // Blurs `layer` in place as `schedule` says; `scratch` is obtained by schedule.obtain.
    void run(Isa isa, const Runner& runner, const Image& layer, const BlurSchedule& schedule,
             uint32_t* scratch) const {
        if (blurs) gaussian_blur_run(isa, runner, layer, plan, schedule, scratch);
    }

    // The scratch words of a streamed layer of width x height (rows enter and leave the blur one by
    // one), or 0 when the layer is made whole: a runner that cuts the call into bands, kernels that
    // cannot stream the plan, rows so short that the work per row is mostly the call of a kernel
    // (whole-buffer passes then take a whole layer in one call each), or so few rows that the rows in
    // flight would not be fewer than the layer's.
    int64_t stream_words(Isa isa, const Runner& runner, int32_t width, int32_t height) const {
        if (band_count(runner, height, width) > 1 || width < stream_least_width) return 0;
        const int64_t words = gaussian_blur_stream_words(isa, width, height, plan);
        return words < static_cast<int64_t>(width) * height ? words : 0;
    }

    // Streaming in strips of columns (see BlurStrips); each strip's own columns hold both halos its
    // neighbours read.
    using StreamStrips = BlurStrips;

    // Strips a little narrower than this take too many calls of a kernel per word.
    static constexpr int32_t strip_least_width = 128;

    // The strips a layer of width x height streams in on `runner`: two a band where the runner
    // spreads (workers that finish early take over; narrower strips would cost more in halos and
    // short rows than that gains), or a count of 0 where it does not stream in strips: one strip (the
    // layer streams whole), kernels that cannot stream the plan, halos so wide against the strips
    // that each would blur mostly its neighbours' columns. The strips' rows in flight take about the
    // same words however many there are.
    StreamStrips stream_strips(Isa isa, const Runner& runner, int32_t width, int32_t height) const {
        const int64_t halo = static_cast<int64_t>(plan.radius[0]) + plan.radius[1] + plan.radius[2];
        const int64_t least = std::max<int64_t>(strip_least_width, 4 * ((halo + 7) & ~int64_t{7}));
        StreamStrips strips = gaussian_blur_strips(isa, runner, plan, width, height, std::min(runner.spread, 2), least);
        for (int32_t b = 0; b < strips.count; ++b) {
            if (strips.x1(b) - strips.x0(b) < 2 * strips.halo) return StreamStrips{0, width, 0, 0};
        }
        return strips;
    }

    // How a layer of width x height is blurred on `runner`: the strips it streams in (one where it
    // streams whole), or a count of 0 where it is made whole (`may_stream` false: the effect needs
    // the whole layer, as a drop shadow whose destination overlaps its source).
    StreamStrips way(Isa isa, const Runner& runner, int32_t width, int32_t height, bool may_stream) const {
        if (!may_stream) return StreamStrips{0, width, 0, 0};
        const int64_t whole = stream_words(isa, runner, width, height);
        if (whole > 0) return StreamStrips{1, width, 0, (whole + 15) & ~int64_t{15}};
        return stream_strips(isa, runner, width, height);
    }

    // Each strip's scratch while streaming: the blur's, then `extra_words` of the effect's own, zero
    // when the call starts.
    struct StripScratch {
        uint32_t* words;
        int64_t stream_words, stride;
        uint32_t* stream(int32_t b) const { return words + b * stride; }
        uint32_t* extra(int32_t b) const { return words + b * stride + stream_words; }
    };

    // Streams a layer of `height` rows in `strips` (count >= 1) and returns how it went. All scratch
    // is obtained first; then prepare(scratch, b) runs for every strip before any strip fills, and
    // each strip streams: fill(scratch, b, y, row) writes columns [lo(b), hi(b)) of layer row y
    // (row[0] is column lo(b)), take(scratch, b, y, row) receives them blurred, rows in increasing
    // order.
    template <class Prepare, class Fill, class Take>
    Outcome stream_strips_of(Isa isa, const Runner& runner, int32_t height, const StreamStrips& strips,
                             int64_t extra_words, Prepare&& prepare, Fill&& fill, Take&& take) const {
        const int64_t stride = strips.stream_words + ((extra_words + 15) & ~int64_t{15});
        Scratch<uint32_t> words(runner.memory);
        if (!words.obtain_zeroed(strips.count * stride)) return Outcome::no_memory;
        const StripScratch scratch{words.data(), strips.stream_words, stride};
        run_bands(runner, strips.width, strips.count, [&](int64_t, int64_t, int32_t b) { prepare(scratch, b); });
        run_bands(runner, strips.width, strips.count, [&](int64_t, int64_t, int32_t b) {
            stream(
                isa, strips.hi(b) - strips.lo(b), height, scratch.stream(b),
                [&](int32_t y, uint32_t* row) { fill(scratch, b, y, row); },
                [&](int32_t y, const uint32_t* row) { take(scratch, b, y, row); }, strips.x0(b) - strips.lo(b),
                strips.x1(b) - strips.lo(b));
        });
        return Outcome::done;
    }

    // Makes the layer whole (zero words of `shape`'s geometry), make(layer), blurs it, take(layer);
    // the layer and the blur's scratch are obtained first.
    template <class Make, class Take>
    Outcome whole_layer(Isa isa, const Runner& runner, Image shape, Make&& make, Take&& take) const {
        Scratch<uint32_t> words(runner.memory), blur_scratch(runner.memory);
        if (!words.obtain_zeroed(shape.buffer_words)) return Outcome::no_memory;
        shape.pixels = words.data();
        const BlurSchedule blur = schedule(isa, runner, shape);
        if (!blur.obtain(blur_scratch)) return Outcome::no_memory;
        make(static_cast<const Image&>(shape));
        run(isa, runner, shape, blur, blur_scratch.data());
        take(static_cast<const Image&>(shape));
        return Outcome::done;
    }

    // Streams the layer: fill(y, row) writes layer row y, take(y, row) receives blurred row y, of
    // which only columns [keep_begin, keep_end) are used (see BlurRowStream).
    template <class Fill, class Take>
    void stream(Isa isa, int32_t width, int32_t height, uint32_t* scratch, Fill&& fill, Take&& take,
                int32_t keep_begin = 0, int32_t keep_end = 0) const {
        struct Ends {
            Fill& fill;
            Take& take;
        } ends{fill, take};
        const BlurRowStream rows{
            &ends, [](void* c, int32_t y, uint32_t* row) { static_cast<Ends*>(c)->fill(y, row); },
            [](void* c, int32_t y, const uint32_t* row) { static_cast<Ends*>(c)->take(y, row); }, keep_begin,
            keep_end};
        gaussian_blur_stream(isa, width, height, plan, rows, scratch);
    }
};

// A strip walks down short pieces of long rows, which the hardware does not fetch ahead of it:
// asks for `count` rows from row y, columns [x, x + n), a few rows before they are read.
inline void prefetch_rows(const Image& image, int32_t y, int32_t count, int32_t x, int32_t n) {
    for (int32_t row = y; row < y + count && row < image.height; ++row) {
        for (int32_t k = 0; k < n; k += 16) __builtin_prefetch(image.row(row) + x + k);
    }
}

inline LayerBlur layer_blur(double sigma) {
    if (!(sigma > 0.0)) return LayerBlur{box_plan_of({0, 0, 0}), false};
    const BoxPlan plan = gaussian_box_plan(sigma);
    return LayerBlur{plan, plan.radius[0] > 0 || plan.radius[1] > 0 || plan.radius[2] > 0};
}

}  // namespace qfx
