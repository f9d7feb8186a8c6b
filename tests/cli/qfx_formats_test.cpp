// End-to-end tests of qfx on real files: orientation, metadata, transparency, WebP and TIFF, 16-bit
// and grey inputs, standard input and output, qfx stats. Inputs are written here with the codecs
// themselves (libpng, libjpeg, libtiff, libexif), so the host's readers are checked against them.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <tiffio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "alpha.hpp"
#include "codecs.hpp"
#include "metadata.hpp"
#include "quorvalith_fx.h"

namespace fs = std::filesystem;
using qfx_io::Format;
using qfx_io::Image;
using qfx_io::Metadata;
using Bytes = std::vector<uint8_t>;

namespace {

using qfx_cli_test::slurp;
using qfx_cli_test::quote;
using qfx_cli_test::Outcome;

// Mixes 32 bits with two rounds of shift, xor and multiplication by an odd constant. Each step can
// be undone modulo 2^32, so distinct inputs give distinct results. There is no hidden state, so
// pictures and filler bytes built from it are the same on every run. Zero maps to zero.
uint32_t hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    return x ^ (x >> 16);
}

// Packs one pixel as 0xAARRGGBB. Nothing is masked, so each argument must be at most 255,
// otherwise it spills into the channel above. word(128, 0x40, 0, 0) gives 0x80400000.
uint32_t word(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }
// The shift binds tighter than the mask, so this is (w >> shift) & 255. Shift 24 reads alpha, 16
// red, 8 green and 0 blue.
uint32_t ch(uint32_t w, int shift) { return w >> shift & 255; }

// ------------------------------------------------------------------------------- files made here

// A small, well-formed ICC profile (display class, RGB or grey data, XYZ connection space, D50) with
// one text tag of varied letters (libpng ignores an iCCP chunk that compresses to almost nothing).
Bytes icc_profile(bool grey = false) {
    // The layout is a 128-byte header, the tag count at 128, one 12-byte table entry at 132 and
    // the tag's data from 144. Starting from zeros leaves every reserved field valid without
    // writing it.
    Bytes p(400, 0);
    // ICC numbers are big-endian whatever the host, so the bytes are written one at a time, high
    // byte first. put32(0, 400) stores 00 00 01 90.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    // The first header field is the profile's own length and must agree with the 400 bytes
    // allocated above. Change both together, along with the tag's size.
    put32(0, 400);
    put32(128, 1);
    std::memcpy(&p[132], "cprt", 4);
    // The table entry says where the tag's data starts and how long it is: 144 + 256 = 400, so the
    // tag ends exactly at the end of the profile.
    put32(136, 144);
    put32(140, 256);
    std::memcpy(&p[144], "text", 4);
    // The text starts at 152, after the type signature and four reserved zero bytes. The loop
    // stops before 399, so the last byte stays zero and ends the string.
    for (size_t i = 152; i < 399; ++i) p[i] = uint8_t('a' + hash(uint32_t(i)) % 26);
    put32(8, 0x02100000);
    std::memcpy(&p[12], "mntr", 4);
    // This field says which kind of pixels the profile describes. The metadata test relies on it:
    // a GRAY profile is kept for a grey result and dropped with a note for a colour one. The
    // trailing space in "RGB " fills the four-byte signature.
    std::memcpy(&p[16], grey ? "GRAY" : "RGB ", 4);
    std::memcpy(&p[20], "XYZ ", 4);
    std::memcpy(&p[36], "acsp", 4);
    // The D50 white point in 16.16 fixed point: 0xF6D6 / 65536 is 0.9642, 0x10000 is 1.0 and
    // 0xD32D / 65536 is 0.8249.
    put32(68, 0x0000F6D6), put32(72, 0x00010000), put32(76, 0x0000D32D);
    return p;
}

// The tests compare the packet as one string after each conversion, so a writer that trimmed or
// rewrote the XML would fail even if the meaning stayed the same.
const std::string xmp_packet =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"qfx-test\"/></rdf:RDF></x:xmpmeta>"
    "<?xpacket end=\"w\"?>";

// TIFF-structured EXIF (no "Exif\0\0") with an orientation tag and a camera make, made by libexif.
Bytes exif_block(int orientation) {
    ExifData* data = exif_data_new();
    // The byte order is set before any entry exists, because libexif encodes values into the
    // entries in this order. The order passed to exif_set_short below must be the same, or the
    // orientation would read back byte-swapped.
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
    ExifEntry* entry = exif_entry_new();
    // The entry must belong to a directory before it is initialised: exif_entry_initialize finds
    // the byte order through the entry's parent and does nothing without one.
    exif_content_add_entry(data->ifd[EXIF_IFD_0], entry);
    exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
    exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, ExifShort(orientation));
    // The directory took its own reference when the entry was added, so this gives up only the
    // local one. The entry lives until exif_data_unref.
    exif_entry_unref(entry);
    ExifEntry* make = exif_entry_new();
    static const char maker[] = "QfxCam";
    // This entry is filled by hand, so tag, format, component count and size must agree with each
    // other. sizeof counts the terminating zero, which EXIF text includes: "QfxCam" takes 7 bytes.
    make->tag = EXIF_TAG_MAKE;
    make->format = EXIF_FORMAT_ASCII;
    make->components = sizeof maker;
    make->size = sizeof maker;
    // The buffer comes from malloc because libexif takes it over and releases it with free when
    // the entry goes away. A pointer to the static array would break that.
    make->data = static_cast<unsigned char*>(malloc(sizeof maker));
    std::memcpy(make->data, maker, sizeof maker);
    exif_content_add_entry(data->ifd[EXIF_IFD_0], make);
    exif_entry_unref(make);
    unsigned char* saved = nullptr;
    unsigned size = 0;
    exif_data_save_data(data, &saved, &size);
    exif_data_unref(data);
    // libexif puts the six bytes "Exif\0\0" in front of the TIFF header. They are cut off here
    // because PNG's eXIf chunk holds the bare TIFF structure; write_jpeg puts them back for APP1.
    // The saved buffer belongs to the caller, hence the free after the copy.
    Bytes out(saved + 6, saved + size);
    free(saved);
    return out;
}

// TIFF-structured EXIF holding only a resolution: x / 1 and y / 1 in `unit` (2 inch, 3 centimetre).
Bytes exif_resolution_block(uint32_t x, uint32_t y, uint16_t unit) {
    ExifData* data = exif_data_new();
    // Big-endian here, little-endian in exif_block, so between them the tests feed qfx both EXIF
    // byte orders.
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_MOTOROLA);
    const ExifByteOrder order = EXIF_BYTE_ORDER_MOTOROLA;
    for (const ExifTag tag : {EXIF_TAG_X_RESOLUTION, EXIF_TAG_Y_RESOLUTION, EXIF_TAG_RESOLUTION_UNIT}) {
        ExifEntry* e = exif_entry_new();
        exif_content_add_entry(data->ifd[EXIF_IFD_0], e);
        exif_entry_initialize(e, tag);
        // The unit is a 16-bit SHORT while the two resolutions are rationals, so each needs its
        // own setter. The bytes must match the format that exif_entry_initialize chose for the
        // tag.
        if (tag == EXIF_TAG_RESOLUTION_UNIT) exif_set_short(e->data, order, unit);
        else exif_set_rational(e->data, order, ExifRational{tag == EXIF_TAG_X_RESOLUTION ? x : y, 1});
        exif_entry_unref(e);
    }
    unsigned char* saved = nullptr;
    unsigned size = 0;
    exif_data_save_data(data, &saved, &size);
    exif_data_unref(data);
    Bytes out(saved + 6, saved + size);
    free(saved);
    return out;
}

// The resolution in dots per inch as a file's own field stores it, read with the codec and converted
// from its unit: PNG pHYs (per metre), JPEG JFIF (1 per inch, 2 per cm), TIFF XResolution and
// ResolutionUnit. 0 when the field is absent or says no unit.
struct Dpi {
    double x = 0, y = 0;
};

Dpi stored_dpi(const fs::path& path) {
    // The codec is chosen from the file's content, not its extension, and the value is read by
    // that codec directly rather than through qfx's own metadata reader. An error in that reader
    // therefore can't hide an error in the writer.
    const std::string bytes = slurp(path);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    Dpi dpi;
    switch (qfx_io::sniff_format(data, bytes.size())) {
    case Format::png: {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // A read position over the bytes in memory. It only borrows them, so `bytes` must outlive
        // the libpng calls.
        struct Source {
            const uint8_t* data;
            size_t size, at;
        } source{data, bytes.size(), 0};
        png_set_read_fn(png, &source, [](png_structp p, png_bytep out, size_t n) {
            auto* s = static_cast<Source*>(png_get_io_ptr(p));
            // `at` never passes `size`, so the subtraction can't wrap, and comparing this way
            // round avoids an overflow in at + n.
            if (n > s->size - s->at) png_error(p, "short");
            std::memcpy(out, s->data + s->at, n);
            s->at += n;
        });
        png_read_info(png, info);
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        // pHYs may also carry an unknown unit, which gives only the pixel shape; the result then
        // stays 0. An inch is 0.0254 m, so 11811 pixels per metre become 299.9994 dpi.
        if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER)
            dpi = {x * 0.0254, y * 0.0254};
        png_destroy_read_struct(&png, &info, nullptr);
        break;
    }
    case Format::jpeg: {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err{};
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&cinfo, TRUE);
        // Unit 2 is per centimetre, and 2.54 cm make an inch: a density of 118 becomes 299.72 dpi.
        // Any unit other than 1 or 2 scales to 0, which means no resolution.
        const double scale = cinfo.density_unit == 1 ? 1.0 : cinfo.density_unit == 2 ? 2.54 : 0.0;
        // Without a JFIF segment libjpeg still holds default density values, so they count only
        // when the marker was really seen.
        if (cinfo.saw_JFIF_marker) dpi = {cinfo.X_density * scale, cinfo.Y_density * scale};
        jpeg_destroy_decompress(&cinfo);
        break;
    }
    case Format::tiff: {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        float x = 0, y = 0;
        uint16_t unit = RESUNIT_NONE;
        // The null test comes first, so a file that can't be opened leaves the result at 0. The
        // unit is read with its default because TIFF takes an absent ResolutionUnit to mean
        // inches, whereas both resolutions must be present.
        if (tif != nullptr && TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) &&
            TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit) && unit != RESUNIT_NONE) {
            const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
            dpi = {double(x) * scale, double(y) * scale};
        }
        if (tif != nullptr) TIFFClose(tif);
        break;
    }
    // WebP lands here as well as unknown content. The failure is recorded and zeros are returned,
    // so callers must not ask for a format without a resolution field; the tables below mark WebP
    // with 0 for that reason.
    default: ADD_FAILURE() << path << ": no resolution field";
    }
    return dpi;
}

