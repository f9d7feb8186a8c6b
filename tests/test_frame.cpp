// The shared frame: pixel words, geometry, numeric helpers, validation and the out-of-contract policy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "band_runner.hpp"

#include "frame/entry.hpp"
#include "frame/hypot.hpp"
#include "frame/image.hpp"
#include "frame/kernel_table.hpp"
#include "frame/runner.hpp"
#include "frame/numeric.hpp"
#include "frame/scratch.hpp"
#include "quorvalith_fx.h"

namespace {

// The four bytes of the word differ, so a helper that picks the wrong shift or swaps two channels
// can't pass by accident.
TEST(PixelWord, ChannelsAndPacking) {
    const uint32_t word = 0x80C86432u;
    EXPECT_EQ(qfx::channel_a(word), 0x80u);
    EXPECT_EQ(qfx::channel_r(word), 0xC8u);
    EXPECT_EQ(qfx::channel_g(word), 0x64u);
    EXPECT_EQ(qfx::channel_b(word), 0x32u);
    EXPECT_EQ(qfx::pack_argb(0x80, 0xC8, 0x64, 0x32), word);
    // The top byte 0x80 comes from the word passed in: replacing the colour keeps alpha.
    EXPECT_EQ(qfx::with_rgb(word, 1, 2, 3), 0x80010203u);
}

// The library's hypot is glibc's, bit for bit: where glibc (2.35 or later) is the C library, every
// result is compared, on the vignette's half-integer offsets and on random arguments of every
// magnitude, special values included.
TEST(Hypot, EqualsTheGnuCLibrary) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 35)
    // Comparing bytes instead of values tells -0.0 from 0.0, which == would not. Two NaNs count as
    // equal whatever their payload bits.
    const auto same = [](double x, double y) {
        const double mine = qfx::hypot(x, y), theirs = std::hypot(x, y);
        return std::memcmp(&mine, &theirs, sizeof mine) == 0 || (std::isnan(mine) && std::isnan(theirs));
    };
    // Halves are exact in binary, so the arguments carry no rounding of their own. They span -750
    // to 750 by 0 to 750.
    for (int a = -1500; a <= 1500; a += 1)
        for (int b = 0; b <= 1500; b += 1) ASSERT_TRUE(same(a * 0.5, b * 0.5)) << a << " " << b;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // Squaring these reaches the edges of the double range: 0x1p-511 squared is the smallest
    // normal number and 0x1p511 squared is still finite, while 1e-300 squared underflows and 1e300
    // squared overflows. A hypot that squares without scaling fails on such pairs.
    const double specials[] = {0.0, -0.0, 5e-324, 2.2250738585072014e-308, 1e-300, 0x1p-459, 0x1p-511,
                               1.0, 0x1p511, 1e300, 1.7976931348623157e308, inf, -inf, nan};
    for (double x : specials)
        for (double y : specials) EXPECT_TRUE(same(x, y)) << x << " " << y;
    // The fixed seed makes a failing pair come back on the next run.
    std::mt19937_64 random(2035);
    for (int i = 0; i < 3000000; ++i) {
        uint64_t bits[2] = {random(), random()};
        if (i % 2 == 0) {  // exponents close together, where the correction decides the last bit
            // e is a biased exponent from 1 to 2045, so both numbers are normal and finite. f lies
            // at most 59 below e; for e up to 60 it equals e, which keeps the subtraction from
            // reaching zero or wrapping. The masks below keep the sign and mantissa bits. Odd
            // rounds use the raw bits, where subnormals, infinities and NaNs can turn up.
            const uint64_t e = 1 + random() % 2045, f = e > 60 ? e - random() % 60 : e;
            bits[0] = (bits[0] & 0x800FFFFFFFFFFFFFull) | (e << 52);
            bits[1] = (bits[1] & 0x800FFFFFFFFFFFFFull) | (f << 52);
        }
        double x = 0, y = 0;
        std::memcpy(&x, &bits[0], sizeof x);
        std::memcpy(&y, &bits[1], sizeof y);
        ASSERT_TRUE(same(x, y)) << std::hexfloat << x << " " << y;
    }
#else
    GTEST_SKIP() << "the C library is not glibc 2.35 or later";
#endif
}

