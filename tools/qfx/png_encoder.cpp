#include "png_encoder.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


static_assert(std::endian::native == std::endian::little, "pixel words are read as B, G, R, A bytes");

namespace qfx_io {
namespace {

constexpr size_t strip_target_bytes = size_t{256} << 10;
constexpr size_t window_bytes = size_t{32} << 10;     // deflate's window: the priming dictionary
constexpr size_t max_chunk_bytes = size_t{1} << 30;    // IDAT data per chunk (PNG allows 2^31 - 1)

// Pixel words (B, G, R, A bytes in memory) to the PNG byte order. words_to_rgb stores four bytes per
// pixel, the last one overwritten by the next pixel: `out` needs one byte to spare.
void words_to_rgb(const uint32_t* in, size_t width, uint8_t* out) {
    for (size_t x = 0; x < width; ++x) {
        const uint32_t rgb = __builtin_bswap32(in[x]) >> 8;  // bytes R, G, B, 0
        std::memcpy(out + 3 * x, &rgb, 4);
    }
}

void words_to_grey(const uint32_t* in, size_t width, uint8_t* out) {
    for (size_t x = 0; x < width; ++x) out[x] = uint8_t(in[x]);
}

void words_to_grey_alpha(const uint32_t* in, size_t width, uint8_t* out) {
    for (size_t x = 0; x < width; ++x) {
        const uint16_t ga = uint16_t((in[x] & 0xFFu) | (in[x] >> 16 & 0xFF00u));  // bytes B, A
        std::memcpy(out + 2 * x, &ga, 2);
    }
}

void words_to_rgba(const uint32_t* in, size_t width, uint8_t* out) {
    for (size_t x = 0; x < width; ++x) {
        const uint32_t w = in[x];
        const uint32_t rgba = (w & 0xFF00FF00u) | (w >> 16 & 0xFFu) | (w & 0xFFu) << 16;
        std::memcpy(out + 4 * x, &rgba, 4);
    }
}

// The cost of a filtered row for the adaptive choice: bytes read as signed, summed by magnitude.
inline uint32_t magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

// The Paeth predictor in 16-bit lanes, without branches, so that the loops using it vectorise.
inline uint8_t paeth(uint8_t left, uint8_t above, uint8_t upper_left) {
    const int16_t a = left, b = above, c = upper_left;
    const int16_t db = int16_t(b - c), da = int16_t(a - c);
    const int16_t pa = db < 0 ? int16_t(-db) : db;
    const int16_t pb = da < 0 ? int16_t(-da) : da;
    const int16_t sum = int16_t(da + db);
    const int16_t pc = sum < 0 ? int16_t(-sum) : sum;
    const int16_t b_or_c = pb <= pc ? b : c;
    return uint8_t(pa <= pb && pa <= pc ? a : b_or_c);
}

// One filter over a row of n bytes: out[0] is the filter type, out[1..n] the filtered bytes. `prior`
// is the row above (zeros for the first row). Every byte reads only unfiltered input, so the loops
// carry no dependency and the compiler vectorises them.
void filter_none(const uint8_t* cur, size_t n, uint8_t* out) {
    out[0] = 0;
    std::memcpy(out + 1, cur, n);
}

void filter_sub(const uint8_t* cur, size_t n, size_t bpp, uint8_t* out) {
    out[0] = 1;
    const size_t head = std::min(bpp, n);
    std::memcpy(out + 1, cur, head);
    for (size_t i = head; i < n; ++i) out[1 + i] = uint8_t(cur[i] - cur[i - bpp]);
}

void filter_up(const uint8_t* cur, const uint8_t* prior, size_t n, uint8_t* out) {
    out[0] = 2;
    for (size_t i = 0; i < n; ++i) out[1 + i] = uint8_t(cur[i] - prior[i]);
}

void filter_average(const uint8_t* cur, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out) {
    out[0] = 3;
    const size_t head = std::min(bpp, n);
    for (size_t i = 0; i < head; ++i) out[1 + i] = uint8_t(cur[i] - (prior[i] >> 1));
    for (size_t i = head; i < n; ++i) out[1 + i] = uint8_t(cur[i] - ((unsigned(cur[i - bpp]) + prior[i]) >> 1));
}

void filter_paeth(const uint8_t* cur, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out) {
    out[0] = 4;
    const size_t head = std::min(bpp, n);
    // no left or upper left neighbour: the predictor is the byte above
    for (size_t i = 0; i < head; ++i) out[1 + i] = uint8_t(cur[i] - prior[i]);
    for (size_t i = head; i < n; ++i) out[1 + i] = uint8_t(cur[i] - paeth(cur[i - bpp], prior[i], prior[i - bpp]));
}

// All five filters of a row at once, for the adaptive choice: out + k * (n + 1) receives filter k,
// costs[k] its cost. The same bytes as the single filters above; SSE2 (part of every x86-64) does
// 16 bytes a step, the portable loop the rest.
void filter_all(const uint8_t* cur, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out,
                uint64_t costs[5]) {
    const size_t step = n + 1;
    uint8_t* const o[5] = {out, out + step, out + 2 * step, out + 3 * step, out + 4 * step};
    for (uint8_t k = 0; k < 5; ++k) o[k][0] = k;
    uint64_t sums[5] = {0, 0, 0, 0, 0};
    auto portable = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const uint8_t a = i >= bpp ? cur[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
            const uint8_t x = cur[i];
            const uint8_t v[5] = {x, uint8_t(x - a), uint8_t(x - b), uint8_t(x - ((unsigned(a) + b) >> 1)),
                                  uint8_t(x - paeth(a, b, c))};
            for (int k = 0; k < 5; ++k) {
                o[k][1 + i] = v[k];
                sums[k] += magnitude(v[k]);
            }
        }
    };
    size_t i = std::min(bpp, n);
    portable(0, i);
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(1);
    __m128i acc[5] = {zero, zero, zero, zero, zero};
    auto add_cost = [&](int k, __m128i v) {
        const __m128i m = _mm_min_epu8(v, _mm_sub_epi8(zero, v));  // |v| as a signed byte
        acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(m, zero));
    };
    auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    auto paeth8 = [&](__m128i a, __m128i b, __m128i c) {  // eight 16-bit lanes
        const __m128i db = _mm_sub_epi16(b, c), da = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(db), pb = abs16(da), pc = abs16(_mm_add_epi16(da, db));
        const __m128i take_c = _mm_cmpgt_epi16(pb, pc);
        const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_c, c), _mm_andnot_si128(take_c, b));
        const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - bpp));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i - bpp));
        // floor((a + b) / 2) = avg_epu8 (rounds up) minus the odd bit
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), ones));
        const __m128i lo = paeth8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
        const __m128i hi = paeth8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
        const __m128i v[5] = {x, _mm_sub_epi8(x, a), _mm_sub_epi8(x, b), _mm_sub_epi8(x, mean),
                              _mm_sub_epi8(x, _mm_packus_epi16(lo, hi))};
        for (int k = 0; k < 5; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o[k] + 1 + i), v[k]);
            add_cost(k, v[k]);
        }
    }
    for (int k = 0; k < 5; ++k) {
        alignas(16) uint64_t halves[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(halves), acc[k]);
        sums[k] += halves[0] + halves[1];
    }
