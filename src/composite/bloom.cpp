// tq_fx_bloom: bright pass, blur (at half resolution for wide blurs), screen composite, alpha kept.
#include "bloom.hpp"

#include <algorithm>

#include "../frame/entry.hpp"
#include "../frame/scratch.hpp"
#include "layer_blur.hpp"
#include "quorvalith_fx.h"

namespace qfx {

BloomSettings bloom_settings(double threshold, double intensity, uint32_t tint_color) {
    BloomSettings s{};
    const double scaled = threshold * 255.0;
    // Checked before converting: NaN fails both comparisons, and every value in the open interval
    // truncates to an int32.
    if (scaled > -2147483649.0 && scaled < 2147483648.0) {
        s.level = static_cast<int32_t>(scaled);
    } else {
        s.level = 255;
    }
    const double headroom = 255.0 - static_cast<double>(s.level);
    s.divisor = headroom > 1.0 ? headroom : 1.0;
    s.tint_r = static_cast<double>(channel_r(tint_color)) / 255.0;
    s.tint_g = static_cast<double>(channel_g(tint_color)) / 255.0;
    s.tint_b = static_cast<double>(channel_b(tint_color)) / 255.0;
    s.intensity = intensity;
    // The factors of every luma, so the pass divides 256 times per call.
    for (uint32_t luma = 0; luma < 256; ++luma) {
        s.factor[luma] = static_cast<int64_t>(luma) > s.level ? bloom_factor(luma, s) : 0.0;
    }
    return s;
}

void build_screen_table(uint8_t* table, double intensity) {
    // The layer term a depends only on b and the source term d only on s; the products keep the order
    // of screen_channel.
    std::array<double, 256> a{}, d{};
    for (uint32_t v = 0; v < 256; ++v) {
        double m = (static_cast<double>(v) / 255.0) * intensity;
        if (!(m < 0.99)) m = 0.99;
        a[v] = 1.0 - m;
        d[v] = 1.0 - static_cast<double>(v) / 255.0;
    }
    for (uint32_t b = 0; b < 256; ++b) {
        uint8_t* row = table + (b << 8);
        for (uint32_t s = 0; s < 256; ++s) {
            const double p = a[b] * d[s];
            row[s] = static_cast<uint8_t>(saturate_byte((1.0 - p) * 255.0));
        }
    }
    for (int32_t k = 65536; k < screen_table_bytes; ++k) table[k] = 0;
    uint8_t mapped = 1;
    for (uint32_t v = 0; v < 256; ++v) {
        if (table[v] == v) continue;
        if (v >= 128 || v == 0 || table[v] != v - 1) mapped = 0;
        else table[screen_zero_row_map + (v >> 3)] = static_cast<uint8_t>(table[screen_zero_row_map + (v >> 3)] | (1u << (v & 7)));
    }
    table[screen_zero_row_flag] = mapped;
}

void bloom_bright_words_portable(const uint32_t* source, uint32_t* layer, int64_t count,
                                 const BloomSettings& s) {
    for (int64_t k = 0; k < count; ++k) layer[k] = bright_word(source[k], s);
}

void bloom_bright_half_span_portable(const uint32_t* top, const uint32_t* bottom, uint32_t* out,
                                     int32_t begin, int32_t end, const BloomSettings& s) {
    for (int32_t hx = begin; hx < end; ++hx) {
        out[hx] = average_four(bright_word(top[2 * hx], s), bright_word(top[2 * hx + 1], s),
                               bright_word(bottom[2 * hx], s), bright_word(bottom[2 * hx + 1], s));
    }
}

void bloom_bright_half_rows_portable(const Image& image, const HalfLayer& half, int64_t first,
                                     int64_t last, const BloomSettings& s) {
    for (int64_t hy = first; hy < last; ++hy) {
        const uint32_t* top = image.row(static_cast<int32_t>(2 * hy));
        bloom_bright_half_span_portable(top, top + image.row_pitch, half.row(hy), 0, half.half_width, s);
    }
}

void bloom_screen_words_portable(uint32_t* pixels, const uint32_t* layer, int64_t count,
                                 const uint8_t* table) {
    for (int64_t k = 0; k < count; ++k) pixels[k] = screen_word(pixels[k], layer[k], table);
}

void bloom_screen_half_span_portable(uint32_t* row, const uint32_t* samples, int32_t begin, int32_t end,
                                     int32_t half_width, const uint8_t* table) {
    for (int32_t x = begin; x < end; ++x) {
        row[x] = screen_word(row[x], samples[clamp_index(x >> 1, half_width)], table);
    }
}

void bloom_screen_half_rows_portable(const Image& image, const HalfLayer& half, int64_t first,
                                     int64_t last, const uint8_t* table) {
    for (int64_t y = first; y < last; ++y) {
        const uint32_t* samples = half.row(clamp_index(static_cast<int32_t>(y >> 1), half.half_height));
        bloom_screen_half_span_portable(image.row(static_cast<int32_t>(y)), samples, 0, image.width,
                                        half.half_width, table);
    }
}

const BloomKernels bloom_portable{Isa::portable, &bloom_bright_words_portable, &bloom_bright_half_rows_portable,
                                  &bloom_screen_words_portable, &bloom_screen_half_rows_portable};

const KernelTables<BloomKernels>& bloom_tables() {
    static constexpr KernelTables<BloomKernels> tables{
        .portable = &bloom_portable, .avx2 = QFX_AVX2_TABLE(bloom_avx2)};
    return tables;
}

namespace {

// The words past the width of a row (the full path composites them with their own bright words,
// which the blur does not reach), a short run at a time.
void screen_padding(const BloomKernels& kernels, uint32_t* words, int64_t count, const BloomSettings& settings,
                    const uint8_t* table) {
    uint32_t bright[64];
    for (int64_t k = 0; k < count; k += 64) {
        const int64_t n = count - k < 64 ? count - k : 64;
        kernels.bright_words(words + k, bright, n, settings);
        kernels.screen_words(words + k, bright, n, table);
    }
}

// The layer of a strip streamed in strips of columns, from words every strip makes once: each strip
// first makes the layer words of its own columns that its neighbours' halos cover (its borders),
// before any strip writes the image; then each strip fills its rows from its neighbours' borders,
// its own borders and the rest of its own columns made as the row is filled.
// make(y, x, count, out) writes the layer words of columns [x, x + count) of row y.
struct StripBorders {
    const LayerBlur::StreamStrips& strips;
    uint32_t* words;       // each strip's borders, `stride` words apart
    int64_t stride;
    int32_t rows;

