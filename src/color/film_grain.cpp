// tq_fx_film_grain: seeded monochrome noise, one xorshift32 step per word of the whole buffer.
#include "film_grain.hpp"

#include "../frame/entry.hpp"
#include "quorvalith_fx.h"

namespace qfx {

void film_grain_words(uint32_t* words, int64_t count, uint32_t state, double scale) {
    for (int64_t k = 0; k < count; ++k) {
        state = xorshift32(state);
        words[k] = grain_word(words[k], state, scale);
    }
}

}  // namespace qfx

extern "C" int32_t tq_fx_film_grain(uint32_t* pixels, int32_t width, int32_t height,
                                    int32_t stride_bytes, double amount, uint32_t seed) {
    return qfx::run_effect(qfx::statuses_minus_one, pixels, width, height, stride_bytes,
                           qfx::RowOrder::top_down, [&](const qfx::Image& image) {
                               qfx::film_grain_words_isa(qfx::best_isa(), image.pixels,
                                                         image.buffer_words,
                                                         qfx::grain_start_state(seed), amount * 255.0);
                               return qfx::Outcome::done;
                           });
}
