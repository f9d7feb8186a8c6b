// tq_fx_box_blur_integral: the exact mean of R, G and B over a square window cut at the image
// edges, from running sums (the same window sums the summed-area tables give, without the tables).
#include "box_blur_integral.hpp"

#include <algorithm>
#include <cstring>

#include "../frame/divide.hpp"
#include "../frame/entry.hpp"
#include "../frame/scratch.hpp"
#include "quorvalith_fx.h"

namespace qfx {

BoxBlurPlan box_blur_plan(int32_t width, int32_t height, int32_t radius) {
    BoxBlurPlan plan{};
    plan.rx = radius < width - 1 ? radius : width - 1;
    plan.ry = radius < height - 1 ? radius : height - 1;
    const int64_t span_x = 2 * static_cast<int64_t>(plan.rx) + 1,
                  span_y = 2 * static_cast<int64_t>(plan.ry) + 1;
    plan.largest_area = std::min<int64_t>(span_x, width) * std::min<int64_t>(span_y, height);
    plan.wide = 255 * plan.largest_area > UINT32_MAX;
    return plan;
}

BoxQuotients box_blur_quotients(const BoxBlurPlan& plan) {
    if (plan.largest_area <= box_blur_single_area) return BoxQuotients::single;
    if (plan.largest_area <= box_blur_corrected_area) return BoxQuotients::corrected;
    return BoxQuotients::twice;
}

bool box_blur_vector_takes(const BoxBlurPlan& plan) { return !plan.wide; }

namespace {

// The portable kernel: column sums of R, G and B (32 bits, or 64 where `wide`), their running sum
// across each row, and the quotient: a 32-bit divider for the windows not cut at the left or right
// edge (one area per row), an integer division at the edges.
template <class Sum>
void portable_rows(const BoxBlurPlan& plan, const Image& image, int64_t first, int64_t last,
                   const BoxBlurHalo& halo, uint32_t* scratch) {
    const int32_t width = image.width, height = image.height, rx = plan.rx, ry = plan.ry;
    Sum* columns = reinterpret_cast<Sum*>(scratch);
    const BandRows band{image,
                        first,
                        last,
                        halo,
                        scratch + 3 * static_cast<std::ptrdiff_t>(width) * (sizeof(Sum) / 4),
                        BandRows::ring_size(last - first, ry)};
    const auto update = [&](const uint32_t* row, bool add) {
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t word = row[x];
            Sum* c = columns + 3 * x;
            if (add) {
                c[0] += channel_r(word), c[1] += channel_g(word), c[2] += channel_b(word);
            } else {
                c[0] -= channel_r(word), c[1] -= channel_g(word), c[2] -= channel_b(word);
            }
        }
    };
    const Window start = window_of(static_cast<int32_t>(first), ry, height);
    for (int64_t y = start.lo; y < start.hi; ++y) update(band.original(y, first), true);
    const int64_t whole_lo = rx,
                  whole_hi = static_cast<int64_t>(width) - rx;  // windows of 2rx + 1 columns
    Divider32 whole{0, 0};
    int32_t divider_for = 0;  // the window height `whole` was made for
    for (int64_t y = first; y < last; ++y) {
        if (y > first) {
            if (y + ry < height) update(band.original(y + ry, y), true);
            if (y - ry - 1 >= 0) update(band.original(y - ry - 1, y), false);
        }
        uint32_t* row = image.row(static_cast<int32_t>(y));
        if (band.keeps(y, ry)) std::memcpy(band.slot(y), row, static_cast<size_t>(width) * 4);
        const Window rows = window_of(static_cast<int32_t>(y), ry, height);
        const int64_t tall = rows.hi - rows.lo;
        if (!plan.wide && tall != divider_for) {
            divider_for = static_cast<int32_t>(tall);
            const uint64_t area = static_cast<uint64_t>(2 * static_cast<int64_t>(rx) + 1) *
                                  static_cast<uint64_t>(tall);
            whole = whole_lo < whole_hi ? floor_divider32(area, 255 * area) : Divider32{0, 0};
        }
        Sum s[3] = {0, 0, 0};
        for (int32_t c = 0; c < rx; ++c) {
            for (int k = 0; k < 3; ++k) s[k] += columns[3 * c + k];
        }
        for (int32_t x = 0; x < width; ++x) {
            const int64_t in = static_cast<int64_t>(x) + rx, out = static_cast<int64_t>(x) - rx - 1;
            for (int k = 0; k < 3; ++k) {
                if (in < width) s[k] += columns[3 * in + k];
                if (out >= 0) s[k] -= columns[3 * out + k];
            }
            uint32_t q[3];
            if (whole.multiplier != 0 && x >= whole_lo && x < whole_hi) {
                for (int k = 0; k < 3; ++k) q[k] = quotient32(static_cast<uint32_t>(s[k]), whole);
            } else {
                const Window cols = window_of(x, rx, width);
                const auto area = static_cast<Sum>(static_cast<uint64_t>(cols.hi - cols.lo) *
                                                   static_cast<uint64_t>(tall));
                for (int k = 0; k < 3; ++k) q[k] = static_cast<uint32_t>(s[k] / area);
            }
            row[x] = with_rgb(row[x], q[0], q[1], q[2]);
        }
    }
}

bool takes_every_plan(const BoxBlurPlan&) { return true; }

int64_t portable_band_words(const BoxBlurPlan& plan, int32_t width, int64_t band_rows) {
    const int64_t sum_words = plan.wide ? 2 : 1;
    return 3 * sum_words * width + BandRows::ring_size(band_rows, plan.ry) * width;
}

void portable_band(const BoxBlurPlan& plan, const Image& image, int64_t first, int64_t last,
                   const BoxBlurHalo& halo, uint32_t* scratch) {
    if (plan.wide)
        portable_rows<uint64_t>(plan, image, first, last, halo, scratch);
    else
        portable_rows<uint32_t>(plan, image, first, last, halo, scratch);
}

}  // namespace

