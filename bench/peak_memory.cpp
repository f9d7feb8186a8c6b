// Peak heap memory each effect obtains during one call on a 3840x2160 image (or the size given on the
// command line). The program counts its own heap use by wrapping glibc's allocator.
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "blur/box_blur_integral.hpp"
#include "blur/gaussian_blur.hpp"
#include "blur/integral_image.hpp"
#include "color/color_grade.hpp"
#include "color/film_grain.hpp"
#include "color/scanlines.hpp"
#include "color/tone_map_aces.hpp"
#include "color/vignette.hpp"
#include "composite/bloom.hpp"
#include "composite/drop_shadow.hpp"
#include "displace/chromatic_aberration.hpp"
#include "displace/glitch_displacement.hpp"
#include "frame/kernel_table.hpp"
#include "frame/runner.hpp"
#include "quorvalith_fx.h"

extern "C" {
// glibc's own entry points to its allocator. The replacements below must go through these, because
// calling malloc from inside malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {

// Plain counters without atomics, so they are exact only while a single thread allocates. They
// hold usable block sizes, which can be larger than the sizes asked for.
size_t current_bytes = 0;
size_t peak_bytes = 0;

// Adds a new block to the running total and lifts the peak if needed, then hands the block on. A
// failed allocation passes through as null and changes nothing.
void* counted(void* block) {
    if (block != nullptr) {
        // The usable size is what uncount() can read back later from the pointer alone, so
        // additions and subtractions match without a header in front of each block.
        current_bytes += malloc_usable_size(block);
        if (current_bytes > peak_bytes) peak_bytes = current_bytes;
    }
    return block;
}

// Must run while the block is still allocated, since it asks the allocator for the size. Null is
// accepted because free(nullptr) and realloc(nullptr, n) are valid calls.
void uncount(void* block) {
    if (block != nullptr) current_bytes -= malloc_usable_size(block);
}

}  // namespace

// A definition in the program takes the place of the C library's, so vectors are counted too: the
// standard operator new obtains its memory through malloc.
extern "C" void* malloc(size_t size) { return counted(__libc_malloc(size)); }
extern "C" void* calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }
extern "C" void* realloc(void* block, size_t size) {
    // Taken out of the total first, because after the call the old pointer may no longer be valid.
    // The block is then counted again at its new size.
    uncount(block);
    return counted(__libc_realloc(block, size));
}
extern "C" void free(void* block) {
    // Reading the size has to come before the release.
    uncount(block);
    __libc_free(block);
}

