// TIFF and BigTIFF for the qfx host, through libtiff: the first page of a file (a note says when
// there are more). Grey, grey + alpha, RGB and RGBA at 8 or 16 bits or in floating point (clamped
// to 0..1 and rounded to 8 bits, with a note), interleaved or in separate planes, and grey in 1, 2
// or 4 bits (stripped or tiled, any compression libtiff has, JPEG-compressed YCbCr upsampled by
// libjpeg) are read row by row, 16-bit samples narrowed with rounding; every other kind libtiff can
// show (palette, CMYK, YCbCr) goes through its RGBA interface, a strip's or tile's rows at a time. Associated alpha is
// turned into straight alpha. Whatever the codecs report while they decode pixels is damage: an
// error unless decoding is lenient. Written files are 8-bit grey or RGB, with unassociated alpha
// when needed, deflate-compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image.hpp"

namespace qfx_io {

std::string decode_tiff(const uint8_t* data, size_t size, Image& out, const Limits& limits);

// The most memory decode_tiff takes for the file, from its header (see decode_memory).
std::string tiff_memory(const uint8_t* data, size_t size, const Limits& limits, uint64_t& bytes);

// Depth, grey, orientation tag, ICC profile, XMP packet and resolution of the first page.
std::string read_tiff_metadata(const uint8_t* data, size_t size, Metadata& out);

// Writes grey (R = G = B is taken from B) when `grey`, with the metadata's ICC profile, XMP,
// resolution and EXIF (its text tags as TIFF tags, the rest as an EXIF directory) and the
// orientation tag `orientation`.
std::string encode_tiff(const Image& image, bool grey, const Metadata* metadata, int orientation,
                        std::vector<uint8_t>& out);

std::string tiff_version();  // "libtiff 4.5.0"

}  // namespace qfx_io