// Fractions are dropped, not rounded: 254.999 gives 254. NaN must give 255, not 0, so the order
// and sense of the comparisons in a clamp matter here.
TEST(SaturateByte, Values) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct { double v; uint32_t expected; } cases[] = {
        {300.0, 255}, {-4.2, 0}, {99.7, 99}, {-0.5, 0}, {nan, 255}, {inf, 255}, {-inf, 0},
        {254.999, 254}, {255.0, 255}, {0.0, 0}, {1e300, 255},
    };
    for (const auto& c : cases) EXPECT_EQ(qfx::saturate_byte(c.v), c.expected) << c.v;
}

TEST(ClampIndex, Values) {
    EXPECT_EQ(qfx::clamp_index(-3, 10), 0);
    EXPECT_EQ(qfx::clamp_index(12, 10), 9);
    EXPECT_EQ(qfx::clamp_index(9, 10), 9);
    EXPECT_EQ(qfx::clamp_index(4, 10), 4);
    // With one element, index 0 is the sole valid answer, even at both ends of the 32-bit range.
    for (int32_t v : {INT32_MIN, -1, 0, 1, 7, INT32_MAX}) EXPECT_EQ(qfx::clamp_index(v, 1), 0) << v;
    // Narrowed to 32 bits first, INT32_MAX + 5 would wrap to a negative number and clamp to 0
    // instead of 9.
    EXPECT_EQ(qfx::clamp_index_wide(int64_t{INT32_MAX} + 5, 10), 9);
    EXPECT_EQ(qfx::clamp_index_wide(int64_t{INT32_MIN} - 5, 10), 0);
}

TEST(Geometry, RowPitchTruncatesTowardZero) {
    EXPECT_EQ(qfx::row_pitch_of(4 * 5 + 3), 5);
    EXPECT_EQ(qfx::row_pitch_of(10), 2);
    // Bytes become whole 4-byte words by division; an arithmetic shift would round -7 down to -2.
    EXPECT_EQ(qfx::row_pitch_of(-7), -1);
    EXPECT_EQ(qfx::row_pitch_of(3), 0);
}

// buffer_words is row pitch times height, negative for bottom-up rows. It is compared just for
// accepted cases, so the 0 in rejected ones is a filler.
struct GeometryCase {
    int32_t width, height, stride_bytes;
    qfx::RowOrder order;
    bool accepted;
    int32_t buffer_words;
};

TEST(Geometry, AcceptImagePolicy) {
    using qfx::RowOrder;
    // One word stands behind even the largest geometry below, so accept_image has to decide from
    // the numbers and the pointer without reading pixels.
    uint32_t word = 0;
    // Stride 24 gives pitch 6, and 6 * 3 = 18 words; stride 15 gives pitch 3, less than the width
    // of 4. The size limit applies to the magnitude: INT32_MIN gives pitch -2^29, which over 4
    // rows is -2^31 and refused although an int32_t could hold it, while one row is accepted.
    const GeometryCase cases[] = {
        {4, 3, 16, RowOrder::top_down, true, 12},
        {4, 3, 19, RowOrder::top_down, true, 12},             // remainder dropped
        {4, 3, 24, RowOrder::top_down, true, 18},             // padding counted
        {4, 3, 15, RowOrder::top_down, false, 0},             // rows overlap
        {1, 7, 3, RowOrder::top_down, false, 0},              // row_pitch 0
        {4, 3, -16, RowOrder::top_down, false, 0},            // bottom-up not served
        {4, 3, -16, RowOrder::either_direction, true, -12},   // bottom-up served
        {4, 3, -12, RowOrder::either_direction, false, 0},    // overlapping bottom-up rows
        {0, 3, 16, RowOrder::top_down, false, 0},
        {-1, 3, 16, RowOrder::top_down, false, 0},
        {4, 0, 16, RowOrder::top_down, false, 0},
        {4, -5, 16, RowOrder::top_down, false, 0},
        {1, 65536, 131072, RowOrder::top_down, false, 0},     // 2^31 words
        {1, 65535, 131072, RowOrder::top_down, true, 65535 * 32768},
        {1, 4, INT32_MIN, RowOrder::either_direction, false, 0},
        {1, 1, INT32_MIN, RowOrder::either_direction, true, INT32_MIN / 4},
    };
    for (const GeometryCase& c : cases) {
        const auto image = qfx::accept_image(&word, c.width, c.height, c.stride_bytes, c.order);
        EXPECT_EQ(image.has_value(), c.accepted) << c.width << "x" << c.height << " stride " << c.stride_bytes;
        // A failed EXPECT does not stop the test, so an empty result must be kept away from the
        // dereference.
        if (image && c.accepted) {
            EXPECT_EQ(image->buffer_words, c.buffer_words);
        }
    }
    EXPECT_FALSE(qfx::accept_image(nullptr, 1, 1, 4, RowOrder::top_down));
}

