// Every effect called from many threads at once, each call on its own image, must give exactly the
// words of the same call made alone: the library keeps no state between or across calls. Built with
// the "tsan" preset this test also lets ThreadSanitizer watch every call overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "effect_calls.hpp"

namespace {

using qfx_test::Call;
using qfx_test::CallMemory;
using qfx_test::Fx;

Call make(Fx fx, int32_t width, int32_t height, int32_t stride, std::initializer_list<double> d,
          std::initializer_list<int32_t> n = {}, uint32_t colour = 0, bool in_place = false) {
    Call c;
    c.fx = fx;
    c.width = width;
    c.height = height;
    c.stride = stride;
    int k = 0;
    for (double v : d) c.d[k++] = v;
    k = 0;
    for (int32_t v : n) c.n[k++] = v;
    c.colour = colour;
    c.in_place = in_place;
    return c;
}

// One call per effect and path, on padded images (bottom-up where the effect serves them).
std::vector<Call> calls() {
    const int32_t w = 211, h = 137, stride = (w + 3) * 4 + 1;
    return {
        make(Fx::gaussian_blur, w, h, stride, {3.5}),
        make(Fx::bloom, w, h, stride, {0.4, 1.2, 2.0}, {}, 0xFFFFD0A0u),
        make(Fx::bloom, w, h, stride, {0.2, 0.9, 9.0}, {}, 0xFF80FFFFu),  // half resolution
        make(Fx::tone_map_aces, w, h, stride, {1.3}),
        make(Fx::chromatic_aberration, w, h, stride, {6.0, 4.0, 0.6}),
        make(Fx::vignette, w, h, -stride, {0.9, 0.3, 0.4}, {}, 0xFF101830u),
        make(Fx::film_grain, w, h, stride, {0.15}, {}, 99u),
        make(Fx::color_grade, w, h, stride, {0.05, 1.2, 0.7, 1.8}),
        make(Fx::scanlines, w, h, -stride, {0.6}, {3}),
        make(Fx::glitch_displacement, w, h, stride, {}, {12, 30}, 7u),
        make(Fx::drop_shadow, w, h, stride, {4.0, -3.0, 2.5}, {}, 0xA0000010u),
        make(Fx::drop_shadow, w, h, stride, {-2.0, 5.0, 1.5}, {}, 0xFF203040u, true),
        make(Fx::integral_image, w, h, -(w + 2), {}),
        make(Fx::box_blur_integral, w, h, -stride, {}, {4}),
    };
}

TEST(Concurrency, EveryEffectFromManyThreadsGivesTheSerialWords) {
    constexpr int replicas = 4;  // distinct images per call
    constexpr int rounds = 3;
    const std::vector<Call> list = calls();

    struct Job {
        const Call* call;
        uint32_t seed;
    };
    std::vector<Job> jobs;
    for (const Call& c : list) {
        for (int r = 0; r < replicas; ++r) jobs.push_back({&c, static_cast<uint32_t>(jobs.size() + 1)});
    }

    std::vector<CallMemory> serial;
    for (const Job& job : jobs) {
        serial.emplace_back(*job.call, job.seed);
        ASSERT_EQ(qfx_test::call_exported(*job.call, serial.back().buffers()), 0)
            << qfx_test::fx_name(job.call->fx);
    }

    const unsigned threads = std::max(8u, std::min(16u, std::thread::hardware_concurrency()));
    for (int round = 0; round < rounds; ++round) {
        std::vector<CallMemory> memories;
        for (const Job& job : jobs) memories.emplace_back(*job.call, job.seed);
        std::vector<int32_t> statuses(jobs.size(), -100);
        std::atomic<size_t> next{0};
        std::latch start(static_cast<std::ptrdiff_t>(threads));
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                start.arrive_and_wait();
                // Interleave the effects: consecutive jobs are different effects on different images.
                for (size_t k; (k = next.fetch_add(1)) < jobs.size();) {
                    const size_t j = (k % list.size()) * replicas + k / list.size();
                    statuses[j] = qfx_test::call_exported(*jobs[j].call, memories[j].buffers());
                }
            });
        }
        for (std::thread& t : pool) t.join();

        for (size_t j = 0; j < jobs.size(); ++j) {
            const Call& c = *jobs[j].call;
            EXPECT_EQ(statuses[j], 0) << qfx_test::fx_name(c.fx) << " image " << j;
            EXPECT_TRUE(memories[j] == serial[j])
                << qfx_test::fx_name(c.fx) << " image " << j << " differs from its serial result (round "
                << round << ")";
        }
    }
}

}  // namespace
