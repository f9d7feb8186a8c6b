// EXIF as qfx reads and rewrites it (through libexif), and the orientation it describes applied to
// the pixels. The Metadata of a file is read by its codec (codecs.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image.hpp"

namespace qfx_io {

// TIFF-structured EXIF that a reader can walk: a TIFF header, and directories (IFD0 and the ones it
// chains to, the EXIF, GPS and interoperability directories) inside the bytes, none reached twice,
// every entry's values inside the bytes.
bool exif_well_formed(const std::vector<uint8_t>& exif);

// An ICC profile header: at least 132 bytes, the 'acsp' signature, a size within the bytes.
bool icc_well_formed(const std::vector<uint8_t>& icc);

// For a codec whose orientation is the EXIF's: drops EXIF that is not well formed (with a note),
// and takes the orientation of the rest, and its resolution where the codec found none of its own.
void adopt_exif(Metadata& meta);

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