    // Border widths of strip b: the columns its left and right neighbours read.
    int32_t left(int32_t b) const { return b > 0 ? strips.hi(b - 1) - strips.x1(b - 1) : 0; }
    int32_t right(int32_t b) const { return b + 1 < strips.count ? strips.x0(b + 1) - strips.lo(b + 1) : 0; }
    uint32_t* row(int32_t b, int32_t y) const {
        return words + b * stride + static_cast<int64_t>(y) * (left(b) + right(b));
    }
    // The words every strip needs for its borders of `rows` rows.
    static int64_t strip_words(const LayerBlur::StreamStrips& strips, int32_t rows) {
        return (2 * int64_t{strips.halo} * rows + 15) & ~int64_t{15};
    }
    template <class Make>
    void make_borders(int32_t b, Make&& make) const {
        const int32_t l = left(b), r = right(b);
        for (int32_t y = 0; y < rows; ++y) {
            if (l > 0) make(y, strips.x0(b), l, row(b, y));
            if (r > 0) make(y, strips.x1(b) - r, r, row(b, y) + l);
        }
    }

    // Row y of strip b's layer, columns [lo(b), hi(b)).
    template <class Make>
    void fill(int32_t b, int32_t y, uint32_t* out, Make&& make) const {
        const int32_t x0 = strips.x0(b), x1 = strips.x1(b), l = left(b), r = right(b);
        if (b > 0) {
            const uint32_t* from = row(b - 1, y) + left(b - 1);
            out = std::copy(from, from + (x0 - strips.lo(b)), out);
        }
        out = std::copy(row(b, y), row(b, y) + l, out);
        make(y, x0 + l, x1 - r - (x0 + l), out);
        out = std::copy(row(b, y) + l, row(b, y) + l + r, out + (x1 - r - (x0 + l)));
        if (b + 1 < strips.count) std::copy(row(b + 1, y), row(b + 1, y) + (strips.hi(b) - x1), out);
    }
};

// Full resolution: the bright layer laid out like the image, blurred, then screened over every word.
// Streamed where it can be: each bright row made as the blur first needs it, each blurred row
// screened as it leaves, so only the rows in flight exist.
Outcome bloom_full(const BloomKernels& kernels, Isa isa, const Runner& runner, const Image& image,
                   const BloomSettings& settings, double sigma, const uint8_t* table) {
    const LayerBlur blur = layer_blur(sigma);
    const int64_t stream_words = blur.stream_words(isa, runner, image.width, image.height);
    if (stream_words > 0) {
        Scratch<uint32_t> scratch(runner.memory);
        if (!scratch.obtain_zeroed(stream_words)) return Outcome::no_memory;
        const int64_t padding = image.row_pitch - image.width;
        blur.stream(
            isa, image.width, image.height, scratch.data(),
            [&](int32_t y, uint32_t* row) { kernels.bright_words(image.row(y), row, image.width, settings); },
            [&](int32_t y, const uint32_t* row) {
                kernels.screen_words(image.row(y), row, image.width, table);
                if (padding > 0) screen_padding(kernels, image.row(y) + image.width, padding, settings, table);
            });
        return Outcome::done;
    }
    const LayerBlur::StreamStrips strips = blur.stream_strips(isa, runner, image.width, image.height);
    if (strips.count > 0) {
        const int64_t strip_words = strips.stream_words + StripBorders::strip_words(strips, image.height);
        Scratch<uint32_t> scratch(runner.memory);
        if (!scratch.obtain_zeroed(strips.count * strip_words)) return Outcome::no_memory;
        const StripBorders borders{strips, scratch.data() + strips.stream_words, strip_words, image.height};
        const auto make = [&](int32_t y, int32_t x, int32_t count, uint32_t* out) {
            prefetch_rows(image, y + 4, 1, x, count);
            kernels.bright_words(image.row(y) + x, out, count, settings);
        };
        const int64_t padding = image.row_pitch - image.width;
        run_bands(runner, image.width, strips.count, [&](int64_t, int64_t, int32_t b) { borders.make_borders(b, make); });
        run_bands(runner, image.width, strips.count, [&](int64_t, int64_t, int32_t b) {
            const int32_t x0 = strips.x0(b), own = strips.x1(b) - x0, left = x0 - strips.lo(b);
            const bool last = b == strips.count - 1;
            blur.stream_strip(
                isa, image.height, strips, b, scratch.data() + b * strip_words,
                [&](int32_t y, uint32_t* row) { borders.fill(b, y, row, make); },
                [&](int32_t y, const uint32_t* row) {
                    kernels.screen_words(image.row(y) + x0, row + left, own, table);
                    if (last && padding > 0) {
                        screen_padding(kernels, image.row(y) + image.width, padding, settings, table);
                    }
                });
        });
        return Outcome::done;
    }
    Scratch<uint32_t> layer_words(runner.memory), blur_scratch(runner.memory);
    if (!layer_words.obtain_zeroed(image.buffer_words)) return Outcome::no_memory;
    const Image layer{layer_words.data(), image.width, image.height, image.row_pitch, image.buffer_words};
    const BlurSchedule schedule = blur.schedule(isa, runner, layer);
    if (!schedule.obtain(blur_scratch)) return Outcome::no_memory;
    for_bands(runner, image.height, image.row_pitch, [&](int64_t first, int64_t last, int32_t) {
        kernels.bright_words(image.row(static_cast<int32_t>(first)), layer.row(static_cast<int32_t>(first)),
                             (last - first) * image.row_pitch, settings);
    });
    blur.run(isa, runner, layer, schedule, blur_scratch.data());
    for_bands(runner, image.height, image.row_pitch, [&](int64_t first, int64_t last, int32_t) {
        kernels.screen_words(image.row(static_cast<int32_t>(first)), layer.row(static_cast<int32_t>(first)),
                             (last - first) * image.row_pitch, table);
    });
    return Outcome::done;
}

}  // namespace

int32_t bloom_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width, int32_t height,
                   int32_t stride_bytes, double threshold, double intensity, double sigma,
                   uint32_t tint_color) {
    return run_effect(statuses_minus_one, pixels, width, height, stride_bytes, RowOrder::top_down,
                      [&](const Image& image) {
        const BloomKernels& kernels = bloom_tables().at_most(isa);
        const BloomSettings settings = bloom_settings(threshold, intensity, tint_color);
        Scratch<uint8_t> table(runner.memory);
        if (!table.obtain_zeroed(screen_table_bytes)) return Outcome::no_memory;
        build_screen_table(table.data(), intensity);
        if (!bloom_takes_half_path(width, height, sigma)) {
            return bloom_full(kernels, isa, runner, image, settings, sigma, table.data());
        }
        // Half resolution: the downsample reads only the bright words of whole 2x2 blocks, so they are
        // computed straight from the image, without a full-size layer.
        const LayerBlur blur = layer_blur(sigma * 0.5);
        const int32_t half_width = width >> 1, half_height = height >> 1;
        const int64_t stream_words = blur.stream_words(isa, runner, half_width, half_height);
        if (stream_words > 0) {
            // Each half row made from its two image rows as the blur first needs it; once blurred, it
            // is screened over those two rows (and over the last row of an odd height).
            Scratch<uint32_t> scratch(runner.memory);
            if (!scratch.obtain_zeroed(stream_words)) return Outcome::no_memory;
            const auto rows_from = [&](int32_t y, int32_t count) {
                return Image{image.row(y), width, count, image.row_pitch, count * image.row_pitch};
            };
            blur.stream(
                isa, half_width, half_height, scratch.data(),
                [&](int32_t hy, uint32_t* row) {
                    kernels.bright_half_rows(rows_from(2 * hy, 2), {row, half_width, 1}, 0, 1, settings);
                },
                [&](int32_t hy, const uint32_t* row) {
                    const int32_t count = hy == half_height - 1 ? height - 2 * hy : 2;
                    kernels.screen_half_rows(rows_from(2 * hy, count), {const_cast<uint32_t*>(row), half_width, 1},
                                             0, count, table.data());
                });
            return Outcome::done;
        }
        const LayerBlur::StreamStrips strips = blur.stream_strips(isa, runner, half_width, half_height);
        if (strips.count > 0) {
            // Strips of half columns; the last one also screens the last column of an odd width.
            const int64_t strip_words = strips.stream_words + StripBorders::strip_words(strips, half_height);
            Scratch<uint32_t> scratch(runner.memory);
            if (!scratch.obtain_zeroed(strips.count * strip_words)) return Outcome::no_memory;
            const StripBorders borders{strips, scratch.data() + strips.stream_words, strip_words, half_height};
            // Image rows 2 hy on from image column x, `columns` wide.
            const auto rows_from = [&](int32_t hy, int32_t count, int32_t x, int32_t columns) {
                return Image{image.row(2 * hy) + x, columns, count, image.row_pitch, count * image.row_pitch};
            };
            const auto make = [&](int32_t hy, int32_t hx, int32_t count, uint32_t* out) {
                if (count > 0) {
                    prefetch_rows(image, 2 * hy + 4, 2, 2 * hx, 2 * count);
                    kernels.bright_half_rows(rows_from(hy, 2, 2 * hx, 2 * count), {out, count, 1}, 0, 1, settings);
                }
            };
            run_bands(runner, half_width, strips.count, [&](int64_t, int64_t, int32_t b) { borders.make_borders(b, make); });
            run_bands(runner, half_width, strips.count, [&](int64_t, int64_t, int32_t b) {
                const int32_t x0 = strips.x0(b), own = strips.x1(b) - x0, left = x0 - strips.lo(b);
                const int32_t columns = b == strips.count - 1 ? width - 2 * x0 : 2 * own;
                blur.stream_strip(
                    isa, half_height, strips, b, scratch.data() + b * strip_words,
                    [&](int32_t hy, uint32_t* row) { borders.fill(b, hy, row, make); },
                    [&](int32_t hy, const uint32_t* row) {
                        const int32_t count = hy == half_height - 1 ? height - 2 * hy : 2;
                        kernels.screen_half_rows(rows_from(hy, count, 2 * x0, columns),
                                                 {const_cast<uint32_t*>(row) + left, own, 1}, 0, count,
                                                 table.data());
                    });
            });
            return Outcome::done;
        }
        Scratch<uint32_t> half_words(runner.memory), blur_scratch(runner.memory);
        const int32_t half_count = half_width * half_height;
        if (!half_words.obtain_zeroed(half_count)) return Outcome::no_memory;
        const HalfLayer half{half_words.data(), half_width, half_height};
        const Image half_image{half.words, half_width, half_height, half_width, half_count};
        const BlurSchedule schedule = blur.schedule(isa, runner, half_image);
        if (!schedule.obtain(blur_scratch)) return Outcome::no_memory;
        for_bands(runner, half_height, 2 * int64_t{image.row_pitch}, [&](int64_t first, int64_t last, int32_t) {
            kernels.bright_half_rows(image, half, first, last, settings);
        });
        blur.run(isa, runner, half_image, schedule, blur_scratch.data());
        for_bands(runner, image.height, image.width, [&](int64_t first, int64_t last, int32_t) {
            kernels.screen_half_rows(image, half, first, last, table.data());
        });
        return Outcome::done;
    });
}

}  // namespace qfx

extern "C" int32_t tq_fx_bloom(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                               double threshold, double intensity, double sigma, uint32_t tint_color) {
    return qfx::bloom_call(qfx::chosen_isa(), qfx::serial_runner, pixels, width, height, stride_bytes,
                           threshold, intensity, sigma, tint_color);
}
