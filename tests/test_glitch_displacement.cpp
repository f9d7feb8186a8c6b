// Glitch displacement: the band stream, the image result, edge shifts, validation, and the in-place
// pass against the plain walk over a copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <vector>

#include "displace/glitch_displacement.hpp"
#include "memory_limit.hpp"
#include "quorvalith_fx.h"
#include "reference_walks.hpp"
#include "support.hpp"
#include "variants.hpp"

namespace {

using qfx::GlitchBand;
using qfx::GlitchBands;

// A new generator for each call restarts the stream, so a test can replay the bands that an image
// call with the same seed, height and max_shift has to apply, in the same order.
std::vector<GlitchBand> draw(uint32_t seed, int32_t height, int32_t max_shift, int count) {
    GlitchBands bands(seed, height, max_shift);
    std::vector<GlitchBand> out;
    for (int k = 0; k < count; ++k) out.push_back(bands.next());
    return out;
}

// Compares all three fields, so two streams count as equal only when rows and shifts both agree.
bool same(const GlitchBand& a, const GlitchBand& b) {
    return a.start_row == b.start_row && a.end_row == b.end_row && a.shift == b.shift;
}

// Hands the stride over in bytes, while the image itself stores 32-bit words; the band count comes
// before max_shift here, unlike in draw().
int32_t glitch(qfx_test::TestImage& image, int32_t band_count, int32_t max_shift, uint32_t seed) {
    return tq_fx_glitch_displacement(image.data(), image.width, image.height, image.stride_bytes(),
                                     band_count, max_shift, seed);
}

// Row y of `before` with word x taken from column x + shift clamped to the row.
std::vector<uint32_t> shifted_row(qfx_test::TestImage& before, int32_t y, int64_t shift) {
    std::vector<uint32_t> row(static_cast<size_t>(before.width));
    for (int32_t x = 0; x < before.width; ++x) {
        // The sum is formed in 64 bits because shifts may lie next to the int32_t limits. With
        // width 12 and shift 9, column 5 asks for 14 and gets column 11; with shift -6 it asks for
        // -1 and gets column 0.
        const int64_t source = std::clamp<int64_t>(x + shift, 0, before.width - 1);
        row[static_cast<size_t>(x)] = before.at(static_cast<int32_t>(source), y);
    }
    return row;
}

// Copies the visible words only. Padding is left out, so a test that cares about it has to look at
// those columns or compare `words` as a whole.
std::vector<uint32_t> row_of(qfx_test::TestImage& image, int32_t y) {
    return std::vector<uint32_t>(&image.at(0, y), &image.at(0, y) + image.width);
}

// Pins the first three bands of one stream to literal values, then checks that the image call
// applies exactly those bands. A change in how the stream is drawn fails here even if the
// generator and the image pass still agree with each other.
TEST(GlitchDisplacement, WorkedExample) {
    const std::vector<GlitchBand> bands = draw(0, 100, 10, 3);
    // end_row is exclusive: {74, 79, -6} covers rows 74 to 78. The first band has shift 0 and so
    // changes nothing, and the second ends at the image height, 100.
    const GlitchBand expected[] = {{20, 27, 0}, {81, 100, 9}, {74, 79, -6}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(same(bands[static_cast<size_t>(k)], expected[k]))
            << k << ": " << bands[static_cast<size_t>(k)].start_row << " " << bands[static_cast<size_t>(k)].end_row
            << " " << bands[static_cast<size_t>(k)].shift;
    }

    qfx_test::TestImage before(12, 100, 2, 5), image = before;
    ASSERT_EQ(glitch(image, 3, 10, 0), 0);
    for (int32_t y = 0; y < 100; ++y) {
        // Rows 20 to 26 need no case of their own because their band has shift 0. The other two
        // bands do not overlap, so their order has no effect on the expected rows.
        const int64_t shift = y >= 81 ? 9 : (y >= 74 && y < 79) ? -6 : 0;
        EXPECT_EQ(row_of(image, y), shifted_row(before, y, shift)) << "row " << y;
        // Columns 12 and 13 are the two padding words of each row, which a shift must neither read
        // into the row nor overwrite.
        for (int32_t p = 12; p < 14; ++p) EXPECT_EQ(image.at(p, y), before.at(p, y));
    }
}

TEST(GlitchDisplacement, SeedZeroIsTheDefaultSeed) {
    // Forty bands are compared, not just one, so that the two streams must stay equal as they
    // advance.
    const std::vector<GlitchBand> zero = draw(0, 77, 13, 40), fixed = draw(987654321u, 77, 13, 40);
    for (size_t k = 0; k < zero.size(); ++k) EXPECT_TRUE(same(zero[k], fixed[k])) << k;
    qfx_test::TestImage a(9, 77, 1, 3), b = a;
    ASSERT_EQ(glitch(a, 40, 13, 0), 0);
    ASSERT_EQ(glitch(b, 40, 13, 987654321u), 0);
    EXPECT_EQ(a.words, b.words);
}

// Shift ranges by max_shift; a zero divisor (0, INT32_MIN) draws shift 0 but the same rows.
TEST(GlitchDisplacement, ShiftRanges) {
    // low and high are inclusive. A positive max_shift gives 2 * max_shift possible values, so 10
    // yields the twenty shifts from -10 to 9, and +max_shift itself does not occur.
    const struct { int32_t max_shift; int64_t low, high; } cases[] = {
        {1, -1, 0}, {10, -10, 9}, {1000, -1000, 999}, {0, 0, 0}, {INT32_MIN, 0, 0},
    };
    // The rows drawn with max_shift 10 serve as the yardstick for all cases. Since band k must
    // match for all 500 bands, drawing a shift may not disturb the rows that follow it, even when
    // the divisor is zero.
    const std::vector<GlitchBand> reference = draw(12345, 300, 10, 500);
    for (const auto& c : cases) {
        const std::vector<GlitchBand> bands = draw(12345, 300, c.max_shift, 500);
        std::set<int32_t> seen;
        for (size_t k = 0; k < bands.size(); ++k) {
            EXPECT_EQ(bands[k].start_row, reference[k].start_row);
            EXPECT_EQ(bands[k].end_row, reference[k].end_row);
            EXPECT_GE(bands[k].shift, c.low) << c.max_shift;
            EXPECT_LE(bands[k].shift, c.high) << c.max_shift;
            seen.insert(bands[k].shift);
        }
        // Both ends are reached for the small ranges.
        if (c.high - c.low <= 20) {
            EXPECT_TRUE(seen.count(static_cast<int32_t>(c.low)) && seen.count(static_cast<int32_t>(c.high)));
        }
    }
    // Band heights 5 to 29, both reached, with the start row anywhere.
    std::set<int32_t> heights;
    // The tall image leaves most bands whole. Those that end at the last row are skipped because
    // they may have been cut short there, which would put heights below 5 into the set.
    for (const GlitchBand& band : draw(7, 100000, 3, 2000)) {
        if (band.end_row < 100000) heights.insert(band.end_row - band.start_row);
    }
    // The set is ordered, so its first and last elements are the extremes. With 5 and 29 as ends,
    // a size of 25 means that no height in between is absent.
    EXPECT_EQ(*heights.begin(), 5);
    EXPECT_EQ(*heights.rbegin(), 29);
    EXPECT_EQ(heights.size(), 25u);
}

// Shift 0 maps each column to itself, so even 30 bands must leave the buffer as it was. The
// comparison takes in the padding words too.
TEST(GlitchDisplacement, ZeroDivisorLeavesTheImage) {
    for (const int32_t max_shift : {0, INT32_MIN}) {
        qfx_test::TestImage before(11, 40, 1, 9), image = before;
        ASSERT_EQ(glitch(image, 30, max_shift, 77), 0);
        EXPECT_EQ(image.words, before.words) << max_shift;
    }
}

// A negative max_shift spreads the shifts over the 32-bit range. With max_shift INT32_MIN + 8 the
// divisor is 16 and every shift lies within 8 of +-2^31: x + shift must not wrap (which would pull
// column 0 into a row shifted far to the left).
TEST(GlitchDisplacement, ShiftsNearTheIntegerLimits) {
    // Twice this value is -2^32 + 16, which is 16 in 32-bit arithmetic; that is the divisor named
    // above.
    const int32_t max_shift = INT32_MIN + 8;
    const std::vector<GlitchBand> bands = draw(99, 60, max_shift, 6);
    bool positive = false, negative = false;
    for (const GlitchBand& band : bands) {
        // A remainder of 0 to 15 less max_shift gives 2^31 - 8 to 2^31 + 7. The lower eight values
        // fit and end at INT32_MAX, while the upper eight wrap to INT32_MIN up to INT32_MIN + 7.
        EXPECT_TRUE(band.shift >= INT32_MAX - 7 || band.shift <= INT32_MIN + 7) << band.shift;
        (band.shift > 0 ? positive : negative) = true;
    }
    // Both signs have to turn up among the six bands, or one of the two row edges would go
    // untested below.
    ASSERT_TRUE(positive && negative);

    qfx_test::TestImage before(17, 60, 3, 4), image = before;
    ASSERT_EQ(glitch(image, 6, max_shift, 99), 0);
    std::vector<int64_t> last_shift(60, 0);
    // Later bands overwrite earlier ones, because each band reads the original pixels. A row hit
    // by shifts 3 and then -2 ends up shifted by -2, not by their sum.
    for (const GlitchBand& band : bands) {
        for (int32_t r = band.start_row; r < band.end_row; ++r) last_shift[static_cast<size_t>(r)] = band.shift;
    }
    for (int32_t y = 0; y < 60; ++y) {
        const int64_t s = last_shift[static_cast<size_t>(y)];
        const int64_t edge = s > 0 ? 16 : s < 0 ? -17 : 0;  // whole row from the last / first column
        EXPECT_EQ(row_of(image, y), shifted_row(before, y, edge)) << y;
    }
}

// Bands are at least 5 rows high before they are cut, so in an image of 1 to 4 rows each one runs
// past the bottom and must end exactly at the height.
TEST(GlitchDisplacement, ShortImagesAndNarrowRows) {
    for (int32_t height = 1; height < 5; ++height) {
        for (const GlitchBand& band : draw(31, height, 10, 50)) {
            EXPECT_LT(band.start_row, height);
            EXPECT_EQ(band.end_row, height);
        }
    }
    // With a single column, clamping leads back to column 0 whatever the shift, so the image
    // cannot change.
    qfx_test::TestImage before(1, 50, 2, 8), image = before;
    ASSERT_EQ(glitch(image, 20, 1000, 5), 0);
    EXPECT_EQ(image.words, before.words);
}

// Which rows change, and by how much, follows from seed, height and max_shift alone.
TEST(GlitchDisplacement, BandRowsIndependentOfWidthStrideAndContents) {
    const int32_t height = 90, band_count = 9, max_shift = 4;
    // Holds the shift of the last band over each row, or 0 where no band falls. It is worked out
    // once, before width, padding or pixels come into play.
    std::vector<int64_t> last_shift(height, 0);
    for (const GlitchBand& band : draw(2024, height, max_shift, band_count)) {
        for (int32_t r = band.start_row; r < band.end_row; ++r) last_shift[static_cast<size_t>(r)] = band.shift;
    }
    // Width 2 is narrower than the largest shift, so whole rows come from one edge; width 16 also
    // keeps pixels that move without clamping.
    for (const int32_t width : {2, 7, 16}) {
        for (const int32_t padding : {0, 3}) {
            qfx_test::TestImage before(width, height, padding, static_cast<uint32_t>(width * 10 + padding)),
                image = before;
            ASSERT_EQ(glitch(image, band_count, max_shift, 2024), 0);
            for (int32_t y = 0; y < height; ++y) {
                EXPECT_EQ(row_of(image, y), shifted_row(before, y, last_shift[static_cast<size_t>(y)]))
                    << width << " " << padding << " " << y;
            }
        }
    }
}

TEST(GlitchDisplacement, RejectedCallsReturnZeroAndTouchNothing) {
    // Two pixels need 8 bytes, so stride 7 is one byte short. In the last case 131072 bytes are
    // 32768 words, and 65536 such rows make 2^31 words, one more than int32_t can hold.
    const struct { int32_t width, height, stride, bands; } cases[] = {
        {0, 2, 8, 3}, {-1, 2, 8, 3}, {2, 0, 8, 3}, {2, -5, 8, 3}, {2, 2, 8, 0}, {2, 2, 8, -1},
        {2, 2, 7, 3}, {2, 2, 0, 3}, {2, 2, -8, 3}, {1, 65536, 131072, 3},
    };
    std::vector<uint32_t> words{1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint32_t> before = words;
    for (const auto& c : cases) {
        EXPECT_EQ(tq_fx_glitch_displacement(words.data(), c.width, c.height, c.stride, c.bands, 5, 1), 0);
        // Success returns 0 as well, so the status cannot tell a rejected call from one that ran.
        // The unchanged words are the real evidence.
        EXPECT_EQ(words, before);
    }
    EXPECT_EQ(tq_fx_glitch_displacement(nullptr, 2, 2, 8, 3, 5, 1), 0);
}

TEST(GlitchDisplacement, ScratchFailureReportedAndImageUnchanged) {
    // Two columns of 4M rows: the per-row scratch (16 MB) cannot be obtained with 1 MB of headroom.
    const int32_t width = 2, height = 4 << 20;
    // This 32 MB buffer is allocated before the limit applies, so only memory requested inside the
    // callback is short.
    std::vector<uint32_t> words(static_cast<size_t>(width) * height);
    for (size_t k = 0; k < words.size(); ++k) words[k] = static_cast<uint32_t>(k * 2654435761u);
    // A checksum stands in for a second 32 MB copy of the image, which could not be allocated
    // inside the callback either.
    const uint64_t sum = qfx_test::checksum(words.data(), words.size());
    const int result = qfx_test::run_with_memory_headroom(1 << 20, [&] {
        const int32_t status = tq_fx_glitch_displacement(words.data(), width, height, width * 4, 1000, 1, 3);
        const bool unchanged = qfx_test::checksum(words.data(), words.size()) == sum;
        // Both conditions are folded into one int, 0 for success, which is all that the callback
        // passes back.
        return status == TQ_FX_OUT_OF_MEMORY && unchanged ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
}

// Every table and runner against the plain walk over a copy.
TEST(GlitchDisplacement, InPlaceMatchesCopyWalk) {
    // The settings mix few bands with far more bands than short images have rows, which forces
    // overlaps, and include both zero divisors and the extreme values of max_shift.
    const struct { int32_t band_count, max_shift; uint32_t seed; } settings[] = {
        {1, 3, 1}, {5, 1, 0}, {12, 4, 77}, {40, 20, 123}, {200, 7, 5}, {9, -3, 42}, {9, INT32_MIN + 8, 11},
        {6, 0, 3}, {6, INT32_MIN, 3}, {15, INT32_MAX, 8},
    };
    const std::vector<qfx_test::Way> ways = qfx_test::ways_of(qfx::glitch_displacement_tables());
    for (const auto& size : qfx_test::awkward_sizes()) {
        const int32_t width = size.first, height = size.second;
        for (const int32_t padding : {0, 1, 3}) {
            for (const auto& s : settings) {
                const qfx_test::TestImage original(width, height, padding, static_cast<uint32_t>(width * 131 + height));
                qfx_test::TestImage plain = original, fast = original;
                // The plain walk reads from this copy while it writes to `plain`, so a band never
                // sees pixels that an earlier band has already moved. The in-place pass has to
                // give the same result.
                const std::vector<uint32_t> copy = plain.words;
                const qfx::Image plain_image{plain.data(), width, height, plain.row_pitch(),
                                             static_cast<int32_t>(plain.words.size())};
                qfx_test::glitch_displacement_rows(plain_image, copy.data(), s.band_count, s.max_shift, s.seed);
                ASSERT_EQ(glitch(fast, s.band_count, s.max_shift, s.seed), 0);
                // A result of -1 means no difference. The whole buffers are compared, so a changed
                // padding word fails as well.
                EXPECT_EQ(qfx_test::first_difference(fast.words, plain.words), -1)
                    << width << "x" << height << " +" << padding << " bands " << s.band_count << " max "
                    << s.max_shift << " seed " << s.seed;
                // Each way is then run directly, so that variants and runners which the exported
                // call does not pick on this machine are covered too.
                ASSERT_TRUE(qfx_test::ways_match(ways, original, [&](qfx::Isa isa, const qfx::Runner& runner, uint32_t* p) {
                    ASSERT_EQ(qfx::glitch_displacement_call(isa, runner, p, width, height, original.stride_bytes(),
                                                            s.band_count, s.max_shift, s.seed), 0);
                }, "bands " + std::to_string(s.band_count)));
            }
        }
    }
}

}  // namespace
