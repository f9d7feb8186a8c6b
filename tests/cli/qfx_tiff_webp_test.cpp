// TIFF and WebP inputs of the qfx command line: BigTIFF, floating-point samples, animations and
// pages, damaged pixel data, forged sizes (overlapping strips, oversized tiles, tiny files of codecs
// without a size bound) and the memory estimate at its edge. Files are made here with libtiff and
// libwebp, or byte by byte where no writer makes them.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "codecs.hpp"

namespace fs = std::filesystem;
using qfx_io::Image;
using Bytes = std::vector<uint8_t>;

namespace {

using qfx_cli_test::Measured;
using qfx_cli_test::sanitized;

constexpr uint64_t mib = uint64_t{1} << 20;

uint32_t hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    return x ^ (x >> 16);
}

uint32_t word(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

class TiffWebp : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qfx_tiff_webp_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    Measured qfx(const std::vector<std::string>& args) const {
        return qfx_cli_test::run_measured(QFX_BINARY, dir, args);
    }
    void save(const std::string& name, const Bytes& bytes) const { qfx_cli_test::write_bytes(dir / name, bytes); }
    Bytes bytes_of(const std::string& name) const { return qfx_cli_test::read_bytes(dir / name); }
    Image load(const std::string& name) const {
        const Bytes bytes = bytes_of(name);
        Image image;
        EXPECT_EQ(qfx_io::decode_image(bytes.data(), bytes.size(), image), "") << name;
        return image;
    }
    // A TIFF written by libtiff in `mode` ("w", "w8" for BigTIFF, "wb" big-endian), the fields and
    // data given by `fill`.
    Bytes tiff(const char* mode, const std::function<void(TIFF*)>& fill) const {
        const fs::path path = dir / ".made.tif";
        TIFF* tif = TIFFOpen(path.c_str(), mode);
        EXPECT_NE(tif, nullptr);
        if (tif == nullptr) return {};
        fill(tif);
        TIFFClose(tif);
        Bytes bytes = bytes_of(".made.tif");
        fs::remove(path);
        return bytes;
    }
    // Runs qfx on `bytes` saved as `name`, converting to PNG.
    Measured convert(const std::string& name, const Bytes& bytes, std::vector<std::string> extra = {}) const {
        save(name, bytes);
        std::vector<std::string> args = {name, "out.png"};
        args.insert(args.end(), extra.begin(), extra.end());
        return qfx(args);
    }

    fs::path dir;
};

// Fields common to a contiguous image of `samples` samples of `bits` bits.
void set_layout(TIFF* tif, uint32_t w, uint32_t h, int bits, int samples, int photometric, int compression) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
}

