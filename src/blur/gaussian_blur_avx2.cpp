// AVX2 Gaussian blur: 16-bit running sums (even and odd channels of eight pixels in two registers),
// the exact 16-bit integer form of trunc(double(S) * (1.0 / (2r + 1))) built with the plan,
// horizontal passes over transposed bands of eight rows, and all box passes fused into one sweep
// whose horizontal rows live in rings inside the scratch buffer, so the image is read and written
// once per call. Every word equals the portable result.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "../frame/divide_avx2.hpp"
#include "../frame/numeric.hpp"
#include "gaussian_blur.hpp"

namespace qfx {
namespace {

using VectorDivider = VectorDivider16;

// Eight pixel words as two registers of 16-bit lanes: the even channels (B, R) and the odd ones
// (G, A), pixel k in 32-bit lane k of each. Splitting and joining need no shuffles.
inline __m256i load8(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i evens(__m256i words) { return _mm256_and_si256(words, _mm256_set1_epi16(0x00FF)); }
inline __m256i odds(__m256i words) { return _mm256_srli_epi16(words, 8); }
inline __m256i join(__m256i even, __m256i odd) { return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)); }

inline void store8(uint32_t* dst, __m256i words, int32_t remaining) {
    if (remaining >= 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), words);
    } else {
        alignas(32) uint32_t tail[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(tail), words);
        std::memcpy(dst, tail, static_cast<size_t>(remaining) * 4);
    }
}

constexpr int64_t round_up8(int64_t n) { return (n + 7) & ~int64_t{7}; }

