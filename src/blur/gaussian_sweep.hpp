// For the vector Gaussian blur files only: the band kernels, the fused sweep, its scratch layout and
// the band drivers, written once for any vector width. A file instantiates them with its own traits
// `K`, whose operations are those of its instruction set:
//   Vec, Divider                  the register and the vector divider;
//   lanes                         the rows of a horizontal band and the columns of a vertical step;
//   ring_rows(r)                  the ring rows of a streaming pass of radius r;
//   band_work_entries(r, n)       the Vec entries of band working memory for rows of n words;
//   clamps_first_window           whether the sweep's first window clamps its rows at the last one
//                                 (else it takes only passes of radius r <= height);
//   zero, add16, sub16, mullo16, set16, evens, odds, join
//                                 register arithmetic on 16-bit lanes and the channel split;
//   load(p), load_part(p, n), store_part(p, v, n), loadu, storeu, store_aligned
//                                 a register of words (of which the first n count) and of sums;
//   transpose(m), load_tail(rows, c, n, m), store_columns(out, x, o, live, n)
//                                 a band's block of lanes x lanes words, the columns from c with the
//                                 last one repeated, and the stores of `live` output rows;
// Internal linkage, so each file's copy is compiled with that file's flags only.
#pragma once

#include <algorithm>
#include <cstdint>

#include "../frame/image.hpp"
#include "../frame/numeric.hpp"
#include "gaussian_blur.hpp"

namespace qfx {
namespace {

template <class K>
struct SweepKit {
    using Vec = typename K::Vec;
    using Divider = typename K::Divider;
    static constexpr int32_t lanes = K::lanes;

    static constexpr int64_t round_up(int64_t n) { return (n + (lanes - 1)) & ~int64_t{lanes - 1}; }

    // Horizontal pass of `lanes` rows at once, any width. The rows are transposed so that each 32-bit
    // lane follows one row and the running sums slide along the columns without shuffles:
    // S(x) = S(x - 1) + e(x + r) - e(x - r - 1), e(i) the column clamp_index(i, n). 16-bit lanes may
    // wrap in between; the sums themselves never exceed 16 bits. Only the first `live` rows are stored.
    template <bool Corrected>
    static void band(const uint32_t* const row_list[lanes], uint32_t* const out_list[lanes], int32_t live,
                     int32_t n, int32_t r, Vec* work, const Divider& div) {
        // Local copies: the stores below could otherwise alias the caller's arrays.
        const uint32_t* rows[lanes];
        uint32_t* out[lanes];
        for (int32_t k = 0; k < lanes; ++k) {
            rows[k] = row_list[k];
            out[k] = out_list[k];
        }
        constexpr int32_t chunk = gaussian_vector_chunk;
        Vec sum_even = K::zero(), sum_odd = K::zero();
        for (int32_t x0 = 0; x0 < n; x0 += chunk) {
            const int32_t groups_end = x0 + static_cast<int32_t>(round_up(std::min(chunk, n - x0)));
            // work[2 * (i - base)] holds column i, for i = base .. top.
            const int32_t base = x0 - r - 1, top = groups_end - 1 + r;
            const int32_t first = std::max(base, 0), last = std::min(top, n - 1);
            for (int32_t c = first; c <= last; c += lanes) {
                Vec m[lanes];
                if (c + lanes <= n) {
                    for (int32_t k = 0; k < lanes; ++k) m[k] = K::load(rows[k] + c);
                } else {
                    K::load_tail(rows, c, n, m);
                }
                K::transpose(m);
                Vec* entry = work + 2 * (c - base);
                for (int32_t j = 0; j < lanes; ++j) {
                    K::store_aligned(entry + 2 * j, K::evens(m[j]));
                    K::store_aligned(entry + 2 * j + 1, K::odds(m[j]));
                }
            }
            for (int32_t i = base; i < first; ++i) {
                work[2 * (i - base)] = work[2 * (first - base)];
                work[2 * (i - base) + 1] = work[2 * (first - base) + 1];
            }
            for (int32_t i = last + 1; i <= top; ++i) {
                work[2 * (i - base)] = work[2 * (last - base)];
                work[2 * (i - base) + 1] = work[2 * (last - base) + 1];
            }
            if (x0 == 0) {  // the window of position -1: columns -r - 1 .. r - 1, plus the offset
                sum_even = sum_odd = div.offset;
                for (int32_t i = 0; i <= 2 * r; ++i) {
                    sum_even = K::add16(sum_even, work[2 * i]);
                    sum_odd = K::add16(sum_odd, work[2 * i + 1]);
                }
            }
            for (int32_t x = x0; x < groups_end; x += lanes) {
                const Vec* add = work + 2 * (x + r - base);
                const Vec* sub = work + 2 * (x - r - 1 - base);
                Vec o[lanes];
                for (int32_t k = 0; k < lanes; ++k) {
                    sum_even = K::add16(sum_even, K::sub16(add[2 * k], sub[2 * k]));
                    sum_odd = K::add16(sum_odd, K::sub16(add[2 * k + 1], sub[2 * k + 1]));
                    o[k] = K::join(div.template apply<Corrected>(sum_even), div.template apply<Corrected>(sum_odd));
                }
                K::transpose(o);
                K::store_columns(out, x, o, live, n);
            }
        }
    }