// Writes `rows` (interleaved samples, row after row) one scanline at a time (through a copy: the
// predictors work in place).
void write_rows(TIFF* tif, const void* rows, size_t row_bytes, uint32_t h) {
    Bytes row(row_bytes);
    for (uint32_t y = 0; y < h; ++y) {
        std::memcpy(row.data(), static_cast<const uint8_t*>(rows) + y * row_bytes, row_bytes);
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
}

// A TIFF put together byte by byte: little-endian, image data first, then one directory whose
// entries are (tag, type, values); values that do not fit in an entry follow the directory.
struct Entry {
    uint16_t tag;
    uint16_t type;  // 3 SHORT, 4 LONG, 7 UNDEFINED (bytes)
    std::vector<uint32_t> values;
};

Bytes raw_tiff(std::vector<Entry> entries, const Bytes& data) {
    Bytes file(8 + data.size(), 0);
    auto put = [](Bytes& to, size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) to[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    file[0] = file[1] = 'I', file[2] = 42;
    std::copy(data.begin(), data.end(), file.begin() + 8);
    if (file.size() % 2) file.push_back(0);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    const size_t ifd = file.size();
    put(file, 4, uint32_t(ifd), 4);
    file.resize(ifd + 2 + 12 * entries.size() + 4, 0);
    put(file, ifd, uint32_t(entries.size()), 2);
    for (size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[k];
        const size_t at = ifd + 2 + 12 * k;
        const int size = e.type == 3 ? 2 : e.type == 7 ? 1 : 4;
        put(file, at, e.tag, 2);
        put(file, at + 2, e.type, 2);
        put(file, at + 4, uint32_t(e.values.size()), 4);
        size_t to = at + 8;
        if (e.values.size() * size_t(size) > 4) {
            to = file.size();
            put(file, at + 8, uint32_t(to), 4);
            file.resize(to + e.values.size() * size_t(size), 0);
        }
        for (size_t i = 0; i < e.values.size(); ++i) put(file, to + i * size_t(size), e.values[i], size);
    }
    return file;
}

// The directory of an image `w` x `h` with `samples` samples of `bits` bits, its strips or tiles at
// `offsets` with `counts` bytes (8 + offset into the data block).
std::vector<Entry> directory(uint32_t w, uint32_t h, uint32_t bits, uint32_t samples, uint32_t photometric,
                             uint32_t compression, const std::vector<uint32_t>& offsets,
                             const std::vector<uint32_t>& counts, uint32_t tile = 0) {
    std::vector<Entry> e = {{256, 4, {w}},          {257, 4, {h}},
                            {258, 3, std::vector<uint32_t>(samples, bits)},
                            {259, 3, {compression}}, {262, 3, {photometric}},
                            {277, 3, {samples}},     {284, 3, {1}}};
    if (tile != 0) {
        e.push_back({322, 4, {tile}});
        e.push_back({323, 4, {tile}});
        e.push_back({324, 4, offsets});
        e.push_back({325, 4, counts});
    } else {
        e.push_back({273, 4, offsets});
        e.push_back({278, 4, {uint32_t((uint64_t{h} + offsets.size() - 1) / offsets.size())}});
        e.push_back({279, 4, counts});
    }
    if (samples == 2 || samples > 3) e.push_back({338, 3, std::vector<uint32_t>(samples - (samples > 3 ? 3 : 1), 2)});
    return e;
}

Bytes deflated(const Bytes& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

// Random opaque words, or smooth ones (which compress to little).
Image picture(int w, int h, uint32_t seed, bool smooth = false) {
    Image image{w, h, std::vector<uint32_t>(size_t(w) * size_t(h))};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.pixels[size_t(y) * size_t(w) + size_t(x)] =
                smooth ? word(255, uint32_t(x / 4 % 256), uint32_t(y / 4 % 256), 90)
                       : hash(uint32_t(y * w + x) + seed) | 0xFF000000u;
    return image;
}

Bytes rgb_rows(const Image& image) {
    Bytes rows;
    for (uint32_t v : image.pixels) rows.insert(rows.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    return rows;
}

Bytes webp_lossless(const Image& image) {
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeLosslessBGRA(reinterpret_cast<const uint8_t*>(image.pixels.data()), image.width,
                                               image.height, image.width * 4, &out);
    Bytes bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

// ------------------------------------------------------------------------------- kinds accepted

// BigTIFF in both byte orders reads as the classic file does.
TEST_F(TiffWebp, BigTiffIsRead) {
    const Image input = picture(37, 23, 1);
    const Bytes rows = rgb_rows(input);
    for (const char* mode : {"w", "w8", "w8b"}) {
        SCOPED_TRACE(mode);
        const Bytes file = tiff(mode, [&](TIFF* tif) {
            set_layout(tif, 37, 23, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);
            write_rows(tif, rows.data(), 37 * 3, 23);
        });
        ASSERT_GE(file.size(), 4u);
        EXPECT_EQ(file[2] == 43 || file[3] == 43, mode[1] == '8');
        const Measured run = convert("big.tif", file);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(load("out.png").pixels, input.pixels);
    }
}

// Floating-point samples: 0..1 to 0..255, rounded half up, beyond clamped, NaN as 0; one note.
TEST_F(TiffWebp, FloatTiffIsClampedAndRoundedWithANote) {
    auto expected = [](double v) -> uint32_t {
        if (!(v > 0)) return 0;
        if (v >= 1) return 255;
        return uint32_t(std::floor(v * 255 + 0.5));
    };
    // Every half value, as 256 x 256 grey.
    std::vector<uint16_t> halves(65536);
    for (uint32_t v = 0; v < 65536; ++v) halves[v] = uint16_t(v);
    // Single precision: the floats on either side of each rounding boundary (k + 0.5) / 255, and
    // values that must clamp.
    std::vector<float> singles = {-1.0f, -0.0f, 0.0f, 0.5f, 1.0f, 1.5f, 1e30f, std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::denorm_min()};
    for (int k = 0; k < 255; ++k) {
        const float edge = float((k + 0.5) / 255.0);
        singles.insert(singles.end(), {std::nextafter(edge, 0.0f), edge, std::nextafter(edge, 2.0f)});
    }
    singles.resize((singles.size() + 3) / 4 * 4, 0.25f);
    const uint32_t rows = uint32_t(singles.size() / 4);
    const struct {
        const char* name;
        int bits;
        int samples;
        int predictor;
        uint32_t w, h;
        const void* data;
    } cases[] = {
        {"half_grey.tif", 16, 1, PREDICTOR_NONE, 256, 256, halves.data()},
        {"float_rgba.tif", 32, 4, PREDICTOR_FLOATINGPOINT, 1, rows, singles.data()},
        {"float_grey.tif", 32, 1, PREDICTOR_NONE, 4, rows, singles.data()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = tiff("w", [&](TIFF* tif) {
            set_layout(tif, c.w, c.h, c.bits, c.samples, c.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK,
                       COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
            TIFFSetField(tif, TIFFTAG_PREDICTOR, c.predictor);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7);
            if (c.samples == 4) {
                const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
                TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
            }
            write_rows(tif, c.data, size_t(c.w) * size_t(c.samples) * size_t(c.bits / 8), c.h);
        });
        const Measured run = convert(c.name, file);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "qfx: " + std::string(c.name) + ": " + std::to_string(c.bits) +
                               "-bit floating-point samples read as 8 bits (0..1 to 0..255, rounded half up, "
                               "values beyond clamped)\n");
        const Image out = load("out.png");
        ASSERT_EQ(out.pixels.size(), size_t(c.w) * c.h);
        for (size_t i = 0; i < out.pixels.size(); ++i) {
            uint32_t want;
            if (c.bits == 16) {
                // The half's value, exactly, through the C library.
                const uint32_t h = halves[i], e = h >> 10 & 31, m = h & 1023;
                const double infinite = m != 0 ? std::numeric_limits<double>::quiet_NaN()
                                               : std::numeric_limits<double>::infinity();
                const double magnitude = e == 31  ? infinite
                                         : e == 0 ? std::ldexp(double(m), -24)
                                                  : std::ldexp(double(m | 1024), int(e) - 25);
                const uint32_t g = expected(h >> 15 ? -magnitude : magnitude);
                want = word(255, g, g, g);
            } else if (c.samples == 4) {
                const float* s = &singles[i * 4];
                want = word(expected(double(s[3])), expected(double(s[0])), expected(double(s[1])),
                            expected(double(s[2])));
            } else {
                const uint32_t g = expected(double(singles[i]));
                want = word(255, g, g, g);
            }
            ASSERT_EQ(out.pixels[i], want) << i;
        }
    }
}

// An animation gives its first frame on transparent black, as libwebp's animation decoder shows
// it; a multi-page TIFF its first page. Each with a note.
TEST_F(TiffWebp, AnimatedWebpAndMultiPageTiffGiveTheirFirstFrameWithANote) {
    const Image small = picture(20, 12, 5), full = picture(40, 30, 6);
    WebPMux* mux = WebPMuxNew();
    ASSERT_NE(mux, nullptr);
    const Bytes first = webp_lossless(small), second = webp_lossless(full);
    WebPMuxFrameInfo frame{};
    frame.bitstream = {first.data(), first.size()};
    frame.x_offset = 10, frame.y_offset = 6, frame.duration = 100, frame.id = WEBP_CHUNK_ANMF;
    frame.dispose_method = WEBP_MUX_DISPOSE_NONE, frame.blend_method = WEBP_MUX_NO_BLEND;
    ASSERT_EQ(WebPMuxPushFrame(mux, &frame, 1), WEBP_MUX_OK);
    frame.bitstream = {second.data(), second.size()};
    frame.x_offset = frame.y_offset = 0;
    ASSERT_EQ(WebPMuxPushFrame(mux, &frame, 1), WEBP_MUX_OK);
    ASSERT_EQ(WebPMuxSetCanvasSize(mux, 40, 30), WEBP_MUX_OK);
    WebPMuxAnimParams params{0xFF336699u, 0};
    ASSERT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
    WebPData assembled;
    WebPDataInit(&assembled);
    ASSERT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
    WebPMuxDelete(mux);
    const Bytes animation(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);

    // libwebp's own reading of the first frame.
    WebPAnimDecoderOptions options;
    ASSERT_TRUE(WebPAnimDecoderOptionsInit(&options));
    options.color_mode = MODE_BGRA;
    const WebPData data{animation.data(), animation.size()};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    ASSERT_NE(decoder, nullptr);
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    ASSERT_TRUE(WebPAnimDecoderGetNext(decoder, &canvas, &timestamp));
    std::vector<uint32_t> reference(40 * 30);
    std::memcpy(reference.data(), canvas, reference.size() * 4);
    WebPAnimDecoderDelete(decoder);
    ASSERT_EQ(reference[0], 0u);
    ASSERT_EQ(reference[6 * 40 + 10], small.pixels[0]);

    Measured run = convert("anim.webp", animation);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "qfx: anim.webp: animated WebP of 2 frames: the first frame is read\n");
    EXPECT_EQ(load("out.png").pixels, reference);

    // A full-canvas first frame, lossy, from libwebp's animation encoder.
    WebPAnimEncoderOptions encoder_options;
    ASSERT_TRUE(WebPAnimEncoderOptionsInit(&encoder_options));
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(40, 30, &encoder_options);
    ASSERT_NE(encoder, nullptr);
    WebPConfig config;
    ASSERT_TRUE(WebPConfigInit(&config));
    config.lossless = 1;
    for (int k = 0; k < 3; ++k) {
        const Image& image = k % 2 == 0 ? full : picture(40, 30, 9);
        WebPPicture picture;
        ASSERT_TRUE(WebPPictureInit(&picture));
        picture.use_argb = 1;
        picture.width = 40, picture.height = 30;
        ASSERT_TRUE(WebPPictureImportBGRA(&picture, reinterpret_cast<const uint8_t*>(image.pixels.data()), 160));
        ASSERT_TRUE(WebPAnimEncoderAdd(encoder, &picture, k * 100, &config));
        WebPPictureFree(&picture);
    }
    ASSERT_TRUE(WebPAnimEncoderAdd(encoder, nullptr, 300, nullptr));
    ASSERT_TRUE(WebPAnimEncoderAssemble(encoder, &assembled));
    WebPAnimEncoderDelete(encoder);
    run = convert("three.webp", Bytes(assembled.bytes, assembled.bytes + assembled.size));
    WebPDataClear(&assembled);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "qfx: three.webp: animated WebP of 3 frames: the first frame is read\n");
    EXPECT_EQ(load("out.png").pixels, full.pixels);

    const Bytes pages = tiff("w", [&](TIFF* tif) {
        for (const Image* image : {&small, &full}) {
            const Bytes rows = rgb_rows(*image);
            set_layout(tif, uint32_t(image->width), uint32_t(image->height), 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW);
            write_rows(tif, rows.data(), size_t(image->width) * 3, uint32_t(image->height));
            TIFFWriteDirectory(tif);
        }
    });
    run = convert("pages.tif", pages);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "qfx: pages.tif: TIFF of 2 pages: the first page is read\n");
    EXPECT_EQ(load("out.png").pixels, small.pixels);
}

// Every kind read row by row (grey in 1, 2 or 4 bits, JPEG-compressed YCbCr through libjpeg's RGB)
// or a strip's or tile's rows at a time through libtiff's RGBA interface (palette, CMYK, separate
// planes, subsampled YCbCr) gives every word that libtiff's whole-image RGBA reader gives, on an
// awkward size with random data in strips and tiles.
TEST_F(TiffWebp, RowsAndBandsGiveWhatLibtiffsWholeImageReaderGives) {
    struct Kind {
        const char* name;
        int bits, samples, photometric, compression, planar;
        uint32_t rows;  // per strip; 0: 16 x 16 tiles
        uint32_t w = 37, h = 29;
    };
    const Kind kinds[] = {
        {"bilevel_white", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 5},
        {"bilevel_g4", 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX4, PLANARCONFIG_CONTIG, 29},
        {"grey2_tiled", 2, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 0},
        {"grey4_white", 4, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS, PLANARCONFIG_CONTIG, 7},
        {"palette8", 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 4},
        {"palette4_tiled", 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0},
        {"cmyk", 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 3},
        {"rgb_planes", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_SEPARATE, 6},
        {"rgb_planes_tiled", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_SEPARATE, 0},
        {"ycbcr", 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 4},
        {"ycbcr_jpeg", 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, PLANARCONFIG_CONTIG, 16},
        // One strip above 16 MiB in a compression without a size bound: decoded once more first.
        {"palette_zstd_large", 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_ZSTD, PLANARCONFIG_CONTIG, 4100, 4100, 4100},
    };
    uint32_t seed = 1;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const uint32_t w = k.w, h = k.h;
        const Bytes file = tiff("w", [&](TIFF* tif) {
            set_layout(tif, w, h, k.bits, k.samples, k.photometric, k.compression);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, k.planar);
            if (k.photometric == PHOTOMETRIC_PALETTE) {
                std::vector<uint16_t> map(3 << k.bits);
                for (uint16_t& v : map) v = uint16_t(hash(seed++));
                TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + (1 << k.bits), map.data() + (2 << k.bits));
            }
            if (k.compression == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            if (k.rows == 0) {
                TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
                TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
            } else {
                TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, k.rows);
            }
            const bool tiled = k.rows == 0;
            const uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
            for (uint32_t p = 0; p < pieces; ++p) {
                // A strip holds its own rows only (the last one fewer).
                const uint32_t first = tiled ? 0 : p % ((h + k.rows - 1) / k.rows) * k.rows;
                const uint32_t rows = tiled ? 0 : std::min(k.rows, h - first);
                Bytes piece(size_t(tiled ? TIFFTileSize(tif) : TIFFVStripSize(tif, rows)));
                for (uint8_t& b : piece) b = uint8_t(hash(seed++));
                if (tiled) ASSERT_GT(TIFFWriteEncodedTile(tif, p, piece.data(), tmsize_t(piece.size())), 0);
                else ASSERT_GT(TIFFWriteEncodedStrip(tif, p, piece.data(), tmsize_t(piece.size())), 0);
            }
        });
        save("kind.tif", file);
        TIFF* tif = TIFFOpen((dir / "kind.tif").c_str(), "r");
        ASSERT_NE(tif, nullptr);
        std::vector<uint32_t> raster(size_t(w) * h);
        ASSERT_EQ(TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 1), 1);
        TIFFClose(tif);
        for (uint32_t& v : raster) v = (v & 0xFF00FF00u) | (v & 0xFF) << 16 | (v >> 16 & 0xFF);
        const Image image = load("kind.tif");
        EXPECT_EQ(image.width, int32_t(w));
        EXPECT_EQ(image.pixels, raster);
    }
}

