// The AVX-512 kernels against the portable ones, word for word (padding included) on random images
// of awkward sizes. Each test is skipped where the CPU lacks the instruction set its kernel needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "color/color_grade.hpp"
#include "color/film_grain.hpp"
#include "frame/byte_table.hpp"
#include "frame/cpu.hpp"
#include "support.hpp"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

#define REQUIRE_AVX512(tables) \
    if (!(tables).has(qfx::Isa::avx512)) GTEST_SKIP() << "no AVX-512 kernels in this build or on this CPU"

// Whole buffers of awkward sizes plus lengths around the register and step sizes.
std::vector<int64_t> awkward_counts() {
    std::vector<int64_t> counts;
    for (auto [width, height] : qfx_test::awkward_sizes()) {
        for (int32_t padding : {0, 3}) counts.push_back(static_cast<int64_t>(width + padding) * height);
    }
    for (int64_t n : {0, 1, 15, 16, 17, 63, 64, 65, 127, 129, 1000, 4099}) counts.push_back(n);
    return counts;
}

std::vector<uint32_t> random_words(int64_t count, uint32_t seed) {
    std::vector<uint32_t> words(static_cast<size_t>(count));
    std::mt19937 generator(seed);
    for (uint32_t& w : words) w = static_cast<uint32_t>(generator());
    return words;
}

qfx::ByteTable random_table(uint32_t seed) {
    std::mt19937 generator(seed);
    qfx::ByteTable table{};
    for (uint8_t& entry : table) entry = static_cast<uint8_t>(generator());
    return table;
}

// Runs the table kernels on every count, the buffer's guard words after the count compared too.
TEST(ByteTableAvx512, MatchesPortable) {
    REQUIRE_AVX512(qfx::byte_table_tables());
    uint32_t seed = 1;
    for (const int64_t count : awkward_counts()) {
        const qfx::ByteTable table = random_table(++seed);
        std::vector<uint32_t> expected = random_words(count + 17, seed), fast = expected;
        qfx::map_rgb_words(expected.data(), count, table);
        qfx::byte_table_tables().at_most(qfx::Isa::avx512).map_words(fast.data(), count, table);
        ASSERT_EQ(qfx_test::first_difference(fast, expected), -1) << count;
    }
}

TEST(ColorGradeAvx512, SaturationMatchesPortable) {
    REQUIRE_AVX512(qfx::color_grade_tables());
    const double saturations[] = {0.0,   0.5,       2.0,        -1.0,      1.0,  1.0000000000000002,
                                  7.3,   -20.0,     1048576.0,  -1048576.0, 3e6, -1e300,
                                  nan,   inf,       -inf,       0.8};
    uint32_t seed = 1;
    for (const int64_t count : awkward_counts()) {
        for (const double saturation : saturations) {
            const qfx::ByteTable table = qfx::grade_table(0.03 * (seed % 7), 0.5 + (seed % 5) * 0.3, 1.7);
            std::vector<uint32_t> expected = random_words(count + 17, ++seed), fast = expected;
            qfx::grade_saturate_words(expected.data(), count, table, saturation);
            qfx::color_grade_tables().at_most(qfx::Isa::avx512).saturate_words(fast.data(), count, table, saturation);
            ASSERT_EQ(qfx_test::first_difference(fast, expected), -1) << count << " saturation " << saturation;
        }
    }
}

// Counts that reach the sixteen segments (4096 and more) and the portable tail after them; the
// states returned must agree too.
TEST(FilmGrainAvx512, MatchesPortable) {
    REQUIRE_AVX512(qfx::film_grain_tables());
    std::vector<int64_t> counts = awkward_counts();
    for (int64_t n : {256, 257, 4095, 4096, 4097, 4352, 70000}) counts.push_back(n);
    const double scales[] = {0.1 * 255.0, 255.0, -255.0, 0.0, 254.99999999999997, 256.0, 1e9, -3e5, nan, inf};
    uint32_t seed = 3;
    for (const int64_t count : counts) {
        for (const double scale : scales) {
            std::vector<uint32_t> expected = random_words(count + 17, ++seed), fast = expected;
            const uint32_t start = qfx::grain_start_state(seed * 7919u);
            const uint32_t a = qfx::film_grain_words(expected.data(), count, start, scale);
            const uint32_t b = qfx::film_grain_tables().at_most(qfx::Isa::avx512).grain_words(fast.data(), count, start, scale);
            ASSERT_EQ(qfx_test::first_difference(fast, expected), -1) << count << " scale " << scale;
            ASSERT_EQ(a, b) << count;
        }
    }
}

}  // namespace
