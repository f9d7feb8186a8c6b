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
// its own borders and the rest of its own columns made as the row is filled. A single strip has no
// borders: its rows are made as they are filled.
// make(y, x, count, out) writes the layer words of columns [x, x + count) of row y.
struct StripBorders {
    const LayerBlur::StreamStrips& strips;
    const LayerBlur::StripScratch& scratch;  // each strip's borders at the start of its extra words

    // Border widths of strip b: the columns its left and right neighbours read.
    int32_t left(int32_t b) const { return b > 0 ? strips.hi(b - 1) - strips.x1(b - 1) : 0; }
    int32_t right(int32_t b) const { return b + 1 < strips.count ? strips.x0(b + 1) - strips.lo(b + 1) : 0; }
    uint32_t* row(int32_t b, int32_t y) const {
        return scratch.extra(b) + static_cast<int64_t>(y) * (left(b) + right(b));
    }
    // The words every strip needs for its borders of `rows` rows.
    static int64_t strip_words(const LayerBlur::StreamStrips& strips, int32_t rows) {
        return 2 * int64_t{strips.halo} * rows;
    }
    template <class Make>
    void make_borders(int32_t b, int32_t rows, Make&& make) const {
        const int32_t l = left(b), r = right(b);
        if (l == 0 && r == 0) return;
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

// A bloom layer through the layer blur: streamed in strips where it can be (each strip's borders
// made first, each row made as the blur first needs it and screened as it leaves), else whole.
// make(y, x, count, out) writes layer words of row y, take(y, x, count, row, last) screens blurred
// layer words [x, x + count) of row y (row[0] is column x) over the image, `last` for the strip
// that ends the row; make_layer(layer) and take_layer(layer) do the same for a whole layer.
template <class Make, class Take, class MakeLayer, class TakeLayer>
Outcome bloom_layer(Isa isa, const Runner& runner, const LayerBlur& blur, const Image& shape, Make&& make,
                    Take&& take, MakeLayer&& make_layer, TakeLayer&& take_layer) {
    const LayerBlur::StreamStrips strips = blur.way(isa, runner, shape.width, shape.height, true);
    if (strips.count == 0) return blur.whole_layer(isa, runner, shape, make_layer, take_layer);
    return blur.stream_strips_of(
        isa, runner, shape.height, strips, StripBorders::strip_words(strips, shape.height),
        [&](const LayerBlur::StripScratch& scratch, int32_t b) {
            StripBorders{strips, scratch}.make_borders(b, shape.height, make);
        },
        [&](const LayerBlur::StripScratch& scratch, int32_t b, int32_t y, uint32_t* row) {
            StripBorders{strips, scratch}.fill(b, y, row, make);
        },
        [&](const LayerBlur::StripScratch&, int32_t b, int32_t y, const uint32_t* row) {
            const int32_t x0 = strips.x0(b);
            take(y, x0, strips.x1(b) - x0, row + (x0 - strips.lo(b)), b == strips.count - 1);
        });
}

// Full resolution: the bright layer laid out like the image, blurred, then screened over every word.
Outcome bloom_full(const BloomKernels& kernels, Isa isa, const Runner& runner, const Image& image,
                   const BloomSettings& settings, double sigma, const uint8_t* table) {
    const int64_t padding = image.row_pitch - image.width;
    return bloom_layer(
        isa, runner, layer_blur(sigma), Image{nullptr, image.width, image.height, image.row_pitch, image.buffer_words},
        [&](int32_t y, int32_t x, int32_t count, uint32_t* out) {
            prefetch_rows(image, y + 4, 1, x, count);
            kernels.bright_words(image.row(y) + x, out, count, settings);
        },
        [&](int32_t y, int32_t x, int32_t count, const uint32_t* row, bool last) {
            kernels.screen_words(image.row(y) + x, row, count, table);
            if (last && padding > 0) screen_padding(kernels, image.row(y) + image.width, padding, settings, table);
        },
        [&](const Image& layer) {
            for_bands(runner, image.height, image.row_pitch, [&](int64_t first, int64_t last, int32_t) {
                kernels.bright_words(image.row(static_cast<int32_t>(first)), layer.row(static_cast<int32_t>(first)),
                                     (last - first) * image.row_pitch, settings);
            });
        },
        [&](const Image& layer) {
            for_bands(runner, image.height, image.row_pitch, [&](int64_t first, int64_t last, int32_t) {
                kernels.screen_words(image.row(static_cast<int32_t>(first)), layer.row(static_cast<int32_t>(first)),
                                     (last - first) * image.row_pitch, table);
            });
        });
}

// Half resolution: the downsample reads only the bright words of whole 2x2 blocks, so they are
// computed straight from the image, without a full-size layer. Each half row is made from its two
// image rows; once blurred, it is screened over those two rows (and over the last row of an odd
// height), the strip that ends the row over the last column of an odd width too.
Outcome bloom_half(const BloomKernels& kernels, Isa isa, const Runner& runner, const Image& image,
                   const BloomSettings& settings, double sigma, const uint8_t* table) {
    const int32_t width = image.width, height = image.height;
    const int32_t half_width = width >> 1, half_height = height >> 1, half_count = half_width * half_height;
    // Image rows 2 hy on from image column x, `columns` wide.
    const auto rows_from = [&](int32_t hy, int32_t count, int32_t x, int32_t columns) {
        return Image{image.row(2 * hy) + x, columns, count, image.row_pitch, count * image.row_pitch};
    };
    return bloom_layer(
        isa, runner, layer_blur(sigma * 0.5), Image{nullptr, half_width, half_height, half_width, half_count},
        [&](int32_t hy, int32_t hx, int32_t count, uint32_t* out) {
            if (count <= 0) return;
            prefetch_rows(image, 2 * hy + 4, 2, 2 * hx, 2 * count);
            kernels.bright_half_rows(rows_from(hy, 2, 2 * hx, 2 * count), {out, count, 1}, 0, 1, settings);
        },
        [&](int32_t hy, int32_t hx, int32_t count, const uint32_t* row, bool last) {
            const int32_t rows = hy == half_height - 1 ? height - 2 * hy : 2;
            const int32_t columns = last ? width - 2 * hx : 2 * count;
            kernels.screen_half_rows(rows_from(hy, rows, 2 * hx, columns), {const_cast<uint32_t*>(row), count, 1}, 0,
                                     rows, table);
        },
        [&](const Image& layer) {
            const HalfLayer half{layer.pixels, half_width, half_height};
            for_bands(runner, half_height, 2 * int64_t{image.row_pitch}, [&](int64_t first, int64_t last, int32_t) {
                kernels.bright_half_rows(image, half, first, last, settings);
            });
        },
        [&](const Image& layer) {
            const HalfLayer half{layer.pixels, half_width, half_height};
            for_bands(runner, image.height, image.width, [&](int64_t first, int64_t last, int32_t) {
                kernels.screen_half_rows(image, half, first, last, table);
            });
        });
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
        return bloom_half(kernels, isa, runner, image, settings, sigma, table.data());
    });
}

}  // namespace qfx

extern "C" int32_t tq_fx_bloom(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                               double threshold, double intensity, double sigma, uint32_t tint_color) {
    return qfx::bloom_call(qfx::chosen_isa(), qfx::serial_runner, pixels, width, height, stride_bytes,
                           threshold, intensity, sigma, tint_color);
}
