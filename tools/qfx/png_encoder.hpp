// The image data of a PNG file (its IDAT chunks), built on several cores.
//
// Every row is filtered on its own, the filtered rows are cut into strips of whole rows, and the
// strips are deflated concurrently by zlib, each primed with the last 32 KiB of filtered data before
// it and ended by a full flush, so that the pieces join into one zlib stream whose Adler-32 is
// combined from theirs. The bytes depend only on the image and the options, never on the number of
// threads; any PNG decoder reads them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image.hpp"  // Image, PngFilter, PngOptions

namespace qfx_io {

// The PNG colour types written, 8 bits per sample. Grey samples are the B byte of each word (the
// caller writes grey only where R = G = B).
enum class PngColor { grey, grey_alpha, rgb, rgba };

// "none", "sub", "up", "average" (or "avg"), "paeth", "adaptive"; false for anything else.
bool parse_png_filter(std::string_view name, PngFilter& filter);

// Appends to `out` the IDAT chunks (length, type, data, CRC) of `image` in `color`, not interlaced:
// what follows libpng's png_write_info for an IHDR of that colour type and bit depth 8. Throws
// std::bad_alloc when memory runs out; returns an empty string on success, else the reason.
std::string append_png_idat(const Image& image, PngColor color, const PngOptions& options,
                            std::vector<uint8_t>& out);

// Appends the IEND chunk that ends the file.
void append_png_iend(std::vector<uint8_t>& out);

// Adler-32 of `data` continued from `adler` (1 to start), as zlib's adler32; vectorised.
uint32_t png_adler32(uint32_t adler, const uint8_t* data, size_t n);

}  // namespace qfx_io
