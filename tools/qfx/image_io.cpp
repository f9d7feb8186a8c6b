#include "image_io.hpp"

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

bool all_opaque(const Image& image) {
    return std::all_of(image.pixels.begin(), image.pixels.end(),
                       [](uint32_t w) { return (w & opaque) == opaque; });
}

// ---------------------------------------------------------------------------------------------- PNG

struct PngReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
    png_structp png;
    png_infop info;
    char message[256];
};

void png_error_handler(png_structp png, png_const_charp msg) {
    auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(r->message, sizeof r->message, "%s", msg);
    png_longjmp(png, 1);
}

void png_warning_handler(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep out, size_t n) {
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    if (n > r->size - r->pos) png_error(png, "file is truncated");
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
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
    png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);
    *width = png_get_image_width(r->png, r->info);
    *height = png_get_image_height(r->png, r->info);
    if (png_get_rowbytes(r->png, r->info) != size_t{*width} * 4) {
        std::snprintf(r->message, sizeof r->message, "unsupported PNG pixel layout");
        return false;
    }
    return true;
}

[[gnu::noinline]] bool png_read_rows(PngReader* r, png_bytep* rows) {
    if (setjmp(png_jmpbuf(r->png))) return false;
    png_read_image(r->png, rows);
    png_read_end(r->png, nullptr);
    return true;
}

std::string decode_png(const uint8_t* data, size_t size, Image& out, const Limits& limits) {
    // IHDR is the first chunk: refuse oversized images before libpng reads any further.
    if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
        auto be32 = [&](size_t at) {
            return uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 |
                   data[at + 3];
        };
        if (std::string error = check_geometry(be32(16), be32(20), limits); !error.empty()) return error;
    }
    PngReader r{data, size, 0, nullptr, nullptr, {}};
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, png_error_handler, png_warning_handler);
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

    std::string error;
    uint32_t width = 0;
    uint32_t height = 0;
    if (!png_read_header(&r, &width, &height)) {
        error = std::string("corrupt PNG: ") + r.message;
    } else if (error = check_geometry(width, height, limits); error.empty()) {
        try {
            out.pixels.assign(size_t{width} * height, 0);
            std::vector<png_bytep> rows(height);
            for (uint32_t y = 0; y < height; ++y)
                rows[y] = reinterpret_cast<png_bytep>(out.pixels.data() + size_t{y} * width);
            if (png_read_rows(&r, rows.data())) {
                out.width = static_cast<int32_t>(width);
                out.height = static_cast<int32_t>(height);
            } else {
                error = std::string("corrupt PNG: ") + r.message;
            }
        } catch (const std::bad_alloc&) {
            error = "out of memory";
        }
    }
    png_destroy_read_struct(&r.png, &r.info, nullptr);
    return error;
}

struct PngWriter {
    std::vector<uint8_t>* out;
    png_structp png;
    png_infop info;
    char message[256];
};

void png_write_error_handler(png_structp png, png_const_charp msg) {
    auto* w = static_cast<PngWriter*>(png_get_error_ptr(png));
    std::snprintf(w->message, sizeof w->message, "%s", msg);
    png_longjmp(png, 1);
}

void png_write_bytes(png_structp png, png_bytep in, size_t n) {
    auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        w->out->insert(w->out->end(), in, in + n);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) png_error(png, "out of memory");
}

void png_flush_bytes(png_structp) {}

// The signature, the header and the chunks before the image data; the IDAT chunks (png_encoder)
// and IEND follow.
[[gnu::noinline]] bool png_write_header(PngWriter* w, const Image* image, bool opaque_only) {
    if (setjmp(png_jmpbuf(w->png))) return false;
    png_set_write_fn(w->png, w, png_write_bytes, png_flush_bytes);
    png_set_IHDR(w->png, w->info, static_cast<uint32_t>(image->width),
                 static_cast<uint32_t>(image->height), 8,
                 opaque_only ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w->png, w->info);
    return true;
}

