#include "tiff_io.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <libexif/exif-data.h>
#include <tiffio.h>

#include "alpha.hpp"
#include "codecs.hpp"
#include "metadata.hpp"

namespace qfx_io {
namespace {

// ------------------------------------------------------------------------------ memory-backed files

struct MemoryFile {
    const uint8_t* data = nullptr;     // reading
    std::vector<uint8_t>* out = nullptr;  // writing
    uint64_t size = 0;
    uint64_t pos = 0;
    char message[256] = {};  // the first error
    char warning[256] = {};  // the first warning while `watching`
    char quirk[256] = {};    // the first note while `watching`: a quirk that left the pixels whole
    bool watching = false;
};

tmsize_t file_read(thandle_t handle, void* buffer, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(handle);
    // A file being written is read back too (to go back to its first directory).
    const uint8_t* bytes = f->data != nullptr ? f->data : f->out != nullptr ? f->out->data() : nullptr;
    if (bytes == nullptr || n < 0 || f->pos >= f->size) return 0;
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), f->size - f->pos);
    std::memcpy(buffer, bytes + f->pos, count);
    f->pos += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t file_write(thandle_t handle, void* buffer, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(handle);
    if (f->out == nullptr || n < 0) return -1;
    try {
        const uint64_t end = f->pos + static_cast<uint64_t>(n);
        if (end > f->out->size()) f->out->resize(end);
        std::memcpy(f->out->data() + f->pos, buffer, static_cast<size_t>(n));
        f->pos = end;
        f->size = f->out->size();
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return n;
}

toff_t file_seek(thandle_t handle, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(handle);
    uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size : 0;
    const uint64_t target = base + offset;
    if (f->data != nullptr && target > f->size) return static_cast<toff_t>(-1);
    f->pos = target;
    return target;
}

int file_close(thandle_t) { return 0; }
toff_t file_size(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }

int file_map(thandle_t handle, void** base, toff_t* size) {
    auto* f = static_cast<MemoryFile*>(handle);
    if (f->data == nullptr) return 0;
    *base = const_cast<uint8_t*>(f->data);
    *size = f->size;
    return 1;
}

void file_unmap(thandle_t, void*, toff_t) {}

// The first message into `to`, without the file name libtiff puts in front of some ("memory: ").
void keep_message(char (&to)[256], const char* format, va_list args) {
    if (to[0] != '\0') return;
    std::vsnprintf(to, sizeof to, format, args);
    constexpr char name[] = "memory: ";
    if (std::strncmp(to, name, sizeof name - 1) == 0)
        std::memmove(to, to + sizeof name - 1, std::strlen(to) - (sizeof name - 2));
}

int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
    keep_message(static_cast<MemoryFile*>(user)->message, format, args);
    return 1;
}

// Warnings that leave the pixels whole: a JPEG strip's size or markers unlike the directory's, an
// LZW strip without its end code (data that ends early is an error of its own).
bool harmless_warning(const char* text) {
    for (const char* start : {"Improper JPEG", "Warning: unknown JFIF", "Unknown Adobe color transform",
                              "Application transferred too many scanlines", "LZWDecode: Strip"})
        if (std::strncmp(text, start, std::strlen(start)) == 0) return true;
    return false;
}

// Whether the `count` bytes libjpeg skipped before the EOI marker that ends the strip or tile being
// decoded are padding (zeros or 0xFF fill). A scan in which libjpeg lost its place ends early, the
// rest of it skipped the same way: damage.
bool padding_before_eoi(TIFF* tif, const MemoryFile& f, unsigned count) {
    if (f.data == nullptr || count == 0) return false;
    const uint32_t strile = TIFFIsTiled(tif) ? TIFFCurrentTile(tif) : TIFFCurrentStrip(tif);
    const uint64_t at = TIFFGetStrileOffset(tif, strile), bytes = TIFFGetStrileByteCount(tif, strile);
    if (at > f.size || bytes > f.size - at || bytes < 2) return false;
    const uint8_t* start = f.data + at;
    const uint8_t* end = start + bytes;
    while (end - start >= 2 && !(end[-2] == 0xFF && end[-1] == 0xD9)) --end;
    if (end - start < 2) return false;
    end -= 2;
    while (end > start && end[-1] == 0xFF) --end;
    if (end - start < static_cast<ptrdiff_t>(count)) return false;
    return std::all_of(end - count, end, [](uint8_t b) { return b == 0x00 || b == 0xFF; });
}

// Warnings while the directory is read (unknown or badly typed tags) concern metadata and are
// dropped; from the first pixel on, the codecs' warnings (corrupt JPEG data, a bad fax code word,
// short strips) are kept: they mean damaged pixels.
int on_warning(TIFF* tif, void* user, const char*, const char* format, va_list args) {
    auto* f = static_cast<MemoryFile*>(user);
    if (!f->watching || f->warning[0] != '\0') return 1;
    char text[256] = {};
    keep_message(text, format, args);
    if (harmless_warning(text)) return 1;
    // As in JPEG files: padding between a strip's last scan and its end, and scan parameters that a
    // sequential decoder does not use, leave the pixels whole.
    unsigned bytes = 0, marker = 0;
    if (std::sscanf(text, "Corrupt JPEG data: %u extraneous bytes before marker 0x%x", &bytes, &marker) == 2 &&
        marker == 0xD9 && padding_before_eoi(tif, *f, bytes)) {
        if (f->quirk[0] == '\0')
            std::snprintf(f->quirk, sizeof f->quirk, "ignored: %u bytes after the last scan", bytes);
        return 1;
    }
    if (std::strncmp(text, "Invalid SOS parameters for sequential JPEG", 42) == 0) {
        if (f->quirk[0] == '\0') std::snprintf(f->quirk, sizeof f->quirk, "ignored: %s", text);
        return 1;
    }
    std::memcpy(f->warning, text, sizeof text);
    return 1;
}

// An open TIFF over memory; errors and warnings go to the file's message, never to the terminal.
// Reading maps the memory ("r"): libtiff then reads strips and tiles in place (without that, its
// copy of an uncompressed tile fails when the RGBA interface asks for more than the tile).
class Tiff {
public:
    Tiff(MemoryFile& file, const char* mode, uint64_t max_alloc) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (options == nullptr) return;
        TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &file);
        TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &file);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(max_alloc));
        tiff_ = TIFFClientOpenExt("memory", mode, &file, file_read, file_write, file_seek, file_close,
                                  file_size, file_map, file_unmap, options);
        TIFFOpenOptionsFree(options);
    }
    ~Tiff() { close(); }
    void close() {
        if (tiff_ != nullptr) TIFFClose(tiff_);
        tiff_ = nullptr;
    }
    TIFF* get() const { return tiff_; }
    Tiff(const Tiff&) = delete;
    Tiff& operator=(const Tiff&) = delete;

