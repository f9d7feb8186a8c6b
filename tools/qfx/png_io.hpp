// PNG for the qfx host, through libpng (its entry in the codec table is `png_codec`, codecs.hpp).
// Read: 1- to 16-bit grey, grey + alpha, RGB, RGBA, palette, transparency chunk, interlaced; the
// first frame of an animation. Written: 8-bit grey or RGB, with alpha when some word has it, with
// iCCP, eXIf, pHYs and an iTXt XMP packet; the image data comes from png_encoder.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.hpp"

namespace qfx_io {

// Encodes to PNG without side data: 8-bit RGB when every alpha byte is 255, RGBA otherwise, the image
// data compressed on several cores (png_encoder.hpp). Empty string on success.
std::string encode_png(const Image& image, std::vector<uint8_t>& out, const PngOptions& options = {});

}  // namespace qfx_io