// ---------------------------------------------------------------------------------------------- JPEG

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    e->mgr.format_message(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

// A warning means corrupt or truncated data (libjpeg would fill the rest with grey); only trailing
// garbage after the image is tolerated.
void jpeg_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    if (cinfo->err->msg_code == JWRN_EXTRANEOUS_DATA) return;
    jpeg_fail(cinfo);
}

// Progressive files can hold any number of scans, each a pass over the whole image.
constexpr int max_jpeg_scans = 400;

void jpeg_progress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > max_jpeg_scans) {
            auto* e = reinterpret_cast<JpegError*>(cinfo->err);
            std::snprintf(e->message, sizeof e->message, "more than %d scans", max_jpeg_scans);
            std::longjmp(e->jump, 1);
        }
    }
}

struct JpegReader {
    jpeg_decompress_struct cinfo;
    JpegError error;
    jpeg_progress_mgr progress;
};

[[gnu::noinline]] bool jpeg_read_header_info(JpegReader* r, const uint8_t* data, size_t size, size_t memory_budget) {
    if (setjmp(r->error.jump)) return false;
    jpeg_CreateDecompress(&r->cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    r->cinfo.mem->max_memory_to_use = static_cast<long>(memory_budget);
    r->progress.progress_monitor = jpeg_progress;
    r->cinfo.progress = &r->progress;
    jpeg_mem_src(&r->cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&r->cinfo, TRUE);
    return true;
}

[[gnu::noinline]] bool jpeg_read_rows(JpegReader* r, uint8_t** rows, bool* cmyk_done) {
    if (setjmp(r->error.jump)) return false;
    j_decompress_ptr cinfo = &r->cinfo;
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;  // straight into pixel words
    cinfo->dct_method = JDCT_ISLOW;  // exact, and vectorised by libjpeg-turbo
    jpeg_start_decompress(cinfo);
    if (cinfo->output_components != 4 || cinfo->output_width != cinfo->image_width ||
        cinfo->output_height != cinfo->image_height) {
        std::snprintf(r->error.message, sizeof r->error.message, "unsupported JPEG layout");
        return false;
    }
    while (cinfo->output_scanline < cinfo->output_height) {
        JDIMENSION y = cinfo->output_scanline;
        jpeg_read_scanlines(cinfo, rows + y, cinfo->output_height - y);
    }
    jpeg_finish_decompress(cinfo);
    *cmyk_done = cmyk;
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

std::string decode_jpeg(const uint8_t* data, size_t size, Image& out, const Limits& limits) {
    JpegReader r{};
    r.cinfo.err = jpeg_std_error(&r.error.mgr);
    r.error.mgr.error_exit = jpeg_fail;
    r.error.mgr.emit_message = jpeg_message;
    // The decoder's own working memory (progressive coefficients, colour buffers) stays below about
    // eight bytes per allowed pixel, at least 64 MiB.
    const uint64_t budget64 = std::max<uint64_t>(uint64_t{64} << 20, limits.max_pixels * 8);
    const size_t budget = static_cast<size_t>(std::min<uint64_t>(budget64, LONG_MAX));

    std::string error;
    if (!jpeg_read_header_info(&r, data, size, budget)) {
        error = std::string("corrupt JPEG: ") + r.error.message;
    } else if (error = check_geometry(r.cinfo.image_width, r.cinfo.image_height, limits);
               error.empty()) {
        const uint32_t width = r.cinfo.image_width;
        const uint32_t height = r.cinfo.image_height;
        try {
            out.pixels.assign(size_t{width} * height, 0);
            std::vector<uint8_t*> rows(height);
            for (uint32_t y = 0; y < height; ++y)
                rows[y] = reinterpret_cast<uint8_t*>(out.pixels.data() + size_t{y} * width);
            bool cmyk = false;
            if (jpeg_read_rows(&r, rows.data(), &cmyk)) {
                if (cmyk) cmyk_to_bgra(out, r.cinfo.saw_Adobe_marker != 0);
                out.width = static_cast<int32_t>(width);
                out.height = static_cast<int32_t>(height);
            } else {
                error = std::string("corrupt JPEG: ") + r.error.message;
            }
        } catch (const std::bad_alloc&) {
            error = "out of memory";
        }
    }
    jpeg_destroy_decompress(&r.cinfo);
    return error;
}

struct JpegWriter {
    jpeg_compress_struct cinfo;
    JpegError error;
    unsigned char* data;
    unsigned long size;
};

[[gnu::noinline]] bool jpeg_write_all(JpegWriter* w, const Image* image, int quality, uint8_t** rows) {
    if (setjmp(w->error.jump)) return false;
    jpeg_CreateCompress(&w->cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    jpeg_mem_dest(&w->cinfo, &w->data, &w->size);
    w->cinfo.image_width = static_cast<JDIMENSION>(image->width);
    w->cinfo.image_height = static_cast<JDIMENSION>(image->height);
    w->cinfo.input_components = 4;
    w->cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&w->cinfo);
    jpeg_set_quality(&w->cinfo, quality, TRUE);
    w->cinfo.dct_method = JDCT_ISLOW;
    if (quality >= 90) {
        for (int c = 0; c < w->cinfo.num_components; ++c)
            w->cinfo.comp_info[c].h_samp_factor = w->cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&w->cinfo, TRUE);
    while (w->cinfo.next_scanline < w->cinfo.image_height) {
        JDIMENSION y = w->cinfo.next_scanline;
        jpeg_write_scanlines(&w->cinfo, rows + y, w->cinfo.image_height - y);
    }
    jpeg_finish_compress(&w->cinfo);
    return true;
}

}  // namespace

Format sniff_format(const uint8_t* data, size_t size) {
    static constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(data, png_signature, 8) == 0) return Format::png;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return Format::jpeg;
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        return Format::webp;
    if (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0))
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

