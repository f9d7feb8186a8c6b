// tq_fx_color_grade: brightness, contrast and gamma through a byte table, then saturation around the
// luma; whole-buffer pass, alpha kept.
#include "color_grade.hpp"

#include <cmath>

#include "../frame/cpu.hpp"
#include "../frame/entry.hpp"
#include "quorvalith_fx.h"

namespace qfx {

ByteTable grade_table(double brightness, double contrast, double gamma) {
    const double exponent = gamma > 0.0 ? 1.0 / gamma : 1.0;
    // A NaN gamma is not 1, so pow runs, with the exponent 1: the same table as no gamma.
    const bool apply_gamma = !(gamma == 1.0);
    ByteTable table{};
    for (uint32_t i = 0; i < 256; ++i) {
        double v = static_cast<double>(i) / 255.0;
        v = v - 0.5;
        v = v * contrast;
        v = v + 0.5;
        v = v + brightness;
        v = v < 1.0 ? v : 1.0;
        v = v > 0.0 ? v : 0.0;
        if (apply_gamma) v = std::pow(v, exponent);
        table[i] = static_cast<uint8_t>(saturate_byte(v * 255.0));
    }
    return table;
}

void grade_saturate_words(uint32_t* words, int64_t count, const ByteTable& table, double saturation) {
    for (int64_t k = 0; k < count; ++k) words[k] = saturate_graded(map_rgb(words[k], table), saturation);
}

}  // namespace qfx

extern "C" int32_t tq_fx_color_grade(uint32_t* pixels, int32_t width, int32_t height,
                                     int32_t stride_bytes, double brightness, double contrast,
                                     double saturation, double gamma) {
    return qfx::run_effect(
        qfx::statuses_minus_one, pixels, width, height, stride_bytes, qfx::RowOrder::top_down,
        [&](const qfx::Image& image) {
            const qfx::ByteTable table = qfx::grade_table(brightness, contrast, gamma);
            // Saturation exactly 1 skips the luma arithmetic entirely: the table's bytes stand.
            if (saturation == 1.0) {
                qfx::map_rgb_words_fast(image.pixels, image.buffer_words, table);
            } else {
                qfx::grade_saturate_words_isa(qfx::best_isa(), image.pixels, image.buffer_words,
                                              table, saturation);
            }
            return qfx::Outcome::done;
        });
}
