// The Gaussian blur of a layer the bloom or the drop shadow owns: the blur's internal entry with the
// plan of the effect's sigma and scratch the effect obtains beforehand.
#pragma once

#include <algorithm>
#include <cstdint>

#include "../blur/gaussian_blur.hpp"
#include "../frame/image.hpp"
#include "../frame/kernel_table.hpp"
#include "../frame/runner.hpp"

namespace qfx {

struct LayerBlur {
    static constexpr int32_t stream_least_width = 64;

    BoxPlan plan;
    bool blurs;  // false for a sigma of 0 or less, NaN or infinity: the layer stays as it is

    // The scratch words blurring `layer` on `runner` needs.
    int64_t scratch_words(const Image& layer, const Runner& runner) const {
        return blurs ? gaussian_blur_scratch_words(layer, plan, runner) : 0;
    }

    // Blurs `layer` in place; `scratch` holds scratch_words(layer, runner) words, zero on entry.
    void run(Isa isa, const Runner& runner, const Image& layer, uint32_t* scratch) const {
        if (blurs) gaussian_blur_run(isa, runner, layer, plan, scratch);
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

    // Streaming in bands of rows: band b owns rows [first(b), last(b)) and streams rows
    // [lo(b), hi(b)) around them (`halo` more on either side, cut at the layer's ends) as a layer of
    // its own. Every blurred row depends only on the layer rows within the halo of it, so the band's
    // own rows come out as the whole layer's; the rows near its cut ends differ and are dropped.
    struct StreamBands {
        int32_t count;         // 0: the layer does not stream in bands
        int32_t height;
        int32_t halo;
        int64_t stream_words;  // each band's scratch of the stream, a multiple of 16 words

        int32_t first(int32_t b) const { return static_cast<int32_t>(band_start(height, count, b)); }
        int32_t last(int32_t b) const { return first(b + 1); }
        int32_t lo(int32_t b) const { return first(b) > halo ? first(b) - halo : 0; }
        int32_t hi(int32_t b) const { return height - last(b) > halo ? last(b) + halo : height; }
    };

    // The bands a layer of width x height streams in on `runner`, or a count of 0 where it does not
    // (one band: the layer streams whole; kernels that cannot stream the plan; short rows; halos so
    // wide against the bands that each band would blur mostly its neighbours' rows).
    StreamBands stream_bands(Isa isa, const Runner& runner, int32_t width, int32_t height) const {
        StreamBands bands{0, height, 0, 0};
        if (width < stream_least_width) return bands;
        const int64_t halo = static_cast<int64_t>(plan.radius[0]) + plan.radius[1] + plan.radius[2];
        const int64_t by_halo = height / (halo > 0 ? 4 * halo : 1);
        const int64_t count = std::min<int64_t>(band_count(runner, height, width), by_halo);
        if (count <= 1) return bands;
        bands.count = static_cast<int32_t>(count);
        bands.halo = static_cast<int32_t>(halo);
        for (int32_t b = 0; b < bands.count; ++b) {
            const int64_t words = gaussian_blur_stream_words(isa, width, bands.hi(b) - bands.lo(b), plan);
            if (words <= 0) return StreamBands{0, height, 0, 0};
            bands.stream_words = std::max(bands.stream_words, (words + 15) & ~int64_t{15});
        }
        return bands;
    }

    // Streams band b: fill(y, row) writes layer row y for y in [lo(b), hi(b)), take(y, row) receives
    // blurred row y for the band's own rows; `scratch` holds bands.stream_words zero words.
    template <class Fill, class Take>
    void stream_band(Isa isa, int32_t width, const StreamBands& bands, int32_t b, uint32_t* scratch, Fill&& fill,
                     Take&& take) const {
        const int32_t lo = bands.lo(b), first = bands.first(b), last = bands.last(b);
        stream(isa, width, bands.hi(b) - lo, scratch, [&](int32_t y, uint32_t* row) { fill(lo + y, row); },
               [&](int32_t y, const uint32_t* row) {
                   if (lo + y >= first && lo + y < last) take(lo + y, row);
               });
    }

    // Streams the layer: fill(y, row) writes layer row y, take(y, row) receives blurred row y.
    template <class Fill, class Take>
    void stream(Isa isa, int32_t width, int32_t height, uint32_t* scratch, Fill&& fill, Take&& take) const {
        struct Ends {
            Fill& fill;
            Take& take;
        } ends{fill, take};
        const BlurRowStream rows{
            &ends, [](void* c, int32_t y, uint32_t* row) { static_cast<Ends*>(c)->fill(y, row); },
            [](void* c, int32_t y, const uint32_t* row) { static_cast<Ends*>(c)->take(y, row); }};
        gaussian_blur_stream(isa, width, height, plan, rows, scratch);
    }
};

inline LayerBlur layer_blur(double sigma) {
    if (!(sigma > 0.0)) return LayerBlur{box_plan_of({0, 0, 0}), false};
    const BoxPlan plan = gaussian_box_plan(sigma);
    return LayerBlur{plan, plan.radius[0] > 0 || plan.radius[1] > 0 || plan.radius[2] > 0};
}

}  // namespace qfx