    // Vertical steps for output rows y and y + 1: every column's sum gains row add0 and loses row
    // sub0 (row y), then gains add1 and loses sub1 (row y + 1). The sums of `lanes` columns are two
    // registers (even, odd channels).
    template <bool Corrected>
    static void rows(const uint32_t* const add[2], const uint32_t* const sub[2], Vec* sums, uint32_t* const out[2],
                     int32_t count, int32_t n, const Divider& div) {
        const uint32_t *add0 = add[0], *sub0 = sub[0], *add1 = add[1], *sub1 = sub[1];
        uint32_t *out0 = out[0], *out1 = out[1];
        const auto step = [&](int32_t x, Vec* cell, int32_t remaining) {
            Vec in = K::load_part(add0 + x, remaining), old = K::load_part(sub0 + x, remaining);
            Vec even = K::add16(K::loadu(cell), K::sub16(K::evens(in), K::evens(old)));
            Vec odd = K::add16(K::loadu(cell + 1), K::sub16(K::odds(in), K::odds(old)));
            K::store_part(out0 + x, K::join(div.template apply<Corrected>(even), div.template apply<Corrected>(odd)),
                          remaining);
            if (count == 2) {
                in = K::load_part(add1 + x, remaining);
                old = K::load_part(sub1 + x, remaining);
                even = K::add16(even, K::sub16(K::evens(in), K::evens(old)));
                odd = K::add16(odd, K::sub16(K::odds(in), K::odds(old)));
                K::store_part(out1 + x,
                              K::join(div.template apply<Corrected>(even), div.template apply<Corrected>(odd)),
                              remaining);
            }
            K::storeu(cell, even);
            K::storeu(cell + 1, odd);
        };
        int32_t x = 0;
        for (; x + lanes <= n; x += lanes, sums += 2) step(x, sums, lanes);
        if (x < n) step(x, sums, n - x);
    }

    // Adds the row of n words to the column sums.
    static void add_row_sums(Vec* sums, int32_t n, const uint32_t* words_row) {
        for (int32_t x = 0, k = 0; x < n; x += lanes, k += 2) {
            const Vec words = K::load_part(words_row + x, n - x);
            K::storeu(sums + k, K::add16(K::loadu(sums + k), K::evens(words)));
            K::storeu(sums + k + 1, K::add16(K::loadu(sums + k + 1), K::odds(words)));
        }
    }

