// Runs effect calls described on standard input through the shared library and writes their status
// and every resulting word to standard output, so other builds of the library (the WebAssembly
// module) can be compared with this one word for word. All values little-endian. Per call:
//   in:  u32 effect (order below), i32 width, height, stride_bytes, u32 flags (1: drop_shadow writes a
//        separate destination, which follows the source), f64 params[4], u32 word count, words
//        (a negative stride_bytes, or integral_image's row pitch stride_bytes / 4, addresses a
//        bottom-up image: the call gets the last row of the buffer as its first row)
//   out: i32 status, u32 word count, words (integral_image: the three tables, each entry as two words)
#include <cstdint>
#include <cstdio>
#include <vector>

#include "quorvalith_fx.h"

namespace {

enum Effect : uint32_t {
    gaussian_blur, bloom, tone_map_aces, chromatic_aberration, vignette, film_grain, color_grade,
    scanlines, glitch_displacement, drop_shadow, integral_image, box_blur_integral
};

template <class T>
bool read(T* out, size_t count = 1) {
    return std::fread(out, sizeof(T), count, stdin) == count;
}

template <class T>
void write(const T* in, size_t count = 1) {
    std::fwrite(in, sizeof(T), count, stdout);
}

int32_t i32(double v) { return static_cast<int32_t>(v); }
uint32_t u32(double v) { return static_cast<uint32_t>(static_cast<int64_t>(v)); }

}  // namespace

int main() {
    for (;;) {
        uint32_t effect = 0, flags = 0, count = 0;
        int32_t w = 0, h = 0, stride = 0;
        double p[4];
        if (!read(&effect)) return 0;
        if (!read(&w) || !read(&h) || !read(&stride) || !read(&flags) || !read(p, 4) || !read(&count))
            return 1;
        std::vector<uint32_t> words(count), dst;
        if (count && !read(words.data(), count)) return 1;
        const bool separate = effect == drop_shadow && (flags & 1u) != 0;
        if (separate) {
            dst.resize(count);
            if (count && !read(dst.data(), count)) return 1;
        }
        const int32_t pitch = stride / 4;
        const size_t top = pitch < 0 ? size_t(h - 1) * size_t(-int64_t{pitch}) : 0;
        if (top >= words.size() && top != 0) return 1;
        uint32_t* px = words.data() + top;
        int32_t status = 0;
        std::vector<uint64_t> tables;
        switch (effect) {
            case gaussian_blur: status = tq_fx_gaussian_blur(px, w, h, stride, p[0]); break;
            case bloom: status = tq_fx_bloom(px, w, h, stride, p[0], p[1], p[2], u32(p[3])); break;
            case tone_map_aces: status = tq_fx_tone_map_aces(px, w, h, stride, p[0]); break;
            case chromatic_aberration:
                status = tq_fx_chromatic_aberration(px, w, h, stride, p[0], p[1], p[2]);
                break;
            case vignette: status = tq_fx_vignette(px, w, h, stride, p[0], p[1], p[2], u32(p[3])); break;
            case film_grain: status = tq_fx_film_grain(px, w, h, stride, p[0], u32(p[1])); break;
            case color_grade: status = tq_fx_color_grade(px, w, h, stride, p[0], p[1], p[2], p[3]); break;
            case scanlines: status = tq_fx_scanlines(px, w, h, stride, i32(p[0]), p[1]); break;
            case glitch_displacement:
                status = tq_fx_glitch_displacement(px, w, h, stride, i32(p[0]), i32(p[1]), u32(p[2]));
                break;
            case drop_shadow:
                status = tq_fx_drop_shadow(px, separate ? dst.data() : px, w, h, stride, p[0], p[1], p[2],
                                           u32(p[3]));
                if (separate) words.swap(dst);
                break;
            case integral_image: {
                const size_t cells = size_t(w + 1) * size_t(h + 1);
                tables.assign(3 * cells, 0);
                status = tq_fx_integral_image(px, tables.data(), tables.data() + cells,
                                              tables.data() + 2 * cells, w, h, pitch);
                break;
            }
            case box_blur_integral: status = tq_fx_box_blur_integral(px, w, h, stride, i32(p[0])); break;
            default: return 1;
        }
        write(&status);
        if (effect == integral_image) {
            const uint32_t n = static_cast<uint32_t>(tables.size() * 2);
            write(&n);
            write(tables.data(), tables.size());
        } else {
            write(&count);
            write(words.data(), words.size());
        }
    }
}