#endif
    portable(i, n);
    for (int k = 0; k < 5; ++k) costs[k] = sums[k];
}

size_t bytes_per_pixel(PngColor color) {
    switch (color) {
    case PngColor::grey: return 1;
    case PngColor::grey_alpha: return 2;
    case PngColor::rgb: return 3;
    case PngColor::rgba: return 4;
    }
    return 4;
}

// Produces the filtered rows of an image one after the other, converting each source row once.
class RowFilter {
public:
    RowFilter(const Image& image, PngColor color, PngFilter filter)
        : image_(image),
          color_(color),
          bpp_(bytes_per_pixel(color)),
          n_(size_t(image.width) * bpp_),
          filter_(filter),
          raw_(2 * (n_ + 1)),
          out_((filter == PngFilter::adaptive ? 5 : 1) * (n_ + 1)) {}

    size_t filtered_bytes() const { return n_ + 1; }

    // The filtered row y (1 + n bytes, valid until the next call). Rows must be asked for in order;
    // the first call may start anywhere.
    const uint8_t* row(int32_t y) {
        uint8_t* cur = raw_.data() + size_t(y & 1) * (n_ + 1);
        uint8_t* prior = raw_.data() + size_t(~y & 1) * (n_ + 1);
        if (y != next_) {  // a new start: convert the row above too
            if (y == 0)
                std::memset(prior, 0, n_);
            else
                convert(y - 1, prior);
        }
        convert(y, cur);
        next_ = y + 1;
        uint8_t* out = out_.data();
        switch (filter_) {
        case PngFilter::none: filter_none(cur, n_, out); return out;
        case PngFilter::sub: filter_sub(cur, n_, bpp_, out); return out;
        case PngFilter::up: filter_up(cur, prior, n_, out); return out;
        case PngFilter::average: filter_average(cur, prior, n_, bpp_, out); return out;
        case PngFilter::paeth: filter_paeth(cur, prior, n_, bpp_, out); return out;
        case PngFilter::adaptive: break;
        }
        const size_t step = n_ + 1;
        uint64_t costs[5];
        filter_all(cur, prior, n_, bpp_, out, costs);
        // As libpng: no left neighbours in a single column, no row above in a single row.
        if (image_.width == 1) costs[1] = costs[3] = costs[4] = UINT64_MAX;
        if (image_.height == 1) costs[2] = costs[3] = costs[4] = UINT64_MAX;
        const size_t best = size_t(std::min_element(costs, costs + 5) - costs);
        return out + best * step;
    }

private:
    void convert(int32_t y, uint8_t* to) const {
        const uint32_t* from = image_.pixels.data() + size_t(y) * size_t(image_.width);
        const size_t width = size_t(image_.width);
        switch (color_) {
        case PngColor::grey: words_to_grey(from, width, to); break;
        case PngColor::grey_alpha: words_to_grey_alpha(from, width, to); break;
        case PngColor::rgb: words_to_rgb(from, width, to); break;
        case PngColor::rgba: words_to_rgba(from, width, to); break;
        }
    }

