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

BoxPlan gaussian_box_plan(double sigma) {
    if (!std::isfinite(sigma)) return box_plan_of({0, 0, 0});
    const double p = (12.0 * sigma) * sigma;
    const double s = std::sqrt(p / 3.0 + 1.0);
    // Below this bound n <= INT32_MAX - 2, so wl, wu = wl + 2 and 2r + 1 all fit 32 bits. Beyond it
    // (p may even have overflowed to infinity) the plan saturates at the largest box.
    if (!(s < 2147483646.0)) {
        return box_plan_of({largest_box_radius, largest_box_radius, largest_box_radius});
    }
    const int32_t n = static_cast<int32_t>(std::floor(s));
    const int32_t wl = n % 2 != 0 ? n : n - 1;
    const int32_t wu = wl + 2;
    const double w = static_cast<double>(wl);
    const double q = (((-12.0 * w) + (p + (-3.0 * w) * w)) + (-9.0)) / (w * (-4.0) + (-4.0));
    // q lies in (0, 3] whenever wl <= s < wu; the clamp only keeps the conversion defined.
    const double m = std::clamp(std::round(q), 0.0, 3.0);
    const int32_t small_boxes = static_cast<int32_t>(m);
    std::array<int32_t, 3> radius{};
    for (int32_t i = 0; i < 3; ++i) radius[static_cast<size_t>(i)] = ((i < small_boxes ? wl : wu) - 1) / 2;
    return box_plan_of(radius);
}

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
        .avx512 = QFX_AVX512_TABLE(gaussian_blur_avx512)};
    return tables;
}

namespace {

int32_t widest_radius(const BoxPlan& plan) {
    return std::max({plan.radius[0], plan.radius[1], plan.radius[2]});
}

// Bands of the horizontal passes (rows) and of the vertical passes (columns).
int32_t row_bands(const Runner& runner, const Image& layer) {
    return band_count(runner, layer.height, layer.row_pitch);
}
int32_t column_bands(const Runner& runner, const Image& layer) {
    return band_count(runner, layer.width, layer.height);
}

// Pass by pass: the horizontal result laid out like the layer, eight words of slack past it (vector
// kernels read up to seven words past a row), then the working memory of each band.
int64_t pass_by_pass_words(const Image& layer, const BoxPlan& plan, int64_t bands) {
    return static_cast<int64_t>(layer.buffer_words) + 8 +
           bands * gaussian_band_work_words(widest_radius(plan), layer.width);
}

// The fused sweep in bands of rows: every output row depends only on the input rows within
// halo = r0 + r1 + r2 of it, so a band sweeps its own rows in place with copies of the `halo` rows on
// either side (cut at the image's ends), taken before any band writes. Worth it while the halos are
// at most half the band: wider ones make the band's rings leave the cache, and pass by pass wins.
struct SweepBands {
    int32_t count;
    int32_t halo;
    int64_t copy_words;   // the copies of up to 2 * halo rows
    int64_t sweep_words;  // the sweep's scratch, the same for every band
    int64_t band_words;   // both, from a 64-byte boundary
};

// The widest scratch the sweep of any variant that runs here needs for a band, or -1 where one
// declines.
int64_t band_sweep_words(const Image& layer, const BoxPlan& plan, int32_t rows) {
    int64_t widest = 0;
    const auto& tables = gaussian_blur_tables();
    for (const Isa isa : isas) {
        if (!tables.has(isa)) continue;
        const GaussianBlurKernels& k = tables.at_most(isa);
        if (k.sweep_words == nullptr) continue;
        const int64_t words = k.sweep_words(layer.width, rows, layer.width, plan);
        if (words < 0) return -1;
        widest = std::max(widest, words);
    }
    return widest;
}

bool sweep_bands(const Runner& runner, const Image& layer, const BoxPlan& plan, SweepBands& out) {
    const int64_t halo = static_cast<int64_t>(plan.radius[0]) + plan.radius[1] + plan.radius[2];
    // Fewer, taller bands where the halos are wide: a band of at least four halos still beats the
    // passes one by one, whose full-size scratch costs more than its rows to fetch.
    out.count = static_cast<int32_t>(
        std::min<int64_t>(row_bands(runner, layer), layer.height / std::max<int64_t>(1, 4 * halo)));
    if (out.count <= 1) return false;
    out.halo = static_cast<int32_t>(halo);
    // The fewest rows a band sweeps: the shortest band with a halo on one side.
    const int64_t sweep =
        band_sweep_words(layer, plan, static_cast<int32_t>(layer.height / out.count + halo));
    if (sweep <= 0) return false;
    out.copy_words = (2 * halo * layer.width + 15) & ~int64_t{15};
    out.sweep_words = sweep;
    out.band_words = 16 + out.copy_words + sweep;
    return true;
}

// The widest scratch the thin kernels of any variant that runs here take for `layer`, or -1 where
// none takes it.
int64_t thin_words(const Image& layer, const BoxPlan& plan) {
    int64_t widest = -1;
    const auto& tables = gaussian_blur_tables();
    for (const Isa isa : isas) {
        if (!tables.has(isa)) continue;
        const GaussianBlurKernels& k = tables.at_most(isa);
        if (k.thin_words != nullptr) widest = std::max(widest, k.thin_words(layer.width, layer.height, plan));
    }
    return widest;
}

}  // namespace

