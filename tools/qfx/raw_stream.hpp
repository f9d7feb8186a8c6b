// Raw frame streams: qfx --raw WxH INPUT OUTPUT EFFECT... reads back-to-back frames of width x height
// 4-byte pixels (no header, rows packed) and writes each one back through the chain, until the input ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frames.hpp"

namespace qfx_cli {

struct RawOptions {
    int32_t width = 0;  // 0: not a raw stream
    int32_t height = 0;
    Layout layout = Layout::bgra;
    bool animate = true;
    std::string stream_only;  // the first option given that needs --raw
};

// "1920x1080" for --raw; throws UsageError.
void parse_raw_size(const std::string& option, const std::string& text, RawOptions& raw);
// "bgra", "bgrx", "rgba" or "rgbx" for --pixel-format; throws UsageError.
Layout parse_pixel_format(const std::string& option, const std::string& text);

// positional: INPUT OUTPUT EFFECT... ("-": standard input or output). Returns the exit status: 0 once
// the input ends on a frame boundary or the output is closed by its reader, 1 on a short final frame
// (its byte count named), a read or write error or a failed effect. Usage errors are thrown.
int run_raw(const std::vector<std::string>& positional, const RawOptions& raw, int32_t threads);

}  // namespace qfx_cli