// Samples in separate planes give the words of the same samples interleaved: 16-bit RGBA and
// 32-bit floating-point RGB (which libtiff's RGBA interface cannot read), in strips and in tiles.
TEST_F(TiffWebp, SeparatePlanesReadAsInterleavedSamplesDo) {
    const uint32_t w = 21, h = 19;
    for (const int bits : {16, 32}) {
        const int samples = bits == 16 ? 4 : 3;
        const size_t size = size_t(bits / 8);
        Bytes data(size_t(w) * h * size_t(samples) * size);
        uint32_t seed = uint32_t(bits);
        for (size_t i = 0; i < data.size(); i += size) {
            if (bits == 16) {
                const uint16_t v = uint16_t(hash(seed++));
                std::memcpy(&data[i], &v, 2);
            } else {
                const float v = float(hash(seed++) % 1200) / 1000.0f - 0.1f;
                std::memcpy(&data[i], &v, 4);
            }
        }
        std::vector<Image> images;
        for (const int planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) {
            for (const bool tiled : {false, true}) {
                SCOPED_TRACE(std::to_string(bits) + (planar == PLANARCONFIG_SEPARATE ? " separate" : " contig") +
                             (tiled ? " tiled" : ""));
                const Bytes file = tiff("w", [&](TIFF* tif) {
                    set_layout(tif, w, h, bits, samples, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
                    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar);
                    if (bits == 32) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
                    if (samples == 4) {
                        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
                        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
                    }
                    if (tiled) {
                        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
                        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
                    } else {
                        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);
                    }
                    // The sample (x, y, s) of `data`, in the file's order.
                    auto sample = [&](uint32_t x, uint32_t y, int s, uint8_t* to) {
                        std::memcpy(to, &data[((size_t(y) * w + x) * size_t(samples) + size_t(s)) * size], size);
                    };
                    const int planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
                    const int per_pixel = samples / planes;
                    for (int p = 0; p < planes; ++p) {
                        if (tiled) {
                            Bytes tile(16 * 16 * size_t(per_pixel) * size, 0);
                            for (uint32_t ty = 0; ty < h; ty += 16)
                                for (uint32_t tx = 0; tx < w; tx += 16) {
                                    for (uint32_t y = ty; y < std::min(h, ty + 16); ++y)
                                        for (uint32_t x = tx; x < std::min(w, tx + 16); ++x)
                                            for (int s = 0; s < per_pixel; ++s)
                                                sample(x, y, planes > 1 ? p : s,
                                                       &tile[(((y - ty) * 16 + (x - tx)) * size_t(per_pixel) + size_t(s)) * size]);
                                    ASSERT_GT(TIFFWriteTile(tif, tile.data(), tx, ty, 0, uint16_t(p)), 0);
                                }
                        } else {
                            Bytes row(size_t(w) * size_t(per_pixel) * size);
                            for (uint32_t y = 0; y < h; ++y) {
                                for (uint32_t x = 0; x < w; ++x)
                                    for (int s = 0; s < per_pixel; ++s)
                                        sample(x, y, planes > 1 ? p : s, &row[(x * size_t(per_pixel) + size_t(s)) * size]);
                                ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, uint16_t(p)), 1);
                            }
                        }
                    }
                });
                save("planes.tif", file);
                images.push_back(load("planes.tif"));
                ASSERT_EQ(images.back().pixels.size(), size_t(w) * h);
                EXPECT_EQ(images.back().pixels, images.front().pixels);
            }
        }
    }
}