    // The column sums of the window of row -1 plus the offset: `copies` times row `top` and `tail`
    // times row `bottom`, then rows row(1) .. row(inner) added.
    template <class Row>
    static void start_column_sums(Vec* sums, int32_t n, const uint32_t* top, int32_t copies, const uint32_t* bottom,
                                  int32_t tail, Row row, int32_t inner, const Divider& div) {
        const Vec c = K::set16(static_cast<short>(copies)), t = K::set16(static_cast<short>(tail));
        for (int32_t x = 0, k = 0; x < n; x += lanes, k += 2) {
            const Vec a = K::load_part(top + x, n - x), b = K::load_part(bottom + x, n - x);
            const Vec even = K::add16(K::mullo16(K::evens(a), c), K::mullo16(K::evens(b), t));
            const Vec odd = K::add16(K::mullo16(K::odds(a), c), K::mullo16(K::odds(b), t));
            K::storeu(sums + k, K::add16(even, div.offset));
            K::storeu(sums + k + 1, K::add16(odd, div.offset));
        }
        for (int32_t y = 1; y <= inner; ++y) add_row_sums(sums, n, row(y));
    }

    // The column sums of the sweep's window of row -1 from horizontal rows row(y), plus the offset:
    // r + 2 copies of row 0, rows 1 .. r - 1 (cut at the last row where the window clamps them).
    template <class Row>
    static void start_sweep_sums(Vec* sums, int32_t n, int32_t h, int32_t r, Row row, const Divider& div) {
        if constexpr (K::clamps_first_window) {
            const int32_t inner = std::min(r - 1, h - 1);
            const int32_t tail = r - 1 - inner;
            start_column_sums(sums, n, row(0), r + 2, row(tail > 0 ? h - 1 : 0), tail, row, inner, div);
        } else {
            const Vec copies = K::set16(static_cast<short>(r + 2));
            for (int32_t x = 0, k = 0; x < n; x += lanes, k += 2) {
                const Vec words = K::load_part(row(0) + x, n - x);
                K::storeu(sums + k, K::add16(K::mullo16(K::evens(words), copies), div.offset));
                K::storeu(sums + k + 1, K::add16(K::mullo16(K::odds(words), copies), div.offset));
            }
            for (int32_t y = 1; y < r; ++y) add_row_sums(sums, n, row(y));
        }
    }

    using BandKernel = void (*)(const uint32_t* const*, uint32_t* const*, int32_t, int32_t, int32_t, Vec*,
                                const Divider&);
    using RowKernel = void (*)(const uint32_t* const*, const uint32_t* const*, Vec*, uint32_t* const*, int32_t,
                               int32_t, const Divider&);

    static BandKernel band_of(const BoxPass& pass) {
        return pass.divider.corrected ? &band<true> : &band<false>;
    }
    static RowKernel row_of(const BoxPass& pass) {
        return pass.divider.corrected ? &rows<true> : &rows<false>;
    }

    // One box pass run as a stream over the image rows.
    struct Stage {
        int32_t r;
        Divider div;
        BandKernel band;
        RowKernel row;
        uint32_t* ring;       // ring_rows(r) rows of the horizontal result, row y in slot y % ring_rows(r)
        Vec* sums;            // the column sums of the vertical pass, two registers per `lanes` columns
        int32_t next_band;    // first horizontal row not yet made
        int32_t next_output;  // first image row this pass has not yet written
        int32_t in_begin, in_end;  // the columns its horizontal pass reads (and makes)
        int32_t begin, end;        // the columns its vertical pass makes exactly
    };

