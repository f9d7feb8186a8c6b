// tq_fx_bloom: bright pass, blur (at half resolution for wide blurs), screen composite, alpha kept.
#include "quorvalith_fx.h"

#include <array>

#include "../frame/cpu.hpp"
#include "../frame/entry.hpp"
#include "../frame/scratch.hpp"
#include "bloom.hpp"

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
}

void bloom_factor_table(const BloomSettings& s, double* factors) {
    for (uint32_t luma = 0; luma < 256; ++luma) {
        factors[luma] = static_cast<int64_t>(luma) > s.level ? bloom_factor(luma, s) : 0.0;
    }
}

namespace {

// The factors of every luma, so the pass divides 256 times per call.
struct FactorTable {
    std::array<double, 256> factor{};
    explicit FactorTable(const BloomSettings& s) { bloom_factor_table(s, factor.data()); }
};

inline uint32_t bright_word_with(uint32_t word, const BloomSettings& s, const FactorTable& t) {
    const uint32_t luma = bloom_luma(word);
    if (static_cast<int64_t>(luma) <= s.level) return 0;
    const double factor = t.factor[luma];
    const uint32_t r = saturate_byte((static_cast<double>(channel_r(word)) * factor) * s.tint_r);
    const uint32_t g = saturate_byte((static_cast<double>(channel_g(word)) * factor) * s.tint_g);
    const uint32_t b = saturate_byte((static_cast<double>(channel_b(word)) * factor) * s.tint_b);
    return pack_argb(channel_a(word), r, g, b);
}

}  // namespace

void bloom_bright_pass_portable(const uint32_t* source, uint32_t* layer, int64_t count,
                                const BloomSettings& s) {
    const FactorTable table(s);
    for (int64_t k = 0; k < count; ++k) layer[k] = bright_word_with(source[k], s, table);
}

void bloom_downsample(const uint32_t* bright, const Image& image, const HalfLayer& half) {
    for (int32_t hy = 0; hy < half.half_height; ++hy) {
        const uint32_t* top = bright + static_cast<std::intptr_t>(2 * hy) * image.row_pitch;
        const uint32_t* bottom = top + image.row_pitch;
        uint32_t* out = half.words + static_cast<std::intptr_t>(hy) * half.half_width;
        for (int32_t hx = 0; hx < half.half_width; ++hx) {
            out[hx] = average_four(top[2 * hx], top[2 * hx + 1], bottom[2 * hx], bottom[2 * hx + 1]);
        }
    }
}

void bloom_bright_half_portable(const Image& image, const HalfLayer& half, const BloomSettings& s) {
    const FactorTable table(s);
    for (int32_t hy = 0; hy < half.half_height; ++hy) {
        const uint32_t* top = image.row(2 * hy);
        const uint32_t* bottom = top + image.row_pitch;
        uint32_t* out = half.words + static_cast<std::intptr_t>(hy) * half.half_width;
        for (int32_t hx = 0; hx < half.half_width; ++hx) {
            out[hx] = average_four(bright_word_with(top[2 * hx], s, table),
                                   bright_word_with(top[2 * hx + 1], s, table),
                                   bright_word_with(bottom[2 * hx], s, table),
                                   bright_word_with(bottom[2 * hx + 1], s, table));
        }
    }
}

void bloom_screen_full_portable(uint32_t* pixels, const uint32_t* layer, int64_t count,
                                const uint8_t* table) {
    for (int64_t k = 0; k < count; ++k) pixels[k] = screen_word(pixels[k], layer[k], table);
}

void bloom_screen_half_portable(const Image& image, const HalfLayer& half, const uint8_t* table) {
    for (int32_t y = 0; y < image.height; ++y) {
        const uint32_t* samples =
            half.words + static_cast<std::intptr_t>(clamp_index(y >> 1, half.half_height)) *
                             half.half_width;
        uint32_t* row = image.row(y);
        for (int32_t x = 0; x < image.width; ++x) {
            row[x] = screen_word(row[x], samples[clamp_index(x >> 1, half.half_width)], table);
        }
    }
}

}  // namespace qfx

