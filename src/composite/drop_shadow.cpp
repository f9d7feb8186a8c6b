// tq_fx_drop_shadow: the source over its offset, coloured, optionally blurred shadow.
#include "drop_shadow.hpp"

#include <algorithm>
#include <cmath>

#include "../frame/entry.hpp"
#include "../frame/scratch.hpp"
#include "layer_blur.hpp"
#include "quorvalith_fx.h"

namespace qfx {

// The range is tested after rounding, because rounding can leave it: 2147483647.4 rounds to
// 2147483647 and is kept, while 2147483647.5 rounds to 2147483648 and yields nothing.
std::optional<int32_t> shadow_offset(double offset) {
    const double rounded = std::round(offset);
    // NaN fails both comparisons; a whole number in this range converts exactly.
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return std::nullopt;
    return static_cast<int32_t>(rounded);
}

Divider16 shadow_divider() {
    Divider16 by_255;
    floor_divider16(255, 0xFFFF, by_255);  // always found: mul 0x8081, shift 7 (tested)
    return by_255;
}

void drop_shadow_layer_span_portable(const uint32_t* source, uint32_t* out, int32_t ox, int64_t begin,
                                     int64_t end, uint32_t shadow_color, const Divider16& by_255) {
    // No bounds check here: the caller must pass only columns whose x - ox lies inside the source
    // row, as shadow_columns gives them.
    for (int64_t x = begin; x < end; ++x) out[x] = shadow_layer_word(source[x - ox], shadow_color, by_255);
}

void drop_shadow_layer_rows_portable(const Image& image, uint32_t* layer, int32_t ox, int32_t oy,
                                     uint32_t shadow_color, const Divider16& by_255, int64_t first,
                                     int64_t last) {
    // For a width of 10, an ox of 3 gives [3, 10) and an ox of -3 gives [0, 7). An ox of 10 gives
    // [10, 10), which is empty, and no row is visited.
    const ShadowColumns columns = shadow_columns(image.width, ox);
    if (columns.begin >= columns.end) return;
    for (int64_t y = first; y < last; ++y) {
        // y is 64 bits wide, so subtracting even the lowest int32 offset cannot overflow.
        const int64_t sy = y - oy;
        if (sy < 0 || sy >= image.height) continue;
        drop_shadow_layer_span_portable(image.pixels + sy * image.row_pitch, layer + y * image.row_pitch, ox,
                                        columns.begin, columns.end, shadow_color, by_255);
    }
}

// Finds the pairs by running the double formula of shadow_composite_word against the integer
// quotient. Pairs are appended in order of alpha, so row_begin alone delimits the list of each
// alpha.
void build_shadow_bounds(ShadowBounds& bounds) {
    bounds.alphas.fill(0);
    bounds.complete = true;
    bounds.by_255 = shadow_divider();
    uint32_t count = 0;
    // Only alphas strictly between 0 and 255 give an inexact 1 - a / 255, and only pairs whose
    // fraction l * (255 - a) / 255 is whole can fall below it.
    for (uint32_t a = 0; a < 256; ++a) {
        // Set before the skip below, so that alphas 0 and 255 get empty ranges instead of unset
        // ones.
        bounds.row_begin[a] = static_cast<uint16_t>(count);
        if (a == 0 || a == 255) continue;
        // This must stay the same expression as in shadow_composite_word: the bounds record how
        // exactly this rounded value behaves, and another form of it could round differently.
        const double t = 1.0 - static_cast<double>(a) / 255.0;
        // l * (255 - a) is a multiple of 255 exactly when l is a multiple of 255 / gcd(255 - a, 255).
        uint32_t common = 255u, rest = 255u - a;
        // Euclid's algorithm leaves the gcd in common. For a = 204, rest starts at 51, 255 % 51 is
        // 0 and common becomes 51, so l steps by 5; l = 5 gives 5 * 51 = 255, a whole quotient of
        // 1.
        while (rest != 0) {
            const uint32_t next = common % rest;
            common = rest;
            rest = next;
        }
        for (uint32_t l = 255u / common; l < 256; l += 255u / common) {
            const uint32_t whole = l * (255u - a);
            // whole is at most 255 * 254 = 64770, within the 16-bit range of the divider.
            const uint32_t n = quotient16(whole, bounds.by_255);
            const double q = static_cast<double>(l) * t;
            if (!(q < static_cast<double>(n))) continue;
            // Adding a larger s leaves fewer bits for the fraction, so the small deficit of q is
            // eventually rounded away. The search takes the first s at which the double sum gives
            // s + n, with both sides capped at 255.
            uint32_t s = 0;
            while (s < 255 && saturate_byte(q + static_cast<double>(s)) != std::min(s + n, 255u)) ++s;
            // A bound of 0 can lower nothing, and ShadowBounds::of already returns 0 for pairs
            // that are not listed.
            if (s == 0) continue;
            // When the list is full, the scan goes on without storing, so count and row_begin stay
            // within the arrays. The caller must test complete before using the bounds.
            if (count == ShadowBounds::capacity) {
                bounds.complete = false;
                continue;
            }
            bounds.layer[count] = static_cast<uint8_t>(l);
            bounds.bound[count] = static_cast<uint8_t>(s);
            ++count;
            // Alpha 204, for example, maps to bit 51, which is bit 3 of byte 6.
            bounds.alphas[(255u - a) >> 3] = static_cast<uint8_t>(bounds.alphas[(255u - a) >> 3] | (1u << ((255u - a) & 7)));
        }
    }
    // The extra entry closes the range of alpha 255, since ShadowBounds::of reads row_begin[a +
    // 1].
    bounds.row_begin[256] = static_cast<uint16_t>(count);
}

void drop_shadow_composite_portable(const uint32_t* src, uint32_t* dst, const uint32_t* layer,
                                    int64_t count, const ShadowBounds&) {
    for (int64_t k = 0; k < count; ++k) {
        const uint32_t source = src[k];
        dst[k] = shadow_composite_word(source, layer[k]);
    }
}

// With uses_bounds false, drop_shadow_call builds no bounds for this variant, which is also why it
// can step in when the list is incomplete.
const DropShadowKernels drop_shadow_portable{Isa::portable, false, &drop_shadow_layer_rows_portable,
                                             &drop_shadow_composite_portable};

const KernelTables<DropShadowKernels>& drop_shadow_tables() {
    static constexpr KernelTables<DropShadowKernels> tables{
        .portable = &drop_shadow_portable,
        .avx2 = QFX_AVX2_TABLE(drop_shadow_avx2),
        .wasm128 = QFX_WASM128_TABLE(drop_shadow_wasm128)};
    return tables;
}

int32_t drop_shadow_call(Isa isa, const Runner& runner, const uint32_t* src_pixels, uint32_t* dst_pixels,
                         int32_t width, int32_t height, int32_t stride_bytes, double offset_x,
                         double offset_y, double sigma, uint32_t shadow_color) {
    return run_effect(statuses_minus_one, dst_pixels, width, height, stride_bytes, RowOrder::top_down,
                      [&](const Image& dst) {
        if (src_pixels == nullptr) return Outcome::rejected;
        // The source is only read; the view shares the destination's geometry.
        const Image src{const_cast<uint32_t*>(src_pixels), dst.width, dst.height, dst.row_pitch, dst.buffer_words};
        ShadowBounds bounds;
        bool bounds_built = false;
        const DropShadowKernels* kernels =
            &drop_shadow_tables().taking(isa, [&](const DropShadowKernels& k) {
                if (!k.uses_bounds) return true;
                if (!bounds_built) build_shadow_bounds(bounds);
                bounds_built = true;
                return bounds.complete;
            });
        const std::optional<int32_t> ox = shadow_offset(offset_x);
        const std::optional<int32_t> oy = shadow_offset(offset_y);
        const LayerBlur blur = layer_blur(sigma);
        const Divider16 by_255 = shadow_divider();
        // A destination that overlaps the source without being it needs the words in increasing order
        // across the whole buffer, after the whole layer is made.
        const auto src_begin = reinterpret_cast<std::uintptr_t>(src_pixels);
        const auto dst_begin = reinterpret_cast<std::uintptr_t>(dst_pixels);
        const uint64_t bytes = static_cast<uint64_t>(dst.buffer_words) * 4u;
        const bool overlap = src_begin != dst_begin && (dst_begin > src_begin ? dst_begin - src_begin < bytes
                                                                              : src_begin - dst_begin < bytes);
        const LayerBlur::StreamStrips strips = blur.way(isa, runner, width, height, !overlap);
        if (strips.count == 0) {
            return blur.whole_layer(
                isa, runner, Image{nullptr, width, height, dst.row_pitch, dst.buffer_words},
                [&](const Image& layer) {
                    if (!ox || !oy) return;
                    for_bands(runner, height, width, [&](int64_t first, int64_t last, int32_t) {
                        kernels->layer_rows(src, layer.pixels, *ox, *oy, shadow_color, by_255, first, last);
                    });
                },
                [&](const Image& layer) {
                    for_bands(overlap ? serial_runner : runner, height, dst.row_pitch,
                              [&](int64_t first, int64_t last, int32_t) {
                                  const int64_t at = first * dst.row_pitch;
                                  kernels->composite(src_pixels + at, dst_pixels + at, layer.pixels + at,
                                                     (last - first) * dst.row_pitch, bounds);
                              });
                });
        }
        // Streamed in strips of columns (one: the whole layer): each strip streams its columns of the
        // layer, each layer row made as the blur first needs it, each blurred row composited as it
        // leaves. Layer column x comes from source column x - ox; in place, the source columns a strip
        // reads beyond its own are copied before any strip writes, and its own source words that later
        // layer rows still read (a shift downward) are kept in a ring of its own before its
        // destination rows are written.
        const bool shadow = ox && oy && *oy > -height && *oy < height &&
                            shadow_columns(width, *ox).begin < shadow_columns(width, *ox).end;
        const bool in_place = shadow && src_pixels == dst_pixels;
        const int32_t shift_y = shadow ? *oy : 0;
        const int64_t shift_x = shadow ? *ox : 0;
        // The source columns [s0, s1) strip b reads, its own of them [o0, o1) (empty: o0 == o1).
        struct Reads {
            int32_t s0, s1, o0, o1;
        };
        const auto reads = [&](int32_t b) {
            Reads r{};
            r.s0 = static_cast<int32_t>(std::clamp<int64_t>(strips.lo(b) - shift_x, 0, width));
            r.s1 = static_cast<int32_t>(std::clamp<int64_t>(strips.hi(b) - shift_x, r.s0, width));
            r.o0 = std::clamp(strips.x0(b), r.s0, r.s1);
            r.o1 = std::clamp(strips.x1(b), r.o0, r.s1);
            return r;
        };
        const int32_t kept_rows = in_place && shift_y > 0 ? shift_y : 0;
        int64_t copy_columns = 0, own_columns = 0, read_columns = 0;
        for (int32_t b = 0; b < strips.count; ++b) {
            const Reads r = reads(b);
            read_columns = std::max<int64_t>(read_columns, r.s1 - r.s0);
            copy_columns = std::max<int64_t>(copy_columns, r.s1 - r.s0 - (r.o1 - r.o0));
            own_columns = std::max<int64_t>(own_columns, r.o1 - r.o0);
        }
        // Each strip's own words: the rows it has taken (a counter), its copies, its ring, one line.
        const auto rounded = [](int64_t words) { return (words + 15) & ~int64_t{15}; };
        const int64_t copy_words = in_place ? rounded(copy_columns * height) : 0;
        const int64_t kept_words = rounded(kept_rows * own_columns);
        using StripScratch = LayerBlur::StripScratch;
        const auto taken = [](const StripScratch& s, int32_t b) { return s.extra(b); };
        const auto copies = [&](const StripScratch& s, int32_t b, int32_t sy) {
            const Reads r = reads(b);
            return s.extra(b) + 16 + static_cast<int64_t>(sy) * (r.s1 - r.s0 - (r.o1 - r.o0));
        };
        const auto kept = [&](const StripScratch& s, int32_t b, int32_t sy) {
            const Reads r = reads(b);
            return s.extra(b) + 16 + copy_words + static_cast<int64_t>(sy % kept_rows) * (r.o1 - r.o0);
        };
        const uint32_t zeros[64] = {};
        return blur.stream_strips_of(
            isa, runner, height, strips, 16 + copy_words + kept_words + rounded(read_columns),
            [&](const StripScratch& s, int32_t b) {
                if (!in_place) return;
                const Reads r = reads(b);
                if (r.s1 - r.s0 == r.o1 - r.o0) return;
                for (int32_t sy = 0; sy < height; ++sy) {
                    std::copy(src.row(sy) + r.s0, src.row(sy) + r.o0, copies(s, b, sy));
                    std::copy(src.row(sy) + r.o1, src.row(sy) + r.s1, copies(s, b, sy) + (r.o0 - r.s0));
                }
            },
            [&](const StripScratch& s, int32_t b, int32_t y, uint32_t* row) {
                const Reads r = reads(b);
                const int32_t lo = strips.lo(b);
                std::fill(row, row + (strips.hi(b) - lo), 0u);
                const int64_t sy = static_cast<int64_t>(y) - shift_y;
                if (!shadow || sy < 0 || sy >= height || r.s0 >= r.s1) return;
                const auto source_row = static_cast<int32_t>(sy);
                prefetch_rows(src, source_row + 4, 1, r.s0, r.s1 - r.s0);
                const uint32_t* source = src.row(source_row) + r.s0;
                if (in_place) {
                    // The source words of the row as they were: copies beyond the strip's own
                    // columns, its own from the ring once written.
                    uint32_t* line = s.extra(b) + 16 + copy_words + kept_words;
                    const bool written = kept_rows > 0 && source_row < static_cast<int32_t>(*taken(s, b));
                    const uint32_t* mine = written ? kept(s, b, source_row) : src.row(source_row) + r.o0;
                    const uint32_t* copied = copies(s, b, source_row);
                    std::copy(copied, copied + (r.o0 - r.s0), line);
                    std::copy(mine, mine + (r.o1 - r.o0), line + (r.o0 - r.s0));
                    std::copy(copied + (r.o0 - r.s0), copied + (r.s1 - r.s0 - (r.o1 - r.o0)), line + (r.o1 - r.s0));
                    source = line;
                }
                // Layer column s + ox for source column s, at row[s + ox - lo].
                const int32_t n = r.s1 - r.s0;
                kernels->layer_rows({const_cast<uint32_t*>(source), n, 1, n, n}, row + (r.s0 + shift_x - lo), 0, 0,
                                    shadow_color, by_255, 0, 1);
            },
            [&](const StripScratch& s, int32_t b, int32_t y, const uint32_t* row) {
                const Reads r = reads(b);
                const int32_t x0 = strips.x0(b), own = strips.x1(b) - x0;
                if (kept_rows > 0 && y + shift_y < height) std::copy(src.row(y) + r.o0, src.row(y) + r.o1, kept(s, b, y));
                prefetch_rows(src, y + 4, 1, x0, own);
                if (!in_place) prefetch_rows(dst, y + 4, 1, x0, own);
                kernels->composite(src.row(y) + x0, dst.row(y) + x0, row + (x0 - strips.lo(b)), own, bounds);
                for (int64_t x = width; b == strips.count - 1 && x < dst.row_pitch; x += 64) {
                    const int64_t n = dst.row_pitch - x < 64 ? dst.row_pitch - x : 64;
                    kernels->composite(src.row(y) + x, dst.row(y) + x, zeros, n, bounds);
                }
                *taken(s, b) = static_cast<uint32_t>(y + 1);
            });
    });
}

}  // namespace qfx

extern "C" int32_t tq_fx_drop_shadow(const uint32_t* src_pixels, uint32_t* dst_pixels, int32_t width,
                                     int32_t height, int32_t stride_bytes, double offset_x,
                                     double offset_y, double sigma, uint32_t shadow_color) {
    return qfx::drop_shadow_call(qfx::chosen_isa(), qfx::serial_runner, src_pixels, dst_pixels, width, height,
                                 stride_bytes, offset_x, offset_y, sigma, shadow_color);
}
