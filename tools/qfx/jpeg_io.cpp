#include "jpeg_io.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#include "codecs.hpp"
#include "metadata.hpp"

// libjpeg reports errors by longjmp. Every function below that calls setjmp holds only trivially
// destructible locals and touches state through a pointer to a plain struct, so a longjmp out of the
// codec skips no destructor and reads no clobbered local. Buffers that need C++ ownership (the
// pixel vector, row pointers) live in the calling function, outside the jump; the setjmp functions
// are kept out of line so that this holds after optimisation too.

namespace qfx_io {
namespace {

constexpr uint32_t opaque = 0xFF000000u;
constexpr char xmp_prefix[] = "http://ns.adobe.com/xap/1.0/";  // and its terminating zero
constexpr uint8_t exif_prefix[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr size_t max_marker_bytes = 65533;                    // a marker's payload

// ------------------------------------------------------------------------------------------ decoding


struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    const Limits* limits;  // null when encoding
    const uint8_t* data;   // the file being decoded
    size_t size;
    bool damaged;          // a warning about corrupt or missing data has been given
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    e->mgr.format_message(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

// Whether the `count` bytes libjpeg skipped before the EOI marker it has reached are padding (zeros
// or 0xFF fill) after a last scan whose every row has been decoded. Entropy-coded data in which
// libjpeg lost its place ends the same way, early, with the rest of the scan skipped: damage.
bool padding_before_eoi(j_common_ptr cinfo, const uint8_t* data, size_t size, long count) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (!cinfo->is_decompressor || data == nullptr || d->src == nullptr || count <= 0 ||
        d->input_iMCU_row < d->total_iMCU_rows)
        return false;
    // The source stands at the marker, or at the 0xFF fill in front of it (past the file's end, at
    // libjpeg's own EOI, when the file has none).
    const auto at = reinterpret_cast<uintptr_t>(d->src->next_input_byte), begin = reinterpret_cast<uintptr_t>(data);
    if (at < begin + 2 || at > begin + size) return false;
    const uint8_t* end = data + (at - begin);
    if (end[-1] == JPEG_EOI && end[-2] == 0xFF) end -= 2;
    while (end > data && end[-1] == 0xFF) --end;
    if (end - data < count) return false;
    return std::all_of(end - count, end, [](uint8_t b) { return b == 0x00 || b == 0xFF; });
}

// Warnings about corrupt or missing data ("Corrupt JPEG data: ...", "Premature end of JPEG file":
// libjpeg would go on with grey) are errors unless decoding is lenient. Scan parameters that a
// sequential decoder does not use, and padding between a whole last scan and the end of the image,
// leave the pixels intact: a note. The few others say nothing about the pixels.
void jpeg_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    if (code == JWRN_ADOBE_XFORM || code == JWRN_JFIF_MAJOR || code == JWRN_TOO_MUCH_DATA) return;
    if (e->limits == nullptr) jpeg_fail(cinfo);
    char text[JMSG_LENGTH_MAX];
    if (code == JWRN_NOT_SEQUENTIAL) {
        e->mgr.format_message(cinfo, text);
        add_line(e->limits->notes, std::string("ignored: ") + text);
        return;
    }
    if (code == JWRN_EXTRANEOUS_DATA && cinfo->err->msg_parm.i[1] == JPEG_EOI && !e->damaged &&
        padding_before_eoi(cinfo, e->data, e->size, cinfo->err->msg_parm.i[0])) {
        std::snprintf(text, sizeof text, "ignored: %d bytes after the last scan",
                      cinfo->err->msg_parm.i[0]);
        add_line(e->limits->notes, text);
        return;
    }
    if (!e->limits->lenient) jpeg_fail(cinfo);
    e->damaged = true;
    e->mgr.format_message(cinfo, text);
    add_line(e->limits->warnings, text);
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
    r.error.data = data;
    r.error.size = size;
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
                        uint64_t whole_size, bool& more) {
    more = true;  // segments before the frame header may be of any length
    JpegReader r{};
    std::string error = jpeg_header(r, data, size, limits, whole_size);
    if (error.empty())
        bytes = uint64_t{r.cinfo.image_width} * r.cinfo.image_height * 4 + jpeg_coefficient_bytes(r.cinfo) +
                jpeg_working_bytes(r.cinfo);
    jpeg_destroy_decompress(&r.cinfo);
    return error;
}

// ------------------------------------------------------------------------------------------ metadata

// Only the header and the markers before the first scan.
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
            else if (n > sizeof xmp_prefix &&
                     std::memcmp(m->data, xmp_prefix, sizeof xmp_prefix) == 0 && out.xmp.empty())
                out.xmp.assign(reinterpret_cast<const char*>(m->data) + sizeof xmp_prefix,
                               n - sizeof xmp_prefix);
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
    if (error.empty()) adopt_exif(out);
    return error;
}

// ------------------------------------------------------------------------------------------ encoding

struct JpegOutError {
    jpeg_error_mgr mgr;  // first, so that cinfo->err points at the whole struct
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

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
    if (setjmp(w->error.jump)) return false;
    const Image& image = *job->image;
    const EncodeOptions& options = *job->options;
    jpeg_CreateCompress(&w->cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    jpeg_mem_dest(&w->cinfo, &w->data, &w->size);
    w->cinfo.image_width = static_cast<JDIMENSION>(image.width);
    w->cinfo.image_height = static_cast<JDIMENSION>(image.height);
    w->cinfo.input_components = 4;
    w->cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&w->cinfo);
    // R = G = B: libjpeg's luma of equal channels is that channel exactly.
    if (options.grey) jpeg_set_colorspace(&w->cinfo, JCS_GRAYSCALE);
    jpeg_set_quality(&w->cinfo, std::clamp(options.quality, 1, 100), TRUE);
    w->cinfo.dct_method = JDCT_ISLOW;  // exact, and vectorised by libjpeg-turbo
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
    if (!job->exif_marker->empty())
        jpeg_write_marker(&w->cinfo, JPEG_APP0 + 1, job->exif_marker->data(),
                          static_cast<unsigned>(job->exif_marker->size()));
    if (!job->xmp_marker->empty())
        jpeg_write_marker(&w->cinfo, JPEG_APP0 + 1, job->xmp_marker->data(),
                          static_cast<unsigned>(job->xmp_marker->size()));
    if (const Metadata* m = options.metadata; m != nullptr && !m->icc.empty() && m->icc.size() < UINT_MAX / 2)
        jpeg_write_icc_profile(&w->cinfo, m->icc.data(), static_cast<unsigned>(m->icc.size()));
    while (w->cinfo.next_scanline < w->cinfo.image_height) {
        JDIMENSION y = w->cinfo.next_scanline;
        jpeg_write_scanlines(&w->cinfo, job->rows + y, w->cinfo.image_height - y);
    }
    jpeg_finish_compress(&w->cinfo);
    return true;
}

std::string encode_jpeg_full(const Image& image, const EncodeOptions& options, std::vector<uint8_t>& out) {
    if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
        return "image is too large for JPEG (at most 65500 pixels a side)";
    std::vector<uint8_t*> rows(static_cast<size_t>(image.height));
    for (size_t y = 0; y < rows.size(); ++y)
        rows[y] = const_cast<uint8_t*>(
            reinterpret_cast<const uint8_t*>(image.pixels.data() + y * size_t(image.width)));
    // Side data too large for one marker is left out (EXIF and XMP are not split across markers).
    std::vector<uint8_t> exif_marker, xmp_marker;
    if (const Metadata* m = options.metadata) {
        if (!m->exif.empty() && m->exif.size() + 6 <= max_marker_bytes) {
            exif_marker.resize(6 + m->exif.size());
            std::memcpy(exif_marker.data(), "Exif\0\0", 6);
            std::memcpy(exif_marker.data() + 6, m->exif.data(), m->exif.size());
        }
        if (!m->xmp.empty() && m->xmp.size() + sizeof xmp_prefix <= max_marker_bytes) {
            xmp_marker.resize(sizeof xmp_prefix + m->xmp.size());
            std::memcpy(xmp_marker.data(), xmp_prefix, sizeof xmp_prefix);
            std::memcpy(xmp_marker.data() + sizeof xmp_prefix, m->xmp.data(), m->xmp.size());
        }
    }
    JpegOut w{};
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

bool sniff_jpeg(const uint8_t* data, size_t size) {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

#define QFX_STRINGIFY2(x) #x
#define QFX_STRINGIFY(x) QFX_STRINGIFY2(x)

std::string jpeg_version() {
#ifdef LIBJPEG_TURBO_VERSION
    return "libjpeg-turbo " QFX_STRINGIFY(LIBJPEG_TURBO_VERSION);
#else
    return "libjpeg " + std::to_string(JPEG_LIB_VERSION);
#endif
}

}  // namespace

std::string encode_jpeg(const Image& image, int quality, std::vector<uint8_t>& out) {
    EncodeOptions encode;
    encode.quality = quality;
    return encode_image(Format::jpeg, image, encode, out);
}

const Codec jpeg_codec = {Format::jpeg,     "JPEG",       {"jpg", "jpeg", nullptr}, false,
                          sniff_jpeg,       jpeg_memory,  decode_jpeg,              read_jpeg_metadata,
                          encode_jpeg_full, jpeg_version};

}  // namespace qfx_io
