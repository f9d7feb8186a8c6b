/*
 * Runs a parsed chain of effects over one video frame in the frame's own memory. A chain is parsed
 * once, and steps that cannot work on frames are refused there. Each frame is then converted to
 * premultiplied words, passed through the steps in order and converted back. The conversions may
 * be spread over threads in bands of rows, since no row depends on another.
 */
#include "frames.hpp"

#include <algorithm>
#include <new>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "alpha.hpp"
#include "quorvalith_fx.h"

namespace qfx_cli {
namespace {

// Alpha and green stay put while the outer colour bytes trade places: 0x11223344 becomes
// 0x11443322. Applying it twice restores the word, so both directions share it.
constexpr uint32_t swap_red_blue(uint32_t w) { return (w & 0xFF00FF00u) | (w >> 16 & 0xFFu) | (w & 0xFFu) << 16; }

// One row to the library's words (`in`) or back.
void convert_row(uint32_t* row, size_t n, Layout layout, bool in) {
    const bool swap = layout == Layout::rgba || layout == Layout::rgbx;
    const bool opaque = layout == Layout::bgrx || layout == Layout::rgbx;
    if (in) {
        if (swap)
            for (size_t i = 0; i < n; ++i) row[i] = swap_red_blue(row[i]);
        // With alpha forced to 255, premultiplying would change nothing, so it is skipped.
        if (opaque)
            for (size_t i = 0; i < n; ++i) row[i] |= 0xFF000000u;
        else
            qfx_io::premultiply(row, n);
    } else {
        // The x layouts skip the division: their colours stay premultiplied and the fourth byte
        // keeps what the effects left.
        if (!opaque) qfx_io::unpremultiply(row, n);
        if (swap)
            for (size_t i = 0; i < n; ++i) row[i] = swap_red_blue(row[i]);
    }
}

// The conversion is one pass over the frame's memory; on several threads it costs a fraction of the
// copy a frame would otherwise need. Bands of at least `band_words` words.
constexpr size_t band_words = size_t{1} << 16;

void convert_frame(uint8_t* data, int32_t width, int32_t height, int32_t stride_bytes, Layout layout, bool in,
                   int32_t threads) {
    auto rows = [&](int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride_bytes));
            convert_row(row, size_t(width), layout, in);
        }
    };
    const size_t words = size_t(width) * size_t(height);
    // Below 131072 words the calling thread does it all. This also returns for a zero width,
    // before the division below.
    if (threads == 1 || words < 2 * band_words) return rows(0, height);
    // A 1920-pixel row gives 65536 / 1920 = 34 rows; a row wider than 65536 would give 0, which
    // TBB does not accept as a grain.
    const int32_t grain = static_cast<int32_t>(std::max<size_t>(1, band_words / size_t(width)));
    auto spread = [&] {
        tbb::parallel_for(tbb::blocked_range<int32_t>(0, height, grain),
                          [&](const tbb::blocked_range<int32_t>& r) { rows(r.begin(), r.end()); });
    };
    // Without a positive count the work runs in the caller's current arena; otherwise a temporary
    // arena caps the concurrency.
    if (threads <= 0) return spread();
    tbb::task_arena arena(threads);
    arena.execute(spread);
}

}  // namespace

std::string frame_step_error(const Step& step) {
    const Effect& effect = *step.effect;
    if (effect.call == Call::tables)
        return step.text + ": " + std::string(effect.name) + " produces tables, not frames";
    // Values pair with parameters by index.
    for (size_t i = 0; i < effect.params.size(); ++i)
        if (effect.params[i].name == "grow" && step.values[i].flag)
            return step.text + ": grow=1 changes the frame size; video frames keep theirs";
    return {};
}

std::vector<Step> parse_chain(std::string_view text) {
    std::vector<Step> steps;
    constexpr std::string_view blanks = " \t\n";
    for (size_t at = text.find_first_not_of(blanks); at != std::string_view::npos;
         at = text.find_first_not_of(blanks, at)) {
        // The last part has no blank after it: npos is the largest size_t, so min picks the text's
        // length.
        const size_t end = std::min(text.find_first_of(blanks, at), text.size());
        steps.push_back(parse_step(text.substr(at, end - at)));
        if (std::string error = frame_step_error(steps.back()); !error.empty()) throw UsageError(error);
        at = end;
    }
    return steps;
}

std::string apply_to_frame(const std::vector<Step>& steps, uint8_t* data, int32_t width, int32_t height,
                           int32_t stride_bytes, Layout layout, uint64_t frame_number,
                           const FrameSettings& settings) {
    // An empty chain leaves the bytes untouched, sparing them the rounding of premultiplying and
    // dividing back.
    if (steps.empty()) return {};
    try {
        convert_frame(data, width, height, stride_bytes, layout, true, settings.threads);
        uint32_t* pixels = reinterpret_cast<uint32_t*>(data);
        std::vector<Value> values;
        for (const Step& step : steps) {
            const Effect& effect = *step.effect;
            // A fresh copy for each step, so the frame number is added to the given seed and never
            // accumulates: seed 7 is 10 at frame 3.
            values = step.values;
            if (settings.animate)
                for (size_t i = 0; i < values.size(); ++i)
                    if (effect.params[i].kind == Kind::seed) values[i].word += static_cast<uint32_t>(frame_number);
            // In-place effects and drop_shadow (its source and destination the same frame).
            const int32_t status = effect.run(pixels, width, height, stride_bytes, values.data(), settings.threads);
            // Returns before the conversion back, so the frame still holds premultiplied words.
            if (status != TQ_FX_OK) return status_error(effect, status);
        }
        convert_frame(data, width, height, stride_bytes, layout, false, settings.threads);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    }
    return {};
}

}  // namespace qfx_cli
