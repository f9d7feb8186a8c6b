// Peak heap memory each effect obtains during one call on a 3840x2160 image (or the size given on the
// command line). The program counts its own heap use by wrapping glibc's allocator.
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "blur/box_blur_integral.hpp"
#include "quorvalith_fx.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {

size_t current_bytes = 0;
size_t peak_bytes = 0;

void* counted(void* block) {
    if (block != nullptr) {
        current_bytes += malloc_usable_size(block);
        if (current_bytes > peak_bytes) peak_bytes = current_bytes;
    }
    return block;
}

void uncount(void* block) {
    if (block != nullptr) current_bytes -= malloc_usable_size(block);
}

}  // namespace

extern "C" void* malloc(size_t size) { return counted(__libc_malloc(size)); }
extern "C" void* calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }
extern "C" void* realloc(void* block, size_t size) {
    uncount(block);
    return counted(__libc_realloc(block, size));
}
extern "C" void free(void* block) {
    uncount(block);
    __libc_free(block);
}

int main(int argc, char** argv) {
    const int32_t width = argc > 2 ? std::atoi(argv[1]) : 3840;
    const int32_t height = argc > 2 ? std::atoi(argv[2]) : 2160;
    const int32_t stride = width * 4;
    std::vector<uint32_t> image(static_cast<size_t>(width) * static_cast<size_t>(height));
    std::vector<uint32_t> target(image.size());
    std::vector<uint64_t> r(static_cast<size_t>(width + 1) * static_cast<size_t>(height + 1));
    std::vector<uint64_t> g(r.size()), b(r.size());
    std::mt19937 generator(7);
    for (uint32_t& word : image) word = static_cast<uint32_t>(generator());

    struct Line {
        const char* name;
        std::function<int32_t()> call;
    };
    uint32_t* p = image.data();
    const Line lines[] = {
        {"gaussian_blur sigma 3", [&] { return tq_fx_gaussian_blur(p, width, height, stride, 3.0); }},
        {"gaussian_blur sigma 30", [&] { return tq_fx_gaussian_blur(p, width, height, stride, 30.0); }},
        {"integral_image", [&] { return tq_fx_integral_image(p, r.data(), g.data(), b.data(), width, height, width); }},
        {"box_blur_integral radius 10", [&] { return tq_fx_box_blur_integral(p, width, height, stride, 10); }},
        {"box_blur_integral radius 100", [&] { return tq_fx_box_blur_integral(p, width, height, stride, 100); }},
        {"box_blur_integral radius 100 (portable kernels)",
         [&] { return qfx::box_blur_integral_call(qfx::Isa::portable, qfx::serial_runner, p, width, height, stride, 100); }},
        {"bloom sigma 3 (full resolution)", [&] { return tq_fx_bloom(p, width, height, stride, 0.7, 1.0, 3.0, 0xFFFFFFFFu); }},
        {"bloom sigma 12 (half resolution)", [&] { return tq_fx_bloom(p, width, height, stride, 0.7, 1.0, 12.0, 0xFFFFFFFFu); }},
        {"drop_shadow sigma 4", [&] { return tq_fx_drop_shadow(p, target.data(), width, height, stride, 8, 8, 4.0, 0x80000000u); }},
        {"tone_map_aces", [&] { return tq_fx_tone_map_aces(p, width, height, stride, 1.0); }},
        {"color_grade saturation 1.2", [&] { return tq_fx_color_grade(p, width, height, stride, 0.0, 1.1, 1.2, 1.1); }},
        {"vignette", [&] { return tq_fx_vignette(p, width, height, stride, 0.8, 0.5, 0.5, 0xFF000000u); }},
        {"film_grain", [&] { return tq_fx_film_grain(p, width, height, stride, 0.1, 1); }},
        {"scanlines", [&] { return tq_fx_scanlines(p, width, height, stride, 2, 0.5); }},
        {"chromatic_aberration 3, 3", [&] { return tq_fx_chromatic_aberration(p, width, height, stride, 3, 3, 0.6); }},
        {"glitch_displacement 16 bands", [&] { return tq_fx_glitch_displacement(p, width, height, stride, 16, 40, 1); }},
    };
    const double image_bytes = static_cast<double>(image.size()) * 4.0;
    std::printf("| effect (%dx%d) | peak scratch | × image size |\n|---|---|---|\n", width, height);
    for (const Line& line : lines) {
        const size_t base = current_bytes;
        peak_bytes = current_bytes;
        const int32_t status = line.call();
        const double peak = static_cast<double>(peak_bytes - base);
        std::printf("| %s | %.1f MiB | %.3f |%s\n", line.name, peak / 1048576.0, peak / image_bytes,
                    status == 0 ? "" : " (failed)");
    }
    return 0;
}
