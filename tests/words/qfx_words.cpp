// Runs effect calls described on standard input through the shared library and writes their status
// and every resulting word to standard output, so other builds of the library (the WebAssembly
// module) can be compared with this one word for word. All values little-endian. Per call:
//   in:  u32 effect (numbered in the header's order), i32 width, height, stride_bytes, u32 flags (1: drop_shadow writes a
//        separate destination, which follows the source), f64 params[4] (the settings in catalogue
//        order), u32 word count, words
//        (a negative stride_bytes, or integral_image's row pitch stride_bytes / 4, addresses a
//        bottom-up image: the call gets the last row of the buffer as its first row)
//   out: i32 status, u32 word count, words (integral_image: the three tables, each entry as two words)
// `qfx_words --effects` prints the effect names by number, one a line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "quorvalith_fx.h"

namespace {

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

// call_effect(effect, ...) and the numbers of the drop shadow and the integral image.
#include "words_dispatch.inc"

}  // namespace

int main(int argc, char** argv) {
    // --effects: the effect names by number, one a line.
    if (argc > 1 && std::strcmp(argv[1], "--effects") == 0) {
        for (const char* name : effect_names) std::printf("%s\n", name);
        return 0;
    }
    for (;;) {
        uint32_t effect = 0, flags = 0, count = 0;
        int32_t w = 0, h = 0, stride = 0;
        double p[4];
        if (!read(&effect)) return 0;
        if (!read(&w) || !read(&h) || !read(&stride) || !read(&flags) || !read(p, 4) || !read(&count))
            return 1;
        std::vector<uint32_t> words(count), dst;
        if (count && !read(words.data(), count)) return 1;
        const bool separate = effect == source_to_destination_effect && (flags & 1u) != 0;
        if (separate) {
            dst.resize(count);
            if (count && !read(dst.data(), count)) return 1;
        }
        const int32_t pitch = stride / 4;
        const size_t top = pitch < 0 ? size_t(h - 1) * size_t(-int64_t{pitch}) : 0;
        if (top >= words.size() && top != 0) return 1;
        uint32_t* px = words.data() + top;
        std::vector<uint64_t> tables;
        uint64_t* sums[3] = {nullptr, nullptr, nullptr};
        if (effect == tables_effect) {
            const size_t cells = size_t(w + 1) * size_t(h + 1);
            tables.assign(3 * cells, 0);
            for (int k = 0; k < 3; ++k) sums[k] = tables.data() + k * cells;
        }
        const int32_t status = call_effect(effect, px, separate ? dst.data() : px, sums, w, h, stride, p);
        if (status == -100) return 1;
        if (separate) words.swap(dst);
        write(&status);
        if (effect == tables_effect) {
            const uint32_t n = static_cast<uint32_t>(tables.size() * 2);
            write(&n);
            write(tables.data(), tables.size());
        } else {
            write(&count);
            write(words.data(), words.size());
        }
    }
}
