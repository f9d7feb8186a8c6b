// Bloom: the plan of one call, the formulas of one word, and the kernels of every variant.
#pragma once

#include <array>
#include <cstdint>

#include "../frame/image.hpp"
#include "../frame/kernel_table.hpp"
#include "../frame/numeric.hpp"
#include "../frame/runner.hpp"

namespace qfx {

// Values computed once per call.
struct BloomSettings {
    // A word glows when its luma exceeds `level`. A threshold without a 32-bit level (NaN, or
    // threshold * 255 outside the int32 range) is given level 255, which no luma exceeds.
    int32_t level;
    double divisor;  // max(255 - level, 1)
    double tint_r, tint_g, tint_b;
    double intensity;
    std::array<double, 256> factor;  // bloom_factor of every luma above the level, 0 below
};

BloomSettings bloom_settings(double threshold, double intensity, uint32_t tint_color);

// Integer luma, 0 to 255.
constexpr uint32_t bloom_luma(uint32_t word) {
    return (channel_r(word) * 299u + channel_g(word) * 587u + channel_b(word) * 114u) / 1000u;
}

// The glow factor of a luma above the level. The difference is taken in 64 bits: it is exact for
// every 32-bit level, where a 32-bit difference would overflow for levels below -2^31 + 255.
inline double bloom_factor(uint32_t luma, const BloomSettings& s) {
    return static_cast<double>(static_cast<int64_t>(luma) - s.level) / s.divisor;
}

// The bright-layer word of one source word (0 when its luma does not exceed the level).
inline uint32_t bright_word(uint32_t word, const BloomSettings& s) {
    const uint32_t luma = bloom_luma(word);
    if (static_cast<int64_t>(luma) <= s.level) return 0;
    const double factor = s.factor[luma];
    const uint32_t r = saturate_byte((static_cast<double>(channel_r(word)) * factor) * s.tint_r);
    const uint32_t g = saturate_byte((static_cast<double>(channel_g(word)) * factor) * s.tint_g);
    const uint32_t b = saturate_byte((static_cast<double>(channel_b(word)) * factor) * s.tint_b);
    return pack_argb(channel_a(word), r, g, b);
}

// Screen composite of one source channel s with one layer channel b.
inline uint32_t screen_channel(uint32_t s, uint32_t b, double intensity) {
    double m = (static_cast<double>(b) / 255.0) * intensity;
    if (!(m < 0.99)) m = 0.99;
    const double a = 1.0 - m;
    const double d = 1.0 - static_cast<double>(s) / 255.0;
    const double p = a * d;
    const double v = (1.0 - p) * 255.0;
    return saturate_byte(v);
}

// The screen result of every (s, b) pair for one intensity: entry (b << 8) | s. Four spare bytes
// let a kernel read any entry as the low byte of a 32-bit load. After them, for kernels that treat
// dark layer words (b = 0) apart: a flag, set when row 0 gives s or s - 1 for every s and s - 1 only
// below 128, and the 128-bit map of the s that row 0 lowers by one.
inline constexpr int32_t screen_table_bytes = 65536 + 32;
inline constexpr int32_t screen_zero_row_flag = 65540;
inline constexpr int32_t screen_zero_row_map = 65552;
void build_screen_table(uint8_t* table, double intensity);

inline uint32_t screen_word(uint32_t source, uint32_t layer, const uint8_t* table) {
    const uint32_t r = table[((layer >> 8) & 0xFF00u) | channel_r(source)];
    const uint32_t g = table[(layer & 0xFF00u) | channel_g(source)];
    const uint32_t b = table[((layer << 8) & 0xFF00u) | channel_b(source)];
    return with_rgb(source, r, g, b);
}

// Half-resolution word from four bright-layer words: R, G, B each the truncated average, alpha 255.
constexpr uint32_t average_four(uint32_t w00, uint32_t w01, uint32_t w10, uint32_t w11) {
    const uint32_t r = (channel_r(w00) + channel_r(w01) + channel_r(w10) + channel_r(w11)) >> 2;
    const uint32_t g = (channel_g(w00) + channel_g(w01) + channel_g(w10) + channel_g(w11)) >> 2;
    const uint32_t b = (channel_b(w00) + channel_b(w01) + channel_b(w10) + channel_b(w11)) >> 2;
    return pack_argb(0xFFu, r, g, b);
}

// Geometry of the half-resolution layer: half_width x half_height words, rows packed.
struct HalfLayer {
    uint32_t* words;
    int32_t half_width;
    int32_t half_height;

