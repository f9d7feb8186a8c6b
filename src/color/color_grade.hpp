// Colour grade: the per-call grade table (brightness, contrast, gamma) and the saturation step.
#pragma once

#include <cstdint>

#include "../frame/byte_table.hpp"
#include "../frame/image.hpp"
#include "../frame/numeric.hpp"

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

// Table and saturation on `count` consecutive words (the saturation != 1 path of the whole-buffer pass).
void grade_saturate_words(uint32_t* words, int64_t count, const ByteTable& table, double saturation);
void grade_saturate_words_avx2(uint32_t* words, int64_t count, const ByteTable& table,
                               double saturation);
// Requires AVX-512 F, BW, VL and VBMI.
void grade_saturate_words_avx512(uint32_t* words, int64_t count, const ByteTable& table,
                                 double saturation);

inline void grade_saturate_words_isa(Isa isa, uint32_t* words, int64_t count, const ByteTable& table,
                                     double saturation) {
#if QFX_AVX2_KERNELS
    if (isa == Isa::avx2) {
        grade_saturate_words_avx2(words, count, table, saturation);
        return;
    }
#else
    (void)isa;
#endif
    grade_saturate_words(words, count, table, saturation);
}

}  // namespace qfx
