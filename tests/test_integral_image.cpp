// Integral image: table layout and values, every entry written, signed row pitch, validation, and
// every variant and band cut against the portable serial call.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "band_runner.hpp"
#include "blur/integral_image.hpp"
#include "quorvalith_fx.h"
#include "support.hpp"

namespace {

using Tables = std::vector<uint64_t>;
// Tables start out full of this value, so an entry the call forgets to write, including the zeros
// of row 0 and column 0, shows up as a mismatch instead of passing as a leftover zero.
constexpr uint64_t garbage = 0xDEADBEEFCAFEF00Dull;
constexpr int guard = 5;  // entries past each table that must stay as they were

// Alpha sits in the top byte and blue in the lowest, the layout that `reference` unpacks. The
// default alpha of 255 means that an alpha byte leaking into a sum would change the result.
uint32_t rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0xFF) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Three tables of one geometry in one block, each followed by `guard` guard entries.
struct Sat {
    int32_t width, height;
    // Must stay declared before `block`: members are initialised in declaration order, and the
    // size of `block` is computed from `cells`.
    size_t cells;
    Tables block;
    // A w x h image needs (w + 1) * (h + 1) entries, for the extra zero row and column. The
    // product is formed in 32 bits before the cast, so it has to fit int32_t.
    explicit Sat(int32_t w, int32_t h)
        : width(w),
          height(h),
          cells(static_cast<size_t>((w + 1) * (h + 1))),
          block(3 * (cells + guard), garbage) {}
    // Tables lie cells + guard entries apart: for a 2 x 2 image cells is 9, so they start at 0, 14
    // and 28.
    uint64_t* table(int c) { return block.data() + c * (cells + guard); }
    Tables values(int c) { return Tables(table(c), table(c) + cells); }
    // The guards of one table lie directly before the next, so this also notices writes shortly
    // before tables 1 and 2.
    bool guards_intact() {
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < guard; ++k)
                if (table(c)[cells + k] != garbage) return false;
        return true;
    }
};

// Reference tables by the four-term recurrence, from an image read through `pixel(x, y)`.
template <class Pixel>
std::vector<Tables> reference(int32_t w, int32_t h, Pixel pixel) {
    // Entries per table row, one more than the image width. Row 0 and column 0 keep the zeros of
    // the initial fill because both loops start at 1.
    const size_t n = static_cast<size_t>(w + 1);
    std::vector<Tables> t(3, Tables(n * static_cast<size_t>(h + 1), 0));
    for (int32_t y = 1; y <= h; ++y)
        for (int32_t x = 1; x <= w; ++x) {
            const uint32_t word = pixel(x - 1, y - 1);
            const uint64_t channel[3] = {(word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF};
            // Above plus left counts the above-left rectangle twice, so it is taken off once. For
            // red values 1, 2 / 3, 4 the last entry is 3 + 4 - 1 + 4 = 10. The unsigned
            // subtraction cannot wrap, since the entry above is at least the above-left one.
            for (int c = 0; c < 3; ++c)
                t[c][y * n + x] = t[c][(y - 1) * n + x] + t[c][y * n + x - 1] -
                                  t[c][(y - 1) * n + x - 1] + channel[c];
        }
    return t;
}

void expect_tables(Sat& sat, const std::vector<Tables>& expected) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(sat.values(c), expected[c]) << "channel " << c;
    EXPECT_TRUE(sat.guards_intact());
}

// `row_pitch` counts words, not bytes, and may be negative or zero. `pixels` points at the first
// row to be summed, which need not be the lowest address.
int32_t integral(const uint32_t* pixels, Sat& sat, int32_t row_pitch) {
    return tq_fx_integral_image(pixels, sat.table(0), sat.table(1), sat.table(2), sat.width,
                                sat.height, row_pitch);
}

