// The streamed Gaussian blur: rows filled and taken in order, never further apart than the lead, and
// the words of the blur of the whole layer, for every table that streams.
#include <gtest/gtest.h>

#include <vector>

#include "blur/gaussian_blur.hpp"
#include "frame/scratch.hpp"
#include "support.hpp"

namespace {

// Context for both callbacks of one streamed blur. It must outlive the call, and the source is
// borrowed, not copied.
struct Recorder {
    const qfx_test::TestImage* source;
    // Starts as a copy of the source. Only visible pixels are written by take, so padding keeps
    // the source words, as it does in the whole-layer blur.
    std::vector<uint32_t> out;
    int32_t lead;
    int32_t next_fill = 0, next_take = 0;
    bool in_order = true;

    static void fill(void* context, int32_t y, uint32_t* row) {
        auto& r = *static_cast<Recorder*>(context);
        // With a lead of 3 and nothing taken yet, rows 0 to 3 may be filled but row 4 may not. The
        // flag stays false after one violation.
        r.in_order = r.in_order && y == r.next_fill && y <= r.next_take + r.lead;
        ++r.next_fill;
        for (int32_t x = 0; x < r.source->width; ++x) row[x] = r.source->words[static_cast<size_t>(y * r.source->row_pitch() + x)];
    }
    static void take(void* context, int32_t y, const uint32_t* row) {
        auto& r = *static_cast<Recorder*>(context);
        // A blurred row may be taken only after the source row of the same number was filled.
        r.in_order = r.in_order && y == r.next_take && y < r.next_fill;
        ++r.next_take;
        for (int32_t x = 0; x < r.source->width; ++x) r.out[static_cast<size_t>(y * r.source->row_pitch() + x)] = row[x];
    }
};

TEST(BlurStream, StreamedRowsGiveTheWholeLayerBlur) {
    int streamed = 0;
    uint32_t seed = 3;
    for (const auto& [w0, h0] : qfx_test::awkward_sizes()) {
        for (const auto& [w, h] : {std::pair{w0, h0}, std::pair{w0 + 30, h0 + 61}, std::pair{w0 + 3, h0 + 290}}) {
            for (const double sigma : {0.3, 1.0, 2.0, 3.0, 4.5, 10.0, 30.0, 90.0, 400.0}) {
                const qfx_test::TestImage image(w, h, 2, seed++);
                const qfx::BoxPlan plan = qfx::gaussian_box_plan(sigma);
                qfx_test::TestImage whole = image;
                ASSERT_EQ(qfx::gaussian_blur_call(qfx::Isa::portable, qfx::serial_runner, whole.data(), w, h,
                                                  image.stride_bytes(), sigma), 0);
                for (const qfx::Isa isa : qfx::isas) {
                    if (!qfx::gaussian_blur_tables().has(isa)) continue;
                    const int64_t words = qfx::gaussian_blur_stream_words(isa, w, h, plan);
                    // Zero words means this table does not stream this size and sigma, so there is
                    // nothing to compare.
                    if (words == 0) continue;
                    ++streamed;
                    qfx::Scratch<uint32_t> scratch;
                    ASSERT_TRUE(scratch.obtain_zeroed(words));
                    Recorder r{&image, image.words, qfx::gaussian_stream_lead(plan)};
                    qfx::gaussian_blur_stream(isa, w, h, plan, {&r, &Recorder::fill, &Recorder::take}, scratch.data());
                    // Counting the taken rows catches a stream that stops early, which the order
                    // flag alone would miss.
                    EXPECT_TRUE(r.in_order && r.next_take == h) << qfx::isa_name(isa) << " " << w << "x" << h << " " << sigma;
                    ASSERT_EQ(qfx_test::first_difference(r.out, whole.words), -1)
                        << qfx::isa_name(isa) << " " << w << "x" << h << " sigma " << sigma;
                }
            }
        }
    }
    // Guards against passing with every combination skipped.
    EXPECT_GT(streamed, 0);
}

}  // namespace