    // Runs up to three box passes in one sweep. Each pass writes its output rows into the layer in
    // place, lagging behind the pass before it: pass p makes horizontal rows from layer rows that pass
    // p - 1 has written and that pass p itself has not yet overwritten (its vertical step of row y
    // needs horizontal rows up to y + r only). The layer is read from and written to memory once for
    // all passes; the rows in flight stay in cache. A streamed layer lives in a ring of `ring` rows:
    // rows enter through the stream when the first pass needs them and leave it when the last pass
    // has written them, so only the rows in flight are ever held.
    class Sweep {
    public:
        Sweep(const SweepRows& image, Stage* stages, int32_t count, Vec* work,
              const BlurRowStream* stream = nullptr, int32_t ring = 0)
            : image_(image), stages_(stages), count_(count), work_(work), stream_(stream), ring_(ring) {
            // The columns each pass makes: the last pass the columns the stream keeps (all of them
            // unless it says), each pass before it those and the reach of the pass after it, cut at
            // the rows' ends; a pass reads what the one before it makes, the first the columns that
            // reach. Every column a pass makes exactly has its whole window inside what it reads.
            const bool narrows = stream != nullptr && stream->keep_end > stream->keep_begin;
            int32_t begin = narrows ? stream->keep_begin : 0, end = narrows ? stream->keep_end : image.width;
            for (int32_t p = count - 1; p >= 0; --p) {
                stages[p].begin = begin;
                stages[p].end = end;
                begin = std::max(0, begin - stages[p].r);
                end = static_cast<int32_t>(std::min<int64_t>(image.width, int64_t{end} + stages[p].r));
                stages[p].in_begin = begin;
                stages[p].in_end = end;
            }
        }

        void run() { produce(count_ - 1, image_.height - 1); }

    private:
        uint32_t* slot(const Stage& s, int32_t y) const {
            return s.ring + static_cast<std::intptr_t>(y % K::ring_rows(s.r)) * image_.row_pitch;
        }

        uint32_t* layer_row(int32_t y) const {
            if (ring_ > 0) return image_.own + static_cast<std::intptr_t>(y % ring_) * image_.own_pitch;
            return image_.row(y);
        }

        // Makes the horizontal rows of pass p up to `upto`, `lanes` at a time.
        void make_bands(int32_t p, int32_t upto) {
            Stage& s = stages_[p];
            const int32_t h = image_.height;
            for (; s.next_band <= upto; s.next_band += lanes) {
                const int32_t b = s.next_band;
                if (p > 0) produce(p - 1, std::min(b + lanes - 1, h - 1));
                if (p == 0 && stream_ != nullptr) {
                    for (; next_fill_ <= std::min(b + lanes - 1, h - 1); ++next_fill_) {
                        stream_->fill(stream_->context, next_fill_, layer_row(next_fill_));
                    }
                }
                const uint32_t* rows[lanes];
                uint32_t* out[lanes];
                for (int32_t k = 0; k < lanes; ++k) {
                    rows[k] = layer_row(std::min(b + k, h - 1)) + s.in_begin;
                    out[k] = slot(s, b + k) + s.in_begin;
                }
                s.band(rows, out, std::min(lanes, h - b), s.in_end - s.in_begin, s.r, work_, s.div);
            }
        }

        // Writes the output rows of pass p up to `upto` into the layer.
        void produce(int32_t p, int32_t upto) {
            Stage& s = stages_[p];
            const int32_t n = s.end - s.begin, h = image_.height, r = s.r;
            // Two rows at a time (one past `upto` at most): the sums are loaded and stored once for both.
            while (s.next_output <= upto) {
                const int32_t y = s.next_output, count = std::min(2, h - y);
                make_bands(p, std::min(y + count - 1 + r, h - 1));
                if (y == 0) {
                    start_sweep_sums(s.sums, n, h, r, [&](int32_t row) { return slot(s, row) + s.begin; }, s.div);
                }
                const uint32_t* add[2];
                const uint32_t* sub[2];
                uint32_t* out[2];
                for (int32_t k = 0; k < 2; ++k) {
                    const int32_t row = std::min(y + k, h - 1);
                    add[k] = slot(s, std::min(row + r, h - 1)) + s.begin;
                    sub[k] = slot(s, std::max(row - r - 1, 0)) + s.begin;
                    out[k] = layer_row(row) + s.begin;
                }
                s.row(add, sub, s.sums, out, count, n, s.div);
                s.next_output += count;
                if (p == count_ - 1 && stream_ != nullptr) {
                    for (int32_t k = 0; k < count; ++k) stream_->take(stream_->context, y + k, layer_row(y + k));
                }
            }
        }