private:
    TIFF* tiff_ = nullptr;
};

std::string failure(const MemoryFile& file, const char* fallback) {
    return std::string("corrupt TIFF: ") + (file.message[0] != '\0' ? file.message : fallback);
}

uint64_t alloc_limit(const Limits& limits) {
    return std::max<uint64_t>(uint64_t{64} << 20, std::min<uint64_t>(limits.max_pixels, INT32_MAX) * 8);
}

struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    uint16_t sample_format = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t alpha = 0;  // EXTRASAMPLE_ASSOCALPHA or _UNASSALPHA when the first extra sample is alpha
    uint16_t subsampling[2] = {1, 1};  // YCbCr: chroma samples cover this many pixels across and down
};

// The first page's layout. JPEG-compressed YCbCr is asked of libjpeg as RGB, so that it reads row
// by row like any RGB file.
Layout layout_of(TIFF* tif) {
    Layout l;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sample_format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t extra_count = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0 && extra != nullptr)
        l.alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    if (l.photometric == PHOTOMETRIC_YCBCR) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &l.subsampling[0], &l.subsampling[1]);
        if (l.compression == COMPRESSION_JPEG && l.samples == 3 && l.bits == 8 &&
            l.planar == PLANARCONFIG_CONTIG && TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) {
            l.photometric = PHOTOMETRIC_RGB;
            l.subsampling[0] = l.subsampling[1] = 1;
        }
    }
    return l;
}

bool grey_photometric(uint16_t p) { return p == PHOTOMETRIC_MINISBLACK || p == PHOTOMETRIC_MINISWHITE; }
bool floating(const Layout& l) { return l.sample_format == SAMPLEFORMAT_IEEEFP; }

// The most one byte of the image data expands to under each compression with a simple bound
// (deflate: a 258-byte match in two 1-bit codes; LZW: a 4096-byte string in a 12-bit code;
// PackBits: 128 bytes in two); 0 where there is none to use.
uint64_t max_expansion(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032;
    case COMPRESSION_LZW: return 2731;
    case COMPRESSION_PACKBITS: return 64;
    default: return 0;
    }
}

// Codecs that decode a strip or tile in one piece (whatever part of it is asked for).
bool whole_piece_codec(uint16_t compression) {
    return compression == COMPRESSION_JBIG || compression == COMPRESSION_WEBP || compression == COMPRESSION_LERC ||
           compression == COMPRESSION_OJPEG;
}

// Grey or RGB, the first extra sample (if any) taken as alpha: 8- or 16-bit integers, 16-, 32- or
// 64-bit floating point, interleaved or in separate planes; or grey alone in 1, 2 or 4 bits. Read by
// this file's own loop, row by row as the codec gives them (separate planes a strip at a time).
bool direct_layout(const Layout& l) {
    const uint16_t colours = grey_photometric(l.photometric) ? 1 : l.photometric == PHOTOMETRIC_RGB ? 3 : 0;
    if (colours == 0 || l.samples < colours || l.samples > colours + 4) return false;
    if (l.planar != PLANARCONFIG_CONTIG && (l.planar != PLANARCONFIG_SEPARATE || l.bits < 8)) return false;
    if (l.sample_format == SAMPLEFORMAT_UINT && (l.bits == 8 || l.bits == 16)) return true;
    if (floating(l) && (l.bits == 16 || l.bits == 32 || l.bits == 64)) return true;
    return l.sample_format == SAMPLEFORMAT_UINT && colours == 1 && l.samples == 1 &&
           (l.bits == 1 || l.bits == 2 || l.bits == 4) && !whole_piece_codec(l.compression);
}

uint32_t narrow16(uint32_t v) { return (v * 255 + 32767) / 65535; }

// Floating-point samples: 0..1 maps to 0..255, rounded half up, values outside clamped (NaN is 0).
uint32_t narrow_unit(double v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return static_cast<uint32_t>(v * 255 + 0.5);
}