// EXIF of a camera: make and model in the first directory, exposure, aperture, ISO, version and
// time in the EXIF directory.
Bytes camera_exif() {
    ExifData* data = exif_data_new();
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_MOTOROLA);
    const ExifByteOrder order = EXIF_BYTE_ORDER_MOTOROLA;
    // For tags whose format and size libexif knows. The returned pointer stays usable after the
    // unref because the directory still holds a reference, and callers then write the value into
    // the entry's data.
    auto add = [&](ExifIfd ifd, ExifTag tag) {
        ExifEntry* e = exif_entry_new();
        exif_content_add_entry(data->ifd[ifd], e);
        exif_entry_initialize(e, tag);
        exif_entry_unref(e);
        return e;
    };
    // For text, whose length depends on the value. The component count and the byte size are equal
    // for ASCII and include the terminating zero, so "Model 7" takes 8 bytes. The buffer is handed
    // over to libexif.
    auto text = [&](ExifIfd ifd, ExifTag tag, const char* value) {
        ExifEntry* e = exif_entry_new();
        e->tag = tag;
        e->format = EXIF_FORMAT_ASCII;
        e->components = e->size = unsigned(std::strlen(value) + 1);
        e->data = static_cast<unsigned char*>(malloc(e->size));
        std::memcpy(e->data, value, e->size);
        exif_content_add_entry(data->ifd[ifd], e);
        exif_entry_unref(e);
    };
    text(EXIF_IFD_0, EXIF_TAG_MAKE, "QfxCam");
    text(EXIF_IFD_0, EXIF_TAG_MODEL, "Model 7");
    exif_set_rational(add(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME)->data, order, {1, 250});
    // 28/10 is deliberately not in lowest terms. After a trip through TIFF it may come back as
    // another equal fraction such as 14/5, so the camera test compares it by cross-multiplying.
    exif_set_rational(add(EXIF_IFD_EXIF, EXIF_TAG_FNUMBER)->data, order, {28, 10});
    exif_set_short(add(EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS)->data, order, 400);
    // The version is four bytes of undefined type with no terminating zero, so exactly four are
    // copied.
    std::memcpy(add(EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION)->data, "0232", 4);
    text(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2026:12:24 07:00:00");
    unsigned char* saved = nullptr;
    unsigned size = 0;
    exif_data_save_data(data, &saved, &size);
    exif_data_unref(data);
    Bytes out(saved + 6, saved + size);
    free(saved);
    return out;
}

bool exif_has_make(const Bytes& exif) {
    // Searches the raw bytes instead of parsing. That works for either byte order because ASCII
    // text is stored the same way in both. An empty block gives false.
    const std::string text(exif.begin(), exif.end());
    return text.find("QfxCam") != std::string::npos;
}

// The defaults describe a plain 8-bit RGBA file. An empty profile, EXIF or XMP, or a ppm of 0,
// means write_png leaves that chunk out.
struct PngKind {
    int bit_depth = 8;
    bool grey = false;
    bool alpha = true;
    Bytes icc;
    Bytes exif;
    std::string xmp;
    uint32_t ppm = 0;  // pixels per metre, both ways
};

