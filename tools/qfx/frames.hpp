// Effect chains on video frames, shared by qfx's raw frame streams and the GStreamer element: a
// chain in qfx's own syntax, and one frame at a time through it in the frame's own pixel layout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "effects.hpp"

namespace qfx_cli {

// Byte order of a frame's pixels in memory. The library's word (A in bits 24-31, then R, G, B) is
// BGRA on a little-endian machine; the RGB layouts have R and B swapped on the way in and back; the
// x layouts have no alpha: their fourth byte is taken as 255 for the effects.
enum class Layout { bgra, bgrx, rgba, rgbx };

// Splits `text` at spaces and tabs and parses each part as qfx parses an effect argument, with the
// same error texts (UsageError). A chain may be empty. Effects that would change the frame's size
// (drop_shadow:grow=1) or produce tables (integral_image) are refused.
std::vector<Step> parse_chain(std::string_view text);

// The reason `step` cannot run on video frames, or empty.
std::string frame_step_error(const Step& step);

struct FrameSettings {
    int32_t threads = 0;  // threads of each effect: 0 every core, 1 the serial call
    bool animate = true;  // seeds advance with the frame number
};

// Runs `steps` on one frame in place: converted to the library's words, straight alpha premultiplied
// (as qfx does for files), the effects in order, then back to the frame's layout and straight alpha.
// With `animate`, every seed parameter is the given seed plus `frame_number` (modulo 2^32), so frame 0
// is the still image; without it every frame gets the given seeds. Empty string on success, else
// the failing effect's error line (the frame is then left partly processed).
std::string apply_to_frame(const std::vector<Step>& steps, uint8_t* data, int32_t width, int32_t height,
                           int32_t stride_bytes, Layout layout, uint64_t frame_number,
                           const FrameSettings& settings);

}  // namespace qfx_cli