const BoxBlurKernels box_blur_integral_portable{Isa::portable, &takes_every_plan, &portable_band_words,
                                                &portable_band, nullptr, nullptr};

const KernelTables<BoxBlurKernels>& box_blur_integral_tables() {
    static constexpr KernelTables<BoxBlurKernels> tables{
        .portable = &box_blur_integral_portable,
        .avx2 = QFX_AVX2_TABLE(box_blur_integral_avx2),
        .avx512 = QFX_AVX512_TABLE(box_blur_integral_avx512),
        .wasm128 = QFX_WASM128_TABLE(box_blur_integral_wasm128)};
    return tables;
}

int32_t box_blur_integral_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width,
                               int32_t height, int32_t stride_bytes, int32_t box_radius) {
    if (box_radius <= 0) return statuses_zero.rejected;
    return run_effect(
        statuses_zero, pixels, width, height, stride_bytes, RowOrder::either_direction,
        [&](const Image& image) {
            if (table_cells(width, height) < 0) return Outcome::no_memory;
            const BoxBlurPlan plan = box_blur_plan(width, height, box_radius);
            const BoxBlurKernels& kernels = box_blur_integral_tables().taking(
                isa, [&](const BoxBlurKernels& k) { return k.takes(plan); });
            // A thin image is a few long lines: one band, whatever the runner.
            const int64_t thin_words =
                kernels.thin != nullptr ? kernels.thin_words(plan, width, height) : -1;
            if (thin_words >= 0) {
                Scratch<uint32_t> scratch(runner.memory);
                if (!scratch.obtain_zeroed(thin_words)) return Outcome::no_memory;
                kernels.thin(plan, image, scratch.data());
                return Outcome::done;
            }
            // All scratch first: per band its own memory, and with several bands the halo of
            // original rows it reads from its neighbours (at most ry above and ry below). Its halo
            // and its ring of originals take about three radii of rows: bands of at least six radii
            // keep them within half the band; more, shorter bands spend more on copies and fresh
            // scratch pages than they gain.
            const int32_t count = static_cast<int32_t>(
                std::min<int64_t>(band_count(runner, height, width),
                                  std::max<int64_t>(1, height / (6 * std::max<int64_t>(plan.ry, 1)))));
            const int64_t band_rows = (height + count - 1) / count;
            const int64_t own = (kernels.band_words(plan, width, band_rows) + 7) & ~int64_t{7};
            const int64_t halo_words = count > 1 ? 2 * static_cast<int64_t>(plan.ry) * width : 0;
            Scratch<uint32_t> scratch(runner.memory);
            if (!scratch.obtain_zeroed(count * (own + halo_words))) return Outcome::no_memory;
            const auto band_memory = [&](int32_t band) {
                return scratch.data() + band * (own + halo_words);
            };
            const auto halo_of = [&](int64_t first, int64_t last, int32_t band) {
                const uint32_t* at = band_memory(band) + own;
                const auto above = static_cast<int32_t>(std::min<int64_t>(plan.ry, first));
                const auto below = static_cast<int32_t>(std::min<int64_t>(plan.ry, height - last));
                return BoxBlurHalo{at, above, at + static_cast<int64_t>(above) * width, below};
            };
            if (count > 1) {
                // The originals a band reads outside itself, before any band writes.
                run_bands(runner, height, count, [&](int64_t first, int64_t last, int32_t band) {
                    const BoxBlurHalo halo = halo_of(first, last, band);
                    uint32_t* to = band_memory(band) + own;
                    for (int64_t y = first - halo.above_rows; y < first + halo.below_rows; ++y) {
                        const int64_t from = y < first ? y : y - first + last;
                        std::memcpy(to, image.row(static_cast<int32_t>(from)),
                                    static_cast<size_t>(width) * 4);
                        to += width;
                    }
                });
            }
            run_bands(runner, height, count, [&](int64_t first, int64_t last, int32_t band) {
                kernels.rows(plan, image, first, last, halo_of(first, last, band),
                             band_memory(band));
            });
            return Outcome::done;
        });
}

}  // namespace qfx

extern "C" int32_t tq_fx_box_blur_integral(uint32_t* pixels, int32_t width, int32_t height,
                                           int32_t stride_bytes, int32_t box_radius) {
    return qfx::box_blur_integral_call(qfx::chosen_isa(), qfx::serial_runner, pixels, width, height,
                                       stride_bytes, box_radius);
}
