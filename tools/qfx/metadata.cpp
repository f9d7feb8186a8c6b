#include "metadata.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>

#include "tiff_io.hpp"
#include "webp_io.hpp"

// The PNG and JPEG readers here only parse headers and ancillary chunks through the codecs' own
// metadata interfaces; as in image_io.cpp, the functions that call setjmp hold only trivially
// destructible locals and are kept out of line.

namespace qfx_io {
namespace {

constexpr char xmp_png_key[] = "XML:com.adobe.xmp";
constexpr char xmp_jpeg_prefix[] = "http://ns.adobe.com/xap/1.0/";  // followed by a zero byte
constexpr uint8_t exif_prefix[6] = {'E', 'x', 'i', 'f', 0, 0};

// ---------------------------------------------------------------------------------------------- PNG

struct PngProbe {
    const uint8_t* data;
    size_t size;
    size_t pos;
    png_structp png;
    png_infop info;
};

void png_probe_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_probe_warning(png_structp, png_const_charp) {}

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
    PngProbe r{data, size, 0, nullptr, nullptr};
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
        if (png_get_iCCP(r.png, r.info, &name, &compression, &profile, &profile_size) != 0 && profile)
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
        png_textp text = nullptr;
        const int count = png_get_text(r.png, r.info, &text, nullptr);
        for (int i = 0; i < count; ++i)
            if (std::strcmp(text[i].key, xmp_png_key) == 0 && text[i].text != nullptr)
                out.xmp.assign(text[i].text, text[i].compression >= PNG_ITXT_COMPRESSION_NONE
                                                 ? text[i].itxt_length
                                                 : text[i].text_length);
    }
    png_destroy_read_struct(&r.png, &r.info, nullptr);
    return error;
}

// ---------------------------------------------------------------------------------------------- JPEG

struct JpegProbeError {
    jpeg_error_mgr mgr;  // first, so that cinfo->err points at the whole struct
    std::jmp_buf jump;
};

struct JpegProbe {
    jpeg_decompress_struct cinfo;
    JpegProbeError error;
};

[[noreturn]] void jpeg_probe_fail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegProbeError*>(cinfo->err)->jump, 1);
}

void jpeg_probe_message(j_common_ptr, int) {}

