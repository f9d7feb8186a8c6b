// JPEG for the qfx host, through libjpeg(-turbo) (its entry in the codec table is `jpeg_codec`,
// codecs.hpp). Read: grey, RGB/YCbCr, CMYK/YCCK, baseline, progressive or arithmetic-coded. Written:
// baseline grey or YCbCr (4:2:0 below quality 90, 4:4:4 from 90 on), APP1 EXIF and XMP, APP2 ICC,
// JFIF density. JPEG has no alpha: the encoder drops the alpha bytes (qfx flattens first).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.hpp"

namespace qfx_io {

// Encodes to baseline JPEG at `quality` 1-100 without side data. Empty string on success.
std::string encode_jpeg(const Image& image, int quality, std::vector<uint8_t>& out);

}  // namespace qfx_io