namespace {

// The variant of each kernel for this CPU.
struct BloomKernels {
    bool avx2;
    void bright_pass(const uint32_t* source, uint32_t* layer, int64_t count,
                     const qfx::BloomSettings& s) const {
#if QFX_X86
        if (avx2) return qfx::bloom_bright_pass_avx2(source, layer, count, s);
#endif
        qfx::bloom_bright_pass_portable(source, layer, count, s);
    }
    void bright_half(const qfx::Image& image, const qfx::HalfLayer& half,
                     const qfx::BloomSettings& s) const {
#if QFX_X86
        if (avx2) return qfx::bloom_bright_half_avx2(image, half, s);
#endif
        qfx::bloom_bright_half_portable(image, half, s);
    }
    void screen_full(uint32_t* pixels, const uint32_t* layer, int64_t count, const uint8_t* table) const {
#if QFX_X86
        if (avx2) return qfx::bloom_screen_full_avx2(pixels, layer, count, table);
#endif
        qfx::bloom_screen_full_portable(pixels, layer, count, table);
    }
    void screen_half(const qfx::Image& image, const qfx::HalfLayer& half, const uint8_t* table) const {
#if QFX_X86
        if (avx2) return qfx::bloom_screen_half_avx2(image, half, table);
#endif
        qfx::bloom_screen_half_portable(image, half, table);
    }
};

}  // namespace

extern "C" int32_t tq_fx_bloom(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                               double threshold, double intensity, double sigma,
                               uint32_t tint_color) {
    return qfx::run_effect(
        qfx::statuses_minus_one, pixels, width, height, stride_bytes, qfx::RowOrder::top_down,
        [&](const qfx::Image& image) {
            const qfx::BloomSettings settings = qfx::bloom_settings(threshold, intensity, tint_color);
            const BloomKernels kernels{qfx::cpu_has_avx2()};
            qfx::Scratch<uint8_t> table;
            if (!table.obtain_zeroed(qfx::screen_table_bytes)) return qfx::Outcome::no_memory;

            if (!(width >= 10 && height >= 10 && sigma > 4.0)) {
                qfx::Scratch<uint32_t> layer;
                if (!layer.obtain_zeroed(image.buffer_words)) return qfx::Outcome::no_memory;
                kernels.bright_pass(pixels, layer.data(), image.buffer_words, settings);
                // The blur obtains its scratch before it writes the layer; when it cannot, nothing of
                // the caller's has been written yet and the call fails whole.
                if (tq_fx_gaussian_blur(layer.data(), width, height, stride_bytes, sigma) ==
                    TQ_FX_OUT_OF_MEMORY) {
                    return qfx::Outcome::no_memory;
                }
                qfx::build_screen_table(table.data(), intensity);
                kernels.screen_full(pixels, layer.data(), image.buffer_words, table.data());
                return qfx::Outcome::done;
            }

            // Half resolution: the downsample reads only the bright words of whole 2x2 blocks, so they
            // are computed straight from the image, without a full-size layer.
            const int32_t half_width = width >> 1, half_height = height >> 1;
            qfx::Scratch<uint32_t> half_words;
            if (!half_words.obtain_zeroed(static_cast<int64_t>(half_width) * half_height)) {
                return qfx::Outcome::no_memory;
            }
            const qfx::HalfLayer half{half_words.data(), half_width, half_height};
            kernels.bright_half(image, half, settings);
            if (tq_fx_gaussian_blur(half.words, half_width, half_height, half_width * 4,
                                    sigma * 0.5) == TQ_FX_OUT_OF_MEMORY) {
                return qfx::Outcome::no_memory;
            }
            qfx::build_screen_table(table.data(), intensity);
            kernels.screen_half(image, half, table.data());
            return qfx::Outcome::done;
        });
}
