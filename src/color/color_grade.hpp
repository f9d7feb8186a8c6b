// Colour grade: the per-call grade table (brightness, contrast, gamma), the saturation step, its
// kernels and the call.
#pragma once

#include <cstdint>

#include "../frame/byte_table.hpp"
#include "../frame/image.hpp"
#include "../frame/numeric.hpp"
#include "../frame/runner.hpp"

namespace qfx {

// Entry i: ((i / 255 - 0.5) * contrast + 0.5) + brightness, clamped to [0, 1] (NaN becomes 1), raised
// to 1 / gamma unless gamma is exactly 1 (gamma <= 0 or NaN gives the exponent 1), then to a byte.
ByteTable grade_table(double brightness, double contrast, double gamma);

// The saturation step on one word whose colour bytes have already been through the table.
inline uint32_t saturate_graded(uint32_t graded, double saturation) {
    const double r = static_cast<double>(channel_r(graded));
    const double g = static_cast<double>(channel_g(graded));
    const double b = static_cast<double>(channel_b(graded));
    const double luma = (r * 0.299 + g * 0.587) + b * 0.114;
    return with_rgb(graded, saturate_byte((r - luma) * saturation + luma),
                    saturate_byte((g - luma) * saturation + luma),
                    saturate_byte((b - luma) * saturation + luma));
}

// The saturation step alone on `count` words already through the table (the portable kernel's own
// step, and the faster kernels' tails).
void saturate_graded_words(uint32_t* words, int64_t count, double saturation);

// Table and saturation on `count` consecutive words (the saturation != 1 path).
void grade_saturate_words(uint32_t* words, int64_t count, const ByteTable& table, double saturation);
void grade_saturate_words_avx2(uint32_t* words, int64_t count, const ByteTable& table,
                               double saturation);
// Requires AVX-512 F, BW, VL and VBMI.
void grade_saturate_words_avx512(uint32_t* words, int64_t count, const ByteTable& table,
                                 double saturation);

struct ColorGradeKernels {
    Isa isa;
    void (*saturate_words)(uint32_t* words, int64_t count, const ByteTable& table, double saturation);
};

extern const ColorGradeKernels color_grade_portable;
extern const ColorGradeKernels color_grade_avx2;
extern const ColorGradeKernels color_grade_avx512;
extern const ColorGradeKernels color_grade_wasm128;
const KernelTables<ColorGradeKernels>& color_grade_tables();

int32_t color_grade_call(Isa isa, const Runner& runner, uint32_t* pixels, int32_t width, int32_t height,
                         int32_t stride_bytes, double brightness, double contrast, double saturation,
                         double gamma);

}  // namespace qfx
