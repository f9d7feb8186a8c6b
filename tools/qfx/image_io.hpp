// Image decoding and encoding for the qfx host: PNG and JPEG bytes to and from the library's pixel
// words (A in bits 24-31, then R, G, B; rows packed, stride 4 * width bytes).
//
// Nothing here calls the effects library; the functions are safe on any input bytes (no crash, no
// longjmp across C++ objects, bounded memory) so they can serve a fuzz target as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "png_encoder.hpp"

namespace qfx_io {

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;  // width * height words, row after row

    int32_t stride_bytes() const { return width * 4; }
};

struct Limits {
    // Largest width * height accepted from a file; the decoders refuse bigger images before they
    // allocate anything for the pixels. 256 Mpx is 1 GiB of pixel words.
    uint64_t max_pixels = uint64_t{1} << 28;
    // Strict (the default): a CRC error in any PNG chunk, libpng's benign errors and libjpeg's
    // warnings about corrupt or missing data are decode errors. Lenient: what the codecs accept is
    // accepted (a damaged ancillary PNG chunk is dropped, missing JPEG data is decoded as grey), and
    // what they reported is added to `warnings` when it is set.
    bool lenient = false;
    std::vector<std::string>* warnings = nullptr;
    // One-line notes about a file whose pixels are whole but not read as stored (samples narrowed
    // from floating point, the first of several frames), strict and lenient alike, when set.
    std::vector<std::string>* notes = nullptr;
};

// Adds `text` to `list` (when set) unless it is there; at most 8 lines.
inline void add_note(std::vector<std::string>* list, const std::string& text) {
    if (list == nullptr || list->size() >= 8) return;
    for (const std::string& line : *list)
        if (line == text) return;
    try {
        list->push_back(text);
    } catch (...) {
    }
}

enum class Format { unknown, png, jpeg, webp, tiff };

// The format from the leading bytes of a file (its signature), not from the file name.
Format sniff_format(const uint8_t* data, size_t size);

// Empty when width x height fits the library's 32-bit geometry (4 * width and width * height within
// INT32_MAX) and `limits`; otherwise the reason, as a sentence fragment such as
// "image is 70000 x 70000 pixels, beyond ...".
std::string check_geometry(uint64_t width, uint64_t height, const Limits& limits);

// The most memory, in bytes, that decode_image can take for these bytes: the pixel words and the
// codec's working memory, from the header alone. Empty string on success; otherwise the error that
// decode_image would give, in particular when the file is too short to hold the image its header
// claims. Formats it does not know give 0 bytes and no error. `data` may be the first bytes of a
// file of `whole_size` bytes (when larger than `size`); an error then may also mean that the header
// reaches beyond them.
std::string decode_memory(const uint8_t* data, size_t size, const Limits& limits, uint64_t& bytes,
                          uint64_t whole_size = 0);

// Decodes a PNG (1- to 16-bit grey, grey + alpha, RGB, RGBA, palette, transparency chunk, interlaced),
// a JPEG (grey, RGB/YCbCr, CMYK/YCCK), a WebP (lossy, lossless, alpha; still images) or a TIFF (first
// page; see tiff_io.hpp) held in memory into `out`. Alpha stays straight, as files store it. Files without alpha get alpha 255;
// 16-bit samples are scaled to 8 bits with rounding; no gamma or colour-profile conversion is done.
// The pixel memory grows with the rows actually decoded, so a header claiming more than the file
// holds costs only what is there. Returns an empty string on success; otherwise a one-line reason
// and `out` is left empty.
std::string decode_image(const uint8_t* data, size_t size, Image& out, const Limits& limits = {});

// Encodes to PNG: 8-bit RGB when every alpha byte is 255, RGBA otherwise, the image data compressed
// on several cores (png_encoder.hpp). Empty string on success.
std::string encode_png(const Image& image, std::vector<uint8_t>& out, const PngOptions& options = {});

// Encodes to baseline JPEG (4:2:0 below quality 90, 4:4:4 from 90 on) at `quality` 1-100. JPEG has
// no alpha: the alpha bytes are dropped. Empty string on success.
std::string encode_jpeg(const Image& image, int quality, std::vector<uint8_t>& out);

// "libpng 1.6.39, libjpeg-turbo 2.1.5" (libpng's version as loaded at run time).
std::string codec_versions();

}  // namespace qfx_io
