// WebP for the qfx host, through libwebp: lossy or lossless, with alpha, of an animation the first
// frame; ICC profile, EXIF and XMP through its mux and demux interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image.hpp"

namespace qfx_io {

// Decodes a WebP into straight-alpha words (alpha 255 without an alpha channel); of an animation the
// first frame on its canvas, with a note. Empty string on success; otherwise the reason, and `out`
// is left empty.
std::string decode_webp(const uint8_t* data, size_t size, Image& out, const Limits& limits);

// The most memory decode_webp takes for the file, from its header (see decode_memory).
std::string webp_memory(const uint8_t* data, size_t size, const Limits& limits, uint64_t& bytes);

// The ICC profile, EXIF and XMP chunks of a WebP file.
std::string read_webp_metadata(const uint8_t* data, size_t size, Metadata& out);

// Encodes lossy at `quality` (1-100; alpha itself is kept losslessly) or lossless, every word as it
// is (colour under alpha 0 included), and adds the metadata's profile, EXIF and XMP chunks.
std::string encode_webp(const Image& image, int quality, bool lossless, const Metadata* metadata,
                        std::vector<uint8_t>& out);

std::string webp_version();

}  // namespace qfx_io