TEST(IntegralImage, SmallTablesExact) {
    Sat one(1, 1);
    const uint32_t pixel = rgb(10, 20, 30);
    ASSERT_EQ(integral(&pixel, one, 1), 0);
    expect_tables(one, {{0, 0, 0, 10}, {0, 0, 0, 20}, {0, 0, 0, 30}});

    Sat two(2, 2);
    const uint32_t image[4] = {rgb(1, 0, 0), rgb(2, 0, 0), rgb(3, 0, 0), rgb(4, 0, 0)};
    ASSERT_EQ(integral(image, two, 2), 0);
    // Read as three rows of three: the zero row, then 0, 1, 3, then 0, 4, 10.
    expect_tables(two, {{0, 0, 0, 0, 1, 3, 0, 4, 10}, Tables(9, 0), Tables(9, 0)});

    // Alpha is never summed, even at 255.
    Sat black(3, 2);
    const std::vector<uint32_t> opaque(6, 0xFF000000u);
    ASSERT_EQ(integral(opaque.data(), black, 3), 0);
    expect_tables(black, std::vector<Tables>(3, Tables(12, 0)));
}

// Random images into garbage-filled tables, padded rows, bottom-up rows, and row_pitch 0.
TEST(IntegralImage, MatchesReferenceForEveryRowPitch) {
    for (const auto& size : qfx_test::awkward_sizes()) {
        const int32_t w = size.first, h = size.second;
        for (int32_t pad : {0, 3}) {
            qfx_test::TestImage image(w, h, pad, static_cast<uint32_t>(w * 31 + pad));
            const int32_t pitch = image.row_pitch();
            Sat down(w, h);
            ASSERT_EQ(integral(image.data(), down, pitch), 0);
            expect_tables(down,
                          reference(w, h, [&](int32_t x, int32_t y) { return image.at(x, y); }));

            Sat up(w, h);
            // Start of the row that is last in memory. Stepping by -pitch from here makes row y of
            // the call row h - 1 - y of the image, which the reference lambda mirrors.
            const uint32_t* last = image.data() + (h - 1) * pitch;
            ASSERT_EQ(integral(last, up, -pitch), 0);
            expect_tables(
                up, reference(w, h, [&](int32_t x, int32_t y) { return image.at(x, h - 1 - y); }));

            // With pitch 0 each row rereads the first one, so table row y is y times the prefix
            // sums of that row.
            Sat flat(w, h);
            ASSERT_EQ(integral(image.data(), flat, 0), 0);
            expect_tables(flat,
                          reference(w, h, [&](int32_t x, int32_t) { return image.at(x, 0); }));
            // `expect_tables` only records failures, so this stops at the first bad geometry and
            // names it.
            if (HasFailure()) FAIL() << w << "x" << h << " padding " << pad;
        }
    }
}

TEST(IntegralImage, RejectedCallsTouchNothing) {
    const uint32_t pixels[4] = {rgb(1, 2, 3), rgb(4, 5, 6), rgb(7, 8, 9), rgb(1, 1, 1)};
    Sat sat(2, 2);
    uint64_t* r = sat.table(0);
    uint64_t* g = sat.table(1);
    uint64_t* b = sat.table(2);
    // Each case spoils exactly one argument and the pitch of 2 is valid, so the rejection can only
    // come from that argument.
    const struct {
        const uint32_t* pixels;
        uint64_t *r, *g, *b;
        int32_t w, h;
    } cases[] = {
        {pixels, r, g, b, 0, 2},       {pixels, r, g, b, -1, 2},      {pixels, r, g, b, 2, 0},
        {pixels, r, g, b, 2, -5},      {nullptr, r, g, b, 2, 2},      {pixels, nullptr, g, b, 2, 2},
        {pixels, r, nullptr, b, 2, 2}, {pixels, r, g, nullptr, 2, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tq_fx_integral_image(c.pixels, c.r, c.g, c.b, c.w, c.h, 2), TQ_FX_REJECTED);
        // Compares the whole block, guards included: with one null table, the other two must not
        // have been written either.
        EXPECT_EQ(sat.block, Tables(sat.block.size(), garbage));
    }
}

