/*
 * Encodes an image and its metadata as PNG, JPEG, WebP or TIFF bytes and maps format names to
 * formats and back. encode_image empties the output, checks the geometry and passes the work to
 * one encoder per format. For PNG, libpng writes the header and metadata chunks, and the
 * compressed pixels and end chunk are then appended to the same vector. For JPEG, libjpeg fills
 * its own buffer, which is copied out after a successful finish. Errors inside both libraries jump
 * back to a setjmp in a small helper and leave as a message; an empty string means success.
 */
#include "encode.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <png.h>

#include "alpha.hpp"
#include "tiff_io.hpp"
#include "webp_io.hpp"

// As in image_io.cpp, the functions that call setjmp hold only trivially destructible locals and are
// kept out of line; rows and buffers are owned by their callers.

namespace qfx_io {
namespace {

constexpr char xmp_key[] = "XML:com.adobe.xmp";
constexpr char xmp_jpeg_prefix[] = "http://ns.adobe.com/xap/1.0/";  // and its terminating zero
// The marker's 16-bit length counts its own two bytes, so 65535 - 2 remain for the payload,
// including any identifying prefix.
constexpr size_t max_marker_bytes = 65533;                         // a JPEG marker's payload

// The pixel count must match exactly, because the encoders find rows by multiplying with the width
// and would read past the end of a shorter vector.
bool valid_geometry(const Image& image) {
    return check_geometry(static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                          Limits{UINT64_MAX})
               .empty() &&
           image.pixels.size() == size_t(image.width) * size_t(image.height);
}

// ---------------------------------------------------------------------------------------------- PNG

struct PngOut {
    std::vector<uint8_t>* bytes;
    png_structp png;
    png_infop info;
    // Holds a copy of the error text, since the jump abandons the library's stack frames, where
    // the original may lie.
    char message[256];
};

// libpng requires that an error handler does not return. The jump lands at the setjmp in
// png_write_header, which then reports false.
void png_out_error(png_structp png, png_const_charp msg) {
    auto* w = static_cast<PngOut*>(png_get_error_ptr(png));
    std::snprintf(w->message, sizeof w->message, "%s", msg);
    png_longjmp(png, 1);
}

// Warnings are dropped; without a handler of its own, libpng would print them to stderr.
void png_out_warning(png_structp, png_const_charp) {}

void png_out_write(png_structp png, png_bytep data, size_t n) {
    auto* w = static_cast<PngOut*>(png_get_io_ptr(png));
    // A C++ exception must not travel through libpng's C frames, so running out of memory is
    // turned into a libpng error and takes the same way out as the others.
    try {
        w->bytes->insert(w->bytes->end(), data, data + n);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

// Nothing to flush for a vector, yet the function is needed: given a null pointer, libpng falls
// back to its default flush, which treats the I/O pointer as a FILE.
void png_out_flush(png_structp) {}

// PNG stores whole pixels per metre: 300 per inch becomes 300 / 0.0254, rounded to 11811, and 118
// per cm becomes 11800. Other units pass through unscaled. Values below 1, too large or not a
// number give 0, which the caller takes as no resolution.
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
    // Has to come before the libpng calls below, as any of them may fail and jump here. The
    // message is by then in w.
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
        // A bare aspect ratio is stored with an unknown unit, so readers use only the proportion
        // of x to y. If either side came out as 0, the chunk is left out altogether.
        if (r.unit != Resolution::Unit::none && x > 0 && y > 0)
            png_set_pHYs(w->png, w->info, x, y,
                         r.unit == Resolution::Unit::aspect ? PNG_RESOLUTION_UNKNOWN : PNG_RESOLUTION_METER);
        if (job->xmp != nullptr) png_set_text(w->png, w->info, job->xmp, 1);
    }
    // Writes out everything set above, so further metadata must be set before this line. libpng's
    // part ends here: pixels and end chunk are appended by the caller, without png_write_image or
    // png_write_end.
    png_write_info(w->png, w->info);
    return true;
}

std::string encode_png_full(const Image& image, const EncodeOptions& options, std::vector<uint8_t>& out) {
    const bool alpha = has_transparency(image);
    // The same choice is made twice, as PngColor for the pixel data and as libpng's constant for
    // the header. The two must agree, or readers would unpack the rows with the wrong number of
    // channels. An image without transparency gets no alpha channel.
    const PngColor color = options.grey ? (alpha ? PngColor::grey_alpha : PngColor::grey)
                                        : (alpha ? PngColor::rgba : PngColor::rgb);
    const int color_type = options.grey ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                        : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    std::string xmp_text;
    png_text xmp{};
    const bool has_xmp = options.metadata != nullptr && !options.metadata->xmp.empty();
    if (has_xmp) {
        // png_text wants a non-const pointer, so it gets a private copy, declared outside the if
        // so that it lives until the header is written.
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
        // The header must be in out before the pixel data is appended behind it, and the end chunk
        // is added only when the data step returned no error.
        if (!png_write_header(&w, &job))
            error = w.message;
        else if (error = append_png_idat(image, color, options.png, out); error.empty())
            append_png_iend(out);
    }
    png_destroy_write_struct(&w.png, &w.info);
    return error;
}

// ---------------------------------------------------------------------------------------------- JPEG

struct JpegOutError {
    jpeg_error_mgr mgr;  // first, so that cinfo->err points at the whole struct
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which would end the process. The text is formatted before
// the jump, while cinfo still holds the error's details.
[[noreturn]] void jpeg_out_fail(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegOutError*>(cinfo->err);
    e->mgr.format_message(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

struct JpegOut {
    jpeg_compress_struct cinfo;
    JpegOutError error;
    unsigned char* data;
    unsigned long size;
};

struct JpegJob {
    const Image* image;
    const EncodeOptions* options;
    uint8_t** rows;
    const std::vector<uint8_t>* exif_marker;  // "Exif\0\0" + EXIF, or empty
    const std::vector<uint8_t>* xmp_marker;
};

[[gnu::noinline]] bool jpeg_write_with(JpegOut* w, const JpegJob* job) {
    // Set before jpeg_CreateCompress, because a mismatch of version or struct size is already
    // reported through the error handler.
    if (setjmp(w->error.jump)) return false;
    const Image& image = *job->image;
    const EncodeOptions& options = *job->options;
    jpeg_CreateCompress(&w->cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    // data and size start as null and 0, which makes jpeg_mem_dest allocate a buffer itself and
    // enlarge it as needed.
    jpeg_mem_dest(&w->cinfo, &w->data, &w->size);
    w->cinfo.image_width = static_cast<JDIMENSION>(image.width);
    w->cinfo.image_height = static_cast<JDIMENSION>(image.height);
    // On a little-endian machine a 0xAARRGGBB word lies in memory as B, G, R, A. This
    // libjpeg-turbo colour space reads that layout directly and skips the fourth byte, so alpha is
    // dropped without blending.
    w->cinfo.input_components = 4;
    w->cinfo.in_color_space = JCS_EXT_BGRX;
    // Depends on in_color_space being set and resets the colour space, quality and sampling, so it
    // must stand after the lines above and before the settings below.
    jpeg_set_defaults(&w->cinfo);
    // R = G = B: libjpeg's luma of equal channels is that channel exactly.
    if (options.grey) jpeg_set_colorspace(&w->cinfo, JCS_GRAYSCALE);
    jpeg_set_quality(&w->cinfo, std::clamp(options.quality, 1, 100), TRUE);
    w->cinfo.dct_method = JDCT_ISLOW;  // exact, and vectorised by libjpeg-turbo
    // Sampling factors of 1 for each component keep colour at full resolution. Below quality 90
    // the library's default stays, which stores the chroma of colour images at half the width and
    // height.
    if (options.quality >= 90) {
        for (int c = 0; c < w->cinfo.num_components; ++c)
            w->cinfo.comp_info[c].h_samp_factor = w->cinfo.comp_info[c].v_samp_factor = 1;
    }
    if (const Metadata* m = options.metadata) {
        const Resolution& r = m->resolution;
        if (r.unit != Resolution::Unit::none && r.x >= 1 && r.y >= 1 && r.x < 65536 && r.y < 65536) {
            w->cinfo.density_unit = r.unit == Resolution::Unit::inch ? 1
                                    : r.unit == Resolution::Unit::cm ? 2
                                                                     : 0;
            w->cinfo.X_density = static_cast<UINT16>(std::lround(r.x));
            w->cinfo.Y_density = static_cast<UINT16>(std::lround(r.y));
        }
    }
    jpeg_start_compress(&w->cinfo, TRUE);
    // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline. EXIF
    // and XMP share the APP1 marker and are told apart by their prefixes.
    if (!job->exif_marker->empty())
        jpeg_write_marker(&w->cinfo, JPEG_APP0 + 1, job->exif_marker->data(),
                          static_cast<unsigned>(job->exif_marker->size()));
    if (!job->xmp_marker->empty())
        jpeg_write_marker(&w->cinfo, JPEG_APP0 + 1, job->xmp_marker->data(),
                          static_cast<unsigned>(job->xmp_marker->size()));
    if (const Metadata* m = options.metadata; m != nullptr && !m->icc.empty() && m->icc.size() < UINT_MAX / 2)
        jpeg_write_icc_profile(&w->cinfo, m->icc.data(), static_cast<unsigned>(m->icc.size()));
    // jpeg_write_scanlines may take fewer rows than offered, so next_scanline, which the library
    // advances, decides where the next call continues.
    while (w->cinfo.next_scanline < w->cinfo.image_height) {
        JDIMENSION y = w->cinfo.next_scanline;
        jpeg_write_scanlines(&w->cinfo, job->rows + y, w->cinfo.image_height - y);
    }
    // Flushes the last bytes and stores the final pointer and size in w, so the caller may use
    // them only after a true result.
    jpeg_finish_compress(&w->cinfo);
    return true;
}

std::string encode_jpeg_full(const Image& image, const EncodeOptions& options, std::vector<uint8_t>& out) {
    if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
        return "image is too large for JPEG (at most 65500 pixels a side)";
    // Only pointers are built here, with no copy of the pixels. libjpeg's row type is not const,
    // hence the const_cast, but the compressor just reads the rows.
    std::vector<uint8_t*> rows(static_cast<size_t>(image.height));
    for (size_t y = 0; y < rows.size(); ++y)
        rows[y] = const_cast<uint8_t*>(
            reinterpret_cast<const uint8_t*>(image.pixels.data() + y * size_t(image.width)));
    // Side data too large for one marker is left out (EXIF and XMP are not split across markers).
    std::vector<uint8_t> exif_marker, xmp_marker;
    if (const Metadata* m = options.metadata) {
        // The prefix takes 6 bytes of the marker, so EXIF data of up to 65527 bytes fits.
        if (!m->exif.empty() && m->exif.size() + 6 <= max_marker_bytes) {
            exif_marker.resize(6 + m->exif.size());
            std::memcpy(exif_marker.data(), "Exif\0\0", 6);
            std::memcpy(exif_marker.data() + 6, m->exif.data(), m->exif.size());
        }
        // sizeof counts the prefix's terminating zero, which is part of the identifier in the
        // file, giving 29 bytes and leaving 65504 for the XMP text.
        if (!m->xmp.empty() && m->xmp.size() + sizeof xmp_jpeg_prefix <= max_marker_bytes) {
            xmp_marker.resize(sizeof xmp_jpeg_prefix + m->xmp.size());
            std::memcpy(xmp_marker.data(), xmp_jpeg_prefix, sizeof xmp_jpeg_prefix);
            std::memcpy(xmp_marker.data() + sizeof xmp_jpeg_prefix, m->xmp.data(), m->xmp.size());
        }
    }
    JpegOut w{};
    // jpeg_std_error fills in all the handlers, so the own error_exit has to be set after it.
    // jpeg_CreateCompress clears the struct but keeps err, which is why this can be done
    // beforehand.
    w.cinfo.err = jpeg_std_error(&w.error.mgr);
    w.error.mgr.error_exit = jpeg_out_fail;
    const JpegJob job{&image, &options, rows.data(), &exif_marker, &xmp_marker};
    std::string error;
    if (jpeg_write_with(&w, &job)) {
        try {
            out.assign(w.data, w.data + w.size);
        } catch (const std::bad_alloc&) {
            error = "out of memory";
        }
    } else {
        error = w.error.message;
    }
    jpeg_destroy_compress(&w.cinfo);
    std::free(w.data);
    return error;
}

}  // namespace

std::string encode_image(Format format, const Image& image, const EncodeOptions& options,
                         std::vector<uint8_t>& out) {
    out.clear();
    if (!valid_geometry(image)) return "invalid image geometry";
    std::string error;
    try {
        switch (format) {
        case Format::png: error = encode_png_full(image, options, out); break;
        case Format::jpeg: error = encode_jpeg_full(image, options, out); break;
        // Each format takes only the options it can use: lossless goes to WebP alone, and
        // orientation is passed only to TIFF.
        case Format::webp:
            error = encode_webp(image, options.quality, options.lossless, options.metadata, out);
            break;
        case Format::tiff:
            error = encode_tiff(image, options.grey, options.metadata, options.orientation, out);
            break;
        case Format::unknown: error = "no output format"; break;
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    // A failure part way, such as after the PNG header, leaves bytes in out; clearing it means
    // callers never see a partial file.
    if (!error.empty()) out.clear();
    return error;
}

// Compares a lower-case copy, so "JPG" and "jpg" are equal. Names come without a dot: ".png" gives
// no format. The unsigned char parameter matters because std::tolower is undefined for negative
// values.
std::optional<Format> format_from_name(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (lower == "png") return Format::png;
    if (lower == "jpg" || lower == "jpeg") return Format::jpeg;
    if (lower == "webp") return Format::webp;
    if (lower == "tif" || lower == "tiff") return Format::tiff;
    return std::nullopt;
}

const char* format_name(Format format) {
    switch (format) {
    case Format::png: return "PNG";
    case Format::jpeg: return "JPEG";
    case Format::webp: return "WebP";
    case Format::tiff: return "TIFF";
    case Format::unknown: break;
    }
    return "unknown";
}

// The result has no leading dot, and each non-empty one is a name that format_from_name reads back
// as the same format.
const char* format_extension(Format format) {
    switch (format) {
    case Format::png: return "png";
    case Format::jpeg: return "jpg";
    case Format::webp: return "webp";
    case Format::tiff: return "tif";
    case Format::unknown: break;
    }
    return "";
}

std::string all_codec_versions() { return codec_versions() + ", " + webp_version() + ", " + tiff_version(); }

}  // namespace qfx_io