// Writes `image` (straight words; grey takes B) with libpng, 16-bit samples as given by `wide`.
Bytes write_png(const Image& image, const PngKind& kind, const std::vector<uint16_t>* wide = nullptr) {
    // With `wide` the samples come from it in file order, row by row and channel by channel, so it
    // must hold width * height * channels values; the image then supplies only the size. It is
    // ignored at 8 bits.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes file;
    // Each piece libpng produces is appended to `file`, so the whole PNG is built in memory
    // without a temporary file.
    png_set_write_fn(
        png, &file,
        [](png_structp p, png_bytep data, size_t n) {
            auto* out = static_cast<Bytes*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + n);
        },
        nullptr);
    const int channels = (kind.grey ? 1 : 3) + (kind.alpha ? 1 : 0);
    const int type = kind.grey ? (kind.alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                               : (kind.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(png, info, uint32_t(image.width), uint32_t(image.height), kind.bit_depth, type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The profile, EXIF, resolution and XMP must be attached to `info` before png_write_info,
    // which writes the chunks that come ahead of the pixels.
    if (!kind.icc.empty())
        png_set_iCCP(png, info, "test", 0, kind.icc.data(), png_uint_32(kind.icc.size()));
    if (!kind.exif.empty())
        png_set_eXIf_1(png, info, png_uint_32(kind.exif.size()), const_cast<png_bytep>(kind.exif.data()));
    if (kind.ppm != 0) png_set_pHYs(png, info, kind.ppm, kind.ppm, PNG_RESOLUTION_METER);
    // png_text wants a writable pointer and `kind` is const, so the packet is copied first.
    std::string xmp = kind.xmp;
    png_text text{};
    if (!xmp.empty()) {
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        // XMP in a PNG is recognised by this exact keyword in an iTXt chunk. Under any other key
        // it would be ordinary text.
        text.key = const_cast<png_charp>("XML:com.adobe.xmp");
        text.text = xmp.data();
        text.itxt_length = xmp.size();
        text.lang = const_cast<png_charp>("");
        text.lang_key = const_cast<png_charp>("");
        png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    // 1 or 2 bytes per sample. Depths below 8 would give 0 and an empty row, so PngKind must say 8
    // or 16.
    const size_t bytes = size_t(kind.bit_depth / 8);
    std::vector<uint8_t> row(size_t(image.width) * size_t(channels) * bytes);
    for (int y = 0; y < image.height; ++y) {
        uint8_t* p = row.data();
        for (int x = 0; x < image.width; ++x) {
            const size_t i = size_t(y) * size_t(image.width) + size_t(x);
            const uint32_t w = image.pixels[i];
            std::vector<uint32_t> s;
            if (kind.grey) s = {ch(w, 0)};
            else s = {ch(w, 16), ch(w, 8), ch(w, 0)};
            // Alpha goes last, after grey or after red, green and blue, as PNG orders its samples.
            // The size of `s` then equals `channels`, which the index into `wide` depends on.
            if (kind.alpha) s.push_back(ch(w, 24));
            for (size_t k = 0; k < s.size(); ++k) {
                if (bytes == 2) {
                    // Multiplying by 257 repeats the byte, so 0x80 becomes 0x8080 and 255 becomes
                    // 65535, and rounding back to 8 bits returns the same value. The high byte is
                    // written first because PNG samples are big-endian.
                    const uint16_t v = wide != nullptr ? (*wide)[i * s.size() + k] : uint16_t(s[k] * 257);
                    *p++ = uint8_t(v >> 8);
                    *p++ = uint8_t(v);
                } else {
                    *p++ = uint8_t(s[k]);
                }
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

struct Density {
    bool jfif = true;  // false: no JFIF segment at all
    uint8_t unit = 1;  // JFIF: 0 aspect only, 1 per inch, 2 per centimetre
    // The two directions differ so that a swap of x and y shows up in the tests.
    uint16_t x = 300, y = 150;
};

// A JPEG at quality 100, 4:4:4, with the given EXIF (APP1) and ICC profile (APP2).
Bytes write_jpeg(const Image& image, bool grey, const Bytes& exif, const Bytes& icc = {}, Density density = {}) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows this buffer. `data` and `size` are final only after
    // jpeg_finish_compress, and jpeg_destroy_compress doesn't release the buffer, so it is copied
    // and freed at the end.
    jpeg_mem_dest(&cinfo, &data, &size);
    cinfo.image_width = JDIMENSION(image.width);
    cinfo.image_height = JDIMENSION(image.height);
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. They also reset quality,
    // sampling and the JFIF fields, so everything below has to follow this call.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    // One sample per pixel for every component. Halved chroma would smear colours across the
    // quadrant edges and exceed the small tolerances of the tests.
    for (int c = 0; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    cinfo.write_JFIF_header = density.jfif ? TRUE : FALSE;
    cinfo.density_unit = density.unit;
    cinfo.X_density = density.x;
    cinfo.Y_density = density.y;
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers must come after jpeg_start_compress and before the first scanline; libjpeg
    // rejects them at any other point.
    if (!exif.empty()) {
        // In a JPEG the EXIF block needs this six-byte prefix to be told from other APP1 data. The
        // blocks made above come without it.
        Bytes marker = {'E', 'x', 'i', 'f', 0, 0};
        marker.insert(marker.end(), exif.begin(), exif.end());
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, marker.data(), unsigned(marker.size()));
    }
    if (!icc.empty()) jpeg_write_icc_profile(&cinfo, icc.data(), unsigned(icc.size()));
    std::vector<uint8_t> row(size_t(image.width) * (grey ? 1 : 3));
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint32_t w = image.pixels[size_t(y) * size_t(image.width) + size_t(x)];
            // Grey takes the low byte, which is blue, as write_png does. A red quadrant 0xFFE01010
            // is therefore stored as 0x10.
            if (grey) row[size_t(x)] = uint8_t(w);
            else row[size_t(x) * 3] = uint8_t(w >> 16), row[size_t(x) * 3 + 1] = uint8_t(w >> 8), row[size_t(x) * 3 + 2] = uint8_t(w);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes file(data, data + size);
    free(data);
    return file;
}

struct TiffSpec {
    int bits = 8;
    bool grey = false;
    int alpha = 0;  // 0, EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA
    int orientation = 1;
    bool tiled = false;
    Bytes icc;
};

// Writes a TIFF file with libtiff; samples are `samples` (already in the file's depth and order).
void write_tiff(const fs::path& path, int width, int height, const TiffSpec& kind, const std::vector<uint16_t>& samples) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // An ASSERT leaves only the function it stands in and needs a void return type, which is why
    // this helper returns nothing and writes to a path.
    ASSERT_NE(tif, nullptr);
    const int channels = (kind.grey ? 1 : 3) + (kind.alpha != 0 ? 1 : 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, kind.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, kind.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, kind.orientation);
    if (kind.alpha != 0) {
        // This tag says whether the extra channel is premultiplied (associated) or straight, which
        // the alpha cases of the TIFF test turn on. libtiff takes a count followed by an array.
        const uint16_t extra[1] = {uint16_t(kind.alpha)};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (!kind.icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(kind.icc.size()), kind.icc.data());
    const size_t row_samples = size_t(width) * size_t(channels);
    // Turns `count` samples from `first` on into file bytes. 16-bit samples are copied in the
    // host's order, as libtiff does any byte swapping itself; 8-bit ones keep only the low byte.
    auto pack = [&](size_t first, size_t count, std::vector<uint8_t>& out) {
        out.resize(count * size_t(kind.bits / 8));
        for (size_t k = 0; k < count; ++k) {
            if (kind.bits == 16) std::memcpy(&out[k * 2], &samples[first + k], 2);
            else out[k] = uint8_t(samples[first + k]);
        }
    };
    std::vector<uint8_t> buffer;
    if (kind.tiled) {
        // TIFF requires tile sides to be multiples of 16, so this is the smallest tile allowed.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        std::vector<uint16_t> tile(16 * 16 * size_t(channels));
        for (int ty = 0; ty < height; ty += 16)
            for (int tx = 0; tx < width; tx += 16) {
                // Every tile is stored at full size, also at the right and bottom edges, where the
                // image fills only part of it. Clearing keeps samples of the previous tile out of
                // that padding. A 21 x 18 image needs four tiles, and the last holds just 5 x 2
                // real pixels.
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = ty; y < std::min(height, ty + 16); ++y)
                    for (int x = tx; x < std::min(width, tx + 16); ++x)
                        for (int c = 0; c < channels; ++c)
                            tile[(size_t(y - ty) * 16 + size_t(x - tx)) * size_t(channels) + size_t(c)] =
                                samples[size_t(y) * row_samples + size_t(x) * size_t(channels) + size_t(c)];
                buffer.resize(tile.size() * size_t(kind.bits / 8));
                for (size_t k = 0; k < tile.size(); ++k) {
                    if (kind.bits == 16) std::memcpy(&buffer[k * 2], &tile[k], 2);
                    else buffer[k] = uint8_t(tile[k]);
                }
                TIFFWriteTile(tif, buffer.data(), uint32_t(tx), uint32_t(ty), 0, 0);
            }
    } else {
        for (int y = 0; y < height; ++y) {
            pack(size_t(y) * row_samples, row_samples, buffer);
            TIFFWriteScanline(tif, buffer.data(), uint32_t(y), 0);
        }
    }
    // Closing also writes the directory with the tags, so the file isn't readable before this.
    TIFFClose(tif);
}

// The displayed position (x, y) of an image stored w x h with EXIF orientation o: which stored pixel.
std::pair<int, int> stored_at(int o, int x, int y, int w, int h) {
    // Written out plainly as the reference that qfx's own turns are checked against. w and h are
    // the stored size; for 5 to 8 the picture shown is h wide and w high, so x runs below h and y
    // below w. Stored 32 x 16 with orientation 6, the shown corner (0, 0) comes from stored (0,
    // 15), the bottom left.
    switch (o) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {y, h - 1 - x};
    case 7: return {w - 1 - y, h - 1 - x};
    case 8: return {w - 1 - y, x};
    default: return {x, y};
    }
}

// Each test gets a fresh temporary folder, and the helpers take plain file names inside it. Input
// written by `save` is converted by running the real binary through `qfx`, then read back with
// `load` and `meta`, which call the qfx_io library directly.
class Formats : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qfx_formats_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable string, and
        // afterwards `pattern` holds the name of the folder it created.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs qfx in the test folder, standard input from the file `in` when given.
    Outcome qfx(const std::vector<std::string>& args, const std::string& in = "") const {
        // The command changes into the test folder first, so tests can pass bare names. Each
        // argument is quoted, so characters such as # or spaces reach qfx unchanged by the shell.
        std::string command = "cd " + quote(dir.string()) + " && " + quote(QFX_BINARY);
        for (const std::string& arg : args) command += ' ' + quote(arg);
        // Without an input file standard input is /dev/null, so a run can't wait for a terminal
        // and a read of "-" sees an empty stream. The redirection happens after the cd; the tests
        // pass a full path.
        command += in.empty() ? " </dev/null" : " <" + quote(in);
        command += " >" + quote((dir / ".out").string()) + " 2>" + quote((dir / ".err").string());
        Outcome run;
        const int raw = std::system(command.c_str());
        // A death by signal is reported as 128 plus the signal number, as shells do, so a crash
        // with signal 11 gives 139 and can't be mistaken for the exit codes 0, 1 and 2 that the
        // tests expect.
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        run.out = slurp(dir / ".out");
        run.err = slurp(dir / ".err");
        // The captures are removed after each run, so they don't lie among the files a later run
        // finds in the folder.
        fs::remove(dir / ".out");
        fs::remove(dir / ".err");
        return run;
    }

    void save(const std::string& name, const Bytes& bytes) const { qfx_cli_test::write_bytes(dir / name, bytes); }
    Bytes bytes_of(const std::string& name) const { return qfx_cli_test::read_bytes(dir / name); }
    // Decodes the pixels as they are stored: an orientation tag isn't applied, which lets the
    // --keep-orientation check see the stored width. EXPECT is used because ASSERT can't return
    // from a function with a value; after a failure the caller gets whatever the decoder left in
    // the image.
    Image load(const std::string& name) const {
        const Bytes bytes = bytes_of(name);
        Image image;
        EXPECT_EQ(qfx_io::decode_image(bytes.data(), bytes.size(), image), "") << name;
        return image;
    }
    Metadata meta(const std::string& name) const {
        const Bytes bytes = bytes_of(name);
        Metadata m;
        EXPECT_EQ(qfx_io::read_metadata(bytes.data(), bytes.size(), m), "") << name;
        return m;
    }

    fs::path dir;
};

Image random_image(int w, int h, uint32_t seed, bool opaque = false) {
    Image image{w, h, std::vector<uint32_t>(size_t(w) * size_t(h))};
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        // The word depends only on the index and the seed. Multiplying by an odd number and
        // hashing are both reversible, so no two pixels of an image are equal unless `opaque`
        // overwrites their alpha; a pixel moved to the wrong place is then sure to be noticed.
        // Without `opaque` the alpha varies too, and colours under low alpha are kept.
        image.pixels[i] = hash(uint32_t(i) * 2654435761u + seed);
        if (opaque) image.pixels[i] |= 0xFF000000u;
    }
    return image;
}

// Four flat 8 x 8 quadrants, so that JPEG at quality 100 keeps each colour within a level or two.
Image quadrants(int w, int h) {
    const uint32_t colours[4] = {0xFFE01010, 0xFF10E010, 0xFF1010E0, 0xFFE0E010};
    Image image{w, h, std::vector<uint32_t>(size_t(w) * size_t(h))};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.pixels[size_t(y * w + x)] = colours[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
    return image;
}

int max_error(const Image& a, const Image& b) {
    // 999 is beyond any real channel difference, so a wrong size fails every tolerance check
    // instead of reading out of range.
    if (a.width != b.width || a.height != b.height) return 999;
    int worst = 0;
    // Takes the largest difference over all pixels and all four channels, alpha included. The
    // channels are made signed before subtracting, because an unsigned difference below zero would
    // wrap to a huge value.
    for (size_t i = 0; i < a.pixels.size(); ++i)
        for (int s = 0; s < 32; s += 8)
            worst = std::max(worst, std::abs(int(ch(a.pixels[i], s)) - int(ch(b.pixels[i], s))));
    return worst;
}

// --------------------------------------------------------------------------------------- alpha

TEST(Alpha, ConversionsRoundExactlyAndPremultipliedWordsSurviveTheRoundTrip) {
    // Runs through all 65536 pairs of alpha and colour. The three colour channels get different
    // values, so a mix-up between red and green would show.
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t c = 0; c < 256; ++c) {
            const uint32_t p = qfx_io::premultiply_word(word(a, c, 255 - c, c / 2));
            ASSERT_EQ(p >> 24, a);
            // The product can't fall exactly halfway between two results, since 255 is odd, so
            // lround and any other round-to-nearest rule agree here.
            ASSERT_EQ(ch(p, 16), uint32_t(std::lround(c * a / 255.0))) << c << " " << a;
            ASSERT_EQ(ch(p, 8), uint32_t(std::lround((255 - c) * a / 255.0)));
            // With alpha 0 the colour can't be recovered and the result is defined as 0. The
            // continue also keeps the division by `a` below from dividing by zero.
            if (a == 0) {
                ASSERT_EQ(qfx_io::unpremultiply_word(word(0, c, c, c)), 0u);
                continue;
            }
            // Unpremultiply: nearest with ties up, saturated; and premultiplying it again gives back
            // every premultiplied word (colour at most alpha).
            const uint32_t u = qfx_io::unpremultiply_word(word(a, c, 0, 0));
            // For c = 1 and a = 2 the quotient is 127.5 and the tie goes up to 128; premultiplying
            // 128 by 2/255 gives 1 again. For c = 200 and a = 100 it is 510, which saturates to
            // 255.
            ASSERT_EQ(ch(u, 16), std::min<uint32_t>(255, uint32_t(std::floor(c * 255.0 / a + 0.5)))) << c << " " << a;
            if (c <= a) {
                ASSERT_EQ(qfx_io::premultiply_word(u), word(a, c, 0, 0)) << c << " " << a;
            }
        }
    }
    EXPECT_EQ(qfx_io::premultiply_word(0xFF123456u), 0xFF123456u);
    EXPECT_EQ(qfx_io::unpremultiply_word(0xFF123456u), 0xFF123456u);
}

TEST(Alpha, WholeImagesConvertAsEveryWordDoes) {
    // Opaque blocks are skipped: images of awkward lengths, mostly opaque with scattered translucent
    // words (also in the last, partial block), converted whole and word by word.
    uint32_t state = 12345;
    // A linear congruential generator that wraps modulo 2^32. Its fixed start makes each run use
    // the same images.
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (int32_t width : {1, 7, 16, 17, 33, 250})
        for (int32_t height : {1, 3, 9}) {
            Image image{width, height, std::vector<uint32_t>(size_t(width) * size_t(height))};
            // About one word in five keeps a random alpha and the others are forced opaque, so
            // long opaque stretches and mixed ones both occur.
            for (uint32_t& w : image.pixels) w = next() % 5 == 0 ? next() : next() | 0xFF000000u;
            // Both conversions work in place, hence the copies. The words given to unpremultiply
            // may have colours above their alpha, so its saturation is exercised as well.
            Image pre = image, un = image;
            qfx_io::premultiply(pre);
            qfx_io::unpremultiply(un);
            for (size_t i = 0; i < image.pixels.size(); ++i) {
                ASSERT_EQ(pre.pixels[i], qfx_io::premultiply_word(image.pixels[i])) << width << "x" << height;
                ASSERT_EQ(un.pixels[i], qfx_io::unpremultiply_word(image.pixels[i])) << width << "x" << height;
            }
        }
}

TEST(Alpha, FlattenCompositesOverTheBackground) {
    Image image{4, 1, {0x00000000u, 0x80400000u, 0xFF00FF00u, 0x00101010u}};  // premultiplied
    // The background counts with weight (255 - alpha) / 255 and is added to the premultiplied
    // colour. The four pixels cover no coverage, half coverage, full coverage, and light without
    // coverage.
    qfx_io::flatten(image, 0xFF2040C0u);
    EXPECT_EQ(image.pixels[0], 0xFF2040C0u);
    EXPECT_EQ(image.pixels[3], 0xFF3050D0u);  // light with no coverage (a glow) adds to the background
    // 0x40 + round(0x20 * 127 / 255), round(0x40 * 127 / 255), round(0xC0 * 127 / 255)
    EXPECT_EQ(image.pixels[1], word(255, 0x40 + 16, 32, 96));
    EXPECT_EQ(image.pixels[2], 0xFF00FF00u);
}

TEST_F(Formats, StraightAlphaWithWhiteUnderTransparencyCastsADarkShadow) {
    // An opaque red square on a canvas that is white with alpha 0, as editors save it.
    Image input{24, 24, std::vector<uint32_t>(24 * 24, 0x00FFFFFFu)};
    // The red square covers 6 to 13 each way, and the shadow moves it by 5 to 11 to 18, so most of
    // the shadow falls on the canvas that is white under alpha 0. If that white leaked in, the
    // shadow would not be pure black.
    for (int y = 6; y < 14; ++y)
        for (int x = 6; x < 14; ++x) input.pixels[size_t(y * 24 + x)] = 0xFFD02020u;
    save("straight.png", write_png(input, {}));
    const Outcome run = qfx({"straight.png", "s.png", "drop_shadow:offset_x=5,offset_y=5,sigma=2,grow=1"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Image out = load("s.png");
    int shadow_pixels = 0;
    for (uint32_t w : out.pixels) {
        // A fully transparent result must be all zero, so the hidden white is gone from the output
        // once an effect has run.
        if (w >> 24 == 0) {
            EXPECT_EQ(w, 0u);
        } else if ((w & 0xFFFFFF) != 0xD02020) {
            EXPECT_EQ(w & 0xFFFFFF, 0u) << std::hex << w;  // pure shadow: black, no white halo
            ++shadow_pixels;
        }
    }
    // Guards against a loop that passes because no shadow was drawn. The shifted 8 x 8 square has
    // 64 pixels, 9 of them behind the red one, which leaves 55 before blurring.
    EXPECT_GT(shadow_pixels, 40);
    // A conversion with no effect keeps the straight words exactly, colour under alpha 0 included.
    ASSERT_EQ(qfx({"straight.png", "copy.png"}).status, 0);
    EXPECT_EQ(load("copy.png").pixels, input.pixels);
}

TEST_F(Formats, BackgroundFlattensAndJpegFlattensOntoWhiteWithANote) {
    const Image input = random_image(16, 8, 3);
    save("in.png", write_png(input, {}));
    // Expected: premultiply, composite over the background, opaque result.
    auto flattened = [&](uint32_t background) {
        // The expected picture is built with the library's own premultiply and flatten, whose
        // arithmetic the Alpha tests check. This test is about the program calling them in the
        // right order with the right colour.
        Image expected = input;
        qfx_io::premultiply(expected);
        qfx_io::flatten(expected, background);
        return expected;
    };
    Outcome run = qfx({"in.png", "flat.png", "--background", "#102030"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(load("flat.png").pixels, flattened(0xFF102030u).pixels);
    for (uint32_t w : load("flat.png").pixels) ASSERT_EQ(w >> 24, 255u);

    run = qfx({"in.png", "out.jpg", "-q", "100"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The note appears when the image has transparency and no background was chosen. With
    // --background given, as in the next run, the same conversion must stay silent.
    EXPECT_EQ(run.err, "qfx: out.jpg: JPEG has no transparency; flattened onto white (choose with --background)\n");
    // Random pixels are the hardest case for JPEG, so even at quality 100 a tolerance of 12 levels
    // is allowed.
    EXPECT_LE(max_error(load("out.jpg"), flattened(0xFFFFFFFFu)), 12);
    run = qfx({"in.png", "black.jpg", "-q", "100", "--background", "#000000"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_LE(max_error(load("black.jpg"), flattened(0xFF000000u)), 12);

    // An opaque image needs no flattening and gets no note.
    save("opaque.png", write_png(random_image(8, 8, 1, true), {}));
    run = qfx({"opaque.png", "o.jpg"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // A colour name isn't accepted, only the # form is used here. Status 2 stands for wrong
    // arguments throughout these tests, while 1 means that an input couldn't be read.
    EXPECT_EQ(qfx({"in.png", "x.png", "--background", "red"}).status, 2);
}

// ---------------------------------------------------------------------------------- orientation

TEST(Orientation, BlockedTurnsAndInPlaceMirrorsMatchThePlainMapping) {
    // Sizes around the 64 x 64 blocks of the turns, and single rows and columns.
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 70}, {70, 1}, {64, 64}, {65, 63}, {130, 67}, {201, 129}};
    for (const auto& [w, h] : sizes) {
        const Image stored = random_image(w, h, uint32_t(w * 1000 + h));
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " orientation " + std::to_string(o));
            Image turned = stored;
            ASSERT_TRUE(qfx_io::apply_orientation(turned, o));
            // Orientations 5 to 8 include a quarter turn, so width and height change places; 1 to
            // 4 only mirror or turn by 180 degrees.
            const bool swap = o >= 5;
            ASSERT_EQ(turned.width, swap ? h : w);
            ASSERT_EQ(turned.height, swap ? w : h);
            for (int y = 0; y < turned.height; ++y)
                for (int x = 0; x < turned.width; ++x) {
                    // Goes from each shown pixel back to its stored one, so every output position
                    // is checked and none can be left unwritten.
                    const auto [sx, sy] = stored_at(o, x, y, w, h);
                    ASSERT_EQ(turned.pixels[size_t(y) * size_t(turned.width) + size_t(x)],
                              stored.pixels[size_t(sy) * size_t(w) + size_t(sx)]) << x << "," << y;
                }
        }
    }
}

TEST_F(Formats, EveryExifOrientationIsTurnedUprightAndTaggedOne) {
    // 7 x 4 has unequal sides, so a missed swap of width and height can't pass. The pixels are
    // opaque because the file is written without an alpha channel.
    const Image stored = random_image(7, 4, 11, true);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        PngKind kind;
        kind.alpha = false;
        kind.exif = exif_block(o);
        save("in.png", write_png(stored, kind));
        ASSERT_EQ(qfx({"in.png", "out.png"}).status, 0);
        const Image out = load("out.png");
        const bool swap = o >= 5;
        ASSERT_EQ(out.width, swap ? 4 : 7);
        ASSERT_EQ(out.height, swap ? 7 : 4);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const auto [sx, sy] = stored_at(o, x, y, 7, 4);
                ASSERT_EQ(out.pixels[size_t(y * out.width + x)], stored.pixels[size_t(sy * 7 + sx)]) << x << "," << y;
            }
        const Metadata m = meta("out.png");
        // The pixels are already turned, so the tag has to be reset; left at its old value, a
        // viewer would turn the picture a second time.
        EXPECT_EQ(m.orientation, 1);
        EXPECT_TRUE(exif_has_make(m.exif));  // the rest of the EXIF is kept
    }
}

TEST_F(Formats, PhonePhotosOrientedSixAndEightComeOutUpright) {
    const Image stored = quadrants(32, 16);
    for (int o : {6, 8}) {
        SCOPED_TRACE(o);
        save("phone.jpg", write_jpeg(stored, false, exif_block(o)));
        for (const char* out : {"up.jpg", "up.png", "up.webp", "up.tif"}) {
            SCOPED_TRACE(out);
            // The same options go to all four formats, so this also requires that -q and
            // --lossless are accepted by those they don't concern.
            ASSERT_EQ(qfx({"phone.jpg", out, "-q", "100", "--lossless"}).status, 0);
            const Image up = load(out);
            ASSERT_EQ(up.width, 16);
            ASSERT_EQ(up.height, 32);
            // Orientation 6 turns the stored top-left quadrant to the top right, 8 to the bottom left.
            const uint32_t top_left = o == 6 ? 0xFF1010E0u : 0xFF10E010u;
            const uint32_t top_right = o == 6 ? 0xFFE01010u : 0xFFE0E010u;
            Image expected{16, 32, std::vector<uint32_t>(16 * 32)};
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 16; ++x) {
                    const auto [sx, sy] = stored_at(o, x, y, 32, 16);
                    expected.pixels[size_t(y * 16 + x)] = stored.pixels[size_t(sy * 32 + sx)];
                }
            // Checks the reference picture against the colours derived by hand before it is used
            // to judge the output, so a slip in stored_at can't go unseen.
            EXPECT_EQ(expected.pixels[0], top_left);
            EXPECT_EQ(expected.pixels[15], top_right);
            EXPECT_LE(max_error(up, expected), 4);
            EXPECT_EQ(meta(out).orientation, 1);
        }
        // Opting out keeps the stored order and the tag.
        ASSERT_EQ(qfx({"phone.jpg", "kept.jpg", "--keep-orientation"}).status, 0);
        EXPECT_EQ(load("kept.jpg").width, 32);
        EXPECT_EQ(meta("kept.jpg").orientation, o);
        ASSERT_EQ(qfx({"phone.jpg", "kept.tif", "--keep-orientation"}).status, 0);
        EXPECT_EQ(meta("kept.tif").orientation, o);
    }
    // A TIFF's own orientation tag is applied too.
    const Image small = random_image(5, 3, 2, true);
    std::vector<uint16_t> samples;
    // write_tiff takes samples in file order, so each word is spread into red, green and blue,
    // each in a 16-bit slot even for an 8-bit file.
    for (uint32_t w : small.pixels) samples.insert(samples.end(), {uint16_t(ch(w, 16)), uint16_t(ch(w, 8)), uint16_t(ch(w, 0))});
    TiffSpec kind;
    kind.orientation = 8;
    write_tiff(dir / "left.tif", 5, 3, kind, samples);
    ASSERT_EQ(qfx({"left.tif", "left.png"}).status, 0);
    const Image up = load("left.png");
    ASSERT_EQ(up.width, 3);
    // Orientation 8 with a stored size of 5 x 3 maps shown (0, 0) to stored (4, 0), which is index
    // 4.
    EXPECT_EQ(up.pixels[0], small.pixels[4]);  // stored top right is shown top left
    // Kept as stored, the tag goes on in the EXIF of the other formats.
    for (const char* out : {"kept.png", "kept.webp", "kept.jpg"}) {
        SCOPED_TRACE(out);
        ASSERT_EQ(qfx({"left.tif", out, "--keep-orientation"}).status, 0);
        EXPECT_EQ(load(out).width, 5);
        EXPECT_EQ(meta(out).orientation, 8);
    }
}

// ------------------------------------------------------------------------------------ metadata

TEST_F(Formats, ProfileExifXmpAndResolutionTravelToEveryOutputFormat) {
    PngKind kind;
    // No alpha channel, so the JPEG output needs no flattening.
    kind.alpha = false;
    kind.icc = icc_profile();
    kind.exif = exif_block(1);
    kind.xmp = xmp_packet;
    kind.ppm = 11811;  // 300 dpi
    const Image input = random_image(12, 6, 5, true);
    save("tagged.png", write_png(input, kind));
    const Metadata in = meta("tagged.png");
    // The input itself is checked first. A failure further down then points at the output side
    // rather than at the PNG made here or at its reader.
    ASSERT_EQ(in.icc, kind.icc);
    ASSERT_EQ(in.xmp, xmp_packet);
    ASSERT_EQ(in.exif, kind.exif);
    ASSERT_NEAR(in.resolution.x, 300, 0.01);

    const struct {
        const char* out;
        bool exif;   // TIFF output carries no EXIF
        double dpi;  // WebP has no resolution field of its own
    } cases[] = {{"o.png", true, 300}, {"o.jpg", true, 300}, {"o.webp", true, 0}, {"o.tif", false, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        // An effect runs in between, so the metadata must survive real processing and not merely a
        // copy of the file.
        const Outcome run = qfx({"tagged.png", c.out, "vignette"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Metadata m = meta(c.out);
        EXPECT_EQ(m.icc, kind.icc);  // byte for byte; the pixels are not converted
        EXPECT_EQ(m.xmp, xmp_packet);
        if (c.exif) {
            // The input's orientation is already 1, so there is nothing to reset and the EXIF can
            // be expected unchanged, byte for byte.
            EXPECT_EQ(m.exif, kind.exif);
        }
        if (c.dpi > 0) {  // in the output's own field and unit
            EXPECT_NEAR(stored_dpi(dir / c.out).x, c.dpi, 0.02);
            EXPECT_NEAR(stored_dpi(dir / c.out).y, c.dpi, 0.02);
        }
        // And back to PNG: the chain of formats keeps them.
        ASSERT_EQ(qfx({c.out, "back.png"}).status, 0);
        // The profile and the XMP are checked after a second conversion too. EXIF isn't, because
        // the TIFF step doesn't carry this block.
        EXPECT_EQ(meta("back.png").icc, kind.icc);
        EXPECT_EQ(meta("back.png").xmp, xmp_packet);
    }
    // A grey file's grey profile stays with a grey result; a colour result cannot use it.
    PngKind grey;
    grey.grey = true;
    grey.alpha = false;
    grey.icc = icc_profile(true);
    save("grey.png", write_png(random_image(8, 8, 2, true), grey));
    Outcome run = qfx({"grey.png", "g.tif", "blur"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(meta("g.tif").icc, icc_profile(true));
    // The red vignette turns a grey picture into a colour one, and a profile for grey data would
    // not fit the three-channel output. The note names the output file because the profile is
    // usable until the result's kind is known.
    run = qfx({"grey.png", "c.png", "vignette:vignette_color=#FF0000"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "qfx: c.png: the input's ICC profile is for GRAY data, not carried to the RGB output\n");
    EXPECT_TRUE(meta("c.png").icc.empty());

    // A JPEG's profile (APP2) and JFIF density reach a PNG.
    save("icc.jpg", write_jpeg(quadrants(16, 16), false, {}, icc_profile()));
    ASSERT_EQ(qfx({"icc.jpg", "icc.png"}).status, 0);
    const Metadata m = meta("icc.png");
    EXPECT_EQ(m.icc, icc_profile());
    EXPECT_NEAR(stored_dpi(dir / "icc.png").x, 300, 0.02);
    // PNG stores whole pixels per metre. 150 dpi is 5905.5 per metre, so either neighbour is off
    // by about 0.013 dpi, within the tolerance of 0.02.
    EXPECT_NEAR(stored_dpi(dir / "icc.png").y, 150, 0.02);
}

// The resolution reaches every output that has a field for it, in its unit, wherever the input
// held it: its own field, or only EXIF (as cameras and editors often write JPEGs).
TEST_F(Formats, ResolutionTravelsInItsUnitFromEveryPlaceItIsHeld) {
    const Image image = quadrants(16, 16);
    PngKind phys;
    phys.alpha = false;
    phys.ppm = 11811;  // 300 dpi
    save("phys.png", write_png(image, phys));
    save("jfif.jpg", write_jpeg(image, false, {}, {}, Density{true, 1, 300, 150}));
    // 118 and 59 per centimetre are 299.72 and 149.86 dpi, values that are not whole numbers per
    // inch.
    save("jfif_cm.jpg", write_jpeg(image, false, {}, {}, Density{true, 2, 118, 59}));
    // Density{false} leaves out the JFIF segment, so EXIF is the only place in the file that holds
    // a resolution.
    save("exif.jpg", write_jpeg(image, false, exif_resolution_block(300, 150, 2), {}, Density{false}));
    save("exif_cm.jpg", write_jpeg(image, false, exif_resolution_block(118, 59, 3), {}, Density{false}));
    // A JFIF that says only "square pixels" says nothing: EXIF's resolution counts.
    save("aspect.jpg", write_jpeg(image, false, exif_resolution_block(300, 150, 2), {}, Density{true, 0, 1, 1}));
    PngKind exif_png;
    exif_png.alpha = false;
    exif_png.exif = exif_resolution_block(300, 150, 2);
    save("exif.png", write_png(image, exif_png));
    ASSERT_EQ(qfx({"exif.jpg", "exif.webp"}).status, 0);  // WebP holds it in EXIF only

    const struct {
        const char* input;
        Dpi dpi;
    } inputs[] = {
        {"phys.png", {300, 300}},      {"jfif.jpg", {300, 150}},  {"jfif_cm.jpg", {299.72, 149.86}},
        {"exif.jpg", {300, 150}},      {"exif_cm.jpg", {299.72, 149.86}},
        {"aspect.jpg", {300, 150}},    {"exif.png", {300, 150}},  {"exif.webp", {300, 150}},
    };
    for (const auto& in : inputs) {
        for (const char* ext : {".png", ".jpg", ".tif"}) {
            // The name comes from the stem alone, so exif.jpg, exif.png and exif.webp write to the
            // same outputs in turn. Each output is checked before the next run overwrites it.
            const std::string out = std::string("out_") + fs::path(in.input).stem().string() + ext;
            SCOPED_TRACE(std::string(in.input) + " -> " + out);
            const Outcome run = qfx({in.input, out});
            ASSERT_EQ(run.status, 0) << run.err;
            const Dpi got = stored_dpi(dir / out);
            // The tolerance is tight enough to force the right unit: JFIF holds whole numbers, so
            // 299.72 dpi stored per inch would become 300 and miss by 0.28, while 118 per
            // centimetre is exact.
            EXPECT_NEAR(got.x, in.dpi.x, 0.05);
            EXPECT_NEAR(got.y, in.dpi.y, 0.05);
        }
    }
    // Turned upright by a 90-degree orientation, the resolution turns with the image.
    save("turned.jpg", write_jpeg(image, false, exif_block(6), {}, Density{true, 1, 300, 150}));
    ASSERT_EQ(qfx({"turned.jpg", "turned.tif"}).status, 0);
    EXPECT_NEAR(stored_dpi(dir / "turned.tif").x, 150, 0.05);
    EXPECT_NEAR(stored_dpi(dir / "turned.tif").y, 300, 0.05);
}

// Side data that is not well formed is left out with a note, so that every output reads back: EXIF
// of garbage, EXIF whose directory chain or EXIF directory points back at itself, EXIF whose value
// lies past its end, and an ICC profile of garbage.
TEST_F(Formats, MetadataThatIsNotWellFormedIsLeftOutWithANote) {
    Bytes garbage(200);
    // The first bytes come from the hash and don't form a TIFF header, so the block is rejected at
    // its start. Its first 60 bytes also serve as the broken ICC profile, shorter than a profile's
    // 128-byte header.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(hash(uint32_t(i)));
    // Little-endian TIFF header, IFD0 at 8 with one entry (orientation 6, the EXIF directory's offset,
    // a 64-byte make at offset 200), then the next directory's offset.
    const Bytes chain_loop = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 8, 0, 0, 0};
    // The single entry is tag 0x8769, the offset of the EXIF directory, with the value 8. That is
    // where this same directory starts, so a reader that follows it without a check never ends. In
    // chain_loop above it is the offset of the next directory that points back to 8.
    const Bytes exif_loop = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x69, 0x87, 4, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
    // Tag 0x010F, the make, claims 64 text bytes at offset 200, while the whole block has 26
    // bytes: 8 for the header, 2 for the count, 12 for the entry and 4 for the next offset.
    const Bytes past_end = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x0F, 0x01, 2, 0, 64, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0};
    const Image input = random_image(6, 4, 8, true);
    const struct {
        const char* name;
        Bytes file;
        const char* note;
    } cases[] = {
        {"garbage_exif.jpg", write_jpeg(input, false, garbage), "ignored: EXIF that is not well formed"},
        {"chain_loop.jpg", write_jpeg(input, false, chain_loop), "ignored: EXIF that is not well formed"},
        {"exif_loop.jpg", write_jpeg(input, false, exif_loop), "ignored: EXIF that is not well formed"},
        {"past_end.jpg", write_jpeg(input, false, past_end), "ignored: EXIF that is not well formed"},
        {"garbage_icc.jpg", write_jpeg(input, false, {}, Bytes(garbage.begin(), garbage.begin() + 60)),
         "ignored: an ICC profile that is not well formed"},
    };
    for (const auto& c : cases) {
        save(c.name, c.file);
        for (const char* out : {"out.png", "out.jpg", "out.tif", "out.webp"}) {
            SCOPED_TRACE(std::string(c.name) + " to " + out);
            const Outcome run = qfx({c.name, out});
            EXPECT_EQ(run.status, 0) << run.err;
            // Searches for the note instead of comparing the whole output, so other notes may
            // stand beside it.
            EXPECT_NE(run.err.find(std::string("qfx: ") + c.name + ": " + c.note), std::string::npos) << run.err;
            const Outcome back = qfx({out, "back.png"});
            EXPECT_EQ(back.status, 0) << back.err;
            // The second conversion must be silent, which shows that the broken data didn't reach
            // the first output.
            EXPECT_EQ(back.err, "");
            // The chain_loop block asks for orientation 6, which would make the picture 4 wide. It
            // stays 6 wide.
            EXPECT_EQ(load("back.png").width, 6);  // the orientation of broken EXIF is not applied
            const Metadata m = meta(out);
            // A block with a single entry takes 26 bytes, so a limit of 40 admits one orientation
            // tag and nothing much larger.
            EXPECT_TRUE(m.exif.empty() || m.exif.size() < 40) << m.exif.size();  // at most an orientation tag
            EXPECT_TRUE(m.icc.empty());
        }
    }
}

TEST_F(Formats, CameraExifBecomesTiffTagsAndAnExifDirectory) {
    save("camera.jpg", write_jpeg(quadrants(16, 16), false, camera_exif()));
    const Outcome run = qfx({"camera.jpg", "camera.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_LE(max_error(load("camera.tif"), quadrants(16, 16)), 4);  // the image still reads
    TIFF* tif = TIFFOpen((dir / "camera.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    char* make = nullptr;
    char* model = nullptr;
    // The returned strings belong to libtiff and are valid while the file is open, so they are
    // compared before TIFFClose.
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_MAKE, &make));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_MODEL, &model));
    EXPECT_STREQ(make, "QfxCam");
    EXPECT_STREQ(model, "Model 7");
    uint64_t offset = 0;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_EXIFIFD, &offset));
    // Makes the EXIF directory the current one. Make, model and the offset itself sit in the main
    // directory and must be read before this call.
    ASSERT_TRUE(TIFFReadEXIFDirectory(tif, offset));
    // libtiff keeps these rationals as float.
    ASSERT_EQ(TIFFFieldSetGetSize(TIFFFieldWithTag(tif, EXIFTAG_EXPOSURETIME)), 4);
    float exposure = 0, aperture = 0;
    ASSERT_TRUE(TIFFGetField(tif, EXIFTAG_EXPOSURETIME, &exposure));
    ASSERT_TRUE(TIFFGetField(tif, EXIFTAG_FNUMBER, &aperture));
    EXPECT_FLOAT_EQ(exposure, 1.0f / 250);
    EXPECT_FLOAT_EQ(aperture, 2.8f);
    uint16_t count = 0;
    uint16_t* iso = nullptr;
    // This field is an array, so libtiff returns a count and a pointer into its own memory; both
    // arguments are needed.
    ASSERT_TRUE(TIFFGetField(tif, EXIFTAG_ISOSPEEDRATINGS, &count, &iso));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(iso[0], 400);
    uint8_t* version = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, EXIFTAG_EXIFVERSION, &version));
    // The version has no terminating zero, so the length is given explicitly.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(version), 4), "0232");
    char* taken = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, EXIFTAG_DATETIMEORIGINAL, &taken));
    EXPECT_STREQ(taken, "2026:12:24 07:00:00");
    TIFFClose(tif);

    // And from the TIFF on to a PNG: the same fields, as EXIF again (rationals the nearest fraction).
    ASSERT_EQ(qfx({"camera.tif", "camera.png"}).status, 0);
    const Bytes exif = meta("camera.png").exif;
    ASSERT_FALSE(exif.empty());
    ExifData* data = exif_data_new();
    // libexif's loader expects the "Exif\0\0" prefix that qfx's metadata leaves out.
    Bytes framed = {'E', 'x', 'i', 'f', 0, 0};
    framed.insert(framed.end(), exif.begin(), exif.end());
    exif_data_load_data(data, framed.data(), unsigned(framed.size()));
    // The byte order is asked of the loaded block, since qfx is free to write a different one from
    // camera_exif. The values below are decoded with it.
    const ExifByteOrder order = exif_data_get_byte_order(data);
    auto entry = [&](ExifIfd ifd, ExifTag tag) { return exif_content_get_entry(data->ifd[ifd], tag); };
    ASSERT_NE(entry(EXIF_IFD_0, EXIF_TAG_MAKE), nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(entry(EXIF_IFD_0, EXIF_TAG_MAKE)->data), "QfxCam");
    ASSERT_NE(entry(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME), nullptr);
    const ExifRational t = exif_get_rational(entry(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME)->data, order);
    EXPECT_EQ(t.numerator, 1u);
    EXPECT_EQ(t.denominator, 250u);
    const ExifRational f = exif_get_rational(entry(EXIF_IFD_EXIF, EXIF_TAG_FNUMBER)->data, order);
    // Cross-multiplied so that any fraction equal to 2.8 passes: for 14/5, 14 * 10 and 5 * 28 are
    // both 140.
    EXPECT_EQ(f.numerator * 10, f.denominator * 28);
    ASSERT_NE(entry(EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS), nullptr);
    EXPECT_EQ(exif_get_short(entry(EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS)->data, order), 400);
    ASSERT_NE(entry(EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION), nullptr);
    EXPECT_EQ(std::memcmp(entry(EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION)->data, "0232", 4), 0);
    exif_data_unref(data);
}

// -------------------------------------------------------------------------------------- formats

TEST_F(Formats, OutputFormatComesFromTheExtensionOrFormatAndUnknownOnesAreRefused) {
    save("in.png", write_png(random_image(9, 9, 1), {}));
    const struct {
        std::vector<std::string> args;
        Format format;
    } cases[] = {
        {{"in.png", "a.png"}, Format::png},   {{"in.png", "a.JPG"}, Format::jpeg},
        {{"in.png", "a.jpeg"}, Format::jpeg}, {{"in.png", "a.webp"}, Format::webp},
        {{"in.png", "a.tif"}, Format::tiff},  {{"in.png", "a.TIFF"}, Format::tiff},
        {{"in.png", "b", "--format", "webp"}, Format::webp},
        {{"in.png", "b.img", "--format", "tiff"}, Format::tiff},
        {{"in.png", "b.jpeg", "--format", "jpeg"}, Format::jpeg},  // agreeing: fine
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const Outcome run = qfx(c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes bytes = bytes_of(c.args[1]);
        // Looks at the bytes written, not at the name, so a PNG saved under a .webp name would
        // fail.
        EXPECT_EQ(qfx_io::sniff_format(bytes.data(), bytes.size()), c.format);
    }
    for (const char* name : {"out.gif", "out.jgp", "noext"}) {
        SCOPED_TRACE(name);
        const Outcome run = qfx({"in.png", name});
        EXPECT_EQ(run.status, 2);
        // The message must list the formats that can be written. Status 2 and the absence of an
        // output file show that the name is refused before anything is created.
        EXPECT_NE(run.err.find("png, jpeg (.jpg), webp, tiff (.tif)"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / name));
    }
    EXPECT_EQ(qfx({"in.png", "a.png", "--format", "gif"}).status, 2);
    // An extension that names one format and --format another: neither is taken silently.
    for (const char* name : {"c.png", "c.jpeg", "c.TIF"}) {
        SCOPED_TRACE(name);
        const Outcome run = qfx({"in.png", name, "--format", "webp"});
        // Upper-case extensions take part in the check too: c.TIF counts as TIFF and so
        // contradicts webp.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(std::string(name) + ": --format webp contradicts the extension"), std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(dir / name));
    }
}

TEST_F(Formats, WebpLosslessKeepsEveryWordAndLossyFollowsQuality) {
    const Image input = random_image(33, 17, 8);
    save("in.png", write_png(input, {}));
    ASSERT_EQ(qfx({"in.png", "l.webp", "--lossless"}).status, 0);
    EXPECT_EQ(load("l.webp").pixels, input.pixels);  // alpha and colour under alpha 0 included
    ASSERT_EQ(qfx({"l.webp", "back.png"}).status, 0);
    EXPECT_EQ(load("back.png").pixels, input.pixels);

    // Lossy: a smooth picture stays close, alpha stays exact, lower quality is smaller.
    Image smooth{64, 32, std::vector<uint32_t>(64 * 32)};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            smooth.pixels[size_t(y * 64 + x)] = word(x < 8 ? 0 : 255, uint32_t(x * 4), uint32_t(y * 8), 128);
    save("smooth.png", write_png(smooth, {}));
    ASSERT_EQ(qfx({"smooth.png", "hi.webp", "-q", "95"}).status, 0);
    ASSERT_EQ(qfx({"smooth.png", "lo.webp", "-q", "10"}).status, 0);
    EXPECT_LT(fs::file_size(dir / "lo.webp"), fs::file_size(dir / "hi.webp"));
    const Image hi = load("hi.webp");
    for (size_t i = 0; i < hi.pixels.size(); ++i) ASSERT_EQ(hi.pixels[i] >> 24, smooth.pixels[i] >> 24);
    Image opaque_part = hi, expected = smooth;
    // Lossy WebP need not keep colours that can't be seen, so the transparent columns are set to 0
    // in both pictures and only the opaque part is compared.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 8; ++x) opaque_part.pixels[size_t(y * 64 + x)] = expected.pixels[size_t(y * 64 + x)] = 0;
    EXPECT_LE(max_error(opaque_part, expected), 8);
}

TEST_F(Formats, TiffKindsReadExactlyAndAlphaTiffRoundTrips) {
    const int w = 21, h = 18;  // more than one 16 x 16 tile each way
    const Image input = random_image(w, h, 4);
    const struct {
        const char* name;
        TiffSpec kind;
    } cases[] = {
        {"rgb8", {8, false, 0, 1, false, {}}},
        {"rgba8_straight", {8, false, EXTRASAMPLE_UNASSALPHA, 1, false, {}}},
        {"rgba8_associated", {8, false, EXTRASAMPLE_ASSOCALPHA, 1, false, {}}},
        {"rgba16_tiled", {16, false, EXTRASAMPLE_UNASSALPHA, 1, true, {}}},
        {"grey8", {8, true, 0, 1, false, {}}},
        {"grey_alpha16", {16, true, EXTRASAMPLE_UNASSALPHA, 1, false, {}}},
        {"grey8_tiled", {8, true, 0, 1, true, icc_profile(true)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> samples;
        Image expected{w, h, std::vector<uint32_t>(input.pixels.size())};
        for (size_t i = 0; i < input.pixels.size(); ++i) {
            const uint32_t v = input.pixels[i];
            uint32_t a = c.kind.alpha != 0 ? ch(v, 24) : 255;
            uint32_t r = ch(v, 16), g = ch(v, 8), b = ch(v, 0);
            // Grey takes the blue byte, so the expected word repeats that value in all three
            // colours.
            if (c.kind.grey) r = g = b;
            // 16-bit samples take odd values, so that narrowing must round (not cut) to match.
            auto put = [&](uint32_t s) {
                // An 8-bit step is 257 wide, so adding 128 stays just under half of it. For s =
                // 129 the sample is 33281: divided by 257 it rounds to 129, while keeping only the
                // high byte would give 130. The limit matters for s = 255, which would pass 65535.
                samples.push_back(uint16_t(c.kind.bits == 16 ? std::min<uint32_t>(65535, s * 257 + (s & 1 ? 128 : 0)) : s));
            };
            // For associated alpha the file holds premultiplied samples, so the expected straight
            // word is derived from those. Small colours under low alpha are already lost at that
            // point and can't be asked of the reader.
            if (c.kind.alpha == EXTRASAMPLE_ASSOCALPHA) {
                const uint32_t p = qfx_io::premultiply_word(word(a, r, g, b));
                r = ch(p, 16), g = ch(p, 8), b = ch(p, 0);
            }
            if (c.kind.grey) put(b);
            else put(r), put(g), put(b);
            if (c.kind.alpha != 0) put(a);
            uint32_t e = word(a, r, g, b);
            if (c.kind.alpha == EXTRASAMPLE_ASSOCALPHA) e = qfx_io::unpremultiply_word(e);
            expected.pixels[i] = e;
        }
        const std::string file = std::string(c.name) + ".tif";
        write_tiff(dir / file, w, h, c.kind, samples);
        // The reader is checked on its own before the program runs, so a failure here isn't
        // confused with one in the conversion.
        EXPECT_EQ(load(file).pixels, expected.pixels);
        const Outcome run = qfx({file, "out.tif"});
        ASSERT_EQ(run.status, 0) << run.err;
        // Compares two conditions: the note must appear for the 16-bit files and must not appear
        // for the 8-bit ones.
        EXPECT_EQ(run.err.find("16-bit samples narrowed") != std::string::npos, c.kind.bits == 16) << run.err;
        EXPECT_EQ(load("out.tif").pixels, expected.pixels);
        const Metadata m = meta("out.tif");
        EXPECT_EQ(m.grey, c.kind.grey);
        EXPECT_EQ(m.bit_depth, 8);
        // Holds in both directions: the grey profile of the tiled file is kept, and files without
        // a profile don't gain one.
        EXPECT_EQ(m.icc, c.kind.icc);
    }
}

TEST_F(Formats, BrokenAndOversizedWebpAndTiffAreOneLineErrors) {
    save("in.png", write_png(random_image(20, 10, 2), {}));
    ASSERT_EQ(qfx({"in.png", "good.webp", "--lossless"}).status, 0);
    ASSERT_EQ(qfx({"in.png", "good.tif"}).status, 0);
    const Bytes webp = bytes_of("good.webp"), tiff = bytes_of("good.tif");
    save("short.webp", Bytes(webp.begin(), webp.begin() + long(webp.size() / 2)));
    save("short.tif", Bytes(tiff.begin(), tiff.begin() + 40));
    Bytes bad_ifd = tiff;
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory. In little-endian order
    // these four give 0x7FFFFFF0, almost 2 GB into a tiny file.
    bad_ifd[4] = 0xF0, bad_ifd[5] = 0xFF, bad_ifd[6] = 0xFF, bad_ifd[7] = 0x7F;  // first IFD far past the end
    save("bad_ifd.tif", bad_ifd);
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"short.webp", "o.png"}, "short.webp: corrupt WebP"},
        {{"short.tif", "o.png"}, "short.tif: corrupt TIFF"},
        {{"bad_ifd.tif", "o.png"}, "bad_ifd.tif: corrupt TIFF"},
        {{"good.webp", "o.png", "--max-pixels", "100"}, "good.webp: image is 20 x 10 pixels, more than the limit of 100"},
        {{"good.tif", "o.png", "--max-pixels", "100"}, "good.tif: image is 20 x 10 pixels, more than the limit of 100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Outcome run = qfx(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Exactly one line break, so messages from the codec libraries mustn't leak out beside
        // qfx's own.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // All cases name the same output, so this also shows that none of them left a partial file
        // behind.
        EXPECT_FALSE(fs::exists(dir / "o.png"));
    }
}

TEST_F(Formats, SixteenBitInputsAreRoundedWithANoteAndGreyStaysGrey) {
    // 0xFF00 rounds to 254 where cutting would give 255; 0x0081 rounds to 1 where cutting gives 0.
    Image shape{2, 1, {0, 0}};
    // Divided by 257, 0xFF00 is 254.01 and gives 254, 0x0081 is 0.502 and gives 1, and 0x8000 is
    // 127.502 and gives 128. The two pixels become FE 01 FF and 01 FE 80.
    const std::vector<uint16_t> wide = {0xFF00, 0x0081, 0xFFFF, 0x0081, 0xFF00, 0x8000};
    PngKind kind;
    kind.bit_depth = 16;
    kind.alpha = false;
    save("deep.png", write_png(shape, kind, &wide));
    Outcome run = qfx({"deep.png", "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "qfx: deep.png: 16-bit samples narrowed to 8 bits (rounded to nearest)\n");
    EXPECT_EQ(load("out.png").pixels, (std::vector<uint32_t>{0xFFFE01FFu, 0xFF01FE80u}));

    // Every 16-bit value, from PNG and from TIFF: round(v * 255 / 65535), ties impossible.
    Image every{256, 256, std::vector<uint32_t>(65536)};
    std::vector<uint16_t> values(65536);
    // Sample v has the value v, and the picture is 256 x 256, so a pixel's index is also the
    // 16-bit value it was made from.
    for (uint32_t v = 0; v < 65536; ++v) values[v] = uint16_t(v);
    PngKind deep_grey;
    deep_grey.bit_depth = 16;
    deep_grey.grey = true;
    deep_grey.alpha = false;
    save("every.png", write_png(every, deep_grey, &values));
    TiffSpec deep_tiff;
    deep_tiff.bits = 16;
    deep_tiff.grey = true;
    write_tiff(dir / "every.tif", 256, 256, deep_tiff, values);
    for (const char* in : {"every.png", "every.tif"}) {
        SCOPED_TRACE(in);
        ASSERT_EQ(qfx({in, "every_out.png"}).status, 0);
        const Image out = load("every_out.png");
        ASSERT_EQ(out.pixels.size(), 65536u);
        for (uint32_t v = 0; v < 65536; ++v) {
            const uint32_t g = uint32_t(std::floor(v * 255.0 / 65535.0 + 0.5));
            ASSERT_EQ(out.pixels[v], word(255, g, g, g)) << v;
        }
    }

    // Grey in, grey out, in every format that has grey; a colour effect makes it colour.
    Image grey = random_image(10, 6, 9);
    // Blue is copied into all three colours and alpha is kept, so the picture is grey but
    // translucent.
    for (uint32_t& v : grey.pixels) v = word(ch(v, 24), ch(v, 0), ch(v, 0), ch(v, 0));
    PngKind grey_kind;
    grey_kind.grey = true;
    save("grey.png", write_png(grey, grey_kind));
    // WebP isn't in this list because it has no grey kind. The second run in the loop overwrites
    // the first run's output, which is checked by then.
    for (const char* out : {"g.png", "g.tif", "g.jpg"}) {
        SCOPED_TRACE(out);
        ASSERT_EQ(qfx({"grey.png", out, "gaussian_blur:sigma=1"}).status, 0);
        EXPECT_TRUE(meta(out).grey);
        ASSERT_EQ(qfx({"grey.png", out, "vignette:vignette_color=#FF0000"}).status, 0);
        EXPECT_FALSE(meta(out).grey);
    }
    // A grey picture stored as colour stays colour.
    save("rgb.png", write_png(grey, {}));
    ASSERT_EQ(qfx({"rgb.png", "c.png"}).status, 0);
    // Grey is a matter of how the file stores its samples, not of the pixel values, so equal
    // channels in an RGB file don't make it grey.
    EXPECT_FALSE(meta("c.png").grey);
    save("grey.jpg", write_jpeg(quadrants(16, 16), true, {}));
    ASSERT_EQ(qfx({"grey.jpg", "gj.jpg"}).status, 0);
    EXPECT_TRUE(meta("gj.jpg").grey);
}

// ----------------------------------------------------------------------------------------- pipes

TEST_F(Formats, StandardInputAndOutputAndStats) {
    const Image input = random_image(13, 7, 6);
    save("in.png", write_png(input, {}));
    // In from a pipe, format sniffed; out to a pipe, format from --format (PNG without it).
    Outcome run = qfx({"-", "-", "--format", "webp", "--lossless"}, (dir / "in.png").string());
    ASSERT_EQ(run.status, 0) << run.err;
    // The captured string may contain zero bytes, so it is copied by range and not as C text.
    Bytes piped(run.out.begin(), run.out.end());
    EXPECT_EQ(qfx_io::sniff_format(piped.data(), piped.size()), Format::webp);
    Image decoded;
    ASSERT_EQ(qfx_io::decode_image(piped.data(), piped.size(), decoded), "");
    EXPECT_EQ(decoded.pixels, input.pixels);
    run = qfx({"-", "-", "scanlines"}, (dir / "in.png").string());
    ASSERT_EQ(run.status, 0) << run.err;
    piped.assign(run.out.begin(), run.out.end());
    EXPECT_EQ(qfx_io::sniff_format(piped.data(), piped.size()), Format::png);
    // "-" must mean standard output and must not create a file of that name.
    EXPECT_FALSE(fs::exists(dir / "-"));
    run = qfx({"-", "x.png"});  // empty standard input
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("(standard input): file is empty"), std::string::npos) << run.err;

    // Stats of the premultiplied words the effects see, as text and JSON, from a file or a pipe.
    Image premultiplied = input;
    qfx_io::premultiply(premultiplied);
    // The table for a 13 x 7 image has one more column and row than the image, hence 14 x 8 cells
    // for each of the three channels.
    const size_t cells = 14 * 8;
    std::vector<uint64_t> t(3 * cells);
    ASSERT_EQ(tq_fx_integral_image(premultiplied.pixels.data(), t.data(), t.data() + cells, t.data() + 2 * cells,
                                   13, 7, 13), 0);
    // The last cell of each table is the sum of the whole channel. The three tables lie one after
    // another in `t`, so these cells end each third.
    const uint64_t r = t[cells - 1], g = t[2 * cells - 1], b = t[3 * cells - 1];
    char line[256];
    // The mean divides by 13 * 7 = 91 pixels. The line is compared in full, so wording, spacing
    // and the four decimals are all fixed by this test.
    std::snprintf(line, sizeof line, "in.png: integral_image 13x7 sum R=%llu G=%llu B=%llu mean R=%.4f G=%.4f B=%.4f\n",
                  static_cast<unsigned long long>(r), static_cast<unsigned long long>(g),
                  static_cast<unsigned long long>(b), double(r) / 91.0, double(g) / 91.0, double(b) / 91.0);
    run = qfx({"stats", "in.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, line);
    run = qfx({"stats", "--json", "-"}, (dir / "in.png").string());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string sums = "\"sum\": {\"R\": " + std::to_string(r) + ", \"G\": " + std::to_string(g) +
                             ", \"B\": " + std::to_string(b) + "}";
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // output and ignores what follows.
    EXPECT_EQ(run.out.rfind("{\"file\": \"(standard input)\", \"width\": 13, \"height\": 7, ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(sums), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"mean\": {\"R\": "), std::string::npos) << run.out;
    // A named file that can't be read gives 1; leaving the file out altogether is a wrong call and
    // gives 2.
    EXPECT_EQ(qfx({"stats", "missing.png"}).status, 1);
    EXPECT_EQ(qfx({"stats"}).status, 2);
}

}  // namespace
