// tq_fx_chromatic_aberration: red and blue sampled from opposite displacements; row pass.
#include "chromatic_aberration.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "../frame/entry.hpp"
#include "../frame/scratch.hpp"
#include "quorvalith_fx.h"

namespace qfx {

namespace {

// Scalar span loops without clamps; compilers vectorise them for the target's baseline.
template <bool red_linear, bool blue_linear>
void merge_span(uint32_t* out, const uint32_t* centre, const AberrationSpan& span) {
    // The template flags are constants in each instantiation, so the choice between a moving
    // sample and a fixed word costs nothing per pixel. A pinned span has a null sample pointer,
    // which is not read here because its flag is false.
    for (int32_t k = 0; k < span.count; ++k) {
        out[k] = aberration_merge(red_linear ? span.red[k] : span.red_word, centre[k],
                                  blue_linear ? span.blue[k] : span.blue_word);
    }
}

}  // namespace

// Finds for each sample the columns where x + dx stays in the row, then cuts the row at all those
// borders. With width 10, red_dx 3 and blue_dx -3, red is linear on [0, 7) and blue on [3, 10).
// The sorted cuts 0, 0, 3, 7, 10, 10 leave the spans [0, 3), [3, 7) and [7, 10).
int aberration_spans(const AberrationRow& row, int32_t width, const AberrationOffsets& o,
                     AberrationSpan (&spans)[5]) {
    // First column whose sample is not left of the row: width 10 gives 3 for dx -3 and 10 for dx
    // -12. The comparison is made in 64 bits, so the narrowing cast only sees values in [0,
    // width].
    const auto lo = [&](int64_t dx) {
        return static_cast<int32_t>(dx >= 0 ? 0 : -dx < width ? -dx : width);
    };
    // One past the last column whose sample is not right of the row: width 10 gives 7 for dx 3 and
    // 0 for dx 12, where no column is linear.
    const auto hi = [&](int64_t dx) {
        return static_cast<int32_t>(dx <= 0 ? width : dx < width ? width - dx : 0);
    };
    const int32_t red_lo = lo(o.red_dx), red_hi = hi(o.red_dx);
    const int32_t blue_lo = lo(o.blue_dx), blue_hi = hi(o.blue_dx);
    // Every cut lies in [0, width] and both ends are included, so after sorting the five
    // neighbouring pairs cover the row without gap or overlap.
    int32_t cuts[6] = {0, red_lo, red_hi, blue_lo, blue_hi, width};
    for (int i = 1; i < 6; ++i) {  // insertion sort of six
        for (int j = i; j > 0 && cuts[j - 1] > cuts[j]; --j) {
            const int32_t t = cuts[j];
            cuts[j] = cuts[j - 1];
            cuts[j - 1] = t;
        }
    }
    int count = 0;
    for (int i = 0; i < 5; ++i) {
        AberrationSpan& span = spans[count];
        span.start = cuts[i];
        span.count = cuts[i + 1] - cuts[i];
        // The slot is not counted, so the next span that has columns overwrites it.
        if (span.count == 0) continue;
        // Testing the first column is enough: every border is a cut, so no span straddles one.
        span.red_linear = span.start >= red_lo && span.start < red_hi;
        span.blue_linear = span.start >= blue_lo && span.start < blue_hi;
        span.red = span.red_linear ? row.red + (span.start + o.red_dx) : nullptr;
        span.blue = span.blue_linear ? row.blue + (span.start + o.blue_dx) : nullptr;
        // A pinned span lies either before the linear columns, repeating word 0, or after them,
        // repeating the last word. The index is valid for linear spans too, although their word
        // goes unused.
        span.red_word = row.red[span.start < red_lo ? 0 : width - 1];
        span.blue_word = row.blue[span.start < blue_lo ? 0 : width - 1];
        ++count;
    }
    return count;
}

// The kind of span is chosen once per span by merge_row_spans, which leaves the pixel loop free of
// branches.
void aberration_row_portable(const AberrationRow& row, int32_t width, const AberrationOffsets& o) {
    merge_row_spans(row, width, o, []<bool red_linear, bool blue_linear>(uint32_t* out, const uint32_t* centre,
                                                                     const AberrationSpan& span) {
        merge_span<red_linear, blue_linear>(out, centre, span);
    });
}

void aberration_copy_row_portable(uint32_t* out, const uint32_t* in, int32_t n) {
    std::memcpy(out, in, static_cast<size_t>(n) * sizeof(uint32_t));
}

const ChromaticAberrationKernels chromatic_aberration_portable{Isa::portable, &aberration_row_portable,
                                                               &aberration_copy_row_portable};

const KernelTables<ChromaticAberrationKernels>& chromatic_aberration_tables() {
    static constexpr KernelTables<ChromaticAberrationKernels> tables{
        .portable = &chromatic_aberration_portable, .avx2 = QFX_AVX2_TABLE(chromatic_aberration_avx2)};
    return tables;
}

// Plans the ring and the saved rows of one band. For height 100, rows [40, 60), red_dy 5 and
// blue_dy -5, the ring holds 6 rows, red saves rows 60 to 64 and blue saves rows 35 to 39.
AberrationBand aberration_band(int32_t height, int64_t first, int64_t last, const AberrationOffsets& o) {
    AberrationBand band{};
    band.first = static_cast<int32_t>(first);
    band.last = static_cast<int32_t>(last);
    const int64_t up = std::max({int64_t{0}, -o.red_dy, -o.blue_dy});
    // The extra row is the current one, whose original is also needed while it is being
    // overwritten.
    band.ring_rows = static_cast<int32_t>(std::min<int64_t>(up, last - first - 1) + 1);
    const int64_t dys[2] = {o.red_dy, o.blue_dy};
    for (int c = 0; c < 2; ++c) {
        // The clamped rows the band reads form one run no longer than the band, so at most one side
        // of it lies outside the band.
        const int32_t lo = clamp_index_wide(first + dys[c], height);
        const int32_t hi = clamp_index_wide(last - 1 + dys[c], height);
        int32_t from = 0, to = 0;
        if (lo < band.first) {
            from = lo;
            // A large offset can put the whole run above the band, so the run ends at hi + 1 if
            // that comes first. With dy -200 both ends clamp to row 0 and just that row is saved.
            to = std::min(hi + 1, band.first);
        } else if (hi >= band.last) {
            from = std::max(lo, band.last);
            to = hi + 1;
        }
        band.saved_first[c] = from;
        band.saved_rows[c] = to - from;
    }
    return band;
}

void aberration_save_rows(const ChromaticAberrationKernels& kernels, const Image& image,
                          const AberrationBand& band, uint32_t* band_scratch) {
    // The saved rows follow the ring, red first and then blue without a gap; aberration_band_rows
    // computes its pointers from the same layout.
    uint32_t* saved = band_scratch + static_cast<std::ptrdiff_t>(band.ring_rows) * image.width;
    for (int c = 0; c < 2; ++c) {
        for (int32_t k = 0; k < band.saved_rows[c]; ++k) {
            kernels.copy_row(saved, image.row(band.saved_first[c] + k), image.width);
            saved += image.width;
        }
    }
}

void aberration_band_rows(const ChromaticAberrationKernels& kernels, const Image& image,
                          const AberrationBand& band, uint32_t* band_scratch, const AberrationOffsets& o) {
    const std::ptrdiff_t width = image.width;
    const uint32_t* saved[2] = {band_scratch + band.ring_rows * width,
                                band_scratch + (band.ring_rows + band.saved_rows[0]) * width};
    // Rows reuse slots in turn. With 6 ring rows and a band starting at 40, row 46 replaces row
    // 40, which is out of reach by then because the furthest upward read from 46 is row 41.
    const auto slot = [&](int32_t y) { return band_scratch + ((y - band.first) % band.ring_rows) * width; };
    for (int32_t y = band.first; y < band.last; ++y) {
        uint32_t* own = slot(y);
        // This copy must come before the kernel call: the kernel writes over the image row, and it
        // reads the centre, and any sample that falls on row y, from the ring.
        kernels.copy_row(own, image.row(y), image.width);
        // Rows of the band up to y hold new words in the image, their originals in the ring.
        const auto original = [&](int c, int64_t dy) -> const uint32_t* {
            const int32_t r = clamp_index_wide(y + dy, image.height);
            if (r < band.first || r >= band.last) return saved[c] + (r - band.saved_first[c]) * width;
            // Clamping can only shorten the upward distance, so a row at or above y in the band is
            // still held in the ring.
            return r > y ? image.row(r) : slot(r);
        };
        kernels.row({image.row(y), own, original(0, o.red_dy), original(1, o.blue_dy)}, image.width, o);
    }
}

namespace {

// Image columns to and from packed columns: columns[x * height + y] is word x of row y.
template <int32_t Width>
void columns_of(const Image& image, uint32_t* columns) {
    // Width is a compile-time constant, which fixes the length of the inner loop. In an image 4
    // rows high, word 2 of row 1 goes to index 2 * 4 + 1 = 9.
    for (int32_t y = 0; y < image.height; ++y) {
        const uint32_t* row = image.row(y);
        for (int32_t x = 0; x < Width; ++x) columns[static_cast<std::ptrdiff_t>(x) * image.height + y] = row[x];
    }
}

template <int32_t Width>
void columns_to(const Image& image, const uint32_t* columns) {
    for (int32_t y = 0; y < image.height; ++y) {
        uint32_t* row = image.row(y);
        for (int32_t x = 0; x < Width; ++x) row[x] = columns[static_cast<std::ptrdiff_t>(x) * image.height + y];
    }
}

// Turns the run-time width into a template argument: the sequence 0 to 6 tests widths 1 to 7, and
// at most one matches. A wider image would match none and nothing would be copied.
template <int32_t... Widths>
void transpose(const Image& image, uint32_t* columns, bool in, std::integer_sequence<int32_t, Widths...>) {
    ((image.width == Widths + 1 ? (in ? columns_of<Widths + 1>(image, columns) : columns_to<Widths + 1>(image, columns))
                                : void()),
     ...);
}

}  // namespace

// The first half of the scratch keeps the original columns and the second half receives the
// results, so no ring is needed and the columns can be made in any order.
void aberration_narrow(const ChromaticAberrationKernels& kernels, const Image& image, uint32_t* scratch,
                       const AberrationOffsets& o) {
    const std::ptrdiff_t h = image.height;
    uint32_t* columns = scratch;
    uint32_t* out = scratch + image.width * h;
    transpose(image, columns, true, std::make_integer_sequence<int32_t, aberration_narrow_width - 1>{});
    // Down a column the row offsets act as the column offsets do along a row; the column offsets
    // pick whole columns.
    const AberrationOffsets along{o.red_dy, 0, o.blue_dy, 0};
    for (int32_t x = 0; x < image.width; ++x) {
        // With width 4 and red_dx 2, column 0 takes red from column 2, while blue at -2 clamps to
        // column 0.
        const std::ptrdiff_t red = clamp_index_wide(x + o.red_dx, image.width);
        const std::ptrdiff_t blue = clamp_index_wide(x + o.blue_dx, image.width);
        kernels.row({out + x * h, columns + x * h, columns + red * h, columns + blue * h}, image.height, along);
    }
    transpose(image, out, false, std::make_integer_sequence<int32_t, aberration_narrow_width - 1>{});
}

int32_t chromatic_aberration_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width,
                                  int32_t height, int32_t stride_bytes, double amount_x, double amount_y,
                                  double angle) {
    return run_effect(statuses_minus_one, pixels, width, height, stride_bytes, RowOrder::top_down,
                      [&](const Image& image) {
                          const ChromaticAberrationKernels& kernels = chromatic_aberration_tables().at_most(isa);
                          const AberrationOffsets o = aberration_offsets(amount_x, amount_y, angle);
                          const int32_t count = band_count(runner, image.height, image.width);
                          // The narrow path rewrites the whole image from one scratch block, so it
                          // is taken only when the work is not split.
                          if (count == 1 && image.width < aberration_narrow_width) {
                              Scratch<uint32_t> scratch;
                              if (!scratch.obtain_zeroed(2 * int64_t{image.width} * image.height)) {
                                  return Outcome::no_memory;
                              }
                              aberration_narrow(kernels, image, scratch.data(), o);
                              return Outcome::done;
                          }
                          Scratch<AberrationBand> bands;
                          if (!bands.obtain_zeroed(count)) return Outcome::no_memory;
                          int64_t words = 0;
                          // Running sum of the band sizes: each band gets its own stretch of one
                          // shared allocation, so bands never write to each other's scratch.
                          for (int32_t b = 0; b < count; ++b) {
                              AberrationBand& band = bands.data()[b];
                              band = aberration_band(image.height, band_start(image.height, count, b),
                                                     band_start(image.height, count, b + 1), o);
                              band.scratch_at = words;
                              words += band.words(image.width);
                          }
                          Scratch<uint32_t> scratch;
                          // Both allocations come before the first pixel is written, so running
                          // out of memory here does not leave a half-changed image.
                          if (!scratch.obtain_zeroed(words)) return Outcome::no_memory;
                          const auto scratch_of = [&](int32_t b) {
                              return scratch.data() + bands.data()[b].scratch_at;
                          };
                          // Saving is a separate pass over all bands. Joined with the rewriting
                          // pass, a band could save a neighbour's row after it had been changed.
                          if (count > 1) {
                              for_bands(runner, image.height, image.width, [&](int64_t, int64_t, int32_t b) {
                                  aberration_save_rows(kernels, image, bands.data()[b], scratch_of(b));
                              });
                          }
                          for_bands(runner, image.height, image.width, [&](int64_t, int64_t, int32_t b) {
                              aberration_band_rows(kernels, image, bands.data()[b], scratch_of(b), o);
                          });
                          return Outcome::done;
                      });
}

}  // namespace qfx

extern "C" int32_t tq_fx_chromatic_aberration(uint32_t* pixels, int32_t width, int32_t height,
                                              int32_t stride_bytes, double amount_x, double amount_y,
                                              double angle) {
    return qfx::chromatic_aberration_call(qfx::chosen_isa(), qfx::serial_runner, pixels, width, height,
                                          stride_bytes, amount_x, amount_y, angle);
}
