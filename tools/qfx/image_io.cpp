#include "image_io.hpp"

#include "encode.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "tiff_io.hpp"
#include "webp_io.hpp"

// Both codecs report errors by longjmp. Every function below that calls setjmp holds only trivially
// destructible locals and touches state through a pointer to a plain struct, so a longjmp out of the
// codec skips no destructor and reads no clobbered local. Buffers that need C++ ownership (the
// pixel vector, row pointers) live in the calling function, outside the jump; the setjmp functions
// are kept out of line so that this holds after optimisation too.

static_assert(std::endian::native == std::endian::little,
              "pixel words are read and written as B, G, R, A bytes");

namespace qfx_io {
namespace {

constexpr uint32_t opaque = 0xFF000000u;

// ---------------------------------------------------------------------------------------------- PNG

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

// Lenient decoding: libpng's warnings (a dropped chunk, a benign error) go to the caller.
void note_warning(const Limits& limits, const char* text) {
    std::vector<std::string>* warnings = limits.warnings;
    if (warnings == nullptr || warnings->size() >= 8) return;
    try {
        if (std::find(warnings->begin(), warnings->end(), text) == warnings->end()) warnings->emplace_back(text);
    } catch (...) {
    }
}

void png_read_warning_handler(png_structp png, png_const_charp msg) {
    const auto* r = static_cast<const PngReader*>(png_get_error_ptr(png));
    if (r->limits->lenient) note_warning(*r->limits, msg);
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
    r->passes = png_set_interlace_handling(r->png);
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
    for (int pass = 0; pass < r->passes; ++pass) {
        for (uint32_t y = 0; y < height; ++y) {
            png_bytep row = nullptr;
            if (r->passes == 1 || PNG_ROW_IN_INTERLACE_PASS(y, pass)) {
                png_grow(image, y + 1);
                row = reinterpret_cast<png_bytep>(image->pixels.data() + y * width);
            }
            png_read_row(r->png, row, nullptr);
        }
    }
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
};

bool png_scan(const uint8_t* data, size_t size, PngHeader& h) {
    if (size < 33 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
    h.width = be32(data + 16);
    h.height = be32(data + 20);
    const uint32_t depth = data[24];
    const uint32_t channels = data[25] == 0 ? 1 : data[25] == 2 ? 3 : data[25] == 3 ? 1 : data[25] == 4 ? 2 : 4;
    h.min_data_bytes = (uint64_t{h.width} * channels * std::min<uint32_t>(depth, 16) + 7) / 8 * h.height;
    for (uint64_t pos = 8; pos + 8 <= size;) {
        const uint32_t length = be32(data + pos);
        if (length > 0x7fffffffu) break;
        if (std::memcmp(data + pos + 4, "IDAT", 4) == 0)
            h.data_bytes += std::min<uint64_t>(length, size - pos - 8);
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
    if (!limits.lenient) {
        png_set_crc_action(r.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
        png_set_benign_errors(r.png, 0);
    }

    std::string error;
    uint32_t width = 0;
    uint32_t height = 0;
    if (!png_read_header(&r, &width, &height)) {
        error = std::string("corrupt PNG: ") + r.message;
    } else if (error = check_geometry(width, height, limits); error.empty()) {
        try {
            out.width = static_cast<int32_t>(width);
            out.height = static_cast<int32_t>(height);
            out.pixels.reserve(size_t{width} * height);
            if (!png_read_rows(&r, &out)) error = std::string("corrupt PNG: ") + r.message;
        } catch (const std::bad_alloc&) {
            error = "out of memory";
        }
    }
    png_destroy_read_struct(&r.png, &r.info, nullptr);
    return error;
}

// ---------------------------------------------------------------------------------------------- JPEG

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    const Limits* limits;  // null when encoding
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    e->mgr.format_message(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

// Warnings about corrupt or missing data ("Corrupt JPEG data: ...", "Premature end of JPEG file":
// libjpeg would go on with grey) are errors unless decoding is lenient; the few that say nothing
// about the pixels are not.
void jpeg_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    if (code == JWRN_ADOBE_XFORM || code == JWRN_JFIF_MAJOR || code == JWRN_TOO_MUCH_DATA) return;
    if (e->limits == nullptr || !e->limits->lenient) jpeg_fail(cinfo);
    char text[JMSG_LENGTH_MAX];
    e->mgr.format_message(cinfo, text);
    note_warning(*e->limits, text);
}

// Progressive files can hold any number of scans, each a pass over the whole image.
constexpr int max_jpeg_scans = 400;

[[noreturn]] void jpeg_fail_with(j_common_ptr cinfo, const char* text) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    std::snprintf(e->message, sizeof e->message, "%s", text);
    std::longjmp(e->jump, 1);
}

void jpeg_progress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > max_jpeg_scans) {
        char text[64];
        std::snprintf(text, sizeof text, "more than %d scans", max_jpeg_scans);
        jpeg_fail_with(cinfo, text);
    }
}

struct JpegReader {
    jpeg_decompress_struct cinfo;
    JpegError error;
    jpeg_progress_mgr progress;
};

[[gnu::noinline]] bool jpeg_read_header_info(JpegReader* r, const uint8_t* data, size_t size) {
    if (setjmp(r->error.jump)) return false;
    jpeg_CreateDecompress(&r->cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    r->progress.progress_monitor = jpeg_progress;
    r->cinfo.progress = &r->progress;
    jpeg_mem_src(&r->cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&r->cinfo, TRUE);
    return true;
}

// What a JPEG needs beyond its pixel words: files with several scans (progressive, or one scan per
// component) keep every DCT coefficient of the image, 128 bytes per 8 x 8 block and component.
uint64_t jpeg_coefficient_bytes(const jpeg_decompress_struct& cinfo) {
    if (!cinfo.progressive_mode && cinfo.comps_in_scan == cinfo.num_components) return 0;
    uint64_t bytes = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        // Rounded up to whole MCU rows and columns, as libjpeg allocates them.
        const uint64_t columns = (comp.width_in_blocks + comp.h_samp_factor - 1) / comp.h_samp_factor *
                                 uint64_t(comp.h_samp_factor);
        const uint64_t rows = (comp.height_in_blocks + comp.v_samp_factor - 1) / comp.v_samp_factor *
                              uint64_t(comp.v_samp_factor);
        bytes += columns * rows * sizeof(JBLOCK);
    }
    return bytes;
}

// Huffman-coded data gives each 8 x 8 block at least one bit per scan it is in (a DC difference, in
// sequential files also an end of block): a file too short for the blocks its header claims cannot
// be that image. Arithmetic coding has no such floor (its decoder fills the end with zeros, and
// encoders drop trailing zero bytes): there --max-pixels and the memory bound are the limits.
std::string jpeg_plausible(const jpeg_decompress_struct& cinfo, uint64_t size) {
    if (cinfo.arith_code) return {};
    uint64_t fewest = UINT64_MAX;
    for (int c = 0; c < cinfo.num_components; ++c)
        fewest = std::min<uint64_t>(fewest, uint64_t{cinfo.comp_info[c].width_in_blocks} *
                                                cinfo.comp_info[c].height_in_blocks);
    const uint64_t bits = cinfo.progressive_mode ? 1 : 2;
    if (fewest * bits <= size * 8) return {};
    return "corrupt JPEG: " + std::to_string(size) + " bytes cannot hold " +
           std::to_string(cinfo.image_width) + " x " + std::to_string(cinfo.image_height) + " pixels";
}

[[gnu::noinline]] bool jpeg_start(JpegReader* r, bool* cmyk) {
    if (setjmp(r->error.jump)) return false;
    j_decompress_ptr cinfo = &r->cinfo;
    *cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = *cmyk ? JCS_CMYK : JCS_EXT_BGRA;  // straight into pixel words
    cinfo->dct_method = JDCT_ISLOW;  // exact, and vectorised by libjpeg-turbo
    jpeg_start_decompress(cinfo);
    if (cinfo->output_components != 4 || cinfo->output_width != cinfo->image_width ||
        cinfo->output_height != cinfo->image_height) {
        std::snprintf(r->error.message, sizeof r->error.message, "unsupported JPEG layout");
        return false;
    }
    return true;
}

// Reads the next `count` rows into `rows`.
[[gnu::noinline]] bool jpeg_read_some(JpegReader* r, uint8_t** rows, JDIMENSION count) {
    if (setjmp(r->error.jump)) return false;
    j_decompress_ptr cinfo = &r->cinfo;
    const JDIMENSION start = cinfo->output_scanline;
    while (cinfo->output_scanline < start + count) {
        const JDIMENSION done = cinfo->output_scanline - start;
        jpeg_read_scanlines(cinfo, rows + done, count - done);
    }
    if (cinfo->output_scanline == cinfo->output_height) jpeg_finish_decompress(cinfo);
    return true;
}

// Adobe applications (the usual source of CMYK JPEGs, recognised by their APP14 marker) store the
// channels inverted: 255 means no ink.
void cmyk_to_bgra(Image& image, bool inverted) {
    for (uint32_t& word : image.pixels) {
        uint8_t b[4];
        std::memcpy(b, &word, 4);
        uint32_t c = b[0], m = b[1], y = b[2], k = b[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        const uint32_t red = (c * k + 127) / 255;
        const uint32_t green = (m * k + 127) / 255;
        const uint32_t blue = (y * k + 127) / 255;
        word = opaque | red << 16 | green << 8 | blue;
    }
}

// Reads the header into `r` (created; the caller destroys it) and checks it against the limits and
// the file's size. Empty string when decoding may go on.
std::string jpeg_header(JpegReader& r, const uint8_t* data, size_t size, const Limits& limits,
                        uint64_t whole_size) {
    r.cinfo.err = jpeg_std_error(&r.error.mgr);
    r.error.mgr.error_exit = jpeg_fail;
    r.error.mgr.emit_message = jpeg_message;
    r.error.limits = &limits;
    if (!jpeg_read_header_info(&r, data, size)) return std::string("corrupt JPEG: ") + r.error.message;
    if (std::string error = check_geometry(r.cinfo.image_width, r.cinfo.image_height, limits); !error.empty())
        return error;
    return jpeg_plausible(r.cinfo, whole_size);
}

// Memory of the decoder itself beside the pixels and coefficients: tables, a few rows of samples.
uint64_t jpeg_working_bytes(const jpeg_decompress_struct& cinfo) {
    return (uint64_t{4} << 20) + uint64_t{cinfo.image_width} * 16 * 4 * 4;
}

std::string decode_jpeg(const uint8_t* data, size_t size, Image& out, const Limits& limits) {
    JpegReader r{};
    std::string error = jpeg_header(r, data, size, limits, size);
    if (error.empty()) {
        // The decoder's own working memory is what the file's geometry needs, and no more.
        const uint64_t budget = jpeg_coefficient_bytes(r.cinfo) + jpeg_working_bytes(r.cinfo);
        r.cinfo.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(budget, LONG_MAX));
        const uint32_t width = r.cinfo.image_width;
        const uint32_t height = r.cinfo.image_height;
        try {
            bool cmyk = false;
            out.width = static_cast<int32_t>(width);
            out.height = static_cast<int32_t>(height);
            out.pixels.reserve(size_t{width} * height);
            if (!jpeg_start(&r, &cmyk)) error = std::string("corrupt JPEG: ") + r.error.message;
            // Rows are added a group at a time, as they are decoded.
            const uint32_t group = static_cast<uint32_t>(std::max(16, r.cinfo.rec_outbuf_height));
            std::vector<uint8_t*> rows(group);
            for (uint32_t y = 0; error.empty() && y < height;) {
                const uint32_t count = std::min(group, height - y);
                out.pixels.resize(size_t{y + count} * width);
                for (uint32_t i = 0; i < count; ++i)
                    rows[i] = reinterpret_cast<uint8_t*>(out.pixels.data() + size_t{y + i} * width);
                if (!jpeg_read_some(&r, rows.data(), count)) error = std::string("corrupt JPEG: ") + r.error.message;
                y += count;
            }
            if (error.empty() && cmyk) cmyk_to_bgra(out, r.cinfo.saw_Adobe_marker != 0);
        } catch (const std::bad_alloc&) {
            error = "out of memory";
        }
    }
    jpeg_destroy_decompress(&r.cinfo);
    return error;
}

std::string jpeg_memory(const uint8_t* data, size_t size, const Limits& limits, uint64_t& bytes,
                        uint64_t whole_size) {
    JpegReader r{};
    std::string error = jpeg_header(r, data, size, limits, whole_size);
    if (error.empty())
        bytes = uint64_t{r.cinfo.image_width} * r.cinfo.image_height * 4 + jpeg_coefficient_bytes(r.cinfo) +
                jpeg_working_bytes(r.cinfo);
    jpeg_destroy_decompress(&r.cinfo);
    return error;
}

std::string png_memory(const uint8_t* data, size_t size, const Limits& limits, uint64_t& bytes,
                       uint64_t whole_size) {
    PngHeader header;
    if (!png_scan(data, size, header)) return "corrupt PNG: no image header";
    header.data_bytes += whole_size - size;  // what is not read yet may all be image data
    if (std::string error = check_geometry(header.width, header.height, limits); !error.empty()) return error;
    if (std::string error = png_plausible(header); !error.empty()) return error;
    // Pixel words, libpng's two rows of up to 16 bytes a pixel, its ancillary chunks (8 MiB).
    bytes = uint64_t{header.width} * header.height * 4 + uint64_t{header.width} * 32 + (uint64_t{9} << 20);
    return {};
}

}  // namespace

std::string decode_memory(const uint8_t* data, size_t size, const Limits& limits, uint64_t& bytes,
                          uint64_t whole_size) {
    bytes = 0;
    whole_size = std::max<uint64_t>(whole_size, size);
    switch (sniff_format(data, size)) {
    case Format::png: return png_memory(data, size, limits, bytes, whole_size);
    case Format::jpeg: return jpeg_memory(data, size, limits, bytes, whole_size);
    case Format::webp: return webp_memory(data, size, limits, bytes);
    case Format::tiff:
        // The directory may sit anywhere in the file: only the whole file tells.
        if (size < whole_size) return "the directory lies beyond the first bytes";
        return tiff_memory(data, size, limits, bytes);
    case Format::unknown: break;
    }
    return {};
}

Format sniff_format(const uint8_t* data, size_t size) {
    static constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(data, png_signature, 8) == 0) return Format::png;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return Format::jpeg;
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        return Format::webp;
    // Classic TIFF, and BigTIFF (version 43).
    if (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0 ||
                      std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0))
        return Format::tiff;
    return Format::unknown;
}