[[gnu::noinline]] bool jpeg_probe_header(JpegProbe* p, const uint8_t* data, size_t size) {
    if (setjmp(p->error.jump)) return false;
    jpeg_CreateDecompress(&p->cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    jpeg_mem_src(&p->cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&p->cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&p->cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&p->cinfo, TRUE);
    return true;
}

[[gnu::noinline]] bool jpeg_probe_icc(JpegProbe* p, JOCTET** icc, unsigned* size) {
    if (setjmp(p->error.jump)) return false;
    return jpeg_read_icc_profile(&p->cinfo, icc, size) != 0;
}

std::string read_jpeg_metadata(const uint8_t* data, size_t size, Metadata& out) {
    JpegProbe p{};
    p.cinfo.err = jpeg_std_error(&p.error.mgr);
    p.error.mgr.error_exit = jpeg_probe_fail;
    p.error.mgr.emit_message = jpeg_probe_message;
    std::string error;
    if (!jpeg_probe_header(&p, data, size)) {
        error = "corrupt JPEG header";
    } else {
        out.grey = p.cinfo.jpeg_color_space == JCS_GRAYSCALE;
        for (jpeg_saved_marker_ptr m = p.cinfo.marker_list; m != nullptr; m = m->next) {
            if (m->marker != JPEG_APP0 + 1) continue;
            const size_t n = m->data_length;
            if (n > sizeof exif_prefix && std::memcmp(m->data, exif_prefix, sizeof exif_prefix) == 0 &&
                out.exif.empty())
                out.exif.assign(m->data + sizeof exif_prefix, m->data + n);
            else if (n > sizeof xmp_jpeg_prefix &&
                     std::memcmp(m->data, xmp_jpeg_prefix, sizeof xmp_jpeg_prefix) == 0 && out.xmp.empty())
                out.xmp.assign(reinterpret_cast<const char*>(m->data) + sizeof xmp_jpeg_prefix,
                               n - sizeof xmp_jpeg_prefix);
        }
        JOCTET* icc = nullptr;
        unsigned icc_size = 0;
        if (jpeg_probe_icc(&p, &icc, &icc_size) && icc != nullptr) out.icc.assign(icc, icc + icc_size);
        std::free(icc);
        if (p.cinfo.saw_JFIF_marker && p.cinfo.X_density > 0 && p.cinfo.Y_density > 0) {
            const uint8_t unit = p.cinfo.density_unit;
            out.resolution.unit = unit == 1   ? Resolution::Unit::inch
                                  : unit == 2 ? Resolution::Unit::cm
                                              : Resolution::Unit::aspect;
            out.resolution.x = p.cinfo.X_density;
            out.resolution.y = p.cinfo.Y_density;
            // JFIF's default 1:1 aspect says nothing.
            if (unit == 0 && p.cinfo.X_density == p.cinfo.Y_density) out.resolution = {};
        }
    }
    jpeg_destroy_decompress(&p.cinfo);
    return error;
}

// --------------------------------------------------------------------------------------------- EXIF

struct ExifHandle {
    ExifData* data = nullptr;
    ~ExifHandle() {
        if (data != nullptr) exif_data_unref(data);
    }
};

// Loads TIFF-structured EXIF bytes as they are: no entries added or fixed, unknown tags and maker
// notes kept.
bool load_exif(const std::vector<uint8_t>& exif, ExifHandle& handle) {
    if (exif.size() < 8 || exif.size() > 0xFFFF * 64) return false;
    handle.data = exif_data_new();
    if (handle.data == nullptr) return false;
    exif_data_unset_option(handle.data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(handle.data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_option(handle.data, EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
    std::vector<uint8_t> framed(exif_prefix, exif_prefix + sizeof exif_prefix);
    framed.insert(framed.end(), exif.begin(), exif.end());
    exif_data_load_data(handle.data, framed.data(), static_cast<unsigned>(framed.size()));
    return exif_data_get_entry(handle.data, EXIF_TAG_ORIENTATION) != nullptr ||
           handle.data->ifd[EXIF_IFD_0]->count > 0;
}

}  // namespace

std::string read_metadata(const uint8_t* data, size_t size, Metadata& out) {
    out = Metadata{};
    out.format = sniff_format(data, size);
    std::string error;
    try {
        switch (out.format) {
        case Format::png: error = read_png_metadata(data, size, out); break;
        case Format::jpeg: error = read_jpeg_metadata(data, size, out); break;
        case Format::webp: error = read_webp_metadata(data, size, out); break;
        case Format::tiff: error = read_tiff_metadata(data, size, out); break;
        case Format::unknown: return "unsupported format";
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    // A TIFF's own orientation tag is already set; EXIF speaks for the other formats.
    if (error.empty() && out.format != Format::tiff && !out.exif.empty())
        out.orientation = exif_orientation(out.exif);
    // The format's own field (pHYs, JFIF density, TIFF tags) first; else what EXIF says, as many
    // cameras and editors store it only there.
    if (error.empty() && out.resolution.unit == Resolution::Unit::none && !out.exif.empty())
        out.resolution = exif_resolution(out.exif);
    return error;
}

Resolution exif_resolution(const std::vector<uint8_t>& exif) {
    ExifHandle handle;
    if (!load_exif(exif, handle)) return {};
    const ExifByteOrder order = exif_data_get_byte_order(handle.data);
    ExifContent* ifd0 = handle.data->ifd[EXIF_IFD_0];
    auto rational = [&](ExifTag tag) {
        const ExifEntry* e = exif_content_get_entry(ifd0, tag);
        if (e == nullptr || e->format != EXIF_FORMAT_RATIONAL || e->components < 1 || e->size < 8) return 0.0;
        const ExifRational r = exif_get_rational(e->data, order);
        return r.denominator == 0 ? 0.0 : double(r.numerator) / double(r.denominator);
    };
    Resolution result;
    result.x = rational(EXIF_TAG_X_RESOLUTION);
    result.y = rational(EXIF_TAG_Y_RESOLUTION);
    if (!(result.x > 0 && result.y > 0)) return {};
    int unit = 2;  // inches when the tag is absent
    if (const ExifEntry* e = exif_content_get_entry(ifd0, EXIF_TAG_RESOLUTION_UNIT);
        e != nullptr && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2)
        unit = exif_get_short(e->data, order);
    result.unit = unit == 3 ? Resolution::Unit::cm : unit == 1 ? Resolution::Unit::aspect : Resolution::Unit::inch;
    if (unit < 1 || unit > 3) return {};
    return result;
}

int exif_orientation(const std::vector<uint8_t>& exif) {
    ExifHandle handle;
    if (!load_exif(exif, handle)) return 1;
    ExifEntry* entry = exif_content_get_entry(handle.data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry == nullptr || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2)
        return 1;
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(handle.data));
    return value >= 1 && value <= 8 ? value : 1;
}


namespace {

// libexif's bytes of `data` without its "Exif\0\0" prefix, or nothing.
std::vector<uint8_t> saved_exif(ExifData* data) {
    unsigned char* saved = nullptr;
    unsigned int saved_size = 0;
    exif_data_save_data(data, &saved, &saved_size);
    std::vector<uint8_t> result;
    if (saved != nullptr && saved_size > sizeof exif_prefix &&
        std::memcmp(saved, exif_prefix, sizeof exif_prefix) == 0)
        result.assign(saved + sizeof exif_prefix, saved + saved_size);
    std::free(saved);
    return result;
}

}  // namespace

std::vector<uint8_t> exif_upright(const std::vector<uint8_t>& exif, uint32_t width, uint32_t height) {
    ExifHandle handle;
    if (!load_exif(exif, handle)) return {};
    const ExifByteOrder order = exif_data_get_byte_order(handle.data);
    if (ExifEntry* e = exif_content_get_entry(handle.data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        e != nullptr && e->format == EXIF_FORMAT_SHORT && e->size >= 2)
        exif_set_short(e->data, order, 1);
    const struct {
        ExifTag tag;
        uint32_t value;
    } dimensions[] = {{EXIF_TAG_PIXEL_X_DIMENSION, width}, {EXIF_TAG_PIXEL_Y_DIMENSION, height}};
    for (const auto& d : dimensions) {
        ExifEntry* e = exif_content_get_entry(handle.data->ifd[EXIF_IFD_EXIF], d.tag);
        if (e == nullptr) continue;
        if (e->format == EXIF_FORMAT_SHORT && e->size >= 2 && d.value <= 0xFFFF)
            exif_set_short(e->data, order, static_cast<ExifShort>(d.value));
        else if (e->format == EXIF_FORMAT_LONG && e->size >= 4)
            exif_set_long(e->data, order, d.value);
    }
    return saved_exif(handle.data);
}

std::vector<uint8_t> exif_with_orientation(int orientation) {
    ExifHandle handle;
    handle.data = exif_data_new();
    if (handle.data == nullptr) return {};
    exif_data_set_byte_order(handle.data, EXIF_BYTE_ORDER_INTEL);
    ExifEntry* entry = exif_entry_new();
    if (entry == nullptr) return {};
    exif_content_add_entry(handle.data->ifd[EXIF_IFD_0], entry);
    exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
    exif_entry_unref(entry);
    if (entry->data == nullptr || entry->size < 2) return {};
    exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(orientation));
    return saved_exif(handle.data);
}

bool apply_orientation(Image& image, int orientation) {
    if (orientation <= 1 || orientation > 8) return true;
    const int64_t w = image.width;
    const int64_t h = image.height;
    // Mirrors and the half turn keep the geometry: done in place.
    uint32_t* words = image.pixels.data();
    switch (orientation) {
    case 2:
        for (int64_t y = 0; y < h; ++y) std::reverse(words + y * w, words + (y + 1) * w);
        return true;
    case 3: std::reverse(image.pixels.begin(), image.pixels.end()); return true;
    case 4:
        for (int64_t y = 0; y < h / 2; ++y)
            std::swap_ranges(words + y * w, words + (y + 1) * w, words + (h - 1 - y) * w);
        return true;
    default: break;
    }
    const bool swap = orientation >= 5;
    const int64_t out_w = swap ? h : w;
    const int64_t out_h = swap ? w : h;
    // The stored position shown at (x, y): sx = x0 + dxx * x + dxy * y, sy = y0 + dyx * x + dyy * y.
    struct Map {
        int64_t x0, y0, dxx, dxy, dyx, dyy;
    };
    const Map maps[9] = {
        {}, {}, {}, {}, {},
        {0, 0, 0, 1, 1, 0},            // 5: transposed
        {0, h - 1, 0, 1, -1, 0},       // 6: to be turned 90 degrees clockwise
        {w - 1, h - 1, 0, -1, -1, 0},  // 7: transversed
        {w - 1, 0, 0, -1, 1, 0},       // 8: to be turned 90 degrees anticlockwise
    };
    const Map& m = maps[orientation];
    const int64_t step_x = m.dyx * w + m.dxx;  // index steps in the stored words
    const int64_t step_y = m.dyy * w + m.dxy;
    const int64_t origin = m.y0 * w + m.x0;
    std::vector<uint32_t> out;
    try {
        out.resize(static_cast<size_t>(w * h));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Blocks of 64 x 64 keep both the rows read and the rows written in cache for the turns.
    constexpr int64_t block = 64;
    const uint32_t* in = image.pixels.data();
    for (int64_t by = 0; by < out_h; by += block) {
        for (int64_t bx = 0; bx < out_w; bx += block) {
            const int64_t end_y = std::min(out_h, by + block), end_x = std::min(out_w, bx + block);
            for (int64_t y = by; y < end_y; ++y) {
                uint32_t* row = out.data() + y * out_w;
                int64_t at = origin + y * step_y + bx * step_x;
                for (int64_t x = bx; x < end_x; ++x, at += step_x) row[x] = in[at];
            }
        }
    }
    image.pixels = std::move(out);
    image.width = static_cast<int32_t>(out_w);
    image.height = static_cast<int32_t>(out_h);
    return true;
}

}  // namespace qfx_io
