// tq_fx_color_grade: brightness, contrast and gamma through a byte table, then saturation around the
// luma; whole-buffer pass by bands of rows, alpha kept.
#include "color_grade.hpp"

#include <cmath>

#include "../frame/entry.hpp"
#include "quorvalith_fx.h"

namespace qfx {

// Each entry is computed from its own index alone. With contrast 2, brightness -0.75 and gamma 1,
// index 255 goes 1.0, 0.5, 1.0, 1.5, 0.75 and ends as 191.25, stored as 191; index 0 falls to
// -1.25 and is clamped to 0.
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
        // The upper bound comes first because a NaN fails the comparison and becomes 1; with the
        // clamps swapped it would become 0. Both precede pow, which returns NaN for a negative
        // base with a fractional exponent.
        v = v < 1.0 ? v : 1.0;
        v = v > 0.0 ? v : 0.0;
        if (apply_gamma) v = std::pow(v, exponent);
        table[i] = static_cast<uint8_t>(saturate_byte(v * 255.0));
    }
    return table;
}

// The words must have been through the table exactly once before this, since no lookup happens
// here.
void saturate_graded_words(uint32_t* words, int64_t count, double saturation) {
    for (int64_t k = 0; k < count; ++k) words[k] = saturate_graded(words[k], saturation);
}

void grade_saturate_words(uint32_t* words, int64_t count, const ByteTable& table, double saturation) {
    for (int64_t k = 0; k < count; ++k) words[k] = saturate_graded(map_rgb(words[k], table), saturation);
}

const ColorGradeKernels color_grade_portable{Isa::portable, &grade_saturate_words};

const KernelTables<ColorGradeKernels>& color_grade_tables() {
    static constexpr KernelTables<ColorGradeKernels> tables{
        .portable = &color_grade_portable,
        .avx2 = QFX_AVX2_TABLE(color_grade_avx2),
        .avx512 = QFX_AVX512_TABLE(color_grade_avx512),
        .wasm128 = QFX_WASM128_TABLE(color_grade_wasm128)};
    return tables;
}

int32_t color_grade_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width, int32_t height,
                         int32_t stride_bytes, double brightness, double contrast, double saturation,
                         double gamma) {
    // Built once per call, then only read by the bands, which all capture it by reference.
    const ByteTable table = grade_table(brightness, contrast, gamma);
    // Saturation exactly 1 skips the luma arithmetic: the table's bytes stand.
    const bool table_only = saturation == 1.0;
    const ByteTableKernels& bytes = byte_table_tables().at_most(isa);
    const ColorGradeKernels& kernels = color_grade_tables().at_most(isa);
    return run_row_bands(statuses_minus_one, runner, pixels, width, height, stride_bytes, RowOrder::top_down,
                         whole_rows, [&](const Image& image, int64_t first, int64_t last) {
                             // A NaN saturation does not equal 1, so it takes the kernel path
                             // below.
                             if (table_only) {
                                 map_buffer_rows(bytes, image, table, first, last);
                                 return;
                             }
                             // The band is passed as one run of words: rows 2 to 4 at a pitch of
                             // 100 are 300 words from the start of row 2. Words between the width
                             // and the pitch are therefore graded too.
                             kernels.saturate_words(image.row(static_cast<int32_t>(first)),
                                                    (last - first) * image.row_pitch, table, saturation);
                         });
}

}  // namespace qfx

extern "C" int32_t tq_fx_color_grade(uint32_t* pixels, int32_t width, int32_t height,
                                     int32_t stride_bytes, double brightness, double contrast,
                                     double saturation, double gamma) {
    // Runs on the serial runner and hands the status back unchanged.
    return qfx::color_grade_call(qfx::chosen_isa(), qfx::serial_runner, pixels, width, height, stride_bytes,
                                 brightness, contrast, saturation, gamma);
}