// IEEE half precision to single (exact).
float half_to_float(uint16_t h) {
    const uint32_t sign = uint32_t(h >> 15) << 31;
    uint32_t exponent = h >> 10 & 0x1F, mantissa = h & 0x3FF;
    uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | mantissa << 13;
    } else if (exponent != 0) {
        bits = sign | (exponent + 112) << 23 | mantissa << 13;
    } else if (mantissa == 0) {
        bits = sign;
    } else {  // subnormal: normalise
        exponent = 113;
        while ((mantissa & 0x400) == 0) mantissa <<= 1, --exponent;
        bits = sign | exponent << 23 | (mantissa & 0x3FF) << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// `count` pixels of one row of interleaved samples (as libtiff gives them, in this machine's byte
// order) to words.
void samples_to_words(const Layout& l, const uint8_t* row, uint32_t* words, uint32_t count) {
    const bool grey = grey_photometric(l.photometric);
    const uint16_t colours = grey ? 1 : 3;
    const bool has_alpha = l.samples > colours;
    const uint32_t range = (1u << (l.bits < 8 ? l.bits : 1)) - 1;
    auto sample = [&](uint32_t x, uint32_t s) -> uint32_t {
        const size_t index = size_t{x} * l.samples + s;
        if (l.bits < 8) {
            const size_t bit = index * l.bits;
            return (row[bit / 8] >> (8 - l.bits - bit % 8) & range) * 255 / range;
        }
        if (l.bits == 8) return row[index];
        if (!floating(l)) {
            uint16_t v;
            std::memcpy(&v, row + index * 2, 2);
            return narrow16(v);
        }
        if (l.bits == 16) {
            uint16_t v;
            std::memcpy(&v, row + index * 2, 2);
            return narrow_unit(static_cast<double>(half_to_float(v)));
        }
        if (l.bits == 32) {
            float v;
            std::memcpy(&v, row + index * 4, 4);
            return narrow_unit(static_cast<double>(v));
        }
        double v;
        std::memcpy(&v, row + index * 8, 8);
        return narrow_unit(v);
    };
    for (uint32_t x = 0; x < count; ++x) {
        uint32_t r, g, b;
        if (grey) {
            r = g = b = l.photometric == PHOTOMETRIC_MINISWHITE ? 255 - sample(x, 0) : sample(x, 0);
        } else {
            r = sample(x, 0), g = sample(x, 1), b = sample(x, 2);
        }
        const uint32_t a = has_alpha ? sample(x, colours) : 255;
        uint32_t word = a << 24 | std::min(r, 255u) << 16 | std::min(g, 255u) << 8 | std::min(b, 255u);
        if (has_alpha && l.alpha == EXTRASAMPLE_ASSOCALPHA) word = unpremultiply_word(word);
        words[x] = word;
    }
}

// What the codec reported while it decoded pixels. Strict: the error. Lenient: the first report
// becomes a warning and the pixels are taken as decoded.
struct Damage {
    MemoryFile& file;
    const Limits& limits;
    bool noted = false;

    std::string check() {
        const char* text = file.message[0] != '\0' ? file.message : file.warning[0] != '\0' ? file.warning : nullptr;
        if (text == nullptr) return {};
        if (!limits.lenient) return std::string("corrupt TIFF: ") + text;
        if (!noted) add_line(limits.warnings, text);
        noted = true;
        file.message[0] = file.warning[0] = '\0';
        return {};
    }
};

// The image's words grow with the rows decoded: reserved once (no page is touched), resized as rows
// arrive, so a file whose data stops early costs what it held.
uint32_t* grow(Image& out, const Layout& l, uint32_t rows) {
    const size_t words = size_t{rows} * l.width;
    if (out.pixels.size() < words) out.pixels.resize(words);
    return out.pixels.data();
}

// A buffer that is not cleared: its pages are taken as the codec writes them.
template <typename T>
std::unique_ptr<T[]> uncleared(size_t n) {
    return std::unique_ptr<T[]>(new T[n]);
}

// Separate planes (plane s at `planes` + s * `plane_bytes`) to `count` interleaved pixels.
void interleave(const Layout& l, const uint8_t* planes, size_t plane_bytes, uint32_t count, uint8_t* row) {
    const size_t size = l.bits / 8;
    for (uint32_t x = 0; x < count; ++x)
        for (uint16_t s = 0; s < l.samples; ++s)
            std::memcpy(row + (size_t{x} * l.samples + s) * size, planes + s * plane_bytes + x * size, size);
}

// Separate planes in strips: a strip of each plane, then their rows.
std::string read_plane_strips(TIFF* tif, const Layout& l, MemoryFile& file, Damage& damage, Image& out) {
    uint32_t strip_rows = l.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &strip_rows);
    strip_rows = std::clamp<uint32_t>(strip_rows, 1, l.height);
    const size_t plane_row = size_t{l.width} * (l.bits / 8);
    const size_t strip_bytes = plane_row * strip_rows;
    if (TIFFStripSize(tif) < 0 || uint64_t(TIFFStripSize(tif)) < strip_bytes) return failure(file, "bad strip size");
    const auto strips = uncleared<uint8_t>(strip_bytes * l.samples);
    std::vector<uint8_t> row(plane_row * l.samples);
    for (uint32_t y = 0; y < l.height; y += strip_rows) {
        const uint32_t rows = std::min(strip_rows, l.height - y);
        const tmsize_t want = static_cast<tmsize_t>(plane_row * rows);
        for (uint16_t s = 0; s < l.samples; ++s) {
            uint8_t* to = strips.get() + s * strip_bytes;
            const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, s), to, want);
            if (got < 0) return failure(file, "bad image data");
            if (got < want) std::memset(to + got, 0, size_t(want - got));
            if (std::string error = damage.check(); !error.empty()) return error;
        }
        uint32_t* words = grow(out, l, y + rows);
        for (uint32_t r = 0; r < rows; ++r) {
            interleave(l, strips.get() + r * plane_row, strip_bytes, l.width, row.data());
            samples_to_words(l, row.data(), words + size_t{y + r} * l.width, l.width);
        }
    }
    return {};
}

std::string read_direct(TIFF* tif, const Layout& l, MemoryFile& file, Damage& damage, Image& out) {
    const bool separate = l.planar == PLANARCONFIG_SEPARATE;
    const uint16_t planes = separate ? l.samples : 1;
    const uint32_t in_plane = separate ? 1 : l.samples;  // samples of a pixel in one plane
    const size_t row_bytes = (size_t{l.width} * l.samples * l.bits + 7) / 8;
    if (TIFFIsTiled(tif)) {
        uint32_t tile_w = 0, tile_h = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_w);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_h);
        const tmsize_t tile_bytes = TIFFTileSize(tif);
        const uint64_t tile_row_bytes = (uint64_t{tile_w} * in_plane * l.bits + 7) / 8;
        if (tile_w == 0 || tile_h == 0 || tile_bytes <= 0 || uint64_t(tile_bytes) < tile_row_bytes * tile_h)
            return failure(file, "bad tile size");
        // A tile may overhang the image, but not by more than a tile's usual size each way.
        if (tile_w > l.width + 1024 || tile_h > l.height + 1024 || uint64_t(tile_bytes) > tile_row_bytes * tile_h * 2)
            return failure(file, "tiles larger than the image");
        const size_t plane_bytes = static_cast<size_t>(tile_bytes);
        const auto tile = uncleared<uint8_t>(plane_bytes * planes);
        std::vector<uint8_t> row(separate ? size_t{tile_w} * l.samples * (l.bits / 8) : 0);
        for (uint32_t ty = 0; ty < l.height; ty += tile_h) {
            const uint32_t rows = std::min(tile_h, l.height - ty);
            for (uint32_t tx = 0; tx < l.width; tx += tile_w) {
                for (uint16_t s = 0; s < planes; ++s) {
                    uint8_t* to = tile.get() + s * plane_bytes;
                    const tmsize_t got = TIFFReadTile(tif, to, tx, ty, 0, s);
                    if (got < 0) return failure(file, "bad tile");
                    if (got < tile_bytes) std::memset(to + got, 0, size_t(tile_bytes - got));
                    if (std::string error = damage.check(); !error.empty()) return error;
                }
                uint32_t* words = grow(out, l, ty + rows);
                const uint32_t cols = std::min(tile_w, l.width - tx);
                for (uint32_t y = 0; y < rows; ++y) {
                    const uint8_t* samples = tile.get() + y * tile_row_bytes;
                    if (separate) interleave(l, samples, plane_bytes, cols, row.data()), samples = row.data();
                    samples_to_words(l, samples, words + size_t{ty + y} * l.width + tx, cols);
                }
            }
        }
        return {};
    }
    if (separate) return read_plane_strips(tif, l, file, damage, out);
    const tmsize_t scanline = TIFFScanlineSize(tif);
    if (scanline <= 0 || uint64_t(scanline) < row_bytes) return failure(file, "bad row size");
    std::vector<uint8_t> row(static_cast<size_t>(scanline));
    for (uint32_t y = 0; y < l.height; ++y) {
        if (TIFFReadScanline(tif, row.data(), y, 0) < 0) return failure(file, "bad image data");
        if (std::string error = damage.check(); !error.empty()) return error;
        samples_to_words(l, row.data(), grow(out, l, y + 1) + size_t{y} * l.width, l.width);
    }
    return {};
}

