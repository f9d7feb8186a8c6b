// What a file says about its pixels besides the pixels: how it was stored (format, depth, grey),
// its EXIF orientation, and the side data qfx carries from input to output (colour profile, EXIF,
// XMP, resolution). The pixels are never colour-converted: an ICC profile travels as bytes so that
// viewers interpret the output as they did the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image_io.hpp"

namespace qfx_io {

struct Resolution {
    enum class Unit { none, aspect, inch, cm };  // none: not stored; aspect: a pixel shape only
    Unit unit = Unit::none;
    double x = 0;  // pixels per unit
    double y = 0;
};

struct Metadata {
    Format format = Format::unknown;
    int bit_depth = 8;    // bits per sample as stored (16 for 16-bit PNG and TIFF)
    bool grey = false;    // stored as grey, with or without alpha
    int orientation = 1;  // EXIF (or TIFF) orientation 1-8; 1 also when the file has none
    std::vector<uint8_t> icc;
    std::vector<uint8_t> exif;  // TIFF-structured EXIF, without the "Exif\0\0" prefix of JPEG
    std::string xmp;            // the XMP packet as stored
    Resolution resolution;
};

// Reads the metadata of a PNG, JPEG, WebP or TIFF in memory. Unreadable side data is skipped; the
// result is an empty string, or the reason when the header itself cannot be read.
std::string read_metadata(const uint8_t* data, size_t size, Metadata& out);

// The resolution in the first directory of TIFF-structured EXIF bytes (XResolution, YResolution,
// ResolutionUnit, inches when the unit is absent); unit none when absent or not positive.
Resolution exif_resolution(const std::vector<uint8_t>& exif);

// The orientation tag (1-8) of TIFF-structured EXIF bytes, read with libexif; 1 when absent or bad.
int exif_orientation(const std::vector<uint8_t>& exif);

// EXIF bytes that say orientation 1 and, where the tags exist, the given pixel dimensions, re-saved by
// libexif. Empty when libexif cannot read `exif`.
std::vector<uint8_t> exif_upright(const std::vector<uint8_t>& exif, uint32_t width, uint32_t height);

// TIFF-structured EXIF holding only an orientation tag (1-8), made by libexif; empty on failure.
std::vector<uint8_t> exif_with_orientation(int orientation);

// Turns stored pixels into the upright image that EXIF orientation `orientation` describes (5-8 swap
// width and height). Returns false, and leaves `image` as it was, when memory runs out.
bool apply_orientation(Image& image, int orientation);

}  // namespace qfx_io