int64_t gaussian_blur_scratch_words(const Image& layer, const BoxPlan& plan, const Runner& runner) {
    const int64_t thin = thin_words(layer, plan);
    const int64_t by_pass =
        pass_by_pass_words(layer, plan, std::max(row_bands(runner, layer), column_bands(runner, layer)));
    SweepBands bands{};
    if (!sweep_bands(runner, layer, plan, bands)) return std::max(by_pass, thin);
    return std::max({by_pass, thin, bands.count * bands.band_words});
}

void gaussian_blur_run(Isa isa, const Runner& runner, const Image& layer, const BoxPlan& plan,
                       uint32_t* scratch) {
    if (widest_radius(plan) <= 0) return;
    const GaussianBlurKernels& kernels = gaussian_blur_tables().at_most(isa);
    // A thin image is a few long lines: one band, whatever the runner.
    if (kernels.thin != nullptr && kernels.thin_words(layer.width, layer.height, plan) >= 0) {
        kernels.thin(layer, plan, scratch);
        return;
    }
    const bool one_band = row_bands(runner, layer) == 1 && column_bands(runner, layer) == 1;
    if (one_band && kernels.sweep != nullptr &&
        kernels.sweep(SweepRows::of(layer), plan, scratch,
                      gaussian_blur_scratch_words(layer, plan, runner))) {
        return;
    }
    SweepBands bands{};
    if (kernels.sweep != nullptr && sweep_bands(runner, layer, plan, bands)) {
        const auto rows_of = [&](int64_t first, int64_t last, int32_t band) {
            const auto lo = static_cast<int32_t>(std::max<int64_t>(first - bands.halo, 0));
            const auto hi = static_cast<int32_t>(std::min<int64_t>(last + bands.halo, layer.height));
            uint32_t* at = scratch + band * bands.band_words;
            at += (16 - (reinterpret_cast<std::uintptr_t>(at) / 4) % 16) % 16;
            const auto a = static_cast<int32_t>(first - lo), b = static_cast<int32_t>(last - lo);
            return SweepRows{
                layer.width, hi - lo, layer.width, layer.row(static_cast<int32_t>(first)),    layer.row_pitch,
                a,           b,       at,          at + static_cast<int64_t>(a) * layer.width};
        };
        const auto row_bytes = static_cast<size_t>(layer.width) * 4;
        // Every band's copies of the rows around it first, before any band writes the layer.
        run_bands(runner, layer.height, bands.count, [&](int64_t first, int64_t last, int32_t band) {
            const SweepRows rows = rows_of(first, last, band);
            const int64_t lo = first - rows.own_first;
            const auto copy = [&](int32_t y) {
                std::memcpy(rows.row(y), layer.row(static_cast<int32_t>(lo + y)), row_bytes);
            };
            for (int32_t y = 0; y < rows.own_first; ++y) copy(y);
            for (int32_t y = rows.own_last; y < rows.height; ++y) copy(y);
        });
        // Then each band's own rows; the sweep of every variant here takes the plan on these rows.
        run_bands(runner, layer.height, bands.count, [&](int64_t first, int64_t last, int32_t band) {
            const SweepRows rows = rows_of(first, last, band);
            kernels.sweep(rows, plan, rows.above + bands.copy_words, bands.sweep_words);
        });
        return;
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
                          Scratch<uint32_t> scratch;
                          if (!scratch.obtain_zeroed(gaussian_blur_scratch_words(image, plan, runner))) {
                              return Outcome::no_memory;
                          }
                          gaussian_blur_run(isa, runner, image, plan, scratch.data());
                          return Outcome::done;
                      });
}

}  // namespace qfx

extern "C" int32_t tq_fx_gaussian_blur(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                                       double sigma) {
    return qfx::gaussian_blur_call(qfx::chosen_isa(), qfx::serial_runner, pixels, width, height, stride_bytes,
                                   sigma);
}