    const Image& image_;
    const PngColor color_;
    const size_t bpp_;
    const size_t n_;
    const PngFilter filter_;
    std::vector<uint8_t> raw_;  // two converted rows (each with a spare byte), alternating by parity of y
    std::vector<uint8_t> out_;  // the filtered candidates
    int32_t next_ = -1;
};

struct Strip {
    std::vector<uint8_t> data;  // deflate output (the first strip with the zlib header in front)
    uint32_t adler = 1;         // Adler-32 of the strip's filtered bytes
    size_t filtered = 0;        // their count
    uint32_t crc = 0;           // CRC of "IDAT" + data, when has_crc
    bool has_crc = false;       // data fits one chunk and is not the last strip's
};

class Deflater {
public:
    Deflater(int level, int strategy) {
        if (deflateInit2(&z_, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void prime(const uint8_t* dictionary, size_t n) {
        deflateSetDictionary(&z_, dictionary, static_cast<uInt>(n));
    }

    // Compresses n bytes (n below 2^32) into `out`, which grows as needed.
    void put(const uint8_t* in, size_t n, int flush, std::vector<uint8_t>& out) {
        z_.next_in = const_cast<Bytef*>(in);
        z_.avail_in = static_cast<uInt>(n);
        for (;;) {
            if (out.size() - used_ < 64) out.resize(std::max<size_t>(out.size() * 2, used_ + 65536));
            z_.next_out = out.data() + used_;
            z_.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - used_, UINT32_MAX));
            const int status = deflate(&z_, flush);
            used_ = size_t(z_.next_out - out.data());
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) throw std::bad_alloc();
            if (flush == Z_FINISH ? status == Z_STREAM_END : z_.avail_out != 0) break;
        }
    }

    size_t used() const { return used_; }
    void start_at(size_t used) { used_ = used; }

private:
    z_stream z_{};
    size_t used_ = 0;
};

