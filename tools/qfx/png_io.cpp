#include "png_io.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <png.h>
#include <zlib.h>

#include "alpha.hpp"
#include "codecs.hpp"
#include "metadata.hpp"
#include "png_encoder.hpp"

// libpng reports errors by longjmp. Every function below that calls setjmp holds only trivially
// destructible locals and touches state through a pointer to a plain struct, so a longjmp out of the
// codec skips no destructor and reads no clobbered local. Buffers that need C++ ownership (the
// pixel vector, row pointers) live in the calling function, outside the jump; the setjmp functions
// are kept out of line so that this holds after optimisation too.

namespace qfx_io {
namespace {

constexpr char xmp_key[] = "XML:com.adobe.xmp";

// Chunks the decoder skips unread by libpng: text and suggested palettes, which it would inflate and
// keep (up to 1,000 of them); qfx carries none of them but XMP, which the metadata reader takes.
const png_byte skipped_chunks[] = "tEXt\0zTXt\0iTXt\0sPLT";
constexpr int skipped_count = 4;

// ------------------------------------------------------------------------------------------ decoding

struct PngReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
    png_structp png;
    png_infop info;
    int passes;
    const Limits* limits;
    char message[256];
};

void png_error_handler(png_structp png, png_const_charp msg) {
    auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(r->message, sizeof r->message, "%s", msg);
    png_longjmp(png, 1);
}

// What libpng reports about the image data (its IDAT chunks, their zlib stream, palette indices
// beyond the palette) or a CRC mismatch is damage to the pixels; anything else is about a metadata
// chunk that libpng has left out.
bool png_damage(const char* msg) {
    return std::strstr(msg, "IDAT") != nullptr || std::strstr(msg, "CRC") != nullptr ||
           std::strstr(msg, "image data") != nullptr || std::strstr(msg, "palette index") != nullptr;
}

// libpng's warnings and benign errors (png_set_benign_errors is on): damage is an error unless
// decoding is lenient, a quirk a note.
void png_read_warning_handler(png_structp png, png_const_charp msg) {
    const auto* r = static_cast<const PngReader*>(png_get_error_ptr(png));
    if (!png_damage(msg)) {
        add_line(r->limits->notes, std::string("ignored: ") + msg);
    } else if (!r->limits->lenient) {
        png_error(png, msg);
    } else {
        add_line(r->limits->warnings, msg);
    }
}

void png_read_bytes(png_structp png, png_bytep out, size_t n) {
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    if (n > r->size - r->pos) png_error(png, "file is truncated");
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Reads the header and sets the transforms that turn every PNG kind into B, G, R, A bytes.
[[gnu::noinline]] bool png_read_header(PngReader* r, uint32_t* width, uint32_t* height) {
    if (setjmp(png_jmpbuf(r->png))) return false;
    png_read_info(r->png, r->info);
    const int color_type = png_get_color_type(r->png, r->info);
    const int bit_depth = png_get_bit_depth(r->png, r->info);
    const bool has_trns = png_get_valid(r->png, r->info, PNG_INFO_tRNS) != 0;
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r->png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(r->png);
    if (has_trns) png_set_tRNS_to_alpha(r->png);
    if (bit_depth == 16) png_set_scale_16(r->png);
    if ((color_type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(r->png);
    if ((color_type & PNG_COLOR_MASK_ALPHA) == 0 && !has_trns)
        png_set_filler(r->png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(r->png);
    // Interlaced images are read pass by pass (png_read_passes), without libpng's interlace handling.
    r->passes = png_get_interlace_type(r->png, r->info) == PNG_INTERLACE_ADAM7 ? 7 : 1;
    png_read_update_info(r->png, r->info);
    *width = png_get_image_width(r->png, r->info);
    *height = png_get_image_height(r->png, r->info);
    if (png_get_rowbytes(r->png, r->info) != size_t{*width} * 4) {
        std::snprintf(r->message, sizeof r->message, "unsupported PNG pixel layout");
        return false;
    }
    return true;
}

// The image's rows come into existence as they are decoded; the words are reserved up front, so
// growing never moves them, but pages are only touched once rows reach them.
[[gnu::noinline]] void png_grow(Image* image, uint32_t rows) {
    const size_t words = size_t{rows} * static_cast<uint32_t>(image->width);
    if (image->pixels.size() < words) image->pixels.resize(words);
}

[[gnu::noinline]] bool png_read_rows(PngReader* r, Image* image) {
    if (setjmp(png_jmpbuf(r->png))) return false;
    const uint32_t height = static_cast<uint32_t>(image->height);
    const size_t width = static_cast<uint32_t>(image->width);
    for (uint32_t y = 0; y < height; ++y) {
        png_grow(image, y + 1);
        png_read_row(r->png, reinterpret_cast<png_bytep>(image->pixels.data() + y * width), nullptr);
    }
    png_read_end(r->png, r->info);
    return true;
}

// An Adam7 image's first six passes hold the pixels of its even rows. They are kept apart, each
// growing with its rows as they are decoded, and put in place when the last pass (the odd rows,
// whole) begins, or at the end: memory follows the data, and at most the pixel words and half as
// much again are taken.
struct PngPasses {
    std::vector<uint32_t> words[6];
    std::vector<uint32_t> row;  // one row of the full width: libpng copies whole rows out
    bool placed = false;
};

[[gnu::noinline]] void png_pass_grow(std::vector<uint32_t>* words, size_t size, size_t reserve) {
    if (words->capacity() < reserve) words->reserve(reserve);
    words->resize(size);
}

[[gnu::noinline]] void png_place_passes(Image* image, PngPasses* passes) {
    const uint32_t width = static_cast<uint32_t>(image->width);
    const uint32_t height = static_cast<uint32_t>(image->height);
    image->pixels.resize(size_t{width} * height);
    for (int pass = 0; pass < 6; ++pass) {
        const uint32_t cols = PNG_PASS_COLS(width, pass);
        const uint32_t* in = passes->words[pass].data();
        const size_t rows = cols == 0 ? 0 : passes->words[pass].size() / cols;
        for (size_t j = 0; j < rows; ++j) {
            uint32_t* out = image->pixels.data() + size_t{PNG_ROW_FROM_PASS_ROW(uint32_t(j), pass)} * width;
            for (uint32_t i = 0; i < cols; ++i) out[PNG_COL_FROM_PASS_COL(i, pass)] = in[j * cols + i];
        }
        std::vector<uint32_t>().swap(passes->words[pass]);
    }
    passes->placed = true;
}

[[gnu::noinline]] bool png_read_passes(PngReader* r, Image* image, PngPasses* passes) {
    if (setjmp(png_jmpbuf(r->png))) return false;
    const uint32_t width = static_cast<uint32_t>(image->width);
    const uint32_t height = static_cast<uint32_t>(image->height);
    for (int pass = 0; pass < 7; ++pass) {
        const uint32_t cols = PNG_PASS_COLS(width, pass);
        const uint32_t rows = PNG_PASS_ROWS(height, pass);
        if (cols == 0 || rows == 0) continue;  // libpng skips empty passes
        if (pass == 6) png_place_passes(image, passes);
        for (uint32_t j = 0; j < rows; ++j) {
            if (pass == 6) {
                const size_t y = PNG_ROW_FROM_PASS_ROW(j, 6);
                png_read_row(r->png, reinterpret_cast<png_bytep>(image->pixels.data() + y * width), nullptr);
                continue;
            }
            png_read_row(r->png, reinterpret_cast<png_bytep>(passes->row.data()), nullptr);
            std::vector<uint32_t>* words = &passes->words[pass];
            png_pass_grow(words, size_t{j + 1} * cols, size_t{rows} * cols);
            std::memcpy(words->data() + size_t{j} * cols, passes->row.data(), size_t{cols} * 4);
        }
    }
    if (!passes->placed) png_place_passes(image, passes);
    png_read_end(r->png, r->info);
    return true;
}

// Deflate turns one input byte into at most 1032 output bytes (a 258-byte match in two 1-bit
// codes); a file whose image data cannot expand to the image its header claims is refused before
// any pixel memory is taken.
constexpr uint64_t max_deflate_ratio = 1032;

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t min_data_bytes = 0;  // the least the image data must expand to
    uint64_t data_bytes = 0;      // image data (IDAT) actually present in the file
    uint32_t frames = 0;          // frames of an animation (acTL), 0 for a still image
    bool interlaced = false;
};

bool png_scan(const uint8_t* data, size_t size, PngHeader& h) {
    if (size < 33 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
    h.width = be32(data + 16);
    h.height = be32(data + 20);
    h.interlaced = data[28] != 0;
    const uint32_t depth = data[24];
    const uint32_t channels = data[25] == 0 ? 1 : data[25] == 2 ? 3 : data[25] == 3 ? 1 : data[25] == 4 ? 2 : 4;
    h.min_data_bytes = (uint64_t{h.width} * channels * std::min<uint32_t>(depth, 16) + 7) / 8 * h.height;
    for (uint64_t pos = 8; pos + 8 <= size;) {
        const uint32_t length = be32(data + pos);
        if (length > 0x7fffffffu) break;
        if (std::memcmp(data + pos + 4, "IDAT", 4) == 0)
            h.data_bytes += std::min<uint64_t>(length, size - pos - 8);
        if (std::memcmp(data + pos + 4, "acTL", 4) == 0 && length >= 8 && pos + 16 <= size)
            h.frames = be32(data + pos + 8);
        if (std::memcmp(data + pos + 4, "IEND", 4) == 0) break;
        pos += uint64_t{length} + 12;
    }
    return true;
}

std::string png_plausible(const PngHeader& h) {
    if (h.min_data_bytes <= h.data_bytes * max_deflate_ratio + 4096) return {};
    return "corrupt PNG: " + std::to_string(h.data_bytes) + " bytes of image data cannot hold " +
           std::to_string(h.width) + " x " + std::to_string(h.height) + " pixels";
}

std::string decode_png(const uint8_t* data, size_t size, Image& out, const Limits& limits) {
    // IHDR is the first chunk: refuse oversized images, and images the file is too short for,
    // before libpng reads any further.
    PngHeader header;
    if (png_scan(data, size, header)) {
        if (std::string error = check_geometry(header.width, header.height, limits); !error.empty())
            return error;
        if (std::string error = png_plausible(header); !error.empty()) return error;
        // libpng reads the still image (IDAT) and skips the frames that follow it.
        if (header.frames > 1)
            add_line(limits.notes, "animated PNG of " + std::to_string(header.frames) +
                                       " frames: the first image is read");
    }
    PngReader r{data, size, 0, nullptr, nullptr, 1, &limits, {}};
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, png_error_handler, png_read_warning_handler);
    if (r.png == nullptr) return "out of memory";
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr) {
        png_destroy_read_struct(&r.png, nullptr, nullptr);
        return "out of memory";
    }
    png_set_read_fn(r.png, &r, png_read_bytes);
    // Our own geometry check gives the message; libpng's limits only keep its ancillary chunks small.
    png_set_user_limits(r.png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(r.png, size_t{8} << 20);
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, skipped_chunks, skipped_count);
    png_set_benign_errors(r.png, 1);
    if (!limits.lenient) png_set_crc_action(r.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);

    std::string error;
    uint32_t width = 0;
    uint32_t height = 0;
    if (!png_read_header(&r, &width, &height)) {
        error = std::string("corrupt PNG: ") + r.message;
    } else if (error = check_geometry(width, height, limits); error.empty()) {
        try {
            out.width = static_cast<int32_t>(width);
            out.height = static_cast<int32_t>(height);
            if (r.passes == 1) {
                out.pixels.reserve(size_t{width} * height);
                if (!png_read_rows(&r, &out)) error = std::string("corrupt PNG: ") + r.message;
            } else {
                PngPasses passes;
                passes.row.resize(width);
                if (!png_read_passes(&r, &out, &passes)) error = std::string("corrupt PNG: ") + r.message;
            }
        } catch (const std::bad_alloc&) {
            error = "out of memory";
        }
    }
    png_destroy_read_struct(&r.png, &r.info, nullptr);
    return error;
}

std::string png_memory(const uint8_t* data, size_t size, const Limits& limits, uint64_t& bytes,
                       uint64_t whole_size, bool& more) {
    PngHeader header;
    // IHDR is the first chunk, at byte 8.
    more = size < 33;
    if (!png_scan(data, size, header)) return "corrupt PNG: no image header";
    header.data_bytes += whole_size - size;  // what is not read yet may all be image data
    if (std::string error = check_geometry(header.width, header.height, limits); !error.empty()) return error;
    if (std::string error = png_plausible(header); !error.empty()) return error;
    // Pixel words, libpng's two rows of up to 16 bytes a pixel, its ancillary chunks (8 MiB); an
    // interlaced image also its first six passes (the even rows) and a row.
    bytes = uint64_t{header.width} * header.height * 4 + uint64_t{header.width} * 32 + (uint64_t{9} << 20);
    if (header.interlaced) bytes += uint64_t{header.width} * ((uint64_t{header.height} + 1) / 2 + 1) * 4;
    return {};
}

// ------------------------------------------------------------------------------------------ metadata

// Only the header and the ancillary chunks, through libpng's metadata interface.
struct PngProbe {
    const uint8_t* data;
    size_t size;
    size_t pos;
    png_structp png;
    png_infop info;
    bool broken_profile;  // libpng keeps a profile it knows to be wrong, with a warning
    std::string* xmp;
};

// The most an XMP packet may inflate to; text chunks with any other keyword are not inflated.
constexpr size_t max_xmp_bytes = size_t{16} << 20;

// The inflated `size` bytes at `data` into `out`, at most max_xmp_bytes; false when they do not inflate.
bool inflate_text(const uint8_t* data, size_t size, std::string& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    char buffer[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        const size_t n = sizeof buffer - z.avail_out;
        if (out.size() + n > max_xmp_bytes) status = Z_MEM_ERROR;
        else out.append(buffer, n);
    }
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

// Every chunk libpng does not handle itself comes here, text chunks included (they are marked as
// unknown): only the XMP packet is taken, so no other text is inflated or kept.
int png_probe_chunk(png_structp png, png_unknown_chunkp chunk) {
    auto* r = static_cast<PngProbe*>(png_get_user_chunk_ptr(png));
    const char* name = reinterpret_cast<const char*>(chunk->name);
    const uint8_t* data = chunk->data;
    const size_t size = chunk->size;
    const bool text = std::memcmp(name, "tEXt", 4) == 0, ztext = std::memcmp(name, "zTXt", 4) == 0,
               itext = std::memcmp(name, "iTXt", 4) == 0;
    if (!(text || ztext || itext) || !r->xmp->empty() || size < sizeof xmp_key ||
        std::memcmp(data, xmp_key, sizeof xmp_key) != 0)
        return 1;
    size_t at = sizeof xmp_key;  // past the keyword's zero
    bool compressed = ztext;
    if (itext) {
        if (size < at + 2) return 1;
        compressed = data[at] != 0;
        at += 2;
        for (int field = 0; field < 2; ++field) {  // language tag, translated keyword
            const void* end = std::memchr(data + at, 0, size - at);
            if (end == nullptr) return 1;
            at = size_t(static_cast<const uint8_t*>(end) - data) + 1;
        }
    } else if (ztext) {
        at += 1;  // compression method
    }
    if (at > size) return 1;
    try {
        std::string packet;
        if (!compressed) packet.assign(reinterpret_cast<const char*>(data + at), size - at);
        else if (!inflate_text(data + at, size - at, packet)) packet.clear();
        *r->xmp = std::move(packet);
    } catch (...) {
        r->xmp->clear();
    }
    return 1;
}


void png_probe_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void png_probe_warning(png_structp png, png_const_charp msg) {
    if (std::strstr(msg, "known incorrect") != nullptr)
        static_cast<PngProbe*>(png_get_error_ptr(png))->broken_profile = true;
}

void png_probe_read(png_structp png, png_bytep out, size_t n) {
    auto* r = static_cast<PngProbe*>(png_get_io_ptr(png));
    if (n > r->size - r->pos) png_error(png, "truncated");
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
}

[[gnu::noinline]] bool png_probe_info(PngProbe* r) {
    if (setjmp(png_jmpbuf(r->png))) return false;
    png_read_info(r->png, r->info);
    return true;
}

std::string read_png_metadata(const uint8_t* data, size_t size, Metadata& out) {
    PngProbe r{data, size, 0, nullptr, nullptr, false, &out.xmp};
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, png_probe_error, png_probe_warning);
    if (r.png == nullptr) return "out of memory";
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr) {
        png_destroy_read_struct(&r.png, nullptr, nullptr);
        return "out of memory";
    }
    png_set_read_fn(r.png, &r, png_probe_read);
    png_set_user_limits(r.png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(r.png, size_t{16} << 20);
    png_set_read_user_chunk_fn(r.png, &r, png_probe_chunk);
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, skipped_chunks, skipped_count);
    std::string error;
    if (!png_probe_info(&r)) {
        error = "corrupt PNG header";
    } else {
        const int color_type = png_get_color_type(r.png, r.info);
        out.bit_depth = png_get_bit_depth(r.png, r.info);
        out.grey = (color_type & PNG_COLOR_MASK_COLOR) == 0;
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profile_size = 0;
        if (png_get_iCCP(r.png, r.info, &name, &compression, &profile, &profile_size) != 0 && profile &&
            !r.broken_profile)
            out.icc.assign(profile, profile + profile_size);
        png_uint_32 exif_size = 0;
        png_bytep exif = nullptr;
        if (png_get_eXIf_1(r.png, r.info, &exif_size, &exif) != 0 && exif != nullptr)
            out.exif.assign(exif, exif + exif_size);
        png_uint_32 res_x = 0, res_y = 0;
        int unit = 0;
        if (png_get_pHYs(r.png, r.info, &res_x, &res_y, &unit) != 0 && res_x > 0 && res_y > 0) {
            // PNG counts per metre; shown and carried on per inch.
            out.resolution.unit =
                unit == PNG_RESOLUTION_METER ? Resolution::Unit::inch : Resolution::Unit::aspect;
            const double scale = unit == PNG_RESOLUTION_METER ? 0.0254 : 1.0;
            out.resolution.x = res_x * scale;
            out.resolution.y = res_y * scale;
        }
    }
    png_destroy_read_struct(&r.png, &r.info, nullptr);
    if (error.empty()) adopt_exif(out);
    return error;
}

// ------------------------------------------------------------------------------------------ encoding

struct PngOut {
    std::vector<uint8_t>* bytes;
    png_structp png;
    png_infop info;
    char message[256];
};

void png_out_error(png_structp png, png_const_charp msg) {
    auto* w = static_cast<PngOut*>(png_get_error_ptr(png));
    std::snprintf(w->message, sizeof w->message, "%s", msg);
    png_longjmp(png, 1);
}

void png_out_warning(png_structp, png_const_charp) {}

void png_out_write(png_structp png, png_bytep data, size_t n) {
    auto* w = static_cast<PngOut*>(png_get_io_ptr(png));
    try {
        w->bytes->insert(w->bytes->end(), data, data + n);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

void png_out_flush(png_structp) {}

uint32_t per_metre(double per_unit, Resolution::Unit unit) {
    const double value = unit == Resolution::Unit::inch ? per_unit / 0.0254
                         : unit == Resolution::Unit::cm ? per_unit * 100.0
                                                        : per_unit;
    return value >= 1 && value < 4e9 ? static_cast<uint32_t>(std::lround(value)) : 0;
}

struct PngJob {
    const Image* image;
    const EncodeOptions* options;
    int color_type;
    png_text* xmp;  // or null
};

// Signature, IHDR and the metadata chunks; the image data follows from png_encoder.hpp.
[[gnu::noinline]] bool png_write_header(PngOut* w, const PngJob* job) {
    if (setjmp(png_jmpbuf(w->png))) return false;
    const Image& image = *job->image;
    png_set_write_fn(w->png, w, png_out_write, png_out_flush);
    png_set_benign_errors(w->png, 1);  // a profile libpng finds unfit is left out, not fatal
    png_set_IHDR(w->png, w->info, static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                 8, job->color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (const Metadata* m = job->options->metadata) {
        if (!m->icc.empty())
            png_set_iCCP(w->png, w->info, "icc", PNG_COMPRESSION_TYPE_BASE, m->icc.data(),
                         static_cast<png_uint_32>(m->icc.size()));
        if (!m->exif.empty() && m->exif.size() < 0x7FFFFFFF)
            png_set_eXIf_1(w->png, w->info, static_cast<png_uint_32>(m->exif.size()),
                           const_cast<png_bytep>(m->exif.data()));
        const Resolution& r = m->resolution;
        const uint32_t x = per_metre(r.x, r.unit), y = per_metre(r.y, r.unit);
        if (r.unit != Resolution::Unit::none && x > 0 && y > 0)
            png_set_pHYs(w->png, w->info, x, y,
                         r.unit == Resolution::Unit::aspect ? PNG_RESOLUTION_UNKNOWN : PNG_RESOLUTION_METER);
        if (job->xmp != nullptr) png_set_text(w->png, w->info, job->xmp, 1);
    }
    png_write_info(w->png, w->info);
    return true;
}

std::string encode_png_full(const Image& image, const EncodeOptions& options, std::vector<uint8_t>& out) {
    const bool alpha = has_transparency(image);
    const PngColor color = options.grey ? (alpha ? PngColor::grey_alpha : PngColor::grey)
                                        : (alpha ? PngColor::rgba : PngColor::rgb);
    const int color_type = options.grey ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                        : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    std::string xmp_text;
    png_text xmp{};
    const bool has_xmp = options.metadata != nullptr && !options.metadata->xmp.empty();
    if (has_xmp) {
        xmp_text = options.metadata->xmp;
        xmp.compression = PNG_ITXT_COMPRESSION_NONE;
        xmp.key = const_cast<png_charp>(xmp_key);
        xmp.text = xmp_text.data();
        xmp.itxt_length = xmp_text.size();
        xmp.lang = const_cast<png_charp>("");
        xmp.lang_key = const_cast<png_charp>("");
    }
    PngOut w{&out, nullptr, nullptr, {}};
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, png_out_error, png_out_warning);
    if (w.png == nullptr) return "out of memory";
    w.info = png_create_info_struct(w.png);
    std::string error;
    if (w.info == nullptr) {
        error = "out of memory";
    } else {
        const PngJob job{&image, &options, color_type, has_xmp ? &xmp : nullptr};
        if (!png_write_header(&w, &job))
            error = w.message;
        else if (error = append_png_idat(image, color, options.png, out); error.empty())
            append_png_iend(out);
    }
    png_destroy_write_struct(&w.png, &w.info);
    return error;
}

bool sniff_png(const uint8_t* data, size_t size) {
    static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= 8 && std::memcmp(data, signature, 8) == 0;
}

std::string png_version() { return std::string("libpng ") + png_get_libpng_ver(nullptr); }

}  // namespace

std::string encode_png(const Image& image, std::vector<uint8_t>& out, const PngOptions& options) {
    EncodeOptions encode;
    encode.png = options;
    return encode_image(Format::png, image, encode, out);
}

const Codec png_codec = {Format::png,       "PNG",        {"png", nullptr, nullptr}, true,
                         sniff_png,         png_memory,   decode_png,                read_png_metadata,
                         encode_png_full,   png_version};

}  // namespace qfx_io