    uint32_t* row(int64_t hy) const { return words + hy * half_width; }
};

// The path of one call: the half-resolution path blurs a quarter of the words with half the sigma.
constexpr bool bloom_takes_half_path(int32_t width, int32_t height, double sigma) {
    return width >= 10 && height >= 10 && sigma > 4.0;
}

// ---- Kernels. Each gives identical words in every variant; faster ones hand their tails to the
// portable span functions.

// Bright pass over `count` words (a whole-buffer pass): layer[k] = bright_word(source[k]).
void bloom_bright_words_portable(const uint32_t* source, uint32_t* layer, int64_t count,
                                 const BloomSettings& s);
void bloom_bright_words_avx2(const uint32_t* source, uint32_t* layer, int64_t count,
                             const BloomSettings& s);

// The bright pass and the 2x2 downsample in one step, straight from the image, for half rows
// [first, last): gives the half layer that the bright pass followed by the downsample gives, without
// the full-size layer. The span function does half columns [begin, end) of one half row.
void bloom_bright_half_span_portable(const uint32_t* top, const uint32_t* bottom, uint32_t* out,
                                     int32_t begin, int32_t end, const BloomSettings& s);
void bloom_bright_half_rows_portable(const Image& image, const HalfLayer& half, int64_t first,
                                     int64_t last, const BloomSettings& s);
void bloom_bright_half_rows_avx2(const Image& image, const HalfLayer& half, int64_t first,
                                 int64_t last, const BloomSettings& s);

// Full-resolution composite over `count` words (a whole-buffer pass).
void bloom_screen_words_portable(uint32_t* pixels, const uint32_t* layer, int64_t count,
                                 const uint8_t* table);
void bloom_screen_words_avx2(uint32_t* pixels, const uint32_t* layer, int64_t count,
                             const uint8_t* table);

// Half-resolution composite of image rows [first, last): each pixel takes the nearest
// half-resolution sample. The span function does columns [begin, end) of one row.
void bloom_screen_half_span_portable(uint32_t* row, const uint32_t* samples, int32_t begin, int32_t end,
                                     int32_t half_width, const uint8_t* table);
void bloom_screen_half_rows_portable(const Image& image, const HalfLayer& half, int64_t first,
                                     int64_t last, const uint8_t* table);
void bloom_screen_half_rows_avx2(const Image& image, const HalfLayer& half, int64_t first, int64_t last,
                                 const uint8_t* table);

struct BloomKernels {
    Isa isa;
    void (*bright_words)(const uint32_t* source, uint32_t* layer, int64_t count, const BloomSettings& s);
    void (*bright_half_rows)(const Image& image, const HalfLayer& half, int64_t first, int64_t last,
                             const BloomSettings& s);
    void (*screen_words)(uint32_t* pixels, const uint32_t* layer, int64_t count, const uint8_t* table);
    void (*screen_half_rows)(const Image& image, const HalfLayer& half, int64_t first, int64_t last,
                             const uint8_t* table);
};

extern const BloomKernels bloom_portable;
extern const BloomKernels bloom_avx2;
const KernelTables<BloomKernels>& bloom_tables();

// tq_fx_bloom with the kernels of `isa` (or the widest below it) on `runner`.
int32_t bloom_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width, int32_t height,
                   int32_t stride_bytes, double threshold, double intensity, double sigma,
                   uint32_t tint_color);

}  // namespace qfx