struct Plan {
    const Image& image;
    PngColor color;
    PngOptions options;
    int32_t strip_rows;
    size_t strips;
};

uint8_t zlib_header_flags(int level) {
    const unsigned compression = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const unsigned flags = compression << 6;  // FCHECK below makes the header a multiple of 31
    return uint8_t(flags + (31 - (0x78u * 256 + flags) % 31) % 31);
}

uint32_t update_crc(uint32_t crc, const uint8_t* data, size_t n) {
    while (n > 0) {
        const uInt part = static_cast<uInt>(std::min<size_t>(n, UINT32_MAX));
        crc = static_cast<uint32_t>(crc32(crc, data, part));
        data += part;
        n -= part;
    }
    return crc;
}

const uint8_t idat_type[4] = {'I', 'D', 'A', 'T'};

void compress_strip(const Plan& plan, size_t s, Strip& strip) {
    const int32_t first = int32_t(int64_t(s) * plan.strip_rows);
    const int32_t end = int32_t(std::min<int64_t>(plan.image.height, int64_t(first) + plan.strip_rows));
    const bool last = s + 1 == plan.strips;
    const int level = plan.options.level;
    RowFilter rows(plan.image, plan.color, plan.options.filter);
    const size_t row_bytes = rows.filtered_bytes();
    Deflater deflater(level, plan.options.filter == PngFilter::none ? Z_DEFAULT_STRATEGY : Z_FILTERED);

    if (first > 0 && level > 0) {
        // The window the decoder holds here: the filtered rows just above, up to 32 KiB.
        const int32_t above = int32_t(std::min<size_t>(size_t(first), (window_bytes + row_bytes - 1) / row_bytes));
        std::vector<uint8_t> dictionary(size_t(above) * row_bytes);
        for (int32_t y = first - above; y < first; ++y)
            std::memcpy(dictionary.data() + size_t(y - first + above) * row_bytes, rows.row(y), row_bytes);
        const size_t keep = std::min(dictionary.size(), window_bytes);
        deflater.prime(dictionary.data() + dictionary.size() - keep, keep);
    }

    const size_t raw = size_t(end - first) * row_bytes;
    strip.data.resize(level == 0 ? raw + raw / 16000 * 5 + 64 : raw / 2 + 4096);
    if (s == 0) {
        strip.data[0] = 0x78;
        strip.data[1] = zlib_header_flags(level);
        deflater.start_at(2);
    }
    uint32_t adler = 1;
    for (int32_t y = first; y < end; ++y) {
        const uint8_t* row = rows.row(y);
        adler = png_adler32(adler, row, row_bytes);
        const bool final_row = y + 1 == end;
        deflater.put(row, row_bytes, !final_row ? Z_NO_FLUSH : last ? Z_FINISH : Z_FULL_FLUSH, strip.data);
    }
    strip.data.resize(deflater.used());
    strip.adler = adler;
    strip.filtered = raw;
    strip.has_crc = !last && strip.data.size() <= max_chunk_bytes;
    if (strip.has_crc)
        strip.crc = update_crc(update_crc(0, idat_type, 4), strip.data.data(), strip.data.size());
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

}  // namespace

uint32_t png_adler32(uint32_t adler, const uint8_t* data, size_t n) {
    constexpr uint32_t mod = 65521;
    uint64_t s1 = adler & 0xFFFFu, s2 = adler >> 16;
#if defined(__SSE2__)
    // 16 bytes a step: s1 gains their sum, s2 16 times s1 before them plus the bytes weighted 16 .. 1.
    constexpr size_t max_steps = 5552 / 16;  // zlib's run between reductions keeps the lanes exact
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights_low = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weights_high = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (n >= 16) {
        const size_t steps = std::min(n / 16, max_steps);
        __m128i sums = zero, sums_before = zero, weighted = zero;  // 64-, 64- and 32-bit lanes
        for (size_t k = 0; k < steps; ++k, data += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
            sums_before = _mm_add_epi64(sums_before, sums);
            sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_low));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_high));
        }
        alignas(16) uint64_t a[2], b[2];
        alignas(16) uint32_t w[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(a), sums);
        _mm_store_si128(reinterpret_cast<__m128i*>(b), sums_before);
        _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
        s2 += 16 * steps * s1 + 16 * (b[0] + b[1]) + uint64_t(w[0]) + w[1] + w[2] + w[3];
        s1 += a[0] + a[1];
        s1 %= mod;
        s2 %= mod;
        n -= 16 * steps;
    }
