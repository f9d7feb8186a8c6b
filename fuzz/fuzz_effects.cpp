// Fuzz target over all twelve effects. The input picks the function, the geometry (zero, negative and
// huge sizes, strides below 4 x width, negative strides, products that overflow 32 bits), the settings
// (NaN, infinities, extremes, INT32_MIN/MAX) and the pixels. Each call gets a block of exactly the
// size its arguments promise between guard words, and the target checks:
//   - the rejection status, with nothing read or written, whenever the policy rejects;
//   - status 0 otherwise, no guard word changed, and (for row passes) no padding word changed;
//   - the integral image's tables against their recurrence, its image unchanged;
//   - the drop shadow's source unchanged, and in place the result of two buffers;
//   - every kernel variant of the effect (portable, AVX2, AVX-512), serially and in 2-17 bands, and the
//     parallel library's run on oneTBB, giving every word of the exported result, padding included.
// Any failure prints the call and aborts, so libFuzzer keeps the input.
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "band_runner.hpp"
#include "effect_calls.hpp"
#include "engine.hpp"
#include "guarded.hpp"

namespace {

using qfx_fuzz::Guarded;
using qfx_fuzz::Reader;
using qfx_test::Call;
using qfx_test::Fx;

// Largest caller memory one call may be given; larger accepted calls are skipped (their arguments
// still reach the rejection checks). 256 KiB (65,536 words: 256 x 256 pixels) keeps an input, the
// exported call and every variant run serially and in bands, near a quarter of a millisecond, so the
// fuzzer spends its time on geometry and settings; QFX_FUZZ_MAX_KB raises it (up to 65536 is sane)
// to reach the paths of large images.
int64_t max_call_bytes() {
    static const int64_t bytes = [] {
        const char* text = std::getenv("QFX_FUZZ_MAX_KB");
        const long kb = text != nullptr ? std::atol(text) : 0;
        return (kb > 0 ? static_cast<int64_t>(kb) : int64_t{256}) << 10;
    }();
    return bytes;
}
// The glitch does work in proportion to band_count; larger counts only slow the fuzzer down.
constexpr int32_t max_band_count = 4096;

int32_t pick_dimension(Reader& in) {
    static constexpr int32_t edges[] = {0, -1, -5, INT32_MIN, INT32_MAX, 46341, 65536, 1 << 20, 2, 10, 17, 33};
    const uint8_t mode = in.byte();
    switch (mode % 8) {
        case 5: return 1 + static_cast<int32_t>((in.byte() | (in.byte() << 8)) % 160);
        case 6: return edges[in.byte() % (sizeof edges / sizeof edges[0])];
        case 7: return static_cast<int32_t>(in.u32());
        default: return 1 + (mode >> 3) % 24;
    }
}

int32_t pick_stride(Reader& in, int32_t width) {
    static constexpr int32_t edges[] = {0, 1, 2, 3, -1, -3, -4, 4, INT32_MIN, INT32_MAX, INT32_MIN + 3};
    const int64_t exact = static_cast<int64_t>(width) * 4;
    const uint8_t mode = in.byte();
    const int64_t delta = mode >> 3;  // 0..31: padding words and a remainder below 4
    switch (mode % 8) {
        case 0:
        case 1:
        case 2: return static_cast<int32_t>(exact + delta % 24);                  // padded
        case 3: return static_cast<int32_t>(exact - 1 - delta % 12);              // rows overlap
        case 4: return static_cast<int32_t>(-(exact + delta % 24));               // bottom-up
        case 5: return edges[delta % (sizeof edges / sizeof edges[0])];
        case 6: return static_cast<int32_t>(in.u32());
        default: return static_cast<int32_t>(exact);
    }
}

double pick_double(Reader& in) {
    static const double edges[] = {
        std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL, 0.0, -0.0, DBL_MAX, -DBL_MAX,
        DBL_MIN, 5e-324, 1.0, -1.0, 0.5, 4.0, 4.000000001, 0.577, 1e10, -1e10, 2147483647.5,
        -2147483648.5, 2147483648.0, 4294967296.0, -4294967296.5, 1e300, 255.0, 3.14159265358979};
    const uint8_t mode = in.byte();
    switch (mode % 8) {
        case 0: return edges[(mode >> 3) % (sizeof edges / sizeof edges[0])];
        case 1: {
            const uint64_t bits = in.u64();
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        case 2:
        case 3: return static_cast<int16_t>(in.byte() | (in.byte() << 8)) / 256.0;
        case 4: return static_cast<int16_t>(in.byte() | (in.byte() << 8)) / 16.0;
        default: return static_cast<int8_t>(in.byte()) / 8.0;
    }
}

int32_t pick_int(Reader& in) {
    static constexpr int32_t edges[] = {0, -1, 1, 2, INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1,
                                        1 << 30, -(1 << 30), 65535, 46340};
    const uint8_t mode = in.byte();
    switch (mode % 4) {
        case 0: return edges[(mode >> 2) % (sizeof edges / sizeof edges[0])];
        case 1: return static_cast<int32_t>(in.u32());
        default: return static_cast<int32_t>(mode >> 2) - 4;  // -4..59
    }
}

void describe(const Call& c, const char* variant) {
    std::fprintf(stderr,
                 "effect %s (variant %s): width %" PRId32 " height %" PRId32 " stride %" PRId32
                 " d {%.17g, %.17g, %.17g, %.17g} n {%" PRId32 ", %" PRId32 "} colour 0x%08" PRIx32
                 " in_place %d\n",
                 qfx_test::fx_name(c.fx), variant, c.width, c.height, c.stride, c.d[0], c.d[1], c.d[2],
                 c.d[3], c.n[0], c.n[1], c.colour, c.in_place ? 1 : 0);
}

[[noreturn]] void fault(const Call& c, const char* variant, const char* what) {
    describe(c, variant);
    qfx_fuzz::fail(what);
}

// Fills a block from the input's remaining bytes, cyclically, or from a fixed generator without them.
void fill(uint32_t* words, size_t count, const uint8_t* bytes, size_t size, uint32_t salt) {
    uint32_t state = 0x9E3779B9u ^ salt;
    for (size_t k = 0; k < count; ++k) {
        if (size >= 4) {
            const size_t at = (k * 4) % (size - size % 4);
            std::memcpy(&words[k], bytes + at, 4);
            words[k] ^= salt * static_cast<uint32_t>(k / (size / 4));
        } else {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            words[k] = state;
        }
    }
}

// The caller memory of one accepted call.
struct Memory {
    std::unique_ptr<Guarded<uint32_t>> image;
    std::unique_ptr<Guarded<uint32_t>> dst;
    std::unique_ptr<Guarded<uint64_t>> sums[3];
    qfx_test::Buffers buffers;

    Memory(const Call& c, const qfx_test::Extent& e) {
        image = std::make_unique<Guarded<uint32_t>>(static_cast<size_t>(e.words));
        buffers.pixels = image->data() + e.origin;
        if (qfx_test::takes_destination(c.fx) && !c.in_place) {
            dst = std::make_unique<Guarded<uint32_t>>(static_cast<size_t>(e.words));
            buffers.dst = dst->data();
        }
        if (qfx_test::takes_tables(c.fx)) {
            for (int t = 0; t < 3; ++t) {
                sums[t] = std::make_unique<Guarded<uint64_t>>(static_cast<size_t>(qfx_test::table_entries(c)));
                for (size_t k = 0; k < sums[t]->size(); ++k) (*sums[t])[k] = 0xA5A5A5A5A5A5A5A5ull ^ k;
                buffers.sums[t] = sums[t]->data();
            }
        }
    }

    bool guards_intact() {
        bool intact = image->guards_intact();
        if (dst) intact = dst->guards_intact() && intact;
        for (auto& t : sums) {
            if (t) intact = t->guards_intact() && intact;
        }
        return intact;
    }
};

bool same_words(const uint32_t* a, const uint32_t* b, size_t n) { return std::memcmp(a, b, n * 4) == 0; }

// Checks the tables of the integral image entry by entry against S(i+1, j+1) = S(i, j+1) + S(i+1, j)
// - S(i, j) + p(i, j), with row 0 and column 0 zero (all in wrapping 64-bit arithmetic).
bool tables_consistent(const Call& c, const Memory& m) {
    const int64_t cols = static_cast<int64_t>(c.width) + 1;
    for (int t = 0; t < 3; ++t) {
        const uint64_t* s = m.buffers.sums[t];
        const int shift = 16 - 8 * t;
        for (int64_t i = 0; i < cols; ++i) {
            if (s[i] != 0) return false;
        }
        for (int64_t j = 0; j < c.height; ++j) {
            const uint32_t* row = m.buffers.pixels + j * static_cast<int64_t>(c.stride);
            const uint64_t* above = s + j * cols;
            const uint64_t* here = above + cols;
            if (here[0] != 0) return false;
            for (int64_t i = 0; i < c.width; ++i) {
                const uint64_t p = (row[i] >> shift) & 0xFFu;
                if (here[i + 1] != here[i] + above[i + 1] - above[i] + p) return false;
            }
        }
    }
    return true;
}

void check_rejected(const Call& c, Reader& in, bool null_address) {
    // Nothing may be read or written, so a small block stands for any promised size.
    constexpr size_t words = 64;
    Guarded<uint32_t> image(words), dst(words);
    Guarded<uint64_t> sums(words);
    fill(image.data(), words, in.rest(), in.rest_size(), 1);
    fill(dst.data(), words, in.rest(), in.rest_size(), 2);
    for (size_t k = 0; k < words; ++k) sums[k] = k * 7;
    const std::vector<uint32_t> before(image.data(), image.data() + words);
    const std::vector<uint32_t> dst_before(dst.data(), dst.data() + words);

    qfx_test::Buffers b;
    b.pixels = image.data();
    b.dst = dst.data();
    b.sums[0] = b.sums[1] = b.sums[2] = sums.data();
    Call call = c;
    if (null_address) {
        // Which address is null: the image, or for the two functions with more, one of the others.
        const uint8_t which = in.byte() % 4;
        if (qfx_test::takes_destination(c.fx) && which == 1) {
            b.dst = nullptr;
            call.in_place = false;
        } else if (qfx_test::takes_tables(c.fx) && which > 0) {
            b.sums[which - 1] = nullptr;
        } else {
            b.pixels = nullptr;
            if (qfx_test::takes_destination(c.fx)) call.in_place = false;  // src null, dst valid
        }
    }
    const int32_t status = qfx_test::call_exported(call, b);
    if (status != qfx_test::rejection_status(c.fx)) fault(call, "exported", "rejected call returned a wrong status");
    if (!same_words(before.data(), image.data(), words) || !same_words(dst_before.data(), dst.data(), words)) {
        fault(call, "exported", "rejected call wrote caller memory");
    }
    for (size_t k = 0; k < words; ++k) {
        if (sums[k] != k * 7) fault(call, "exported", "rejected call wrote a table");
    }
    if (!image.guards_intact() || !dst.guards_intact() || !sums.guards_intact()) {
        fault(call, "exported", "rejected call touched guard words");
    }
}

void check_accepted(const Call& c, Reader& in, int32_t threads, int32_t bands) {
    const qfx_test::Extent e = qfx_test::image_extent(c);
    // Each term is below 2^63; their products are formed only once they are known to be small.
    const int64_t cap = max_call_bytes();
    const int64_t tables = qfx_test::takes_tables(c.fx) ? qfx_test::table_entries(c) : 0;
    if (e.words > cap / 8 || tables > cap / 24) return;
    if (e.words * 4 * (qfx_test::takes_destination(c.fx) ? 2 : 1) + tables * 24 > cap) return;

    const size_t words = static_cast<size_t>(e.words);
    std::vector<uint32_t> input(words), dst_input;
    fill(input.data(), words, in.rest(), in.rest_size(), 3);
    if (qfx_test::takes_destination(c.fx) && !c.in_place) {
        dst_input.resize(words);
        fill(dst_input.data(), words, in.rest(), in.rest_size(), 4);
    }
    const auto load = [&](Memory& m) {
        std::memcpy(m.image->data(), input.data(), words * 4);
        if (m.dst && !dst_input.empty()) std::memcpy(m.dst->data(), dst_input.data(), words * 4);
    };

    Memory out(c, e);
    load(out);
    const int32_t status = qfx_test::call_exported(c, out.buffers);
    if (status != 0) fault(c, "exported", "accepted call did not return 0");
    if (!out.guards_intact()) fault(c, "exported", "a word outside the promised memory changed");

    // What the call must leave alone.
    const uint32_t* image_after = out.image->data();
    if (qfx_test::takes_tables(c.fx) || (qfx_test::takes_destination(c.fx) && !c.in_place)) {
        if (!same_words(input.data(), image_after, words)) fault(c, "exported", "the source image changed");
    } else if (qfx_test::leaves_padding(c)) {
        for (size_t k = 0; k < words; ++k) {
            if (!qfx_test::is_pixel(c, static_cast<int64_t>(k)) && image_after[k] != input[k]) {
                fault(c, "exported", "a row pass changed a padding word");
            }
        }
    }
    if (qfx_test::takes_tables(c.fx) && !tables_consistent(c, out)) {
        fault(c, "exported", "the summed-area tables are inconsistent");
    }
    // Results of the exported call: the destination of a drop shadow, the image otherwise.
    const uint32_t* result = out.dst ? out.dst->data() : image_after;

    if (qfx_test::takes_destination(c.fx) && c.in_place) {
        Call apart = c;
        apart.in_place = false;
        Memory two(apart, e);
        load(two);
        std::memset(two.dst->data(), 0, words * 4);
        if (qfx_test::call_exported(apart, two.buffers) != 0 || !same_words(two.dst->data(), result, words)) {
            fault(c, "exported", "in place differs from two buffers");
        }
    }

    // Every variant also runs cut into bands (as a parallel runner cuts them), one after another, last
    // first, down to single rows; the band count (2 to 17) comes from the input.
    const qfx::Runner runners[] = {qfx::serial_runner, qfx_test::band_runner(bands)};
    for (int run = 0; run < 2; ++run)
    for (const qfx_test::Variant v : qfx_test::variants_of(c.fx)) {
        const std::string label = std::string(qfx_test::variant_name(v)) +
                                  (run == 0 ? "" : " in " + std::to_string(bands) + " bands");
        const char* name = label.c_str();
        Memory m(c, e);
        load(m);
        if (!qfx_test::run_variant(v, c, m.buffers, runners[run])) {
            fault(c, name, "the variant could not obtain scratch");
        }
        if (!m.guards_intact()) fault(c, name, "a word outside the promised memory changed");
        const uint32_t* got = m.dst ? m.dst->data() : m.image->data();
        for (size_t k = 0; k < words; ++k) {
            if (got[k] != result[k]) {
                std::fprintf(stderr, "word %zu: exported 0x%08" PRIx32 ", variant 0x%08" PRIx32 "\n", k,
                             result[k], got[k]);
                fault(c, name, "a variant differs from the exported result");
            }
        }
        if (qfx_test::takes_tables(c.fx)) {
            for (int t = 0; t < 3; ++t) {
                if (std::memcmp(m.buffers.sums[t], out.buffers.sums[t], m.sums[t]->size() * 8) != 0) {
                    fault(c, name, "a variant's tables differ from the exported tables");
                }
            }
        }
    }

    // The parallel library's way: the widest kernels on oneTBB's workers.
    {
        const std::string label = "parallel, " + std::to_string(threads) + " threads";
        const char* name = label.c_str();
        Memory m(c, e);
        load(m);
        qfx_parallel::TbbEngine engine(threads);
        if (qfx_test::call_variant(qfx::chosen_isa(), c, m.buffers, engine.runner()) != 0) {
            fault(c, name, "the parallel call could not obtain scratch");
        }
        if (!m.guards_intact()) fault(c, name, "a word outside the promised memory changed");
        const uint32_t* got = m.dst ? m.dst->data() : m.image->data();
        if (!same_words(got, result, words)) fault(c, name, "the parallel call differs from the exported result");
        if (qfx_test::takes_tables(c.fx)) {
            for (int t = 0; t < 3; ++t) {
                if (std::memcmp(m.buffers.sums[t], out.buffers.sums[t], m.sums[t]->size() * 8) != 0) {
                    fault(c, name, "the parallel call's tables differ from the exported tables");
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    Call c;
    c.fx = static_cast<Fx>(in.byte() % qfx_test::fx_count);
    const uint8_t flags = in.byte();
    c.width = pick_dimension(in);
    c.height = pick_dimension(in);
    c.stride = pick_stride(in, c.width);
    if (qfx_test::takes_tables(c.fx)) c.stride /= 4;  // row_pitch in words, any sign
    for (double& d : c.d) d = pick_double(in);
    for (int32_t& n : c.n) n = pick_int(in);
    c.colour = in.u32();
    c.in_place = (flags & 1) != 0;
    if (c.fx == Fx::glitch_displacement && c.n[0] > max_band_count) c.n[0] = c.n[0] % max_band_count + 1;

    static const bool verbose = std::getenv("QFX_FUZZ_VERBOSE") != nullptr;
    if (verbose) describe(c, "exported");
    const bool null_address = (flags >> 1) % 16 == 0;
    if (null_address || !qfx_test::accepted(c)) {
        check_rejected(c, in, null_address);
    } else {
        // The thread count of the parallel run and the band count come from the input's last byte,
        // so the rest of the input keeps its meaning.
        const uint8_t last = size > 0 ? data[size - 1] : 0;
        check_accepted(c, in, 2 + last % 15, 2 + (last >> 4));
    }
    return 0;
}