// Rows the RGBA interface is given at a time: a strip's or a tile's.
uint32_t rgba_band(TIFF* tif, const Layout& l) {
    uint32_t rows = l.height;
    if (TIFFIsTiled(tif)) TIFFGetField(tif, TIFFTAG_TILELENGTH, &rows);
    else TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    return std::clamp<uint32_t>(rows, 1, l.height);
}

// libtiff's RGBA interface clears a whole strip or tile before its codec writes a byte. Where the
// data has no size bound and pieces are large, each is first decoded into pages taken as the codec
// writes them: a piece that does not decode then costs what it gave.
std::string probe_band(TIFF* tif, const Layout& l, uint32_t y, uint32_t rows, MemoryFile& file, Damage& damage) {
    const bool tiled = TIFFIsTiled(tif) != 0;
    const tmsize_t piece = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (max_expansion(l.compression) != 0 || piece < (tmsize_t{16} << 20)) return {};
    uint32_t tile_w = l.width;
    if (tiled) TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_w);
    const uint16_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
    const auto buffer = uncleared<uint8_t>(static_cast<size_t>(piece));
    for (uint16_t s = 0; s < planes; ++s)
        for (uint32_t x = 0; x < l.width; x += std::max<uint32_t>(tile_w, 1)) {
            const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, s), buffer.get(), piece)
                                       : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, s), buffer.get(),
                                                              TIFFVStripSize(tif, rows));
            if (got < 0) return failure(file, "bad image data");
            if (std::string error = damage.check(); !error.empty()) return error;
        }
    return {};
}

// libtiff's RGBA interface, a band of rows at a time, in stored row order (no flips: orientation
// is applied by the caller).
std::string read_rgba(TIFF* tif, const Layout& l, MemoryFile& file, Damage& damage, Image& out) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message))
        return std::string("unsupported TIFF: ") + (message[0] != '\0' ? message : "unknown layout");
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, tif, damage.limits.lenient ? 0 : 1, message))
        return std::string("unsupported TIFF: ") + message;
    struct End {
        TIFFRGBAImage* img;
        ~End() { TIFFRGBAImageEnd(img); }
    } end{&img};
    img.req_orientation = img.orientation;
    const bool premultiplied = img.alpha != 0;  // the interface premultiplies unassociated alpha too
    const uint32_t band = rgba_band(tif, l);
    const auto raster = uncleared<uint32_t>(size_t{band} * l.width);
    for (uint32_t y = 0; y < l.height; y += band) {
        const uint32_t rows = std::min(band, l.height - y);
        img.row_offset = static_cast<int>(y);
        img.col_offset = 0;
        // Leniently, a strip that fails is skipped: its rows are zero, not what the band held.
        if (damage.limits.lenient) std::fill_n(raster.get(), size_t{rows} * l.width, 0u);
        if (std::string error = probe_band(tif, l, y, rows, file, damage); !error.empty()) return error;
        if (!TIFFRGBAImageGet(&img, raster.get(), l.width, rows)) return failure(file, "bad image data");
        if (std::string error = damage.check(); !error.empty()) return error;
        uint32_t* words = grow(out, l, y + rows) + size_t{y} * l.width;
        for (size_t i = 0; i < size_t{rows} * l.width; ++i) {
            const uint32_t abgr = raster[i];
            const uint32_t word =
                (abgr & 0xFF000000u) | (abgr & 0xFF) << 16 | (abgr & 0xFF00) | (abgr >> 16 & 0xFF);
            words[i] = premultiplied ? unpremultiply_word(word) : word;
        }
    }
    return {};
}

// ------------------------------------------------------------------------------------ EXIF to TIFF

struct ExifHolder {
    ExifData* data = nullptr;
    ~ExifHolder() {
        if (data != nullptr) exif_data_unref(data);
    }
};

bool load_exif(const std::vector<uint8_t>& exif, ExifHolder& holder) {
    if (exif.size() < 8) return false;
    holder.data = exif_data_new();
    if (holder.data == nullptr) return false;
    exif_data_unset_option(holder.data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(holder.data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    std::vector<uint8_t> framed = {'E', 'x', 'i', 'f', 0, 0};
    framed.insert(framed.end(), exif.begin(), exif.end());
    exif_data_load_data(holder.data, framed.data(), static_cast<unsigned>(framed.size()));
    return holder.data->ifd[EXIF_IFD_0]->count + holder.data->ifd[EXIF_IFD_EXIF]->count > 0;
}

// The text tags of EXIF's first directory are TIFF's own: they go into the image's directory.
constexpr uint32_t exif_text_tags[] = {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,     TIFFTAG_MODEL,
                                       TIFFTAG_SOFTWARE,         TIFFTAG_DATETIME, TIFFTAG_ARTIST,
                                       TIFFTAG_COPYRIGHT};

void set_text_tags(TIFF* tif, const ExifData* data) {
    for (uint32_t tag : exif_text_tags) {
        const ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], static_cast<ExifTag>(tag));
        if (e == nullptr || e->format != EXIF_FORMAT_ASCII || e->size == 0) continue;
        const char* chars = reinterpret_cast<const char*>(e->data);
        const std::string text(chars, strnlen(chars, e->size));
        TIFFSetField(tif, tag, text.c_str());
    }
}