        const SweepRows& image_;
        Stage* stages_;
        int32_t count_;
        Vec* work_;
        const BlurRowStream* stream_;
        int32_t ring_;
        int32_t next_fill_ = 0;
    };

    // Scratch words one streaming pass of radius r takes: its ring and its column sums (two words per
    // column, rounded up to whole registers).
    static int64_t stage_words(const Image& image, int32_t r) {
        return static_cast<int64_t>(K::ring_rows(r)) * image.row_pitch + 2 * round_up(image.width);
    }

    static Vec* work_area(uint32_t* scratch) {
        const std::uintptr_t misalign = (reinterpret_cast<std::uintptr_t>(scratch) / 4) % lanes;
        return reinterpret_cast<Vec*>(scratch + (lanes - misalign) % lanes);
    }

    // The band working memory and then the stages in the scratch buffer. The vertical pass may read
    // past the width of a ring row, which stays inside its stage.
    static int64_t sweep_words(const Image& image, const Stage* stages, int32_t count) {
        int32_t widest = 0;
        int64_t words = lanes;
        for (int32_t k = 0; k < count; ++k) {
            widest = std::max(widest, stages[k].r);
            words += stage_words(image, stages[k].r);
        }
        return words + lanes * K::band_work_entries(widest, image.width);
    }

    // Lays out the stages in the scratch buffer, or returns false when they do not fit.
    static bool lay_out(const Image& image, uint32_t* scratch, int64_t scratch_words, Stage* stages,
                        int32_t count) {
        int32_t widest = 0;
        for (int32_t k = 0; k < count; ++k) widest = std::max(widest, stages[k].r);
        if (sweep_words(image, stages, count) > scratch_words) return false;
        uint32_t* next =
            reinterpret_cast<uint32_t*>(work_area(scratch)) + lanes * K::band_work_entries(widest, image.width);
        for (int32_t k = 0; k < count; ++k) {
            stages[k].ring = next;
            stages[k].sums =
                reinterpret_cast<Vec*>(next + static_cast<std::intptr_t>(K::ring_rows(stages[k].r)) * image.row_pitch);
            stages[k].next_band = 0;
            stages[k].next_output = 0;
            next += stage_words(image, stages[k].r);
        }
        return true;
    }

    // The stages of a plan whose every pass the vector kernels take, on `height` rows; false otherwise.
    static bool make_stages(const BoxPlan& plan, int32_t height, Stage (&stages)[3], int32_t& count) {
        count = 0;
        for (const BoxPass& pass : plan.pass) {
            if (pass.r <= 0) continue;
            if (!gaussian_vector_takes(pass) || !(K::clamps_first_window || pass.r <= height)) return false;
            Stage& stage = stages[count++];
            stage.r = pass.r;
            stage.div = Divider(pass.divider);
            stage.band = band_of(pass);
            stage.row = row_of(pass);
        }
        return true;
    }

    static bool sweep(const SweepRows& rows, const BoxPlan& plan, uint32_t* scratch, int64_t scratch_words) {
        const Image geometry{nullptr, rows.width, rows.height, rows.row_pitch, 0};
        Stage stages[3];
        int32_t count = 0;
        if (!make_stages(plan, rows.height, stages, count)) return false;
        if (count == 0) return true;
        if (!lay_out(geometry, scratch, scratch_words, stages, count)) return false;
        Sweep(rows, stages, count, work_area(scratch)).run();
        return true;
    }

