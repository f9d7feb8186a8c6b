// tq_fx_tone_map_aces: exposure and the ACES filmic curve on every colour byte, whole-buffer pass.
#include "quorvalith_fx.h"

#include "../frame/byte_table.hpp"
#include "../frame/entry.hpp"
#include "tone_map_aces.hpp"

extern "C" int32_t tq_fx_tone_map_aces(uint32_t* pixels, int32_t width, int32_t height,
                                       int32_t stride_bytes, double exposure) {
    return qfx::run_effect(qfx::statuses_minus_one, pixels, width, height, stride_bytes,
                           qfx::RowOrder::top_down, [&](const qfx::Image& image) {
                               const qfx::ByteTable table = qfx::aces_table(exposure);
                               qfx::map_rgb_words_fast(image.pixels, image.buffer_words, table);
                               return qfx::Outcome::done;
                           });
}