// One EXIF entry as a field of libtiff's EXIF directory, in the C type libtiff keeps it in (rationals
// as float or double). Entries libtiff does not know, pointers to other directories and maker notes
// (whose offsets point into the original file) are left out.
void set_exif_field(TIFF* tif, const ExifEntry* e, ExifByteOrder order) {
    if (e->tag == EXIF_TAG_MAKER_NOTE || e->tag == EXIF_TAG_INTEROPERABILITY_IFD_POINTER) return;
    const TIFFField* field = TIFFFindField(tif, e->tag, TIFF_ANY);
    if (field == nullptr || e->data == nullptr) return;
    const TIFFDataType type = TIFFFieldDataType(field);
    const uint32_t tag = e->tag;
    if (type == TIFF_ASCII) {
        if (e->format != EXIF_FORMAT_ASCII) return;
        const char* chars = reinterpret_cast<const char*>(e->data);
        const std::string text(chars, strnlen(chars, e->size));
        TIFFSetField(tif, tag, text.c_str());
        return;
    }
    const size_t n = e->components;
    const size_t unit = exif_format_get_size(e->format);
    if (n == 0 || unit == 0 || e->size < n * unit || n > 65535) return;
    std::vector<double> values(n);
    for (size_t k = 0; k < n; ++k) {
        const unsigned char* at = e->data + k * unit;
        switch (e->format) {
        case EXIF_FORMAT_BYTE:
        case EXIF_FORMAT_UNDEFINED: values[k] = at[0]; break;
        case EXIF_FORMAT_SBYTE: values[k] = static_cast<int8_t>(at[0]); break;
        case EXIF_FORMAT_SHORT: values[k] = exif_get_short(at, order); break;
        case EXIF_FORMAT_SSHORT: values[k] = exif_get_sshort(at, order); break;
        case EXIF_FORMAT_LONG: values[k] = exif_get_long(at, order); break;
        case EXIF_FORMAT_SLONG: values[k] = exif_get_slong(at, order); break;
        case EXIF_FORMAT_RATIONAL: {
            const ExifRational r = exif_get_rational(at, order);
            values[k] = r.denominator == 0 ? 0.0 : double(r.numerator) / double(r.denominator);
            break;
        }
        case EXIF_FORMAT_SRATIONAL: {
            const ExifSRational r = exif_get_srational(at, order);
            values[k] = r.denominator == 0 ? 0.0 : double(r.numerator) / double(r.denominator);
            break;
        }
        default: return;
        }
    }
    const bool real =
        type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE;
    const bool is_signed =
        type == TIFF_SBYTE || type == TIFF_SSHORT || type == TIFF_SLONG || type == TIFF_SLONG8;
    // Values of another sign than libtiff's type (a malformed entry) are held at zero.
    if (!real && !is_signed)
        for (double& v : values) v = std::max(v, 0.0);
    const int size = TIFFFieldSetGetSize(field);
    std::vector<uint8_t> packed(n * size_t(std::max(size, 1)));
    for (size_t k = 0; k < n; ++k) {
        uint8_t* to = packed.data() + k * size_t(size);
        const double v = values[k];
        if (real && size == 4) {
            const float f = static_cast<float>(v);
            std::memcpy(to, &f, 4);
        } else if (real && size == 8) {
            std::memcpy(to, &v, 8);
        } else if (!real && (size == 1 || size == 2 || size == 4 || size == 8)) {
            const int64_t i = static_cast<int64_t>(v);
            const uint64_t u = is_signed ? static_cast<uint64_t>(i) : static_cast<uint64_t>(v);
            std::memcpy(to, &u, size_t(size));  // little end first: the low bytes
        } else {
            return;
        }
    }
    if (TIFFFieldPassCount(field)) {
        if (TIFFFieldSetGetCountSize(field) == 4)
            TIFFSetField(tif, tag, static_cast<uint32_t>(n), packed.data());
        else
            TIFFSetField(tif, tag, static_cast<int>(n), packed.data());
    } else if (TIFFFieldWriteCount(field) == 1) {
        if (real) TIFFSetField(tif, tag, values[0]);
        else if (size == 8) TIFFSetField(tif, tag, static_cast<uint64_t>(values[0]));
        else if (size == 4) TIFFSetField(tif, tag, static_cast<uint32_t>(values[0]));
        else TIFFSetField(tif, tag, static_cast<int>(values[0]));
    } else if (TIFFFieldWriteCount(field) == static_cast<int>(n)) {
        TIFFSetField(tif, tag, packed.data());
    }
}

// ---------------------------------------------------------------------------------- TIFF to EXIF

// The nearest fraction with a denominator up to a million (continued fractions): 0.004 is 1/250.
std::pair<uint64_t, uint64_t> fraction(double v) {
    if (!(v > 0) || v > 4e9) return {0, 1};
    uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double x = v;
    for (int i = 0; i < 40; ++i) {
        const double whole = std::floor(x);
        const uint64_t a = static_cast<uint64_t>(whole);
        const uint64_t p2 = a * p1 + p0, q2 = a * q1 + q0;
        if (q2 > 1000000 || p2 > 0xFFFFFFFFu) break;
        p0 = p1, q0 = q1, p1 = p2, q1 = q2;
        if (x - whole < 1e-12) break;
        x = 1.0 / (x - whole);
    }
    return q1 == 0 ? std::pair<uint64_t, uint64_t>{0, 1} : std::pair<uint64_t, uint64_t>{p1, q1};
}

void add_ascii(ExifContent* content, uint32_t tag, const char* text) {
    ExifEntry* e = exif_entry_new();
    if (e == nullptr) return;
    const size_t n = std::strlen(text) + 1;
    e->data = static_cast<unsigned char*>(std::malloc(n));
    if (e->data != nullptr) {
        std::memcpy(e->data, text, n);
        e->tag = static_cast<ExifTag>(tag);
        e->format = EXIF_FORMAT_ASCII;
        e->components = e->size = static_cast<unsigned>(n);
        exif_content_add_entry(content, e);
    }
    exif_entry_unref(e);
}