    // The scratch words the sweep takes on rows of this shape, or -1 where it declines the plan.
    static int64_t banded_sweep_words(int32_t width, int32_t height, int32_t row_pitch, const BoxPlan& plan) {
        Stage stages[3];
        int32_t count = 0;
        if (!make_stages(plan, height, stages, count)) return -1;
        return count == 0 ? 0 : sweep_words(Image{nullptr, width, height, row_pitch, 0}, stages, count);
    }

    // A streamed layer: the ring of layer rows (rows packed, width words each) after the sweep's own
    // scratch; it holds every row in flight, gaussian_stream_ring_rows(height, plan).
    static Image stream_layer(int32_t width, int32_t height) { return Image{nullptr, width, height, width, 0}; }

    static int64_t stream_words(int32_t width, int32_t height, const BoxPlan& plan) {
        Stage stages[3];
        int32_t count = 0;
        if (!make_stages(plan, height, stages, count) || count == 0) return 0;
        return sweep_words(stream_layer(width, height), stages, count) + lanes +
               static_cast<int64_t>(gaussian_stream_ring_rows(height, plan)) * width;
    }

    static void stream(int32_t width, int32_t height, const BoxPlan& plan, const BlurRowStream& rows,
                       uint32_t* scratch) {
        Stage stages[3];
        int32_t count = 0;
        make_stages(plan, height, stages, count);
        Image layer = stream_layer(width, height);
        const int64_t words = sweep_words(layer, stages, count);
        lay_out(layer, scratch, words, stages, count);
        layer.pixels = scratch + words + lanes;
        const SweepRows ring = SweepRows::of(layer);
        Sweep(ring, stages, count, work_area(scratch), &rows, gaussian_stream_ring_rows(height, plan)).run();
    }

    // Rows [first, last), `lanes` at a time (the last group repeats its last row, stored once).
    static void horizontal(const Image& image, const BoxPass& pass, uint32_t* scratch, int64_t first, int64_t last,
                           uint32_t* work) {
        const Divider div(pass.divider);
        const BandKernel band = band_of(pass);
        for (int64_t b = first; b < last; b += lanes) {
            const uint32_t* rows[lanes];
            uint32_t* out[lanes];
            for (int32_t k = 0; k < lanes; ++k) {
                const auto y = static_cast<int32_t>(std::min(b + k, last - 1));
                rows[k] = image.row(y);
                out[k] = scratch + image.index(0, y);
            }
            band(rows, out, static_cast<int32_t>(std::min<int64_t>(lanes, last - b)), image.width, pass.r,
                 work_area(work), div);
        }
    }

    // Columns [first, last) down every row: the window of row -1 (r + 2 copies of row 0, rows
    // 1 .. r - 1 cut at the last row, plus the offset), then one row in and one out per output row.
    static void vertical(const Image& image, const BoxPass& pass, const uint32_t* scratch, int64_t first,
                         int64_t last, uint32_t* work) {
        const Divider div(pass.divider);
        const RowKernel row = row_of(pass);
        const int32_t n = static_cast<int32_t>(last - first), h = image.height, r = pass.r;
        Vec* sums = work_area(work);
        const auto line = [&](int64_t y) {
            return scratch + image.index(static_cast<int32_t>(first), clamp_index_wide(y, h));
        };
        const int32_t inner = std::min(r - 1, h - 1);
        start_column_sums(sums, n, line(0), r + 2, line(h - 1), r - 1 - inner, line, inner, div);
        for (int32_t y = 0; y < h; y += 2) {
            const int32_t count = std::min(2, h - y);
            const uint32_t* add[2];
            const uint32_t* sub[2];
            uint32_t* out[2];
            for (int32_t k = 0; k < 2; ++k) {
                const int32_t at = std::min(y + k, h - 1);
                add[k] = line(static_cast<int64_t>(at) + r);
                sub[k] = line(static_cast<int64_t>(at) - r - 1);
                out[k] = image.row(at) + first;
            }
            row(add, sub, sums, out, count, n, div);
        }
    }
};

}  // namespace
}  // namespace qfx
