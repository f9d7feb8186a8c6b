// The types every part of the qfx host shares: an image as the library's pixel words (A in bits
// 24-31, then R, G, B; rows packed, stride 4 * width bytes), the limits a decoder keeps to, what a
// file says beside its pixels, and what an encoder is asked to write. No codec lives here; each
// format is one unit (<format>_io.cpp) and codecs.hpp holds their table.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Every format qfx reads and writes, in the order files are sniffed and formats are listed. A new
// format adds its name here and its unit, which defines `const Codec <name>_codec` (codecs.hpp).
#define QFX_FORMATS(X) X(png) X(jpeg) X(webp) X(tiff)

namespace qfx_io {

static_assert(std::endian::native == std::endian::little,
              "pixel words are read and written as B, G, R, A bytes");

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
    // Damage to the pixels (a CRC mismatch, truncated or corrupt compressed or entropy-coded data) is
    // a decode error unless `lenient`; lenient decoding accepts what the codecs accept (a damaged
    // ancillary PNG chunk is dropped, missing JPEG data is decoded as grey) and adds what they
    // reported to `warnings` when it is set.
    bool lenient = false;
    std::vector<std::string>* warnings = nullptr;
    // A quirk with intact pixels is decoded in either mode: a metadata chunk or profile that is out of
    // place, duplicated, inconsistent or unfit for the image is left out, bytes after the last scan
    // are skipped, an animation or a file of pages gives its first frame, floating-point samples are
    // narrowed to 8 bits; each is added to `notes` when it is set.
    std::vector<std::string>* notes = nullptr;
};

#define QFX_FORMAT_ENUMERATOR(name) name,
enum class Format { unknown, QFX_FORMATS(QFX_FORMAT_ENUMERATOR) };
#undef QFX_FORMAT_ENUMERATOR

struct Resolution {
    enum class Unit { none, aspect, inch, cm };  // none: not stored; aspect: a pixel shape only
    Unit unit = Unit::none;
    double x = 0;  // pixels per unit
    double y = 0;
};

// What a file says about its pixels besides the pixels: how it was stored (format, depth, grey), its
// EXIF orientation, and the side data qfx carries from input to output (colour profile, EXIF, XMP,
// resolution). The pixels are never colour-converted: an ICC profile travels as bytes so that viewers
// interpret the output as they did the input.
struct Metadata {
    Format format = Format::unknown;
    int bit_depth = 8;    // bits per sample as stored (16 for 16-bit PNG and TIFF)
    bool grey = false;    // stored as grey, with or without alpha
    int orientation = 1;  // EXIF (or TIFF) orientation 1-8; 1 also when the file has none
    std::vector<uint8_t> icc;
    std::vector<uint8_t> exif;  // TIFF-structured EXIF, without the "Exif\0\0" prefix of JPEG
    std::string xmp;            // the XMP packet as stored
    Resolution resolution;
    std::vector<std::string> notes;  // side data left out because it is not well formed, a line each
};

enum class PngFilter {
    none,
    sub,
    up,
    average,
    paeth,
    adaptive,  // per row the filter with the smallest sum of absolute (signed) bytes, as libpng picks
};

struct PngOptions {
    int level = 4;                          // zlib level 0 (stored) .. 9 (smallest)
    PngFilter filter = PngFilter::adaptive;
    int threads = 0;  // 0: the concurrency of the calling task arena; 1: the calling thread only
    int strip_rows = 0;  // rows per strip; 0: about 256 KiB of filtered data (for tests: any)
};

struct EncodeOptions {
    int quality = 92;       // JPEG and lossy WebP, 1-100
    bool lossless = false;  // WebP
    PngOptions png;         // level, filter and threads of the PNG encoder
    bool grey = false;      // write grey samples (taken from B; the caller checks R = G = B)
    int orientation = 1;    // the orientation the written pixels still need (TIFF tag; EXIF as given)
    const Metadata* metadata = nullptr;  // ICC profile, EXIF, XMP and resolution to carry, or none
};

// Empty when width x height fits the library's 32-bit geometry (4 * width and width * height within
// INT32_MAX) and `limits`; otherwise the reason, as a sentence fragment such as
// "image is 70000 x 70000 pixels, beyond ...".
std::string check_geometry(uint64_t width, uint64_t height, const Limits& limits);

// Adds `text` to `lines` when that is set: at most 8 lines, each once.
void add_line(std::vector<std::string>* lines, const std::string& text);

}  // namespace qfx_io