// One field of libtiff's current (EXIF) directory as an EXIF entry, little-endian.
void add_field(TIFF* tif, uint32_t tag, ExifContent* content) {
    if (tag == EXIF_TAG_MAKER_NOTE || tag == EXIF_TAG_INTEROPERABILITY_IFD_POINTER) return;
    const TIFFField* field = TIFFFieldWithTag(tif, tag);
    if (field == nullptr) return;
    const TIFFDataType type = TIFFFieldDataType(field);
    if (type == TIFF_ASCII) {
        char* text = nullptr;
        if (TIFFGetField(tif, tag, &text) && text != nullptr) add_ascii(content, tag, text);
        return;
    }
    ExifFormat format;
    switch (type) {
    case TIFF_BYTE: format = EXIF_FORMAT_BYTE; break;
    case TIFF_UNDEFINED: format = EXIF_FORMAT_UNDEFINED; break;
    case TIFF_SBYTE: format = EXIF_FORMAT_SBYTE; break;
    case TIFF_SHORT: format = EXIF_FORMAT_SHORT; break;
    case TIFF_SSHORT: format = EXIF_FORMAT_SSHORT; break;
    case TIFF_LONG: format = EXIF_FORMAT_LONG; break;
    case TIFF_SLONG: format = EXIF_FORMAT_SLONG; break;
    case TIFF_RATIONAL: format = EXIF_FORMAT_RATIONAL; break;
    case TIFF_SRATIONAL: format = EXIF_FORMAT_SRATIONAL; break;
    default: return;
    }
    const int size = TIFFFieldSetGetSize(field);
    const bool real = type == TIFF_RATIONAL || type == TIFF_SRATIONAL;
    if (real ? (size != 4 && size != 8) : (size != 1 && size != 2 && size != 4)) return;
    uint32_t count = 1;
    const void* values = nullptr;
    union {
        uint64_t u64;
        double f64;
    } single{};
    if (TIFFFieldPassCount(field)) {
        void* array = nullptr;
        if (TIFFFieldSetGetCountSize(field) == 4) {
            if (!TIFFGetField(tif, tag, &count, &array)) return;
        } else {
            uint16_t short_count = 0;
            if (!TIFFGetField(tif, tag, &short_count, &array)) return;
            count = short_count;
        }
        values = array;
    } else if (TIFFFieldWriteCount(field) == 1) {
        if (!TIFFGetField(tif, tag, &single)) return;
        values = &single;
    } else {
        void* array = nullptr;
        if (TIFFFieldWriteCount(field) < 1 || !TIFFGetField(tif, tag, &array)) return;
        count = static_cast<uint32_t>(TIFFFieldWriteCount(field));
        values = array;
    }
    const size_t unit = exif_format_get_size(format);
    if (values == nullptr || count == 0 || count > 65535) return;
    ExifEntry* e = exif_entry_new();
    if (e == nullptr) return;
    e->data = static_cast<unsigned char*>(std::calloc(count, unit));
    if (e->data == nullptr) {
        exif_entry_unref(e);
        return;
    }
    e->tag = static_cast<ExifTag>(tag);
    e->format = format;
    e->components = count;
    e->size = static_cast<unsigned>(count * unit);
    const auto* bytes = static_cast<const uint8_t*>(values);
    for (uint32_t k = 0; k < count; ++k) {
        unsigned char* to = e->data + k * unit;
        const uint8_t* from = bytes + size_t(k) * size_t(size);
        if (real) {
            double v;
            if (size == 4) {
                float f;
                std::memcpy(&f, from, 4);
                v = static_cast<double>(f);
            } else {
                std::memcpy(&v, from, 8);
            }
            const auto [num, den] = fraction(std::fabs(v));
            if (format == EXIF_FORMAT_RATIONAL)
                exif_set_rational(to, EXIF_BYTE_ORDER_INTEL,
                                  {static_cast<ExifLong>(num), static_cast<ExifLong>(den)});
            else
                exif_set_srational(to, EXIF_BYTE_ORDER_INTEL,
                                   {static_cast<ExifSLong>(v < 0 ? -int64_t(num) : int64_t(num)),
                                    static_cast<ExifSLong>(den)});
        } else {
            uint32_t u = 0;
            if (size == 1) u = from[0];
            if (size == 2) {
                uint16_t h;
                std::memcpy(&h, from, 2);
                u = h;
            }
            if (size == 4) std::memcpy(&u, from, 4);
            switch (format) {
            case EXIF_FORMAT_SHORT:
            case EXIF_FORMAT_SSHORT:
                exif_set_short(to, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(u));
                break;
            case EXIF_FORMAT_LONG:
            case EXIF_FORMAT_SLONG: exif_set_long(to, EXIF_BYTE_ORDER_INTEL, u); break;
            default: to[0] = static_cast<unsigned char>(u); break;
            }
        }
    }
    exif_content_add_entry(content, e);
    exif_entry_unref(e);
}

// TIFF's own text tags, orientation (unless 1) and EXIF directory as TIFF-structured EXIF bytes, made
// by libexif; empty when the file has none of them. Leaves libtiff on the EXIF directory: call it last.
std::vector<uint8_t> tiff_exif(TIFF* tif, int orientation) {
    ExifHolder holder;
    holder.data = exif_data_new();
    if (holder.data == nullptr) return {};
    exif_data_unset_option(holder.data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_byte_order(holder.data, EXIF_BYTE_ORDER_INTEL);
    for (uint32_t tag : exif_text_tags) {
        char* text = nullptr;
        if (TIFFGetField(tif, tag, &text) && text != nullptr)
            add_ascii(holder.data->ifd[EXIF_IFD_0], tag, text);
    }
    if (orientation != 1) {
        ExifEntry* e = exif_entry_new();
        if (e != nullptr) {
            exif_content_add_entry(holder.data->ifd[EXIF_IFD_0], e);
            exif_entry_initialize(e, EXIF_TAG_ORIENTATION);
            if (e->data != nullptr && e->size >= 2)
                exif_set_short(e->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(orientation));
            exif_entry_unref(e);
        }
    }
    uint64_t offset = 0;
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &offset) && offset != 0 && TIFFReadEXIFDirectory(tif, offset)) {
        const int tags = TIFFGetTagListCount(tif);
        for (int i = 0; i < tags && i < 1024; ++i)
            add_field(tif, TIFFGetTagListEntry(tif, i), holder.data->ifd[EXIF_IFD_EXIF]);
    }
    if (holder.data->ifd[EXIF_IFD_0]->count + holder.data->ifd[EXIF_IFD_EXIF]->count == 0) return {};
    unsigned char* saved = nullptr;
    unsigned int saved_size = 0;
    exif_data_save_data(holder.data, &saved, &saved_size);
    std::vector<uint8_t> result;
    if (saved != nullptr && saved_size > 6 && std::memcmp(saved, "Exif\0\0", 6) == 0)
        result.assign(saved + 6, saved + saved_size);
    std::free(saved);
    return result;
}


