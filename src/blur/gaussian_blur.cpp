// tq_fx_gaussian_blur: three box passes of running window sums approximating a Gaussian.
#include "gaussian_blur.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "../frame/entry.hpp"
#include "../frame/numeric.hpp"
#include "../frame/scratch.hpp"
#include "quorvalith_fx.h"

namespace qfx {

BoxPlan box_plan_of(const std::array<int32_t, 3>& radius) {
    BoxPlan plan{};
    plan.radius = radius;
    for (size_t i = 0; i < 3; ++i) {
        BoxPass& pass = plan.pass[i];
        pass.r = radius[i];
        if (pass.r <= 0) continue;
        // Radii repeat within a plan; a repeated radius takes the division already built.
        if (i > 0 && radius[i - 1] == pass.r) {
            pass = plan.pass[i - 1];
            continue;
        }
        pass.inv = 1.0 / static_cast<double>(2 * pass.r + 1);
        pass.has_divider = reciprocal_divider16(static_cast<uint32_t>(2 * pass.r + 1), pass.divider);
    }
    return plan;
}

BoxPlan gaussian_box_plan(double sigma) { return box_plan_of(gaussian_box_radii(sigma)); }

namespace {

constexpr int32_t strip_lanes = 64;

// Slides a window of 2r + 1 elements along `lanes` parallel lines of n elements each: element i of
// lane l is base[i * along + l]. Window positions outside 0..n-1 take the end element, so every sum
// is the sum over k = -r..r of line[clamp_index(x + k, n)], also when the window is wider than the
// line. The words are walked as bytes, one sum per channel byte: every channel is treated alike, so
// byte order plays no part, and the loop over a strip's bytes vectorises. `Sum` is 64-bit when
// 255 * (2r + 1) leaves 32 bits (a huge radius reaches 255 * (2^31 - 1)). `Lanes` > 0 fixes the lane
// count at compile time (a single row).
template <class Sum, int32_t Lanes>
void box_lines(const uint32_t* src, uint32_t* dst, std::intptr_t along, int32_t lanes, int32_t n, int32_t r,
               double inv) {
    Sum sums[strip_lanes * 4];
    const int32_t bytes = (Lanes > 0 ? Lanes : lanes) * 4;
    const std::intptr_t step = along * 4;
    const auto* from = reinterpret_cast<const uint8_t*>(src);
    auto* to = reinterpret_cast<uint8_t*>(dst);
    const uint8_t* last = from + static_cast<std::intptr_t>(n - 1) * step;
    // The window of position -1: r + 2 copies of element 0, elements 1..inner, then copies of the last.
    const int32_t inner = std::min(r - 1, n - 1);
    const Sum tail = static_cast<Sum>(r - 1 - inner), copies = static_cast<Sum>(r) + 2;
    for (int32_t k = 0; k < bytes; ++k) sums[k] = copies * from[k] + tail * last[k];
    for (int32_t i = 1; i <= inner; ++i) {
        const uint8_t* element = from + i * step;
        for (int32_t k = 0; k < bytes; ++k) sums[k] += element[k];
    }
    for (int32_t x = 0; x < n; ++x) {
        const uint8_t* add = from + clamp_index_wide(static_cast<int64_t>(x) + r, n) * step;
        const uint8_t* sub = from + clamp_index_wide(static_cast<int64_t>(x) - r - 1, n) * step;
        uint8_t* out = to + x * step;
        for (int32_t k = 0; k < bytes; ++k) {
            sums[k] += static_cast<Sum>(add[k]) - static_cast<Sum>(sub[k]);
            out[k] = static_cast<uint8_t>(static_cast<double>(sums[k]) * inv);
        }
    }
}

// Both pass kernels sum in 32 bits unless 255 * (2r + 1) leaves them (a huge radius).
bool wide_sums(int32_t r) {
    return static_cast<int64_t>(255) * (2 * static_cast<int64_t>(r) + 1) > INT32_MAX;
}

template <class Sum>
void horizontal_rows(const Image& image, const BoxPass& pass, uint32_t* scratch, int32_t first,
                     int32_t last) {
    for (int32_t y = first; y < last; ++y) {
        box_lines<Sum, 1>(image.row(y), scratch + image.index(0, y), 1, 1, image.width, pass.r, pass.inv);
    }
}

template <class Sum>
void vertical_columns(const Image& image, const BoxPass& pass, const uint32_t* scratch, int32_t first,
                      int32_t last) {
    for (int32_t x = first; x < last; x += strip_lanes) {
        const int32_t lanes = std::min(strip_lanes, last - x);
        box_lines<Sum, 0>(scratch + x, image.pixels + x, image.row_pitch, lanes, image.height, pass.r,
                          pass.inv);
    }
}

bool takes_every_pass(const BoxPass&) { return true; }

void gaussian_horizontal_portable(const Image& image, const BoxPass& pass, uint32_t* scratch, int64_t first,
                                  int64_t last, uint32_t*) {
    const auto a = static_cast<int32_t>(first), b = static_cast<int32_t>(last);
    if (wide_sums(pass.r))
        horizontal_rows<int64_t>(image, pass, scratch, a, b);
    else
        horizontal_rows<int32_t>(image, pass, scratch, a, b);
}

void gaussian_vertical_portable(const Image& image, const BoxPass& pass, const uint32_t* scratch,
                                int64_t first, int64_t last, uint32_t*) {
    const auto a = static_cast<int32_t>(first), b = static_cast<int32_t>(last);
    if (wide_sums(pass.r))
        vertical_columns<int64_t>(image, pass, scratch, a, b);
    else
        vertical_columns<int32_t>(image, pass, scratch, a, b);
}

}  // namespace

const GaussianBlurKernels gaussian_blur_portable{
    Isa::portable, &takes_every_pass, &gaussian_horizontal_portable, &gaussian_vertical_portable, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr};

const KernelTables<GaussianBlurKernels>& gaussian_blur_tables() {
    static constexpr KernelTables<GaussianBlurKernels> tables{
        .portable = &gaussian_blur_portable,
        .avx2 = QFX_AVX2_TABLE(gaussian_blur_avx2),
        .avx512 = QFX_AVX512_TABLE(gaussian_blur_avx512),
        .wasm128 = QFX_WASM128_TABLE(gaussian_blur_wasm128)};
    return tables;
}

namespace {

int32_t widest_radius(const BoxPlan& plan) {
    return std::max({plan.radius[0], plan.radius[1], plan.radius[2]});
}

// Pass by pass: the horizontal result laid out like the layer, eight words of slack past it (vector
// kernels read up to seven words past a row), then the working memory of each band.
int64_t pass_by_pass_words(const Image& layer, const BoxPlan& plan, int64_t bands) {
    return static_cast<int64_t>(layer.buffer_words) + 8 +
           bands * gaussian_band_work_words(widest_radius(plan), layer.width);
}

constexpr int64_t round16(int64_t words) { return (words + 15) & ~int64_t{15}; }

// Strips of the Gaussian blur itself: each strip's stream scratch, then the columns it reads beyond
// its own ([lo, x0) and [x1, hi) of every row), saved before any strip writes the layer.
int64_t saved_words(const BlurStrips& strips, int32_t height) {
    return round16(2 * int64_t{strips.halo} * height);
}
int64_t strip_words(const BlurStrips& strips, int32_t height) {
    return strips.stream_words + saved_words(strips, height);
}

// The strips of the blur's own layer: one a band (the strips take per-strip scratch), each of at
// least this many own columns; a strip narrower than its halos still gains, as the halo columns cost
// a fraction of a strip's work.
constexpr int64_t blur_strip_least_own = 64;

void run_strips(Isa isa, const Runner& runner, const Image& layer, const BoxPlan& plan, const BlurStrips& strips,
                uint32_t* scratch) {
    const int64_t stride = strip_words(strips, layer.height);
    const auto saved = [&](int32_t b) { return scratch + b * stride + strips.stream_words; };
    // Every strip's copies of the columns it reads beyond its own first, before any strip writes.
    run_bands(runner, layer.width, strips.count, [&](int64_t, int64_t, int32_t b) {
        const int32_t left = strips.x0(b) - strips.lo(b), right = strips.hi(b) - strips.x1(b);
        uint32_t* to = saved(b);
        for (int32_t y = 0; y < layer.height; ++y, to += left + right) {
            const uint32_t* row = layer.row(y);
            std::memcpy(to, row + strips.lo(b), static_cast<size_t>(left) * 4);
            std::memcpy(to + left, row + strips.x1(b), static_cast<size_t>(right) * 4);
        }
    });
    run_bands(runner, layer.width, strips.count, [&](int64_t, int64_t, int32_t b) {
        const int32_t x0 = strips.x0(b), own = strips.x1(b) - x0;
        const int32_t left = x0 - strips.lo(b), right = strips.hi(b) - strips.x1(b);
        uint32_t* stream_scratch = scratch + b * stride;
        std::memset(stream_scratch, 0, static_cast<size_t>(strips.stream_words) * 4);
        const uint32_t* from = saved(b);
        struct Ends {
            const Image& layer;
            const uint32_t* from;
            int32_t x0, own, left, right;
        } ends{layer, from, x0, own, left, right};
        const BlurRowStream rows{
            &ends,
            [](void* c, int32_t y, uint32_t* row) {
                const Ends& e = *static_cast<const Ends*>(c);
                const uint32_t* side = e.from + static_cast<std::intptr_t>(y) * (e.left + e.right);
                // A strip walks down short pieces of long rows, which the hardware does not fetch
                // ahead of it.
                if (y + 4 < e.layer.height) {
                    const uint32_t* ahead = e.layer.row(y + 4) + e.x0;
                    for (int32_t k = 0; k < e.own; k += 16) __builtin_prefetch(ahead + k);
                }
                std::memcpy(row, side, static_cast<size_t>(e.left) * 4);
                std::memcpy(row + e.left, e.layer.row(y) + e.x0, static_cast<size_t>(e.own) * 4);
                std::memcpy(row + e.left + e.own, side + e.left, static_cast<size_t>(e.right) * 4);
            },
            [](void* c, int32_t y, const uint32_t* row) {
                const Ends& e = *static_cast<const Ends*>(c);
                std::memcpy(e.layer.row(y) + e.x0, row + e.left, static_cast<size_t>(e.own) * 4);
            },
            left, left + own};
        gaussian_blur_stream(isa, strips.hi(b) - strips.lo(b), layer.height, plan, rows, stream_scratch);
    });
}

// Bands of rows for the sweep while each band is at least this many halos high.
constexpr int64_t row_bands_least_halos = 8;

// The fused sweep in bands of rows: every output row depends only on the input rows within
// halo = r0 + r1 + r2 of it, so a band sweeps its own rows in place with copies of the `halo` rows on
// either side (cut at the image's ends), taken before any band writes.
void run_row_bands(const GaussianBlurKernels& kernels, const Runner& runner, const Image& layer, const BoxPlan& plan,
                   const BlurSchedule& schedule, uint32_t* scratch) {
    const int64_t copy_words = round16(2 * int64_t{schedule.halo} * layer.width);
    const auto rows_of = [&](int64_t first, int64_t last, int32_t band) {
        const auto lo = static_cast<int32_t>(std::max<int64_t>(first - schedule.halo, 0));
        const auto hi = static_cast<int32_t>(std::min<int64_t>(last + schedule.halo, layer.height));
        uint32_t* at = scratch + band * schedule.band_words;
        at += (16 - (reinterpret_cast<std::uintptr_t>(at) / 4) % 16) % 16;
        const auto a = static_cast<int32_t>(first - lo), b = static_cast<int32_t>(last - lo);
        return SweepRows{layer.width, hi - lo, layer.width, layer.row(static_cast<int32_t>(first)), layer.row_pitch,
                         a,           b,       at,          at + static_cast<int64_t>(a) * layer.width};
    };
    const auto row_bytes = static_cast<size_t>(layer.width) * 4;
    // Every band's copies of the rows around it first, before any band writes the layer.
    run_bands(runner, layer.height, schedule.bands, [&](int64_t first, int64_t last, int32_t band) {
        const SweepRows rows = rows_of(first, last, band);
        const int64_t lo = first - rows.own_first;
        const auto copy = [&](int32_t y) { std::memcpy(rows.row(y), layer.row(static_cast<int32_t>(lo + y)), row_bytes); };
        for (int32_t y = 0; y < rows.own_first; ++y) copy(y);
        for (int32_t y = rows.own_last; y < rows.height; ++y) copy(y);
    });
    // Then each band's own rows; the sweep takes the plan on these rows (the shortest band was sized).
    run_bands(runner, layer.height, schedule.bands, [&](int64_t first, int64_t last, int32_t band) {
        const SweepRows rows = rows_of(first, last, band);
        uint32_t* sweep = rows.above + copy_words;
        kernels.sweep(rows, plan, sweep, schedule.band_words - (sweep - (scratch + band * schedule.band_words)));
    });
}

}  // namespace

BlurStrips gaussian_blur_strips(Isa isa, const Runner& runner, const BoxPlan& plan, int32_t width, int32_t height,
                                int32_t per_band, int64_t least_own) {
    BlurStrips strips{0, width, 0, 0};
    const int32_t bands = band_count(runner, width, height);
    if (bands <= 1) return strips;
    const int64_t halo = static_cast<int64_t>(plan.radius[0]) + plan.radius[1] + plan.radius[2];
    const int64_t count = std::min<int64_t>(int64_t{bands} * per_band, width / std::max<int64_t>(least_own, 8));
    if (count <= 1) return strips;
    strips.count = static_cast<int32_t>(count);
    // Halos of whole groups of eight columns too: a wider halo gives the same words. One past the
    // row's ends reaches no further than the whole row, which also keeps it within int32_t.
    strips.halo = static_cast<int32_t>(std::min((halo + 7) & ~int64_t{7}, (int64_t{width} + 7) & ~int64_t{7}));
    for (int32_t b = 0; b < strips.count; ++b) {
        const int64_t words = gaussian_blur_stream_words(isa, strips.hi(b) - strips.lo(b), height, plan);
        if (words <= 0) return BlurStrips{0, width, 0, 0};
        strips.stream_words = std::max(strips.stream_words, round16(words));
    }
    return strips;
}

BlurSchedule gaussian_blur_schedule(Isa isa, const Runner& runner, const Image& layer, const BoxPlan& plan) {
    BlurSchedule schedule{BlurSchedule::Way::nothing, BlurStrips{0, layer.width, 0, 0}, 0, 0, 0, 0, 0};
    if (widest_radius(plan) <= 0) return schedule;
    const GaussianBlurKernels& kernels = gaussian_blur_tables().at_most(isa);
    const auto whole = [&](BlurSchedule::Way way, int64_t words) {
        schedule.way = way;
        schedule.scratch_words = schedule.zeroed_words = words;
        return schedule;
    };
    // A thin image is a few long lines: one band, whatever the runner.
    if (kernels.thin != nullptr) {
        const int64_t words = kernels.thin_words(layer.width, layer.height, plan);
        if (words >= 0) return whole(BlurSchedule::Way::thin, words);
    }
    const int32_t row_bands = band_count(runner, layer.height, layer.row_pitch);
    const int32_t column_bands = band_count(runner, layer.width, layer.height);
    if (row_bands == 1 && column_bands == 1 && kernels.sweep != nullptr) {
        const int64_t words = kernels.sweep_words(layer.width, layer.height, layer.row_pitch, plan);
        if (words >= 0) return whole(BlurSchedule::Way::sweep, words);
    }
    // Bands of rows where the rows each band reads beyond its own are few against its own (the
    // sweep runs in place, on the layer's own rows), else strips of columns (each walks every row,
    // so nothing is read twice down the columns, but its rows pass through a ring).
    const int64_t halo = static_cast<int64_t>(plan.radius[0]) + plan.radius[1] + plan.radius[2];
    if (row_bands > 1 && kernels.sweep != nullptr && halo * row_bands_least_halos <= layer.height / row_bands) {
        const int64_t sweep = kernels.sweep_words(layer.width, static_cast<int32_t>(layer.height / row_bands + halo),
                                                  layer.width, plan);
        if (sweep > 0) {
            schedule.way = BlurSchedule::Way::row_bands;
            schedule.bands = row_bands;
            schedule.halo = static_cast<int32_t>(halo);
            schedule.band_words = round16(16 + round16(2 * halo * layer.width) + sweep);
            schedule.scratch_words = schedule.zeroed_words = row_bands * schedule.band_words;
            return schedule;
        }
    }
    schedule.strips = gaussian_blur_strips(isa, runner, plan, layer.width, layer.height, 1, blur_strip_least_own);
    if (schedule.strips.count > 0) {
        schedule.way = BlurSchedule::Way::strips;
        schedule.scratch_words = schedule.strips.count * strip_words(schedule.strips, layer.height);
        return schedule;
    }
    return whole(BlurSchedule::Way::passes, pass_by_pass_words(layer, plan, std::max(row_bands, column_bands)));
}

void gaussian_blur_run(Isa isa, const Runner& runner, const Image& layer, const BoxPlan& plan,
                       const BlurSchedule& schedule, uint32_t* scratch) {
    const GaussianBlurKernels& kernels = gaussian_blur_tables().at_most(isa);
    switch (schedule.way) {
        case BlurSchedule::Way::nothing: return;
        case BlurSchedule::Way::thin: kernels.thin(layer, plan, scratch); return;
        case BlurSchedule::Way::sweep:
            kernels.sweep(SweepRows::of(layer), plan, scratch, schedule.scratch_words);
            return;
        case BlurSchedule::Way::row_bands: run_row_bands(kernels, runner, layer, plan, schedule, scratch); return;
        case BlurSchedule::Way::strips: run_strips(isa, runner, layer, plan, schedule.strips, scratch); return;
        case BlurSchedule::Way::passes: break;
    }
    // Pass by pass: the horizontal pass over bands of rows into the scratch, then the vertical pass
    // over bands of columns back, each pass with the widest kernels that take it.
    uint32_t* work = scratch + layer.buffer_words + 8;
    const int64_t work_words = gaussian_band_work_words(widest_radius(plan), layer.width);
    for (const BoxPass& pass : plan.pass) {
        if (pass.r <= 0) continue;
        const GaussianBlurKernels& k = gaussian_blur_tables().taking(
            isa, [&](const GaussianBlurKernels& t) { return t.takes(pass); });
        for_bands(runner, layer.height, layer.row_pitch, [&](int64_t first, int64_t last, int32_t band) {
            k.horizontal(layer, pass, scratch, first, last, work + band * work_words);
        });
        for_bands(runner, layer.width, layer.height, [&](int64_t first, int64_t last, int32_t band) {
            k.vertical(layer, pass, scratch, first, last, work + band * work_words);
        });
    }
}

int64_t gaussian_blur_stream_words(Isa isa, int32_t width, int32_t height, const BoxPlan& plan) {
    if (widest_radius(plan) <= 0) return width;  // one row, filled and taken
    const GaussianBlurKernels& kernels = gaussian_blur_tables().at_most(isa);
    return kernels.stream_words != nullptr ? kernels.stream_words(width, height, plan) : 0;
}

int32_t gaussian_stream_lead(const BoxPlan& plan) {
    // Each pass of radius r makes its output rows two at a time from horizontal rows sixteen (or
    // eight) at a time, up to r + 17 rows ahead of its output; the first pass reads sixteen rows
    // ahead of its bands.
    int32_t lead = 16;
    for (const BoxPass& pass : plan.pass) lead += pass.r > 0 ? pass.r + 18 : 0;
    return lead;
}

int32_t gaussian_stream_ring_rows(int32_t height, const BoxPlan& plan) {
    return std::min(height, gaussian_stream_lead(plan) + 2);
}

bool gaussian_vector_takes(const BoxPass& pass) { return pass.r <= gaussian_vector_radius && pass.has_divider; }

void gaussian_blur_stream(Isa isa, int32_t width, int32_t height, const BoxPlan& plan,
                          const BlurRowStream& stream, uint32_t* scratch) {
    if (widest_radius(plan) <= 0) {
        for (int32_t y = 0; y < height; ++y) {
            stream.fill(stream.context, y, scratch);
            stream.take(stream.context, y, scratch);
        }
        return;
    }
    gaussian_blur_tables().at_most(isa).stream(width, height, plan, stream, scratch);
}

int32_t gaussian_blur_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width, int32_t height,
                           int32_t stride_bytes, double sigma) {
    if (0.0 >= sigma) return 0;
    return run_effect(statuses_zero, pixels, width, height, stride_bytes, RowOrder::top_down,
                      [&](const Image& image) {
                          const BoxPlan plan = gaussian_box_plan(sigma);
                          const BlurSchedule schedule = gaussian_blur_schedule(isa, runner, image, plan);
                          Scratch<uint32_t> scratch(runner.memory);
                          if (!schedule.obtain(scratch)) return Outcome::no_memory;
                          gaussian_blur_run(isa, runner, image, plan, schedule, scratch.data());
                          return Outcome::done;
                      });
}

}  // namespace qfx

extern "C" int32_t tq_fx_gaussian_blur(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                                       double sigma) {
    return qfx::gaussian_blur_call(qfx::chosen_isa(), qfx::serial_runner, pixels, width, height, stride_bytes,
                                   sigma);
}