// ----------------------------------------------------------------------------------- damage

// The offset and byte count of strip 0 of a TIFF.
std::pair<uint64_t, uint64_t> first_strip(const fs::path& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr) return {0, 0};
    const std::pair<uint64_t, uint64_t> strip = {TIFFGetStrileOffset(tif, 0), TIFFGetStrileByteCount(tif, 0)};
    TIFFClose(tif);
    return strip;
}

// Damage to pixel data, which libtiff reports as a warning or an error and decodes past: an error
// naming what the codec said; with --lenient a warning and the pixels as decoded.
TEST_F(TiffWebp, DamagedTiffDataIsAnErrorUnlessLenient) {
    const Image photo = picture(64, 48, 3);
    const Bytes rgb = rgb_rows(photo);
    const Bytes jpeg = tiff("w", [&](TIFF* tif) {
        set_layout(tif, 64, 48, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 48);
        write_rows(tif, rgb.data(), 64 * 3, 48);
    });
    // Bilevel: stripes and a disc, in G4 and in PackBits.
    Bytes bits(8 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if ((x - 32) * (x - 32) + (y - 32) * (y - 32) < 400 || (x / 3 + y) % 7 == 0)
                bits[size_t(y * 8 + x / 8)] |= uint8_t(0x80 >> (x % 8));
    auto bilevel = [&](int compression) {
        return tiff("w", [&](TIFF* tif) {
            set_layout(tif, 64, 64, 1, 1, PHOTOMETRIC_MINISWHITE, compression);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
            write_rows(tif, bits.data(), 8, 64);
        });
    };
    const Bytes g4 = bilevel(COMPRESSION_CCITTFAX4), packbits = bilevel(COMPRESSION_PACKBITS);
    save("jpeg.tif", jpeg), save("g4.tif", g4), save("packbits.tif", packbits);
    const auto [jpeg_at, jpeg_size] = first_strip(dir / "jpeg.tif");
    const auto [g4_at, g4_size] = first_strip(dir / "g4.tif");
    const auto [packbits_at, packbits_size] = first_strip(dir / "packbits.tif");
    ASSERT_GT(jpeg_size, 600u);
    ASSERT_GT(g4_size, 40u);

    Bytes jpeg_tail = jpeg;  // the last third of the strip zeroed
    std::fill(jpeg_tail.begin() + long(jpeg_at + jpeg_size * 2 / 3), jpeg_tail.begin() + long(jpeg_at + jpeg_size), 0);
    Bytes jpeg_flipped = jpeg;  // six bytes in the middle of the scan, a marker among them
    for (uint64_t k = 0; k < 6; ++k) jpeg_flipped[jpeg_at + jpeg_size / 2 + k * 7] ^= 0xFF;
    jpeg_flipped[jpeg_at + jpeg_size / 2 + 1] = 0xFF, jpeg_flipped[jpeg_at + jpeg_size / 2 + 2] = 0xD5;
    // Six entropy-coded bytes changed, making no marker: libjpeg loses its place, finishes early and
    // skips the rest of the strip's scan as bytes before EOI.
    size_t scan = 0;
    for (size_t i = jpeg_at + 2; scan == 0 && i + 3 < jpeg_at + jpeg_size; i += 2 + size_t(jpeg[i + 2] << 8 | jpeg[i + 3]))
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) scan = i + 2 + size_t(jpeg[i + 2] << 8 | jpeg[i + 3]);
    ASSERT_GT(scan, 0u);
    const size_t strip_end = jpeg_at + jpeg_size;
    ASSERT_GT(strip_end - scan, 600u);
    auto flipped = [&](uint32_t seed) {
        Bytes file = jpeg;
        std::mt19937 random(seed);
        for (int k = 0; k < 6;) {
            const size_t at = scan + random() % (strip_end - 2 - scan);
            if (file[at] == 0xFF || file[at - 1] == 0xFF || (file[at] ^ 0x5A) == 0xFF) continue;
            file[at] ^= 0x5A, ++k;
        }
        return file;
    };
    const Bytes jpeg_scan1 = flipped(1), jpeg_scan2 = flipped(2), jpeg_scan3 = flipped(3);
    Bytes g4_half = g4;  // the second half of the strip zeroed
    std::fill(g4_half.begin() + long(g4_at + g4_size / 2), g4_half.begin() + long(g4_at + g4_size), 0);
    Bytes packbits_flipped = packbits;  // the first run's header turned into a long repeat
    packbits_flipped[packbits_at] ^= 0x80;
    // 12 zero bytes of G4 data under a 16384 x 16384 header.
    const Bytes zeros = raw_tiff(directory(16384, 16384, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, {8}, {12}),
                                 Bytes(12, 0));

    const struct {
        const char* name;
        const Bytes& bytes;
        const char* said;  // part of what the codec said
        bool lenient;      // also run leniently
    } cases[] = {
        {"jpeg_tail.tif", jpeg_tail, "JPEG", true},
        {"jpeg_flipped.tif", jpeg_flipped, "Corrupt JPEG data", true},
        {"jpeg_scan1.tif", jpeg_scan1, "Corrupt JPEG data", true},
        {"jpeg_scan2.tif", jpeg_scan2, "Corrupt JPEG data", true},
        {"jpeg_scan3.tif", jpeg_scan3, "Corrupt JPEG data", true},
        {"g4_half.tif", g4_half, "line", true},
        {"packbits_flipped.tif", packbits_flipped, "", true},
        {"zeros.tif", zeros, "", false},
    };
    ASSERT_EQ(convert("g4.tif", g4).status, 0);
    const Image clean = load("out.png");
    fs::remove(dir / "out.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Measured run = convert(c.name, c.bytes, {"--max-memory", "4G"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(std::string("qfx: error: ") + c.name + ": corrupt TIFF: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(fs::exists(dir / "out.png"));
        if (!sanitized) {
            EXPECT_LT(run.max_rss_kib, 40 * 1024);
        }
        if (!c.lenient) continue;
        run = convert(c.name, c.bytes, {"--lenient"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(std::string("qfx: warning: ") + c.name + ": "), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        fs::remove(dir / "out.png");
    }
    // The G4 damage changed pixels: the lenient image is not the clean one.
    ASSERT_EQ(convert("g4_half.tif", g4_half, {"--lenient"}).status, 0);
    EXPECT_NE(load("out.png").pixels, clean.pixels);
}

// As in JPEG files, bytes between a JPEG strip's last scan and its end leave the pixels whole: read
// strictly, with a note.
TEST_F(TiffWebp, BytesAfterTheLastScanOfAJpegStripAreANote) {
    const Image photo = picture(64, 48, 8);
    const Bytes rgb = rgb_rows(photo);
    save("jpeg.tif", tiff("w", [&](TIFF* tif) {
        set_layout(tif, 64, 48, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 48);
        write_rows(tif, rgb.data(), 64 * 3, 48);
    }));
    // The strip and its tables, into a file of the same directory whose strip has zeros before EOI.
    TIFF* tif = TIFFOpen((dir / "jpeg.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t table_size = 0;
    void* tables = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_JPEGTABLES, &table_size, &tables));
    const std::vector<uint32_t> table(static_cast<uint8_t*>(tables), static_cast<uint8_t*>(tables) + table_size);
    Bytes strip(size_t(TIFFGetStrileByteCount(tif, 0)));
    ASSERT_EQ(TIFFReadRawStrip(tif, 0, strip.data(), tmsize_t(strip.size())), tmsize_t(strip.size()));
    TIFFClose(tif);
    ASSERT_EQ(strip[strip.size() - 2], 0xFF);
    ASSERT_EQ(strip[strip.size() - 1], 0xD9);
    auto file_of = [&](const Bytes& data) {
        std::vector<Entry> entries = directory(64, 48, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, {8},
                                               {uint32_t(data.size())});
        entries.push_back({530, 3, {2, 2}});
        entries.push_back({347, 7, table});
        return raw_tiff(entries, data);
    };
    Bytes padded = strip;
    padded.insert(padded.end() - 2, 100, 0);
    Measured run = convert("clean.tif", file_of(strip));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Image clean = load("out.png");
    run = convert("padded.tif", file_of(padded));
    ASSERT_EQ(run.status, 0) << run.err;
    // libjpeg counts the bytes it did not take as entropy-coded data.
    EXPECT_EQ(run.err.rfind("qfx: padded.tif: ignored: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" bytes after the last scan\n"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(load("out.png").pixels, clean.pixels);
}

// ------------------------------------------------------------------------------------- memory

// Strips or tiles that share their bytes hold what they share once: 16384 x 16384 pixels from one
// stored row, one deflate stream or one tile is refused from its size, at the cost of the file.
TEST_F(TiffWebp, OverlappingStripsAndTilesCountTheirBytesOnce) {
    const uint32_t side = 16384;
    const Bytes row(side, 0x5A);
    Bytes band(size_t(side) * 32);
    for (size_t i = 0; i < band.size(); ++i) band[i] = uint8_t(i % 251);
    const Bytes stream = deflated(band);
    const Bytes tile(256 * 256, 0x33);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"rows.tif", raw_tiff(directory(side, side, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE,
                                        std::vector<uint32_t>(side, 8), std::vector<uint32_t>(side, side)),
                              row)},
        {"stream.tif", raw_tiff(directory(side, side, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE,
                                          std::vector<uint32_t>(512, 8), std::vector<uint32_t>(512, uint32_t(stream.size()))),
                                stream)},
        {"tiles.tif", raw_tiff(directory(side, side, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE,
                                         std::vector<uint32_t>(64 * 64, 8), std::vector<uint32_t>(64 * 64, 65536), 256),
                               tile)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Measured run = convert(c.name, c.bytes);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(std::string(c.name) + ": corrupt TIFF: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("bytes of image data cannot hold 16384 x 16384 pixels"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "out.png"));
        if (!sanitized) {
            EXPECT_LT(run.max_rss_kib, 40 * 1024);
        }
    }
}

// An 8192 x 8192 image of seven 16-bit samples in one 9216 x 9216 deflate tile whose data does not
// decode: the tile's 1.1 GB are in the estimate, and taken only as the codec fills them.
TEST_F(TiffWebp, OversizedTilesAreInTheEstimateAndTakenAsTheyFill) {
    const uint32_t count = 930000;  // enough deflate data for the image's 940 MB
    const Bytes file = raw_tiff(directory(8192, 8192, 16, 7, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, {8}, {count}, 9216),
                                Bytes(count, 0));
    Measured run = convert("tile.tif", file, {"--max-memory", "600"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("tile.tif: needs "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" MiB to decode, more than --max-memory 600 MiB"), std::string::npos) << run.err;
    if (!sanitized) {
        EXPECT_LT(run.max_rss_kib, 40 * 1024);
    }
    run = convert("tile.tif", file, {"--max-memory", "4G"});  // room to start on any machine
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("tile.tif: corrupt TIFF: "), std::string::npos) << run.err;
    if (!sanitized) {
        EXPECT_LT(run.max_rss_kib, 40 * 1024);
    }
}

// Tiny files under large headers in the codecs whose data has no size bound: they stop where their
// data does, at the cost of what they hold. (--max-memory lets the decode start on any machine.)
TEST_F(TiffWebp, FilesThatDoNotDecodeCostWhatTheyHold) {
    const uint32_t side = 16383;
    Bytes junk(24);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(hash(uint32_t(i)));
    auto tiny = [&](uint32_t bits, uint32_t samples, uint32_t photometric, uint32_t compression) {
        std::vector<Entry> entries =
            directory(side, side, bits, samples, photometric, compression, {8}, {uint32_t(junk.size())});
        if (photometric == PHOTOMETRIC_SEPARATED)  // four inks, no alpha
            entries.erase(std::remove_if(entries.begin(), entries.end(), [](const Entry& e) { return e.tag == 338; }),
                          entries.end());
        if (photometric == PHOTOMETRIC_PALETTE) {
            std::vector<uint32_t> map(3u << bits);
            for (size_t i = 0; i < map.size(); ++i) map[i] = uint32_t(i * 257 % 65536);
            entries.push_back({320, 3, map});
        }
        return raw_tiff(entries, junk);
    };
    // A lossless WebP header claiming 16383 x 16383, then bytes that are no image data.
    Bytes vp8l = {'R', 'I', 'F', 'F', 21, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 9, 0, 0, 0, 0x2F};
    const uint32_t header = (side - 1) | (side - 1) << 14;
    for (int i = 0; i < 4; ++i) vp8l.push_back(uint8_t(header >> (8 * i)));
    vp8l.insert(vp8l.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_EQ(vp8l.size(), 29u);
    const struct {
        const char* name;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"vp8l.webp", vp8l, "does not decode"},
        {"zstd.tif", tiny(8, 3, PHOTOMETRIC_RGB, COMPRESSION_ZSTD), "TIFF"},
        {"lzma.tif", tiny(8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZMA), "TIFF"},
        {"jpeg.tif", tiny(8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG), "TIFF"},
        {"ycbcr_jpeg.tif", tiny(8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG), "TIFF"},
        {"ycbcr.tif", tiny(8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_NONE), "cannot hold 16383 x 16383 pixels"},
        {"webp.tif", tiny(8, 3, PHOTOMETRIC_RGB, COMPRESSION_WEBP), "TIFF"},
        {"lerc.tif", tiny(8, 3, PHOTOMETRIC_RGB, COMPRESSION_LERC), "TIFF"},
        {"jbig.tif", tiny(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_JBIG), "TIFF"},
        // Through libtiff's RGBA interface, which clears a whole strip before decoding it.
        {"palette_zstd.tif", tiny(8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_ZSTD), "TIFF"},
        {"cmyk_zstd.tif", tiny(8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_ZSTD), "TIFF"},
        {"ycbcr_lzma.tif", tiny(8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_LZMA), "TIFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Measured run = convert(c.name, c.bytes, {"--max-memory", "4G"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(std::string(c.name) + ": corrupt "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (!sanitized) {
            EXPECT_LT(run.max_rss_kib, 40 * 1024) << run.err;
        }
    }
}

// The estimate of each path at its edge: refused with a bound one MiB below what it needs, accepted
// at what it needs (pixel words, the buffers of the path, 4 MiB of tables, the file itself).
TEST_F(TiffWebp, MemoryEstimatesHoldAtTheirEdge) {
    const Image smooth = picture(1024, 1024, 0, true);
    const Bytes rgb = rgb_rows(smooth);
    Bytes rgba16;  // 16-bit RGBA
    for (uint32_t v : smooth.pixels)
        for (int shift : {16, 8, 0, 24}) rgba16.insert(rgba16.end(), {uint8_t(v >> shift), uint8_t(v >> shift)});
    Bytes indices(1024 * 1024);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i / 1024 / 4);
    const uint64_t words = 1024 * 1024 * 4, tables = 4 * mib;
    const struct {
        const char* name;
        Bytes bytes;
        uint64_t need;  // without the file's own size
    } cases[] = {
        // Rows read one at a time: the words, a row.
        {"strips.tif", tiff("w", [&](TIFF* tif) {
             set_layout(tif, 1024, 1024, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
             TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
             write_rows(tif, rgb.data(), 1024 * 3, 1024);
         }),
         words + tables + 1024 * 3},
        // One 1024 x 1024 tile of 16-bit RGBA (8 MiB), a row.
        {"tile.tif", tiff("w", [&](TIFF* tif) {
             set_layout(tif, 1024, 1024, 16, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
             const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
             TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
             TIFFSetField(tif, TIFFTAG_TILEWIDTH, 1024);
             TIFFSetField(tif, TIFFTAG_TILELENGTH, 1024);
             TIFFWriteEncodedTile(tif, 0, rgba16.data(), tmsize_t(rgba16.size()));
         }),
         words + 8 * mib + 1024 * 8 + tables},
        // A palette through the RGBA interface: a band of words as tall as the strip (256 rows),
        // the strip.
        {"palette.tif", tiff("w", [&](TIFF* tif) {
             set_layout(tif, 1024, 1024, 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_ADOBE_DEFLATE);
             std::vector<uint16_t> r(256), g(256), b(256);
             for (int i = 0; i < 256; ++i) r[size_t(i)] = uint16_t(i * 257), g[size_t(i)] = uint16_t((255 - i) * 257);
             TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
             TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 256);
             write_rows(tif, indices.data(), 1024, 1024);
         }),
         words + 1024 * 256 * 4 + 1024 * 256 + tables},
        // Lossless WebP: the words, the decoded frame beside them.
        {"lossless.webp", webp_lossless(smooth), 2 * words + tables},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save(c.name, c.bytes);
        const uint64_t need = c.need + c.bytes.size();
        const uint64_t n = (need + mib - 1) / mib;
        Measured run = qfx({c.name, "out.png", "--max-memory", std::to_string(n - 1)});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(std::string(c.name) + ": needs " + std::to_string(n) + " MiB to decode"),
                  std::string::npos)
            << run.err;
        run = qfx({c.name, "out.png", "--max-memory", std::to_string(n)});
        EXPECT_EQ(run.status, 0) << run.err;
        const Image out = load("out.png");
        if (c.name == std::string("palette.tif")) {
            ASSERT_EQ(out.pixels.size(), indices.size());
            for (size_t i = 0; i < indices.size(); i += 999)
                ASSERT_EQ(out.pixels[i], word(255, indices[i], 255u - indices[i], 0)) << i;
        } else {
            EXPECT_EQ(out.pixels, smooth.pixels);
        }
    }
}

}  // namespace
