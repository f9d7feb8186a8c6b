// The oneTBB engine when it fails part way through a run (as when oneTBB cannot get memory for its
// tasks): the bands that finished are not run again, the rest run on the caller's thread, each
// exactly once, and the words are the serial call's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

#include "blur/gaussian_blur.hpp"
#include "color/tone_map_aces.hpp"
#include "engine.hpp"
#include "frame/runner.hpp"
#include "quorvalith_fx.h"

namespace {

TEST(ParallelEngine, FailurePartWayRunsEveryBandExactlyOnce) {
    constexpr int32_t count = 8;
    for (const int32_t fail_after : {1, 3, count - 1, count}) {
        qfx_parallel::TbbEngine engine(count);
        engine.fail_after(fail_after);
        const qfx::Runner runner = engine.runner();
        // The run that fails, then one on the engine that has failed (it runs serially).
        for (int32_t run = 0; run < 2; ++run) {
            std::vector<std::atomic<int32_t>> runs(count);
            qfx::run_bands(runner, 1000, count, [&](int64_t first, int64_t last, int32_t band) {
                EXPECT_EQ(first, qfx::band_start(1000, count, band));
                EXPECT_EQ(last, qfx::band_start(1000, count, band + 1));
                runs[static_cast<size_t>(band)].fetch_add(1);
            });
            for (int32_t band = 0; band < count; ++band) {
                EXPECT_EQ(runs[static_cast<size_t>(band)].load(), 1)
                    << "failing after " << fail_after << " bands, run " << run << ", band " << band;
            }
        }
    }
}

std::vector<uint32_t> random_words(size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint32_t> words(count);
    for (uint32_t& w : words) w = static_cast<uint32_t>(generator());
    return words;
}

// A blur (strips of columns: the saved columns, then the strips) and a per-word effect (bands spread
// past the thread count), with the engine failing in the first of their runs.
TEST(ParallelEngine, FailurePartWayGivesTheSerialWords) {
    constexpr int32_t width = 1021, height = 613, pitch = 1024;
    const std::vector<uint32_t> source = random_words(static_cast<size_t>(pitch) * height, 5);
    std::vector<uint32_t> blurred = source, mapped = source;
    ASSERT_EQ(tq_fx_gaussian_blur(blurred.data(), width, height, pitch * 4, 2.7), 0);
    ASSERT_EQ(tq_fx_tone_map_aces(mapped.data(), width, height, pitch * 4, 1.3), 0);
    for (const int32_t fail_after : {1, 2, 5}) {
        std::vector<uint32_t> words = source;
        qfx_parallel::TbbEngine blur_engine(6);
        blur_engine.fail_after(fail_after);
        ASSERT_EQ(qfx::gaussian_blur_call(qfx::chosen_isa(), blur_engine.runner(), words.data(), width, height,
                                          pitch * 4, 2.7), 0);
        EXPECT_EQ(words, blurred) << "gaussian_blur failing after " << fail_after << " bands";
        words = source;
        qfx_parallel::TbbEngine map_engine(6);
        map_engine.fail_after(fail_after);
        ASSERT_EQ(qfx::tone_map_aces_call(qfx::chosen_isa(), map_engine.runner(), words.data(), width, height,
                                          pitch * 4, 1.3), 0);
        EXPECT_EQ(words, mapped) << "tone_map_aces failing after " << fail_after << " bands";
    }
}

}  // namespace
