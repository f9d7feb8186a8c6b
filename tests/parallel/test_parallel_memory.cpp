// Memory that cannot be had under the parallel library: scratch refused before any band runs leaves
// the image unchanged with the serial function's status (no worker obtains memory of its own).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "memory_limit.hpp"
#include "quorvalith_fx.h"
#include "quorvalith_fx_parallel.h"

namespace {

struct Case {
    const char* name;
    int32_t no_memory;  // the serial function's status for scratch it cannot obtain
    std::function<int32_t(uint32_t* pixels, int32_t width, int32_t height, int32_t threads)> call;
};

// Each obtains scratch of megabytes, far above the headroom of the refused calls.
const Case cases[] = {
    {"gaussian_blur", TQ_FX_OUT_OF_MEMORY,
     [](uint32_t* p, int32_t w, int32_t h, int32_t t) { return tq_fx_parallel_gaussian_blur(p, w, h, w * 4, 4.0, t); }},
    {"bloom", TQ_FX_REJECTED,
     [](uint32_t* p, int32_t w, int32_t h, int32_t t) {
         return tq_fx_parallel_bloom(p, w, h, w * 4, 0.3, 0.8, 3.0, 0xFFFFFFFFu, t);
     }},
    {"drop_shadow", TQ_FX_REJECTED,
     [](uint32_t* p, int32_t w, int32_t h, int32_t t) {
         return tq_fx_parallel_drop_shadow(p, p, w, h, w * 4, 4.0, 4.0, 3.0, 0x80000000u, t);
     }},
};

// A large image (4096 x 2048, 32 MiB): every effect's scratch is megabytes, well above the headroom
// left for the refused calls.
constexpr int32_t width = 4096, height = 2048;

std::vector<uint32_t> image() {
    std::vector<uint32_t> words(static_cast<size_t>(width) * height);
    std::mt19937 generator(3);
    for (uint32_t& w : words) w = static_cast<uint32_t>(generator());
    return words;
}

TEST(ParallelMemory, RefusedScratchLeavesTheImageAndGivesTheSerialStatus) {
    for (const Case& c : cases) {
        std::vector<uint32_t> words = image();
        const uint64_t before = qfx_test::checksum(words.data(), words.size());
        const int code = qfx_test::run_with_memory_headroom(256 * 1024, [&] {
            const int32_t status = c.call(words.data(), width, height, 8);
            if (status != c.no_memory) return 1;
            return qfx_test::checksum(words.data(), words.size()) == before ? 0 : 2;
        });
        EXPECT_EQ(code, 0) << c.name << (code == 1 ? ": wrong status" : code == 2 ? ": image changed" : "");
    }
}

}  // namespace
