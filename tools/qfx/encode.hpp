// Output of the qfx host in every format it writes, with the side data carried over from the input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image_io.hpp"
#include "metadata.hpp"
#include "png_encoder.hpp"

namespace qfx_io {

struct EncodeOptions {
    int quality = 92;       // JPEG and lossy WebP, 1-100
    bool lossless = false;  // WebP
    PngOptions png;         // level, filter and threads of the PNG encoder
    bool grey = false;      // write grey samples (taken from B; the caller checks R = G = B)
    int orientation = 1;    // the orientation the written pixels still need (TIFF tag; EXIF as given)
    const Metadata* metadata = nullptr;  // ICC profile, EXIF, XMP and resolution to carry, or none
};

// Encodes straight-alpha words. PNG: grey or RGB, with alpha when some word has it, iCCP, eXIf, pHYs and
// an iTXt XMP packet. JPEG: grey or YCbCr (alpha ignored: flatten first), APP1 EXIF and XMP, APP2 ICC,
// JFIF density. WebP: see webp_io.hpp. TIFF: see tiff_io.hpp. Empty string on success.
std::string encode_image(Format format, const Image& image, const EncodeOptions& options,
                         std::vector<uint8_t>& out);

// "png", "jpeg", "webp", "tiff" and their usual file extensions (without the dot, any case).
std::optional<Format> format_from_name(std::string_view name);
const char* format_name(Format format);   // "PNG", "JPEG", "WebP", "TIFF"
const char* format_extension(Format format);  // "png", "jpg", "webp", "tif"

// "libpng 1.6.39, libjpeg-turbo 2.1.5, libwebp 1.2.4, libtiff 4.5.0, libexif 0.6.24"
std::string all_codec_versions();

}  // namespace qfx_io