std::string check_geometry(uint64_t width, uint64_t height, const Limits& limits) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (width == 0 || height == 0) return "image is " + size + ", which is empty";
    if (width > INT32_MAX / 4 || height > INT32_MAX || width * height > INT32_MAX)
        return "image is " + size + ", beyond the effects' 32-bit geometry (4 * width and " +
               "width * height must stay within 2147483647)";
    if (width * height > limits.max_pixels)
        return "image is " + size + ", more than the limit of " + std::to_string(limits.max_pixels) +
               " pixels (see --max-pixels)";
    return {};
}

std::string decode_image(const uint8_t* data, size_t size, Image& out, const Limits& limits) {
    out = Image{};
    std::string error;
    switch (sniff_format(data, size)) {
    case Format::png: error = decode_png(data, size, out, limits); break;
    case Format::jpeg: error = decode_jpeg(data, size, out, limits); break;
    case Format::webp: error = decode_webp(data, size, out, limits); break;
    case Format::tiff: error = decode_tiff(data, size, out, limits); break;
    case Format::unknown: {
        if (size == 0) return "file is empty";
        auto starts = [&](const char* magic) {
            const size_t n = std::strlen(magic);
            return size >= n && std::memcmp(data, magic, n) == 0;
        };
        const char* known = starts("GIF8") ? "GIF" : starts("BM") ? "BMP" : nullptr;
        if (known != nullptr)
            return std::string("unsupported format ") + known + " (PNG, JPEG, WebP and TIFF are read)";
        return "not a PNG, JPEG, WebP or TIFF image (unsupported format)";
    }
    }
    if (!error.empty()) out = Image{};
    return error;
}

#define QFX_STRINGIFY2(x) #x
#define QFX_STRINGIFY(x) QFX_STRINGIFY2(x)

std::string codec_versions() {
    std::string text = std::string("libpng ") + png_get_libpng_ver(nullptr);
#ifdef LIBJPEG_TURBO_VERSION
    text += ", libjpeg-turbo " QFX_STRINGIFY(LIBJPEG_TURBO_VERSION);
#else
    text += ", libjpeg " + std::to_string(JPEG_LIB_VERSION);
#endif
    return text;
}

// The host's full encoders without side data.
std::string encode_png(const Image& image, std::vector<uint8_t>& out, const PngOptions& options) {
    EncodeOptions encode;
    encode.png = options;
    return encode_image(Format::png, image, encode, out);
}

std::string encode_jpeg(const Image& image, int quality, std::vector<uint8_t>& out) {
    EncodeOptions encode;
    encode.quality = quality;
    return encode_image(Format::jpeg, image, encode, out);
}

}  // namespace qfx_io
