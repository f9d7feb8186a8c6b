/*
 * Converts 32-bit words between straight and premultiplied alpha in place, flattens onto a
 * background and tests pixels for transparency or colour. The Image overloads hand their pixel
 * vector to the pointer overloads, which run the per-word functions through one block loop.
 * Nothing in a word records which form it is in, so callers must keep track: premultiplying twice
 * darkens translucent colours again.
 */
#include "alpha.hpp"

#include <algorithm>

namespace qfx_io {
namespace {

constexpr uint32_t channel(uint32_t word, int shift) { return word >> shift & 255u; }

// Applies `convert` to every word of blocks holding a word that is not opaque; blocks of opaque words
// (which every conversion leaves as they are) cost one vectorised test.
template <class Convert>
void convert_translucent(uint32_t* p, size_t n, Convert convert) {
    constexpr size_t block = 16;
    size_t i = 0;
    for (; i + block <= n; i += block) {
        // The AND keeps 255 in the top byte only if all sixteen alphas are 255; a single 254
        // clears a bit and sends the whole block through convert.
        uint32_t all = 0xFFFFFFFFu;
        for (size_t k = 0; k < block; ++k) all &= p[i + k];
        if (all >> 24 == 255) continue;
        for (size_t k = 0; k < block; ++k) p[i + k] = convert(p[i + k]);
    }
    for (; i < n; ++i) p[i] = convert(p[i]);
}

}  // namespace

uint32_t premultiply_word(uint32_t word) {
    const uint32_t a = word >> 24;
    if (a == 255) return word;
    uint32_t out = a << 24;
    for (int shift = 0; shift < 24; shift += 8) out |= (channel(word, shift) * a + 127) / 255 << shift;
    return out;
}

uint32_t unpremultiply_word(uint32_t word) {
    const uint32_t a = word >> 24;
    if (a == 255) return word;
    // Must come before the loop, which divides by a.
    if (a == 0) return 0;
    uint32_t out = a << 24;
    // A channel above its alpha needs the clamp, or it would spill into its neighbour: 200 at
    // alpha 100 gives (51000 + 50) / 100 = 510.
    for (int shift = 0; shift < 24; shift += 8)
        out |= std::min<uint32_t>(255, (channel(word, shift) * 255 + a / 2) / a) << shift;
    return out;
}

void premultiply(uint32_t* words, size_t count) { convert_translucent(words, count, premultiply_word); }

void unpremultiply(uint32_t* words, size_t count) { convert_translucent(words, count, unpremultiply_word); }

void premultiply(Image& image) { premultiply(image.pixels.data(), image.pixels.size()); }

void unpremultiply(Image& image) { unpremultiply(image.pixels.data(), image.pixels.size()); }

void flatten(Image& image, uint32_t background) {
    const uint32_t under = premultiply_word(background);
    for (uint32_t& word : image.pixels) {
        const uint32_t a = word >> 24;
        if (a == 255) continue;
        uint32_t out = 0;
        // Alpha is blended like the colours: 128 over an opaque background gives 128 + (255 * 127
        // + 127) / 255 = 255.
        for (int shift = 0; shift < 32; shift += 8) {
            const uint32_t value = channel(word, shift) + (channel(under, shift) * (255 - a) + 127) / 255;
            out |= std::min<uint32_t>(255, value) << shift;
        }
        word = out;
    }
}

bool has_transparency(const Image& image) {
    return std::any_of(image.pixels.begin(), image.pixels.end(), [](uint32_t w) { return w >> 24 != 255; });
}

bool is_grey(const Image& image) {
    return std::all_of(image.pixels.begin(), image.pixels.end(), [](uint32_t w) {
        return channel(w, 16) == channel(w, 8) && channel(w, 8) == channel(w, 0);
    });
}

}  // namespace qfx_io