// Bytes of the file inside at least one of the ranges (offsets[i], counts[i]): strips or tiles that
// share bytes count them once.
uint64_t bytes_covered(const uint64_t* offsets, const uint64_t* counts, uint32_t pieces, uint64_t file_size) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    ranges.reserve(pieces);
    for (uint32_t i = 0; i < pieces; ++i)
        if (offsets[i] < file_size && counts[i] > 0)
            ranges.emplace_back(offsets[i], offsets[i] + std::min(counts[i], file_size - offsets[i]));
    std::sort(ranges.begin(), ranges.end());
    uint64_t covered = 0, end = 0;
    for (const auto& [first, last] : ranges) {
        if (last <= end) continue;
        covered += last - std::max(first, end);
        end = last;
    }
    return covered;
}

// A file whose strips or tiles cannot expand to the image its header claims is refused before any
// pixel memory is taken, so a forged size costs what the file holds.
std::string check_data_size(TIFF* tif, const Layout& l, uint64_t file_size) {
    const uint64_t ratio = max_expansion(l.compression);
    if (ratio == 0) return {};
    const bool tiled = TIFFIsTiled(tif) != 0;
    const uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t* counts = nullptr;
    uint64_t* offsets = nullptr;
    if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) || counts == nullptr ||
        offsets == nullptr)
        return {};
    const uint64_t present = bytes_covered(offsets, counts, pieces, file_size);
    // YCbCr stores one pair of chroma samples per block of subsampled pixels.
    const uint64_t across = std::max<uint16_t>(l.subsampling[0], 1), down = std::max<uint16_t>(l.subsampling[1], 1);
    const uint64_t samples = l.photometric == PHOTOMETRIC_YCBCR && l.samples == 3
                                 ? (l.width + across - 1) / across * ((l.height + down - 1) / down) * (across * down + 2)
                                 : uint64_t{l.width} * l.height * l.samples;
    const uint64_t least = samples / 8 * l.bits;  // bytes the pixels take at the least, unpacked
    if (least <= present * ratio + 4096) return {};
    return "corrupt TIFF: " + std::to_string(present) + " bytes of image data cannot hold " +
           std::to_string(l.width) + " x " + std::to_string(l.height) + " pixels";
}

// Memory beside the pixel words: the buffers this file's loop or libtiff's RGBA interface hold
// while they decode (a row; a tile; a strip or tile of each separate plane; a band of RGBA rows with
// a strip or tile for each plane; a strip for codecs that decode one whole), and the codecs' tables.
uint64_t working_bytes(TIFF* tif, const Layout& l) {
    const bool tiled = TIFFIsTiled(tif) != 0;
    const uint64_t piece = uint64_t(std::max<tmsize_t>(tiled ? TIFFTileSize(tif) : TIFFStripSize(tif), 0));
    uint64_t bytes = uint64_t{4} << 20;
    if (direct_layout(l) && l.planar == PLANARCONFIG_SEPARATE) {
        bytes += piece * l.samples + uint64_t{l.width} * l.samples * (l.bits / 8);
    } else if (direct_layout(l)) {
        if (tiled || whole_piece_codec(l.compression)) bytes += piece;
        bytes += uint64_t(std::max<tmsize_t>(TIFFScanlineSize(tif), 0));
    } else {
        bytes += uint64_t{rgba_band(tif, l)} * l.width * 4;
        bytes += piece * (l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1);
    }
    return bytes;
}

// Opens the first page and checks its geometry and data size.
std::string open_checked(Tiff& tiff, MemoryFile& file, size_t size, const Limits& limits, Layout& l) {
    if (tiff.get() == nullptr) return failure(file, "cannot read the header");
    l = layout_of(tiff.get());
    if (std::string error = check_geometry(l.width, l.height, limits); !error.empty()) return error;
    return check_data_size(tiff.get(), l, size);
}

}  // namespace

std::string decode_tiff(const uint8_t* data, size_t size, Image& out, const Limits& limits) {
    out = Image{};
    MemoryFile file;
    file.data = data;
    file.size = size;
    std::string error;
    try {
        Tiff tiff(file, "r", alloc_limit(limits));
        Layout l;
        if (error = open_checked(tiff, file, size, limits, l); !error.empty()) return error;
        TIFF* tif = tiff.get();
        const tdir_t pages = TIFFNumberOfDirectories(tif);
        // From here on the codecs speak about pixels.
        file.message[0] = file.warning[0] = '\0';
        file.watching = true;
        Damage damage{file, limits};
        out.pixels.reserve(size_t{l.width} * l.height);
        error = direct_layout(l) ? read_direct(tif, l, file, damage, out) : read_rgba(tif, l, file, damage, out);
        if (error.empty()) {
            out.width = static_cast<int32_t>(l.width);
            out.height = static_cast<int32_t>(l.height);
            if (floating(l))
                add_line(limits.notes, std::to_string(l.bits) +
                                           "-bit floating-point samples read as 8 bits (0..1 to 0..255, "
                                           "rounded half up, values beyond clamped)");
            if (pages > 1)
                add_line(limits.notes, "TIFF of " + std::to_string(pages) + " pages: the first page is read");
            if (file.quirk[0] != '\0') add_line(limits.notes, file.quirk);
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    if (!error.empty()) out = Image{};
    return error;
}

std::string tiff_memory(const uint8_t* data, size_t size, const Limits& limits, uint64_t& bytes) {
    MemoryFile file;
    file.data = data;
    file.size = size;
    Tiff tiff(file, "r", alloc_limit(limits));
    Layout l;
    if (std::string error = open_checked(tiff, file, size, limits, l); !error.empty()) return error;
    bytes = uint64_t{l.width} * l.height * 4 + working_bytes(tiff.get(), l);
    return {};
}
std::string read_tiff_metadata(const uint8_t* data, size_t size, Metadata& out) {
    MemoryFile file;
    file.data = data;
    file.size = size;
    Tiff tiff(file, "rm", uint64_t{64} << 20);
    if (tiff.get() == nullptr) return failure(file, "cannot read the header");
    TIFF* tif = tiff.get();
    const Layout l = layout_of(tif);
    // Floating-point samples: the decoder's note tells how they were narrowed.
    out.bit_depth = floating(l) ? 8 : l.bits;
    out.grey = grey_photometric(l.photometric);
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    out.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    uint32_t count = 0;
    void* bytes = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &bytes) && bytes != nullptr)
        out.icc.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
    if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &bytes) && bytes != nullptr)
        out.xmp.assign(static_cast<const char*>(bytes), count);
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) && x > 0 &&
        y > 0) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        out.resolution.unit = unit == RESUNIT_CENTIMETER ? Resolution::Unit::cm
                              : unit == RESUNIT_NONE     ? Resolution::Unit::aspect
                                                         : Resolution::Unit::inch;
        out.resolution.x = static_cast<double>(x);
        out.resolution.y = static_cast<double>(y);
    }
    out.exif = tiff_exif(tif, out.orientation);
    return {};
}

