#include "film_grain.hpp"
namespace qfx {
void film_grain_words_avx2(uint32_t* words, int64_t count, uint32_t state, double scale) {
    film_grain_words(words, count, state, scale);
}
}  // namespace qfx