TEST(Scratch, ZeroedCopiedAndRefused) {
    qfx::Scratch<uint32_t> zeroed;
    ASSERT_TRUE(zeroed.obtain_zeroed(1000));
    for (int k = 0; k < 1000; ++k) ASSERT_EQ(zeroed.data()[k], 0u);

    const uint32_t source[3] = {1, 2, 3};
    qfx::Scratch<uint32_t> copy;
    ASSERT_TRUE(copy.obtain_copy(source, 3));
    EXPECT_EQ(copy.data()[2], 3u);

    qfx::Scratch<uint32_t> empty;
    EXPECT_TRUE(empty.obtain_zeroed(0));
    // An empty request succeeds with a null pointer, so callers must judge failure by the return
    // value and not by data().
    EXPECT_EQ(empty.data(), nullptr);

    qfx::Scratch<uint64_t> negative;
    EXPECT_FALSE(negative.obtain_zeroed(-1));
    EXPECT_EQ(negative.data(), nullptr);
    qfx::Scratch<uint64_t> huge;
    // This count times 8 bytes overflows 64 bits; it has to be refused, not wrapped into a small
    // allocation.
    EXPECT_FALSE(huge.obtain_zeroed(INT64_MAX));
}

TEST(Frame, StatusesAndExceptions) {
    EXPECT_EQ(qfx::status_of(qfx::Outcome::done, qfx::statuses_zero), TQ_FX_OK);
    // With statuses_zero a rejected call reports 0, while running out of memory keeps its own
    // code. statuses_minus_one folds both into TQ_FX_REJECTED, so its callers can't tell them
    // apart.
    EXPECT_EQ(qfx::status_of(qfx::Outcome::rejected, qfx::statuses_zero), 0);
    EXPECT_EQ(qfx::status_of(qfx::Outcome::no_memory, qfx::statuses_zero), TQ_FX_OUT_OF_MEMORY);
    EXPECT_EQ(qfx::status_of(qfx::Outcome::rejected, qfx::statuses_minus_one), TQ_FX_REJECTED);
    EXPECT_EQ(qfx::status_of(qfx::Outcome::no_memory, qfx::statuses_minus_one), TQ_FX_REJECTED);
    // An exception thrown inside the body never crosses the C boundary.
    const int32_t status =
        qfx::run_guarded(qfx::statuses_zero, []() -> qfx::Outcome { throw std::bad_alloc(); });
    EXPECT_EQ(status, TQ_FX_OUT_OF_MEMORY);
}

}  // namespace