// Three tables whose start addresses lie chosen entries past a 32-byte boundary, each followed by
// `guard` guard entries.
struct PlacedTables {
    size_t cells;
    Tables block;
    // These point into this object's own `block`, so a copied PlacedTables would still refer to
    // the storage of the original.
    uint64_t* table[3];
    PlacedTables(int32_t w, int32_t h, const int (&offsets)[3])
        : cells(static_cast<size_t>((w + 1) * (h + 1))),
          block(3 * (cells + guard + 8) + 4, garbage) {
        // The elements are 8 bytes each, so a 32-byte boundary is at most three steps away; the 4
        // extra entries in `block` pay for those steps.
        uint64_t* base = block.data();
        while (reinterpret_cast<std::uintptr_t>(base) % 32 != 0) ++base;
        for (int c = 0; c < 3; ++c) {
            // The 8 spare entries per table absorb offsets of up to 3 and still leave more than
            // `guard` entries before the next table.
            const size_t start = static_cast<size_t>(c) * (cells + guard + 8);
            table[c] = base + start + static_cast<size_t>(offsets[c]);
        }
    }
};

// Every variant, serial and in bands, writes exactly the portable serial entries, and nothing else,
// for tables of every alignment (equal and mixed) and for top-down and bottom-up rows.
TEST(IntegralImage, VariantsMatchPortable) {
    // Portable appears only in bands, because its serial run is the reference that the others are
    // compared with.
    std::vector<std::pair<qfx::Isa, qfx::Runner>> variants{{qfx::Isa::portable, qfx_test::band_runner(3)}};
    for (const qfx::Isa isa : qfx::isas) {
        if (isa == qfx::Isa::portable || !qfx::integral_image_tables().has(isa)) continue;
        variants.insert(variants.end(), {{isa, qfx::serial_runner}, {isa, qfx_test::band_runner(5)}});
    }
    auto sizes = qfx_test::awkward_sizes();
    // The 1000 x 3 image has fewer rows than the five bands asked for.
    sizes.insert(sizes.end(), {{1025, 70}, {1000, 3}, {517, 130}});
    // Offsets are in 8-byte entries, so 0 to 3 covers every position within 32 bytes.
    const int phases[][3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {0, 1, 2}, {3, 0, 0}};
    for (const auto& size : sizes) {
        const int32_t w = size.first, h = size.second;
        for (int32_t pad : {0, 5}) {
            qfx_test::TestImage image(w, h, pad, static_cast<uint32_t>(w + 7 * h + pad));
            const int32_t pitch = image.row_pitch();
            const uint32_t* last = image.data() + (h - 1) * pitch;
            for (const auto& [start, step] :
                 {std::pair<const uint32_t*, int32_t>{image.data(), pitch}, {last, -pitch}}) {
                // Computed anew for each direction, since reading the rows bottom-up gives
                // different sums.
                Sat portable(w, h);
                ASSERT_EQ(qfx::integral_image_call(qfx::Isa::portable, qfx::serial_runner, start, portable.table(0),
                                                   portable.table(1), portable.table(2), w, h, step),
                          0);
                for (const auto& [isa, runner] : variants)
                for (const auto& offsets : phases) {
                    PlacedTables fast(w, h, offsets);
                    const Tables before = fast.block;
                    ASSERT_EQ(qfx::integral_image_call(isa, runner, start, fast.table[0], fast.table[1], fast.table[2],
                                                       w, h, step),
                              0);
                    // The expected block is the untouched fill with the portable tables laid over
                    // it, so one comparison covers the entries, the guards and the gaps between
                    // tables.
                    Tables expected = before;
                    for (int c = 0; c < 3; ++c) {
                        // Measured from the start of `block`, so it includes the alignment steps
                        // as well as the table's own offset.
                        const auto at = fast.table[c] - fast.block.data();
                        std::copy_n(portable.table(c), fast.cells, expected.begin() + at);
                    }
                    ASSERT_EQ(fast.block, expected)
                        << qfx::isa_name(isa) << " bands " << runner.bands << " " << w << "x" << h << " pitch "
                        << step << " offsets " << offsets[0] << offsets[1] << offsets[2];
                }
            }
        }
    }
}

}  // namespace
