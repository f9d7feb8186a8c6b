#include "color_grade.hpp"
namespace qfx {
void grade_saturate_words_avx2(uint32_t* words, int64_t count, const ByteTable& table, double saturation) {
    grade_saturate_words(words, count, table, saturation);
}
}  // namespace qfx
