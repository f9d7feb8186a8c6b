// Times one effect through the shared library's exported function, as the browser comparison needs:
//   qfx_native_times EFFECT WIDTH HEIGHT RUNS [P0 P1 P2 P3]
// EFFECT is the effect's number in the header's order (qfx_words --effects), the settings are in
// catalogue order. The image is opaque random words, restored before every run; prints the median
// and the least milliseconds of RUNS runs. Run it with QFX_ISA set to time one tier.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "quorvalith_fx.h"

namespace {

int32_t i32(double v) { return static_cast<int32_t>(v); }
uint32_t u32(double v) { return static_cast<uint32_t>(static_cast<int64_t>(v)); }

#include "words_dispatch.inc"

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: qfx_native_times EFFECT WIDTH HEIGHT RUNS [P0 P1 P2 P3]\n");
        return 2;
    }
    const auto effect = static_cast<uint32_t>(std::atoi(argv[1]));
    const int32_t w = std::atoi(argv[2]), h = std::atoi(argv[3]), runs = std::max(1, std::atoi(argv[4]));
    double p[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 && 5 + k < argc; ++k) p[k] = std::strtod(argv[5 + k], nullptr);
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<uint32_t> original(count), words(count), dst(count);
    uint32_t state = 2463534242u;
    for (uint32_t& word : original) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        word = state | 0xFF000000u;
    }
    std::vector<uint64_t> tables;
    uint64_t* sums[3] = {nullptr, nullptr, nullptr};
    if (static_cast<int64_t>(effect) == tables_effect) {
        const size_t cells = static_cast<size_t>(w + 1) * static_cast<size_t>(h + 1);
        tables.assign(3 * cells, 0);
        for (int k = 0; k < 3; ++k) sums[k] = tables.data() + k * cells;
    }
    std::vector<double> ms;
    for (int32_t run = 0; run < runs; ++run) {
        words = original;
        const auto start = std::chrono::steady_clock::now();
        const int32_t status = call_effect(effect, words.data(), dst.data(), sums, w, h, w * 4, p);
        const auto end = std::chrono::steady_clock::now();
        if (status != 0) {
            std::fprintf(stderr, "status %d\n", status);
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.3f %.3f\n", ms[ms.size() / 2], ms.front());
    return 0;
}
