/*
 * Checks image dimensions against the geometry and pixel limits, and collects short, distinct
 * message lines for decoders.
 */
#include "image.hpp"

#include <algorithm>
#include <climits>

namespace qfx_io {

std::string check_geometry(uint64_t width, uint64_t height, const Limits& limits) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (width == 0 || height == 0) return "image is " + size + ", which is empty";
    // The side limits are tested first, so the 64-bit product stays below 2^60 and cannot wrap;
    // 70000 x 70000 gives 4900000000 and is refused.
    if (width > INT32_MAX / 4 || height > INT32_MAX || width * height > INT32_MAX)
        return "image is " + size + ", beyond the effects' 32-bit geometry (4 * width and " +
               "width * height must stay within 2147483647)";
    if (width * height > limits.max_pixels)
        return "image is " + size + ", more than the limit of " + std::to_string(limits.max_pixels) +
               " pixels (see --max-pixels)";
    return {};
}

void add_line(std::vector<std::string>* lines, const std::string& text) {
    if (lines == nullptr || lines->size() >= 8) return;
    // Running out of memory here loses only the message, not the caller's work.
    try {
        if (std::find(lines->begin(), lines->end(), text) == lines->end()) lines->push_back(text);
    } catch (...) {
    }
}

}  // namespace qfx_io