std::string encode_png(const Image& image, std::vector<uint8_t>& out, const PngOptions& options) {
    out.clear();
    if (!check_geometry(static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                        Limits{UINT64_MAX})
             .empty() ||
        image.pixels.size() != size_t(image.width) * size_t(image.height))
        return "invalid image geometry";
    std::string error;
    PngWriter w{&out, nullptr, nullptr, {}};
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, png_write_error_handler,
                                    png_warning_handler);
    if (w.png == nullptr) return "out of memory";
    w.info = png_create_info_struct(w.png);
    try {
        if (w.info == nullptr) throw std::bad_alloc();
        const bool opaque_only = all_opaque(image);
        if (!png_write_header(&w, &image, opaque_only)) {
            error = w.message;
        } else if (error = append_png_idat(image, opaque_only ? PngColor::rgb : PngColor::rgba, options, out);
                   error.empty()) {
            append_png_iend(out);
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    png_destroy_write_struct(&w.png, &w.info);
    if (!error.empty()) out.clear();
    return error;
}

std::string encode_jpeg(const Image& image, int quality, std::vector<uint8_t>& out) {
    out.clear();
    if (!check_geometry(static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                        Limits{UINT64_MAX})
             .empty() ||
        image.pixels.size() != size_t(image.width) * size_t(image.height))
        return "invalid image geometry";
    if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
        return "image is too large for JPEG (at most 65500 pixels a side)";
    std::string error;
    JpegWriter w{};
    w.cinfo.err = jpeg_std_error(&w.error.mgr);
    w.error.mgr.error_exit = jpeg_fail;
    try {
        std::vector<uint8_t*> rows(static_cast<size_t>(image.height));
        for (size_t y = 0; y < rows.size(); ++y)
            rows[y] = const_cast<uint8_t*>(
                reinterpret_cast<const uint8_t*>(image.pixels.data() + y * size_t(image.width)));
        if (jpeg_write_all(&w, &image, std::clamp(quality, 1, 100), rows.data()))
            out.assign(w.data, w.data + w.size);
        else
            error = w.error.message;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    jpeg_destroy_compress(&w.cinfo);
    std::free(w.data);
    return error;
}

}  // namespace qfx_io
