// The table of image formats qfx reads and writes. Each format is one unit (<format>_io.cpp) that
// defines its entry; everything that depends on the format (sniffing, the memory a decode takes,
// decoding, metadata, encoding, names and extensions, versions) goes through the table, so a new
// format is its unit, its line in QFX_FORMATS (image.hpp) and its tests.
//
// Nothing here calls the effects library; the decoders are safe on any input bytes (no crash, no
// longjmp across C++ objects, bounded memory) so they can serve a fuzz target as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image.hpp"

namespace qfx_io {

struct Codec {
    Format format;
    const char* name;                // "PNG", as messages name it
    const char* extensions[3];       // lower case, without the dot; the first is the one written, then null
    bool alpha;                      // the format can store transparency
    // The file's leading bytes (its signature) are this format's.
    bool (*sniff)(const uint8_t* data, size_t size);
    // See decode_memory. `whole_size` >= `size` is the size of the file `data` starts; `more` is set
    // with an error that more of the file might resolve.
    std::string (*memory)(const uint8_t* data, size_t size, const Limits& limits, uint64_t& bytes,
                          uint64_t whole_size, bool& more);
    // Decodes into `out` (empty on entry); empty string on success.
    std::string (*decode)(const uint8_t* data, size_t size, Image& out, const Limits& limits);
    // Depth, grey, orientation and side data into `out` (its format already set).
    std::string (*metadata)(const uint8_t* data, size_t size, Metadata& out);
    // Encodes straight-alpha words of a valid geometry into `out` (empty on entry).
    std::string (*encode)(const Image& image, const EncodeOptions& options, std::vector<uint8_t>& out);
    std::string (*version)();  // "libpng 1.6.39"
};

#define QFX_DECLARE_CODEC(name) extern const Codec name##_codec;
QFX_FORMATS(QFX_DECLARE_CODEC)
#undef QFX_DECLARE_CODEC

// Every codec, in the order of QFX_FORMATS.
std::span<const Codec* const> codecs();

// The codec of a known format; null for Format::unknown.
const Codec* codec_of(Format format);

// The format from the leading bytes of a file (its signature), not from the file name.
Format sniff_format(const uint8_t* data, size_t size);

// The most memory, in bytes, that decode_image can take for these bytes: the pixel words and the
// codec's working memory, from the header alone. Empty string on success; otherwise the error that
// decode_image would give, in particular when the file is too short to hold the image its header
// claims. Formats it does not know give 0 bytes and no error. `data` may be the first bytes of a
// file of `whole_size` bytes (when larger than `size`); an error then may also mean that the header
// reaches beyond them, and `*more` (when given) is set if so. A file too short for its header, or
// whose header is not where the format puts it, is an error from its first bytes.
std::string decode_memory(const uint8_t* data, size_t size, const Limits& limits, uint64_t& bytes,
                          uint64_t whole_size = 0, bool* more = nullptr);

// Decodes a PNG (1- to 16-bit grey, grey + alpha, RGB, RGBA, palette, transparency chunk, interlaced),
// a JPEG (grey, RGB/YCbCr, CMYK/YCCK), a WebP (lossy, lossless, alpha; of an animation the first
// frame) or a TIFF (first page; see tiff_io.hpp) held in memory into `out`. Alpha stays straight, as files store it. Files
// without alpha get alpha 255; 16-bit samples are scaled to 8 bits with rounding; no gamma or
// colour-profile conversion is done. The pixel memory grows with the rows actually decoded, so a
// header claiming more than the file holds costs only what is there. Returns an empty string on
// success; otherwise a one-line reason and `out` is left empty.
std::string decode_image(const uint8_t* data, size_t size, Image& out, const Limits& limits = {});

// Reads the metadata of a file in a known format held in memory. Unreadable side data is skipped; the
// result is an empty string, or the reason when the header itself cannot be read.
std::string read_metadata(const uint8_t* data, size_t size, Metadata& out);

// Encodes straight-alpha words. PNG: grey or RGB, with alpha when some word has it, iCCP, eXIf, pHYs and
// an iTXt XMP packet. JPEG: grey or YCbCr (alpha ignored: flatten first), APP1 EXIF and XMP, APP2 ICC,
// JFIF density. WebP: see webp_io.hpp. TIFF: see tiff_io.hpp. Empty string on success.
std::string encode_image(Format format, const Image& image, const EncodeOptions& options,
                         std::vector<uint8_t>& out);

// The format named "png", "jpeg", "webp", "tiff" or by one of its usual file extensions (without the
// dot, any case).
std::optional<Format> format_from_name(std::string_view name);
const char* format_name(Format format);       // "PNG", "JPEG", "WebP", "TIFF"; "unknown"
const char* format_extension(Format format);  // "png", "jpg", "webp", "tif"; ""

// "png, jpeg (.jpg), webp, tiff (.tif)", for messages.
std::string format_list();

// "libpng 1.6.39, libjpeg-turbo 2.1.5, libwebp 1.2.4, libtiff 4.5.0"
std::string all_codec_versions();

}  // namespace qfx_io