std::string encode_tiff(const Image& image, bool grey, const Metadata* metadata, int orientation,
                        std::vector<uint8_t>& out) {
    out.clear();
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != size_t(image.width) * size_t(image.height))
        return "invalid image geometry";
    const bool alpha = has_transparency(image);
    const uint16_t samples = uint16_t((grey ? 1 : 3) + (alpha ? 1 : 0));
    MemoryFile file;
    file.out = &out;
    std::string error;
    try {
        Tiff tiff(file, "w", uint64_t{1} << 40);
        TIFF* tif = tiff.get();
        if (tif == nullptr) return "cannot start a TIFF file";
        const uint32_t w = static_cast<uint32_t>(image.width);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(orientation));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        if (alpha) {
            const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (metadata != nullptr) {
            if (!metadata->icc.empty())
                TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(metadata->icc.size()),
                             metadata->icc.data());
            if (!metadata->xmp.empty())
                TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<uint32_t>(metadata->xmp.size()),
                             metadata->xmp.data());
            const Resolution& r = metadata->resolution;
            if (r.unit != Resolution::Unit::none) {
                TIFFSetField(tif, TIFFTAG_XRESOLUTION, r.x);
                TIFFSetField(tif, TIFFTAG_YRESOLUTION, r.y);
                TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT,
                             r.unit == Resolution::Unit::cm       ? RESUNIT_CENTIMETER
                             : r.unit == Resolution::Unit::aspect ? RESUNIT_NONE
                                                                  : RESUNIT_INCH);
            }
        }
        // EXIF: its text tags join the image's directory, the rest goes into an EXIF directory
        // written after the image and linked from the first directory.
        ExifHolder exif;
        bool exif_directory = false;
        if (metadata != nullptr && !metadata->exif.empty() && load_exif(metadata->exif, exif)) {
            set_text_tags(tif, exif.data);
            exif_directory = exif.data->ifd[EXIF_IFD_EXIF]->count > 0;
            if (exif_directory) TIFFSetField(tif, TIFFTAG_EXIFIFD, uint64_t{0});
        }
        std::vector<uint8_t> row(size_t{w} * samples);
        for (uint32_t y = 0; y < static_cast<uint32_t>(image.height); ++y) {
            const uint32_t* words = image.pixels.data() + size_t{y} * w;
            uint8_t* p = row.data();
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t word = words[x];
                if (grey) {
                    *p++ = uint8_t(word);
                } else {
                    *p++ = uint8_t(word >> 16);
                    *p++ = uint8_t(word >> 8);
                    *p++ = uint8_t(word);
                }
                if (alpha) *p++ = uint8_t(word >> 24);
            }
            if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
                error = file.message[0] != '\0' ? file.message : "TIFF encoding failed";
                break;
            }
        }
        if (error.empty() && exif_directory) {
            uint64_t offset = 0;
            const ExifByteOrder order = exif_data_get_byte_order(exif.data);
            if (!TIFFWriteDirectory(tif) || TIFFCreateEXIFDirectory(tif) != 0) {
                error = "cannot write the TIFF directory";
            } else {
                const ExifContent* content = exif.data->ifd[EXIF_IFD_EXIF];
                for (unsigned i = 0; i < content->count; ++i) set_exif_field(tif, content->entries[i], order);
                if (!TIFFWriteCustomDirectory(tif, &offset) || !TIFFSetDirectory(tif, 0) ||
                    !TIFFSetField(tif, TIFFTAG_EXIFIFD, offset) || !TIFFRewriteDirectory(tif))
                    error = "cannot write the EXIF directory";
            }
        }
        if (error.empty() && !TIFFFlush(tif))
            error = file.message[0] != '\0' ? file.message : "TIFF encoding failed";
        tiff.close();
        if (error.empty() && file.message[0] != '\0') error = file.message;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    if (!error.empty()) out.clear();
    return error;
}

std::string tiff_version() {
    // TIFFGetVersion() is a paragraph; its first line ends in the version.
    std::string text = TIFFGetVersion();
    text = text.substr(0, text.find('\n'));
    const size_t space = text.rfind(' ');
    return "libtiff " + (space == std::string::npos ? text : text.substr(space + 1));
}

// ------------------------------------------------------------------------------------ codec table

namespace {

// Classic TIFF, and BigTIFF (version 43).
bool sniff_tiff(const uint8_t* data, size_t size) {
    return size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0 ||
                         std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0);
}

std::string tiff_memory_of(const uint8_t* data, size_t size, const Limits& limits, uint64_t& bytes,
                           uint64_t whole_size, bool& more) {
    // The directory may sit anywhere in the file: only the whole file tells.
    more = true;
    if (size < whole_size) return "the directory lies beyond the first bytes";
    return tiff_memory(data, size, limits, bytes);
}

std::string encode_tiff_with(const Image& image, const EncodeOptions& options, std::vector<uint8_t>& out) {
    return encode_tiff(image, options.grey, options.metadata, options.orientation, out);
}

}  // namespace

const Codec tiff_codec = {Format::tiff,     "TIFF",         {"tif", "tiff", nullptr}, true,
                          sniff_tiff,       tiff_memory_of, decode_tiff,              read_tiff_metadata,
                          encode_tiff_with, tiff_version};

}  // namespace qfx_io