#endif
    while (n > 0) {
        const size_t run = std::min<size_t>(n, 5552);
        for (size_t i = 0; i < run; ++i) {
            s1 += data[i];
            s2 += s1;
        }
        data += run;
        n -= run;
        s1 %= mod;
        s2 %= mod;
    }
    return uint32_t(s2 << 16 | s1);
}

bool parse_png_filter(std::string_view name, PngFilter& filter) {
    static constexpr struct {
        std::string_view name;
        PngFilter filter;
    } names[] = {{"none", PngFilter::none},       {"sub", PngFilter::sub},
                 {"up", PngFilter::up},           {"average", PngFilter::average},
                 {"avg", PngFilter::average},     {"paeth", PngFilter::paeth},
                 {"adaptive", PngFilter::adaptive}};
    for (const auto& entry : names)
        if (entry.name == name) {
            filter = entry.filter;
            return true;
        }
    return false;
}

std::string append_png_idat(const Image& image, PngColor color, const PngOptions& options,
                            std::vector<uint8_t>& out) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != size_t(image.width) * size_t(image.height))
        return "invalid image geometry";
    if (options.level < 0 || options.level > 9) return "PNG level must be 0 .. 9";
    const size_t row_bytes = size_t(image.width) * bytes_per_pixel(color) + 1;
    int32_t strip_rows = options.strip_rows;
    if (strip_rows <= 0) strip_rows = int32_t(std::max<size_t>(1, strip_target_bytes / row_bytes));
    strip_rows = std::min(strip_rows, image.height);
    const Plan plan{image, color, options, strip_rows,
                    (size_t(image.height) + size_t(strip_rows) - 1) / size_t(strip_rows)};

    std::vector<Strip> strips(plan.strips);
    auto compress_all = [&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, plan.strips, 1),
                          [&](const tbb::blocked_range<size_t>& range) {
                              for (size_t s = range.begin(); s != range.end(); ++s)
                                  compress_strip(plan, s, strips[s]);
                          },
                          tbb::simple_partitioner());
    };
    if (options.threads == 1 || plan.strips == 1) {
        for (size_t s = 0; s < plan.strips; ++s) compress_strip(plan, s, strips[s]);
    } else if (options.threads > 1) {
        tbb::task_arena arena(options.threads);
        arena.execute(compress_all);
    } else {
        compress_all();
    }

    uint32_t adler = strips[0].adler;
    for (size_t s = 1; s < plan.strips; ++s)
        adler = static_cast<uint32_t>(adler32_combine(adler, strips[s].adler, static_cast<z_off_t>(strips[s].filtered)));
    std::vector<uint8_t>& tail = strips.back().data;
    put_be32(tail, adler);

    size_t total = out.size();
    for (const Strip& strip : strips)
        total += strip.data.size() + 12 * ((strip.data.size() + max_chunk_bytes - 1) / max_chunk_bytes);
    out.reserve(total);
    for (const Strip& strip : strips) {
        for (size_t at = 0; at < strip.data.size(); at += max_chunk_bytes) {
            const size_t n = std::min(max_chunk_bytes, strip.data.size() - at);
            put_be32(out, static_cast<uint32_t>(n));
            out.insert(out.end(), idat_type, idat_type + 4);
            out.insert(out.end(), strip.data.begin() + long(at), strip.data.begin() + long(at + n));
            const uint32_t crc = strip.has_crc ? strip.crc
                                             : update_crc(update_crc(0, idat_type, 4), strip.data.data() + at, n);
            put_be32(out, crc);
        }
    }
    return {};
}

void append_png_iend(std::vector<uint8_t>& out) {
    static constexpr uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    out.insert(out.end(), iend, iend + sizeof iend);
}

}  // namespace qfx_io