// Bands cover [0, total) exactly once, in order, never more than the runner allows and never below
// its least band size; a serial runner makes one band.
TEST(Runner, BandsCoverTheRangeOnce) {
    // The count is limited by the runner's bands, by the items, and by total * item_words /
    // min_words, but is at least 1. For {8, 1000, 100, 50}, 5000 words at 1000 a band give 5; with
    // 10 items the 500 words still make one band. An empty range also gets one call, with nothing
    // in it.
    struct Case { int32_t bands; int64_t min_words; int64_t total; int64_t item_words; int32_t expected; };
    const Case cases[] = {
        {1, 1, 100, 1, 1},  {7, 1, 100, 1, 7},     {7, 1, 3, 1, 3},     {16, 1, 1, 5, 1},
        {8, 1000, 10, 50, 1}, {8, 1000, 100, 50, 5}, {8, 10, 1 << 20, 4, 8}, {3, 1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        const qfx::Runner runner{c.bands, c.min_words, &qfx_test::run_bands_backwards, nullptr};
        EXPECT_EQ(qfx::band_count(runner, c.total, c.item_words), c.expected) << c.bands << " " << c.total;
        std::vector<int> seen(static_cast<size_t>(c.total), 0);
        // One past the end, so the first band to run passes the order check whatever its end.
        int64_t previous_first = c.total + 1;
        int32_t calls = 0;
        qfx::for_bands(runner, c.total, c.item_words, [&](int64_t first, int64_t last, int32_t band) {
            EXPECT_LT(band, c.expected);
            // This rules out overlap but not gaps; the tally in seen catches those. The plain
            // counters need a runner that runs one band at a time.
            EXPECT_LE(last, previous_first);  // backwards, so each band ends where the next began
            previous_first = first;
            for (int64_t i = first; i < last; ++i) ++seen[static_cast<size_t>(i)];
            ++calls;
        });
        EXPECT_EQ(calls, c.expected);
        for (int v : seen) EXPECT_EQ(v, 1);
    }
    int32_t calls = 0;
    qfx::for_bands(qfx::serial_runner, 1000, 1000, [&](int64_t first, int64_t last, int32_t) {
        EXPECT_EQ(first, 0);
        EXPECT_EQ(last, 1000);
        ++calls;
    });
    EXPECT_EQ(calls, 1);
}

// A spreading runner cuts passes without per-band scratch into up to `spread` bands a band, still
// within its least band size and the items; spread 1 and the serial runner cut as band_count does.
TEST(Runner, SpreadBandsStayWithinTheLeastBand) {
    // The ceiling is bands * spread, here 4 * 4 = 16, then the same limits apply: 10 items allow
    // 10, and 100 * 20 = 2000 words at 1000 a band allow 2. A runner with one band stays at one
    // even with spread 4.
    struct Case { int32_t bands, spread; int64_t min_words, total, item_words; int32_t expected; };
    const Case cases[] = {
        {4, 4, 1, 100, 1, 16}, {4, 4, 1, 10, 1, 10}, {4, 4, 100, 100, 10, 10}, {4, 4, 1000, 100, 20, 2},
        {4, 1, 1, 100, 1, 4},  {1, 4, 1, 100, 1, 1},
    };
    for (const Case& c : cases) {
        const qfx::Runner runner{c.bands, c.min_words, &qfx_test::run_bands_backwards, nullptr, c.spread};
        EXPECT_EQ(qfx::spread_band_count(runner, c.total, c.item_words), c.expected) << c.bands << " " << c.spread;
    }
    EXPECT_EQ(qfx::spread_band_count(qfx::serial_runner, 1000, 1000), 1);
}

// The variant a call is given is the widest at most it that this build has and this CPU runs, and
// that takes the call; a tier without a table of its own gives the next one down.
TEST(KernelTables, ChoiceFallsBackToNarrowerVariants) {
    static const int entries[qfx::isa_count] = {};
    const int* by_isa[qfx::isa_count];
    for (int i = 0; i < qfx::isa_count; ++i) by_isa[i] = &entries[i];
    const auto all = qfx::KernelTables<int>::from(by_isa);
    const qfx::KernelTables<int> portable_only{.portable = &entries[0]};
    const auto index = [&](const int& entry) { return static_cast<int>(&entry - entries); };
    const auto all_but = [&](int declined) { return [&, declined](const int& e) { return index(e) != declined; }; };
    std::vector<int> running{0};  // the tiers up to the one tried that run here, narrowest first
    for (const qfx::Isa isa : qfx::isas) {
        const int i = static_cast<int>(isa);
        EXPECT_EQ(all.of(isa), &entries[i]);
        EXPECT_EQ(&portable_only.at_most(isa), &entries[0]);
        EXPECT_EQ(portable_only.has(isa), isa == qfx::Isa::portable);
        if (i > 0 && qfx::isa_runs(isa)) running.push_back(i);
        const int expected = running.back();
        EXPECT_EQ(index(all.at_most(isa)), expected) << qfx::isa_name(isa);
        // The widest declines: the next tier down that runs takes it.
        if (expected > 0) {
            EXPECT_EQ(index(all.taking(isa, all_but(expected))), running[running.size() - 2]) << qfx::isa_name(isa);
        }
        EXPECT_EQ(index(all.taking(isa, [](const int&) { return false; })), 0);
    }
    EXPECT_TRUE(qfx::isa_runs(qfx::chosen_isa()));
}

// QFX_ISA caps the tier by name; without it the widest that runs is chosen, and a name it does not
// know caps at portable.
TEST(KernelTables, CapByName) {
    qfx::Isa widest = qfx::Isa::portable;
    for (const qfx::Isa isa : qfx::isas) {
        if (qfx::isa_runs(isa)) widest = isa;
        EXPECT_EQ(qfx::capped_isa(qfx::isa_name(isa)), widest) << qfx::isa_name(isa);
    }
    EXPECT_EQ(qfx::capped_isa(nullptr), widest);
    EXPECT_EQ(qfx::capped_isa(""), widest);
    for (const char* unknown : {"AVX2", "avx", "sse2", "avx2 "}) {
        EXPECT_EQ(qfx::capped_isa(unknown), qfx::Isa::portable) << unknown;
    }
    EXPECT_EQ(qfx::chosen_isa(), qfx::capped_isa(std::getenv("QFX_ISA")));
}