int main(int argc, char** argv) {
    // A size from the command line counts only when both numbers are given; with one alone, width
    // and height keep their defaults.
    const int32_t width = argc > 2 ? std::atoi(argv[1]) : 3840;
    const int32_t height = argc > 2 ? std::atoi(argv[2]) : 2160;
    const int32_t stride = width * 4;
    std::vector<uint32_t> image(static_cast<size_t>(width) * static_cast<size_t>(height));
    std::vector<uint32_t> target(image.size());
    // One extra row and column, as integral_image writes (width + 1) x (height + 1) entries per
    // table.
    std::vector<uint64_t> r(static_cast<size_t>(width + 1) * static_cast<size_t>(height + 1));
    std::vector<uint64_t> g(r.size()), b(r.size());
    // The fixed seed gives the same pixels on every run, so figures from two builds can be
    // compared.
    std::mt19937 generator(7);
    for (uint32_t& word : image) word = static_cast<uint32_t>(generator());

    // Each line serially and in the bands of the parallel library on every core (run one after
    // another here, so the count stays exact: every band's scratch is obtained before any runs).
    struct Line {
        const char* name;
        // Takes the runner as its argument, so one entry serves both the serial and the banded
        // measurement. A result of 0 means success.
        std::function<int32_t(const qfx::Runner&)> call;
    };
    using qfx::Runner;
    const qfx::Isa isa = qfx::chosen_isa();
    // Most lines work in place on this one image, so later lines see pixels already altered by
    // earlier ones.
    uint32_t* p = image.data();
    const Line lines[] = {
        {"gaussian_blur sigma 3", [&](const Runner& n) { return qfx::gaussian_blur_call(isa, n, p, width, height, stride, 3.0); }},
        {"gaussian_blur sigma 30", [&](const Runner& n) { return qfx::gaussian_blur_call(isa, n, p, width, height, stride, 30.0); }},
        {"integral_image", [&](const Runner& n) {
             return qfx::integral_image_call(isa, n, p, r.data(), g.data(), b.data(), width, height, width);
         }},
        {"box_blur_integral radius 10", [&](const Runner& n) { return qfx::box_blur_integral_call(isa, n, p, width, height, stride, 10); }},
        {"box_blur_integral radius 100", [&](const Runner& n) { return qfx::box_blur_integral_call(isa, n, p, width, height, stride, 100); }},
        {"box_blur_integral radius 100 (portable kernels)",
         [&](const Runner& n) { return qfx::box_blur_integral_call(qfx::Isa::portable, n, p, width, height, stride, 100); }},
        {"bloom sigma 3 (full resolution)",
         [&](const Runner& n) { return qfx::bloom_call(isa, n, p, width, height, stride, 0.7, 1.0, 3.0, 0xFFFFFFFFu); }},
        {"bloom sigma 12 (half resolution)",
         [&](const Runner& n) { return qfx::bloom_call(isa, n, p, width, height, stride, 0.7, 1.0, 12.0, 0xFFFFFFFFu); }},
        {"drop_shadow sigma 4", [&](const Runner& n) {
             return qfx::drop_shadow_call(isa, n, p, target.data(), width, height, stride, 8, 8, 4.0, 0x80000000u);
         }},
        {"drop_shadow sigma 4 in place",
         [&](const Runner& n) { return qfx::drop_shadow_call(isa, n, p, p, width, height, stride, 8, 8, 4.0, 0x80000000u); }},
        {"tone_map_aces", [&](const Runner& n) { return qfx::tone_map_aces_call(isa, n, p, width, height, stride, 1.0); }},
        {"color_grade saturation 1.2",
         [&](const Runner& n) { return qfx::color_grade_call(isa, n, p, width, height, stride, 0.0, 1.1, 1.2, 1.1); }},
        {"vignette", [&](const Runner& n) { return qfx::vignette_call(isa, n, p, width, height, stride, 0.8, 0.5, 0.5, 0xFF000000u); }},
        {"film_grain", [&](const Runner& n) { return qfx::film_grain_call(isa, n, p, width, height, stride, 0.1, 1); }},
        {"scanlines", [&](const Runner& n) { return qfx::scanlines_call(isa, n, p, width, height, stride, 2, 0.5); }},
        {"chromatic_aberration 3, 3",
         [&](const Runner& n) { return qfx::chromatic_aberration_call(isa, n, p, width, height, stride, 3, 3, 0.6); }},
        {"glitch_displacement 16 bands",
         [&](const Runner& n) { return qfx::glitch_displacement_call(isa, n, p, width, height, stride, 16, 40, 1); }},
    };
    // Ignores its first argument and runs the bands in ascending order on the calling thread.
    // Having no captures, it converts to the plain function pointer that Runner holds.
    const auto in_turn = [](void*, int32_t count, void (*task)(void*, int32_t), void* context) {
        for (int32_t band = 0; band < count; ++band) task(context, band);
    };
    // hardware_concurrency() may return 0 when the count is unknown; that case and a single core
    // both fall back to 2 bands below, so the second column is never just a repeat of the serial
    // run.
    const int32_t cores = static_cast<int32_t>(std::thread::hardware_concurrency());
    // The parallel library's least band and spread (parallel/engine.hpp).
    const Runner banded{cores > 1 ? cores : 2, int64_t{1} << 17, in_turn, nullptr, 4};
    const double image_bytes = static_cast<double>(image.size()) * 4.0;
    std::printf("| effect (%dx%d) | peak scratch | × image size | in %d bands | × image size |\n|---|---|---|---|---|\n",
                width, height, banded.bands);
    for (const Line& line : lines) {
        double peak[2];
        int32_t status = 0;
        // Pass 0 is the serial run, pass 1 the banded one.
        for (int k = 0; k < 2; ++k) {
            // The image, the target and the tables are already in the total, so subtracting this
            // base leaves only what the call itself obtains.
            const size_t base = current_bytes;
            // Restarts the peak at the present level; otherwise a hungry earlier line would hide
            // the figures of the later ones. It also keeps the unsigned difference below from
            // wrapping.
            peak_bytes = current_bytes;
            // Collects both runs, so a failure in either marks the line.
            status |= line.call(k == 0 ? qfx::serial_runner : banded);
            peak[k] = static_cast<double>(peak_bytes - base);
        }
        // At the default size the image takes 33177600 bytes, so a peak of that many bytes prints
        // as 31.6 MiB and 1.000.
        std::printf("| %s | %.1f MiB | %.3f | %.1f MiB | %.3f |%s\n", line.name, peak[0] / 1048576.0,
                    peak[0] / image_bytes, peak[1] / 1048576.0, peak[1] / image_bytes, status == 0 ? "" : " (failed)");
    }
    return 0;
}
