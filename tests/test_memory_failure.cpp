// Scratch memory that cannot be obtained: every effect that obtains memory, each of its allocations
// made to fail in turn (the first one, and for the bloom and the drop shadow the blur's inside them),
// must return its documented status with the caller's memory unchanged and nothing leaked. Each case
// also runs once with room to spare, which must succeed: the failure comes from the limit and not
// from the arguments. Under the sanitize preset LeakSanitizer checks the child after the failed call.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "composite/bloom.hpp"
#include "composite/drop_shadow.hpp"
#include "effect_calls.hpp"
#include "memory_limit.hpp"

#if defined(QFX_TEST_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using qfx_test::Call;
using qfx_test::CallMemory;
using qfx_test::Fx;

constexpr uint64_t mb = uint64_t{1} << 20;

// Exit codes of the child.
enum : int { passed = 0, wrong_status = 1, memory_changed = 2, leaked = 3, unchanged_on_success = 4 };

uint64_t checksum_of(const CallMemory& m) {
    uint64_t sum = qfx_test::checksum(m.image.data(), m.image.size());
    if (!m.dst.empty()) sum ^= qfx_test::checksum(m.dst.data(), m.dst.size()) * 31u;
    return sum;
}

// Runs `call` in a child that may map only `headroom` more bytes. With `fail` the call must return
// `status` and leave the memory as it was; otherwise it must return 0 and change the memory.
int run_limited(uint64_t headroom, bool fail, int32_t status, CallMemory& memory,
                const std::function<int32_t(CallMemory&)>& call) {
    const uint64_t before = checksum_of(memory);
    return qfx_test::run_with_memory_headroom(headroom, [&] {
        const int32_t got = call(memory);
        if (got != (fail ? status : 0)) return static_cast<int>(wrong_status);
        const bool same = checksum_of(memory) == before;
        if (fail && !same) return static_cast<int>(memory_changed);
        if (!fail && same) return static_cast<int>(unchanged_on_success);
#if defined(QFX_TEST_ASAN)
        if (__lsan_do_recoverable_leak_check() != 0) return static_cast<int>(leaked);
#endif
        return static_cast<int>(passed);
    });
}

struct Case {
    const char* name;
    Call call;
    uint64_t failing_headroom;  // below what the allocation under test needs, above all before it
    std::function<int32_t(CallMemory&)> run;  // empty: the exported function
};

Call image_call(Fx fx, int32_t width, int32_t height, int32_t padding) {
    Call c;
    c.fx = fx;
    c.width = width;
    c.height = height;
    c.stride = (width + padding) * 4;
    return c;
}

// 4096 x 4096 words with 8 padding words a row: 64 MB, so the scratch sizes stand far above the
// allocator's small requests. The half-resolution layer of the bloom is 16 MB.
std::vector<Case> cases() {
    std::vector<Case> list;
    const auto big = [](Fx fx) { return image_call(fx, 4096, 4096, 8); };

    // The portable kernels take a layer-sized buffer.
    Call blur = big(Fx::gaussian_blur);
    blur.d[0] = 3.0;
    list.push_back({"gaussian_blur portable scratch", blur, 32 * mb, [c = blur](CallMemory& m) {
                        return qfx::gaussian_blur_call(qfx::Isa::portable, qfx::serial_runner, m.image.data(),
                                                       c.width, c.height, c.stride, c.d[0]);
                    }});

    // The bloom and the drop shadow stream their layers through the blur where the kernels can, holding
    // only the rows in flight: on long rows a few dozen rows, several MB. The portable kernels make
    // whole layers.
    const auto long_rows = [](Fx fx) { return image_call(fx, 65536, 256, 8); };
    const auto portable = [](const Call& c) {
        return [c](CallMemory& m) {
            const qfx_test::Buffers b = m.buffers();
            if (c.fx == Fx::bloom) {
                return qfx::bloom_call(qfx::Isa::portable, qfx::serial_runner, b.pixels, c.width, c.height, c.stride,
                                       c.d[0], c.d[1], c.d[2], c.colour);
            }
            return qfx::drop_shadow_call(qfx::Isa::portable, qfx::serial_runner, b.pixels, b.dst, c.width, c.height,
                                         c.stride, c.d[0], c.d[1], c.d[2], c.colour);
        };
    };
    // The vector kernels sweep all passes of the blur at once through rings of rows (on these long
    // rows about 19 MB); the portable ones take a layer of 64 MB.
    Call long_blur = long_rows(Fx::gaussian_blur);
    long_blur.d[0] = 3.0;
    list.push_back({"gaussian_blur rings of rows", long_blur, 8 * mb, {}});
    Call streamed = long_rows(Fx::bloom);
    streamed.d[0] = 0.3, streamed.d[1] = 1.0, streamed.d[2] = 3.0, streamed.colour = 0xFFFFFFFFu;
    list.push_back({"bloom rows in flight", streamed, 8 * mb, {}});
    streamed.width = 16384, streamed.height = 1024, streamed.stride = (16384 + 8) * 4, streamed.d[2] = 9.0;
    list.push_back({"bloom half-resolution rows in flight", streamed, 4 * mb, {}});
    Call bloom = big(Fx::bloom);
    bloom.d[0] = 0.3, bloom.d[1] = 1.0, bloom.d[2] = 3.0, bloom.colour = 0xFFFFFFFFu;
    list.push_back({"bloom bright layer", bloom, 32 * mb, portable(bloom)});
    list.push_back({"bloom blur of the bright layer", bloom, 96 * mb, portable(bloom)});
    Call wide = bloom;
    wide.d[2] = 9.0;  // half resolution
    list.push_back({"bloom half-resolution layer", wide, 8 * mb, portable(wide)});
    list.push_back({"bloom blur of the half-resolution layer", wide, 24 * mb, portable(wide)});

    Call shadow = long_rows(Fx::drop_shadow);
    shadow.d[0] = 5.0, shadow.d[1] = 7.0, shadow.d[2] = 2.0, shadow.colour = 0xC0000000u;
    list.push_back({"drop_shadow rows in flight", shadow, 8 * mb, {}});
    shadow.width = 4096, shadow.height = 4096, shadow.stride = (4096 + 8) * 4;
    list.push_back({"drop_shadow layer", shadow, 32 * mb, portable(shadow)});
    list.push_back({"drop_shadow blur of the layer", shadow, 96 * mb, portable(shadow)});

    // Red sampled far below and blue far above: the ring of original rows spans the whole image.
    Call aberration = big(Fx::chromatic_aberration);
    aberration.d[0] = 0.0, aberration.d[1] = 1e9, aberration.d[2] = std::numbers::pi / 2;
    list.push_back({"chromatic_aberration ring", aberration, 32 * mb, {}});

    Call glitch = image_call(Fx::glitch_displacement, 2, 8 << 20, 0);  // two words a row: 64 MB
    glitch.n[0] = 40, glitch.n[1] = 1, glitch.colour = 5u;
    list.push_back({"glitch_displacement row shifts", glitch, 16 * mb, {}});

    // A window over long rows of three: 255 * area exceeds 32 bits, so the column sums are 64-bit
    // (6M columns x 3 channels x 8 bytes, 151 MB).
    Call box = image_call(Fx::box_blur_integral, 6 << 20, 3, 0);
    box.n[0] = 1 << 24;
    list.push_back({"box_blur_integral 64-bit column sums", box, 64 * mb, {}});
    // A small window on long rows: the per-column scratch of the running sums.
    Call box_row = image_call(Fx::box_blur_integral, 8 << 20, 2, 0);
    box_row.n[0] = 3;
    list.push_back({"box_blur_integral scratch (small window)", box_row, 32 * mb, {}});
    // The portable kernel's scratch, whatever the CPU.
    list.push_back({"box_blur_integral portable scratch", box_row, 32 * mb, [](CallMemory& m) {
                        return qfx::box_blur_integral_call(qfx::Isa::portable, qfx::serial_runner, m.image.data(),
                                                           8 << 20, 2, 4 * (8 << 20), 3);
                    }});
    return list;
}