// Transposes an 8 x 8 block of words: m[j] holds row j on entry and column j on return.
inline void transpose8(__m256i m[8]) {
    const __m256i t0 = _mm256_unpacklo_epi32(m[0], m[1]), t1 = _mm256_unpackhi_epi32(m[0], m[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(m[2], m[3]), t3 = _mm256_unpackhi_epi32(m[2], m[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(m[4], m[5]), t5 = _mm256_unpackhi_epi32(m[4], m[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(m[6], m[7]), t7 = _mm256_unpackhi_epi32(m[6], m[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    m[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    m[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    m[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    m[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    m[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    m[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    m[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    m[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Columns per chunk of a band; the chunk's transposed columns (with r + 1 before and r after) fit
// in the band's working memory.
constexpr int32_t band_chunk = gaussian_vector_chunk;

// 256-bit entries of band working memory for rows of n words: two (even, odd channels) per column of
// a chunk.
constexpr int64_t band_work_entries(int32_t r, int32_t n) {
    return 2 * (std::min<int64_t>(band_chunk, round_up8(n)) + 2 * static_cast<int64_t>(r) + 24);
}

// Horizontal pass of eight rows at once, any width. The rows are transposed so that each 32-bit lane
// follows one row and the running sums slide along the columns without shuffles:
// S(x) = S(x - 1) + e(x + r) - e(x - r - 1), e(i) the column clamp_index(i, n). 16-bit lanes may wrap in
// between; the sums themselves never exceed 16 bits. Only the first `live` rows are stored.
template <bool Corrected>
void horizontal_band(const uint32_t* const row_list[8], uint32_t* const out_list[8], int32_t live, int32_t n,
                     int32_t r, __m256i* work, const VectorDivider& div) {
    // Local copies: the stores below could otherwise alias the caller's arrays.
    const uint32_t* rows[8];
    uint32_t* out[8];
    for (int32_t k = 0; k < 8; ++k) {
        rows[k] = row_list[k];
        out[k] = out_list[k];
    }
    __m256i sum_even = _mm256_setzero_si256(), sum_odd = _mm256_setzero_si256();
    for (int32_t x0 = 0; x0 < n; x0 += band_chunk) {
        const int32_t groups_end = x0 + static_cast<int32_t>(round_up8(std::min(band_chunk, n - x0)));
        // work[2 * (i - base)] holds column i, for i = base .. top.
        const int32_t base = x0 - r - 1, top = groups_end - 1 + r;
        const int32_t first = std::max(base, 0), last = std::min(top, n - 1);
        for (int32_t c = first; c <= last; c += 8) {
            __m256i m[8];
            if (c + 8 <= n) {
                for (int32_t k = 0; k < 8; ++k) m[k] = load8(rows[k] + c);
            } else {
                for (int32_t k = 0; k < 8; ++k) {
                    alignas(32) uint32_t words[8];
                    for (int32_t j = 0; j < 8; ++j) words[j] = rows[k][std::min(c + j, n - 1)];
                    m[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
                }
            }
            transpose8(m);
            __m256i* entry = work + 2 * (c - base);
            for (int32_t j = 0; j < 8; ++j) {
                _mm256_store_si256(entry + 2 * j, evens(m[j]));
                _mm256_store_si256(entry + 2 * j + 1, odds(m[j]));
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
                sum_even = _mm256_add_epi16(sum_even, work[2 * i]);
                sum_odd = _mm256_add_epi16(sum_odd, work[2 * i + 1]);
            }
        }
        for (int32_t x = x0; x < groups_end; x += 8) {
            const __m256i* add = work + 2 * (x + r - base);
            const __m256i* sub = work + 2 * (x - r - 1 - base);
            __m256i o[8];
            for (int32_t k = 0; k < 8; ++k) {
                sum_even = _mm256_add_epi16(sum_even, _mm256_sub_epi16(add[2 * k], sub[2 * k]));
                sum_odd = _mm256_add_epi16(sum_odd, _mm256_sub_epi16(add[2 * k + 1], sub[2 * k + 1]));
                o[k] = join(div.apply<Corrected>(sum_even), div.apply<Corrected>(sum_odd));
            }
            transpose8(o);
            if (live == 8 && x + 8 <= n) {
                for (int32_t k = 0; k < 8; ++k)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[k] + x), o[k]);
            } else {
                for (int32_t k = 0; k < live; ++k) store8(out[k] + x, o[k], n - x);
            }
        }
    }
}

// Vertical steps for output rows y and y + 1: every column's sum gains row add0 and loses row sub0
// (row y), then gains add1 and loses sub1 (row y + 1). The sums of columns x..x+7 are two registers
// (even, odd channels). Reads up to seven words past n in the ring rows, which stay inside the
// scratch buffer.
template <bool Corrected>
void vertical_rows(const uint32_t* const add[2], const uint32_t* const sub[2], __m256i* sums,
                   uint32_t* const out[2], int32_t count, int32_t n, const VectorDivider& div) {
    const uint32_t *add0 = add[0], *sub0 = sub[0], *add1 = add[1], *sub1 = sub[1];
    uint32_t *out0 = out[0], *out1 = out[1];
    const auto step = [&](int32_t x, __m256i* cell, int32_t remaining) {
        __m256i in = load8(add0 + x), old = load8(sub0 + x);
        __m256i even = _mm256_add_epi16(_mm256_loadu_si256(cell), _mm256_sub_epi16(evens(in), evens(old)));
        __m256i odd = _mm256_add_epi16(_mm256_loadu_si256(cell + 1), _mm256_sub_epi16(odds(in), odds(old)));
        store8(out0 + x, join(div.apply<Corrected>(even), div.apply<Corrected>(odd)), remaining);
        if (count == 2) {
            in = load8(add1 + x);
            old = load8(sub1 + x);
            even = _mm256_add_epi16(even, _mm256_sub_epi16(evens(in), evens(old)));
            odd = _mm256_add_epi16(odd, _mm256_sub_epi16(odds(in), odds(old)));
            store8(out1 + x, join(div.apply<Corrected>(even), div.apply<Corrected>(odd)), remaining);
        }
        _mm256_storeu_si256(cell, even);
        _mm256_storeu_si256(cell + 1, odd);
    };
    int32_t x = 0;
    for (; x + 8 <= n; x += 8, sums += 2) step(x, sums, 8);
    if (x < n) step(x, sums, n - x);
}

// Ring rows of a streaming pass: rows y - r - 1 .. y + r + 8 are live while output rows y and y + 1
// are made.
constexpr int32_t ring_rows(int32_t r) { return 2 * r + 10; }

using BandKernel = void (*)(const uint32_t* const*, uint32_t* const*, int32_t, int32_t, int32_t, __m256i*,
                            const VectorDivider&);
using RowKernel = void (*)(const uint32_t* const*, const uint32_t* const*, __m256i*, uint32_t* const*,
                           int32_t, int32_t, const VectorDivider&);

// One box pass run as a stream over the image rows.
struct Stage {
    int32_t r;
    VectorDivider div;
    BandKernel band;
    RowKernel row;
    uint32_t* ring;       // ring_rows(r) rows of the horizontal result, row y in slot y % ring_rows(r)
    __m256i* sums;        // the column sums of the vertical pass, two registers per eight columns
    int32_t next_band;    // first horizontal row not yet made
    int32_t next_output;  // first image row this pass has not yet written
};

// Runs up to three box passes in one sweep. Each pass writes its output rows into the layer in
// place, lagging behind the pass before it: pass p makes horizontal rows from layer rows that pass
// p - 1 has written and that pass p itself has not yet overwritten (its vertical step of row y needs
// horizontal rows up to y + r only). The layer is read from and written to memory once for all
// passes; the rows in flight stay in cache. A streamed layer lives in a ring of `ring` rows: rows
// enter through the stream when the first pass needs them and leave it when the last pass has
// written them, so only the rows in flight are ever held.
class Sweep {
public:
    Sweep(const SweepRows& image, Stage* stages, int32_t count, __m256i* work, const BlurRowStream* stream = nullptr,
          int32_t ring = 0)
        : image_(image), stages_(stages), count_(count), work_(work), stream_(stream), ring_(ring) {}

    void run() { produce(count_ - 1, image_.height - 1); }

private:
    uint32_t* slot(const Stage& s, int32_t y) const {
        return s.ring + static_cast<std::intptr_t>(y % ring_rows(s.r)) * image_.row_pitch;
    }

    uint32_t* layer_row(int32_t y) const {
        if (ring_ > 0) return image_.own + static_cast<std::intptr_t>(y % ring_) * image_.own_pitch;
        return image_.row(y);
    }

    // Makes the horizontal rows of pass p up to `upto`, eight at a time.
    void make_bands(int32_t p, int32_t upto) {
        Stage& s = stages_[p];
        const int32_t h = image_.height;
        for (; s.next_band <= upto; s.next_band += 8) {
            const int32_t b = s.next_band;
            if (p > 0) produce(p - 1, std::min(b + 7, h - 1));
            if (p == 0 && stream_ != nullptr) {
                for (; next_fill_ <= std::min(b + 7, h - 1); ++next_fill_) {
                    stream_->fill(stream_->context, next_fill_, layer_row(next_fill_));
                }
            }
            const uint32_t* rows[8];
            uint32_t* out[8];
            for (int32_t k = 0; k < 8; ++k) {
                rows[k] = layer_row(std::min(b + k, h - 1));
                out[k] = slot(s, b + k);
            }
            s.band(rows, out, std::min(8, h - b), image_.width, s.r, work_, s.div);
        }
    }

    // Writes the output rows of pass p up to `upto` into the layer.
    void produce(int32_t p, int32_t upto) {
        Stage& s = stages_[p];
        const int32_t n = image_.width, h = image_.height, r = s.r;
        // Two rows at a time (one past `upto` at most): the sums are loaded and stored once for both.
        while (s.next_output <= upto) {
            const int32_t y = s.next_output, count = std::min(2, h - y);
            make_bands(p, std::min(y + count - 1 + r, h - 1));
            if (y == 0) start_sums(s);
            const uint32_t* add[2];
            const uint32_t* sub[2];
            uint32_t* out[2];
            for (int32_t k = 0; k < 2; ++k) {
                const int32_t row = std::min(y + k, h - 1);
                add[k] = slot(s, std::min(row + r, h - 1));
                sub[k] = slot(s, std::max(row - r - 1, 0));
                out[k] = layer_row(row);
            }
            s.row(add, sub, s.sums, out, count, n, s.div);
            s.next_output += count;
            if (p == count_ - 1 && stream_ != nullptr) {
                for (int32_t k = 0; k < count; ++k) stream_->take(stream_->context, y + k, layer_row(y + k));
            }
        }
    }

    // The window of row -1, plus the divider's offset: r + 2 copies of row 0 and rows 1..r - 1.
    void start_sums(const Stage& s) const {
        const int32_t n = image_.width;
        const __m256i copies = _mm256_set1_epi16(static_cast<short>(s.r + 2));
        for (int32_t x = 0, k = 0; x < n; x += 8, k += 2) {
            const __m256i words = load8(slot(s, 0) + x);
            _mm256_storeu_si256(s.sums + k,
                                _mm256_add_epi16(_mm256_mullo_epi16(evens(words), copies), s.div.offset));
            _mm256_storeu_si256(s.sums + k + 1,
                                _mm256_add_epi16(_mm256_mullo_epi16(odds(words), copies), s.div.offset));
        }
        for (int32_t y = 1; y < s.r; ++y) {
            const uint32_t* row = slot(s, y);
            for (int32_t x = 0, k = 0; x < n; x += 8, k += 2) {
                const __m256i words = load8(row + x);
                _mm256_storeu_si256(s.sums + k,
                                    _mm256_add_epi16(_mm256_loadu_si256(s.sums + k), evens(words)));
                _mm256_storeu_si256(s.sums + k + 1,
                                    _mm256_add_epi16(_mm256_loadu_si256(s.sums + k + 1), odds(words)));
            }
        }
    }

    const SweepRows& image_;
    Stage* stages_;
    int32_t count_;
    __m256i* work_;
    const BlurRowStream* stream_;
    int32_t ring_;
    int32_t next_fill_ = 0;
};

// Scratch words one streaming pass of radius r takes: its ring and its column sums (16 bytes per
// column, rounded up to eight columns).
int64_t stage_words(const Image& image, int32_t r) {
    return static_cast<int64_t>(ring_rows(r)) * image.row_pitch + 2 * round_up8(image.width);
}

// Lays out the band working memory and then the stages in the scratch buffer, or returns false when
// they do not fit. The vertical pass also reads up to seven words past the width of a ring row,
// which stays inside its stage.
int64_t sweep_words(const Image& image, const Stage* stages, int32_t count) {
    int32_t widest = 0;
    int64_t words = 8;
    for (int32_t k = 0; k < count; ++k) {
        widest = std::max(widest, stages[k].r);
        words += stage_words(image, stages[k].r);
    }
    return words + 8 * band_work_entries(widest, image.width);
}

bool lay_out(const Image& image, uint32_t* scratch, int64_t scratch_words, Stage* stages, int32_t count) {
    int32_t widest = 0;
    for (int32_t k = 0; k < count; ++k) widest = std::max(widest, stages[k].r);
    if (sweep_words(image, stages, count) > scratch_words) return false;
    const std::uintptr_t misalign = (reinterpret_cast<std::uintptr_t>(scratch) / 4) % 8;
    uint32_t* next = scratch + (8 - misalign) % 8 + 8 * band_work_entries(widest, image.width);
    for (int32_t k = 0; k < count; ++k) {
        stages[k].ring = next;
        stages[k].sums = reinterpret_cast<__m256i*>(
            next + static_cast<std::intptr_t>(ring_rows(stages[k].r)) * image.row_pitch);
        stages[k].next_band = 0;
        stages[k].next_output = 0;
        next += stage_words(image, stages[k].r);
    }
    return true;
}

__m256i* work_area(uint32_t* scratch) {
    const std::uintptr_t misalign = (reinterpret_cast<std::uintptr_t>(scratch) / 4) % 8;
    return reinterpret_cast<__m256i*>(scratch + (8 - misalign) % 8);
}

bool takes(const BoxPass& pass) { return pass.r <= gaussian_vector_radius && pass.has_divider; }

void make_stage(const BoxPass& pass, Stage& stage) {
    stage.r = pass.r;
    stage.div = VectorDivider(pass.divider);
    stage.band = pass.divider.corrected ? &horizontal_band<true> : &horizontal_band<false>;
    stage.row = pass.divider.corrected ? &vertical_rows<true> : &vertical_rows<false>;
}

// The stages of a plan whose every pass the vector kernels take, on `height` rows; false otherwise.
// The sweep's first window reads horizontal rows 0 .. r - 1, so it needs r <= height.
bool make_stages(const BoxPlan& plan, int32_t height, Stage (&stages)[3], int32_t& count) {
    count = 0;
    for (const BoxPass& pass : plan.pass) {
        if (pass.r <= 0) continue;
        if (!takes(pass) || pass.r > height) return false;
        make_stage(pass, stages[count++]);
    }
    return true;
}

bool sweep(const SweepRows& rows, const BoxPlan& plan, uint32_t* scratch, int64_t scratch_words) {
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
int64_t banded_sweep_words(int32_t width, int32_t height, int32_t row_pitch, const BoxPlan& plan) {
    Stage stages[3];
    int32_t count = 0;
    if (!make_stages(plan, height, stages, count)) return -1;
    return count == 0 ? 0 : sweep_words(Image{nullptr, width, height, row_pitch, 0}, stages, count);
}

// A streamed layer: the ring of layer rows (rows packed, width words each) after the sweep's own
// scratch; it holds every row in flight, at most gaussian_stream_lead(plan) + 2.
Image stream_layer(int32_t width, int32_t height) { return Image{nullptr, width, height, width, 0}; }

int32_t stream_ring_rows(int32_t height, const BoxPlan& plan) {
    return std::min(height, gaussian_stream_lead(plan) + 2);
}

int64_t stream_words(int32_t width, int32_t height, const BoxPlan& plan) {
    Stage stages[3];
    int32_t count = 0;
    if (!make_stages(plan, height, stages, count) || count == 0) return 0;
    return sweep_words(stream_layer(width, height), stages, count) + 8 +
           static_cast<int64_t>(stream_ring_rows(height, plan)) * width;
}

void stream(int32_t width, int32_t height, const BoxPlan& plan, const BlurRowStream& rows, uint32_t* scratch) {
    Stage stages[3];
    int32_t count = 0;
    make_stages(plan, height, stages, count);
    Image layer = stream_layer(width, height);
    const int64_t words = sweep_words(layer, stages, count);
    lay_out(layer, scratch, words, stages, count);
    layer.pixels = scratch + words + 8;
    const SweepRows ring = SweepRows::of(layer);
    Sweep(ring, stages, count, work_area(scratch), &rows, stream_ring_rows(height, plan)).run();
}

// Rows [first, last), eight at a time (the last group repeats its last row, stored once).
void horizontal(const Image& image, const BoxPass& pass, uint32_t* scratch, int64_t first, int64_t last,
                uint32_t* work) {
    const VectorDivider div(pass.divider);
    const BandKernel band = pass.divider.corrected ? &horizontal_band<true> : &horizontal_band<false>;
    for (int64_t b = first; b < last; b += 8) {
        const uint32_t* rows[8];
        uint32_t* out[8];
        for (int32_t k = 0; k < 8; ++k) {
            const auto y = static_cast<int32_t>(std::min(b + k, last - 1));
            rows[k] = image.row(y);
            out[k] = scratch + image.index(0, y);
        }
        band(rows, out, static_cast<int32_t>(std::min<int64_t>(8, last - b)), image.width, pass.r,
             work_area(work), div);
    }
}

// Columns [first, last) down every row: the window of row -1 (r + 2 copies of row 0, rows 1 .. r - 1
// cut at the last row, plus the offset), then one row in and one out per output row.
void vertical(const Image& image, const BoxPass& pass, const uint32_t* scratch, int64_t first, int64_t last,
              uint32_t* work) {
    const VectorDivider div(pass.divider);
    const RowKernel row = pass.divider.corrected ? &vertical_rows<true> : &vertical_rows<false>;
    const int32_t n = static_cast<int32_t>(last - first), h = image.height, r = pass.r;
    __m256i* sums = work_area(work);
    const auto line = [&](int64_t y) {
        return scratch + image.index(static_cast<int32_t>(first), clamp_index_wide(y, h));
    };
    const int32_t inner = std::min(r - 1, h - 1);
    const __m256i copies = _mm256_set1_epi16(static_cast<short>(r + 2));
    const __m256i tail = _mm256_set1_epi16(static_cast<short>(r - 1 - inner));
    for (int32_t x = 0, k = 0; x < n; x += 8, k += 2) {
        const __m256i top = load8(line(0) + x), bottom = load8(line(h - 1) + x);
        const __m256i even =
            _mm256_add_epi16(_mm256_mullo_epi16(evens(top), copies), _mm256_mullo_epi16(evens(bottom), tail));
        const __m256i odd =
            _mm256_add_epi16(_mm256_mullo_epi16(odds(top), copies), _mm256_mullo_epi16(odds(bottom), tail));
        _mm256_storeu_si256(sums + k, _mm256_add_epi16(even, div.offset));
        _mm256_storeu_si256(sums + k + 1, _mm256_add_epi16(odd, div.offset));
    }
    for (int32_t y = 1; y <= inner; ++y) {
        const uint32_t* words_row = line(y);
        for (int32_t x = 0, k = 0; x < n; x += 8, k += 2) {
            const __m256i words = load8(words_row + x);
            _mm256_storeu_si256(sums + k, _mm256_add_epi16(_mm256_loadu_si256(sums + k), evens(words)));
            _mm256_storeu_si256(sums + k + 1,
                                _mm256_add_epi16(_mm256_loadu_si256(sums + k + 1), odds(words)));
        }
    }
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

}  // namespace

const GaussianBlurKernels gaussian_blur_avx2{Isa::avx2, &takes, &horizontal, &vertical, &sweep, &banded_sweep_words, &stream_words, &stream, nullptr, nullptr};

}  // namespace qfx