TEST(MemoryFailure, EveryAllocationFailsCleanlyWithTheDocumentedStatus) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::function<int32_t(CallMemory&)> run =
            c.run ? c.run : [&c](CallMemory& m) { return qfx_test::call_exported(c.call, m.buffers()); };
        CallMemory memory(c.call, 7);
        EXPECT_EQ(run_limited(c.failing_headroom, true, qfx_test::out_of_memory_status(c.call.fx), memory, run),
                  passed)
            << "1: wrong status, 2: caller memory changed, 3: leaked";
        EXPECT_EQ(run_limited(uint64_t{3} << 30, false, 0, memory, run), passed)
            << "with room to spare: 1: wrong status, 4: nothing changed";
    }
}

// The aberration case above fails only if its ring really is the whole image.
TEST(MemoryFailure, AberrationRingOfTheFailingCaseSpansTheImage) {
    const qfx::AberrationOffsets o = qfx::aberration_offsets(0.0, 1e9, std::numbers::pi / 2);
    EXPECT_EQ(qfx::aberration_ring_rows(4096, o), 4096);
}

// (width + 1) * (height + 1) table cells beyond INT32_MAX: TQ_FX_OUT_OF_MEMORY at once, the image
// neither read nor written (none of its pages is ever touched), for the exported call and each kernel.
TEST(MemoryFailure, BoxBlurCellCountOverflowFailsWithoutTouchingTheImage) {
    const int32_t width = 46340, height = 46341;  // height * width fits 32 bits, the cells do not
    ASSERT_LE(int64_t{width} * height, INT32_MAX);
    ASSERT_GT((int64_t{width} + 1) * (height + 1), INT32_MAX);
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    auto* pixels = static_cast<uint32_t*>(block);
    const qfx::Image image{pixels, width, height, width, width * height};

    const auto touched_pages = [&] {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> resident((bytes + page - 1) / page);
        if (mincore(block, bytes, resident.data()) != 0) return size_t{1} << 62;
        size_t count = 0;
        for (unsigned char r : resident) count += r & 1u;
        return count;
    };
    EXPECT_EQ(tq_fx_box_blur_integral(pixels, width, height, width * 4, 1), TQ_FX_OUT_OF_MEMORY);
    uint32_t* bottom_up = pixels + static_cast<size_t>(height - 1) * width;  // row 0 last in memory
    EXPECT_EQ(tq_fx_box_blur_integral(bottom_up, width, height, -width * 4, INT32_MAX), TQ_FX_OUT_OF_MEMORY);
    for (const qfx::Isa isa : qfx::isas) {
        EXPECT_EQ(qfx::box_blur_integral_call(isa, qfx::serial_runner, image.pixels, width, height, width * 4, 2),
                  TQ_FX_OUT_OF_MEMORY);
    }
    EXPECT_EQ(touched_pages(), 0u);
    munmap(block, bytes);
}

}  // namespace
