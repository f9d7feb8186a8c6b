// The host's PNG encoder: its files decode (through libpng's own reader, not the host's decoder) to
// exactly the pixels written, for every size, strip height, filter, level, colour type (grey, grey
// and alpha, RGB, RGBA) and thread count; its bytes do not depend on the thread count; its adaptive filtering picks the rows libpng
// picks; its image data is one valid zlib stream.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs.hpp"
#include "png_io.hpp"
#include "memory_limit.hpp"
#include "png_encoder.hpp"

namespace {

using qfx_io::Image;
using qfx_io::PngColor;
using qfx_io::PngFilter;
using qfx_io::PngOptions;

bool has_alpha(PngColor color) { return color == PngColor::grey_alpha || color == PngColor::rgba; }
bool is_grey(PngColor color) { return color == PngColor::grey || color == PngColor::grey_alpha; }

// Random words; opaque ones when `alpha` is false, R = G = B when `grey`. `smooth` makes neighbours
// close, so that every filter wins on some rows.
Image random_image(int32_t width, int32_t height, bool alpha, bool smooth, uint32_t seed, bool grey = false) {
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * size_t(height));
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint32_t w = rng();
            if (smooth) {
                const uint32_t base = uint32_t(x * 3 + y * 5) & 0xFF;
                const uint32_t jitter = (rng() % 3) * 0x010101u;
                w = (rng() & 0xFF000000u) | (base * 0x010101u + jitter);
            }
            if (!alpha) w |= 0xFF000000u;
            if (grey) w = (w & 0xFF000000u) | (w & 0xFFu) * 0x010101u;
            image.pixels[size_t(y) * size_t(width) + size_t(x)] = w;
        }
    if (alpha) image.pixels[0] &= 0x7FFFFFFFu;  // at least one pixel not opaque
    return image;
}

Image random_image(int32_t width, int32_t height, PngColor color, bool smooth, uint32_t seed) {
    return random_image(width, height, has_alpha(color), smooth, seed, is_grey(color));
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// A file of any colour type: signature and IHDR written here, then the encoder's IDAT and IEND.
std::vector<uint8_t> encode_as(const Image& image, PngColor color, const PngOptions& options) {
    static const uint8_t type[] = {0, 4, 2, 6};  // PNG colour types of grey, grey_alpha, rgb, rgba
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr = {'I', 'H', 'D', 'R'};
    put_be32(ihdr, uint32_t(image.width));
    put_be32(ihdr, uint32_t(image.height));
    ihdr.insert(ihdr.end(), {8, type[int(color)], 0, 0, 0});
    put_be32(file, 13);
    file.insert(file.end(), ihdr.begin(), ihdr.end());
    put_be32(file, uint32_t(crc32(0, ihdr.data(), uInt(ihdr.size()))));
    EXPECT_EQ(qfx_io::append_png_idat(image, color, options, file), "");
    qfx_io::append_png_iend(file);
    return file;
}

struct Decoded {
    bool ok = false;
    bool alpha = false;
    std::vector<uint32_t> pixels;  // as pixel words
    std::string message;
};

// libpng's simplified reader: a decoder independent of the host's.
Decoded decode_with_libpng(const std::vector<uint8_t>& file) {
    Decoded d;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
        d.message = image.message;
        return d;
    }
    d.alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_BGRA;  // in memory B, G, R, A: the pixel words
    d.pixels.resize(size_t(image.width) * image.height);
    d.ok = png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr) != 0;
    if (!d.ok) d.message = image.message;
    png_image_free(&image);
    return d;
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

std::vector<Chunk> chunks_of(const std::vector<uint8_t>& file) {
    std::vector<Chunk> chunks;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint32_t n = uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 |
                           uint32_t(file[at + 2]) << 8 | file[at + 3];
        Chunk chunk{std::string(reinterpret_cast<const char*>(&file[at + 4]), 4), {}};
        chunk.data.assign(file.begin() + long(at + 8), file.begin() + long(at + 8 + n));
        uLong crc = crc32(0, &file[at + 4], 4);
        if (n > 0) crc = crc32(crc, chunk.data.data(), n);  // crc32 of a null pointer is 0, not the update
        const uint32_t stored = uint32_t(file[at + 8 + n]) << 24 | uint32_t(file[at + 9 + n]) << 16 |
                                uint32_t(file[at + 10 + n]) << 8 | file[at + 11 + n];
        EXPECT_EQ(uint32_t(crc), stored) << chunk.type;
        chunks.push_back(std::move(chunk));
        at += 12 + n;
    }
    EXPECT_EQ(at, file.size());
    return chunks;
}

// The filtered rows: the IDAT data joined and inflated, which checks the zlib header and Adler-32.
std::vector<uint8_t> filtered_rows(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> stream;
    for (const Chunk& chunk : chunks_of(file))
        if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
    std::vector<uint8_t> out(1 << 16);
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = stream.data();
    z.avail_in = uInt(stream.size());
    size_t used = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (used == out.size()) out.resize(out.size() * 2);
        z.next_out = out.data() + used;
        z.avail_out = uInt(out.size() - used);
        status = inflate(&z, Z_NO_FLUSH);
        used = out.size() - z.avail_out;
    }
    EXPECT_EQ(status, Z_STREAM_END) << (z.msg ? z.msg : "");
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the zlib stream";
    inflateEnd(&z);
    out.resize(used);
    return out;
}

// libpng's own serial encoder with its adaptive filters, the reference for the filtered rows.
std::vector<uint8_t> encode_with_libpng(const Image& image, PngColor color) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = uint32_t(image.width);
    png.height = uint32_t(image.height);
    static const uint32_t formats[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_BGR, PNG_FORMAT_BGRA};
    png.format = formats[int(color)];
    std::vector<uint8_t> samples;  // the words' bytes B, G, R, A, less those the format lacks
    for (uint32_t w : image.pixels) {
        const uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
        switch (color) {
        case PngColor::grey: samples.push_back(b[0]); break;
        case PngColor::grey_alpha: samples.insert(samples.end(), {b[0], b[3]}); break;
        case PngColor::rgb: samples.insert(samples.end(), b, b + 3); break;
        case PngColor::rgba: samples.insert(samples.end(), b, b + 4); break;
        }
    }
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_get_memory_size(png, size, 0, samples.data(), 0, nullptr));
    std::vector<uint8_t> file(size);
    EXPECT_TRUE(png_image_write_to_memory(&png, file.data(), &size, 0, samples.data(), 0, nullptr));
    file.resize(size);
    return file;
}

std::vector<uint8_t> encode(const Image& image, const PngOptions& options) {
    std::vector<uint8_t> file;
    EXPECT_EQ(qfx_io::encode_png(image, file, options), "");
    return file;
}

const PngFilter all_filters[] = {PngFilter::none, PngFilter::sub,   PngFilter::up,
                                 PngFilter::average, PngFilter::paeth, PngFilter::adaptive};

const PngColor all_colors[] = {PngColor::grey, PngColor::grey_alpha, PngColor::rgb, PngColor::rgba};

TEST(PngEncoder, RunningOutOfMemoryIsAnErrorAndLeavesNoFile) {
    // In a child process with little address space to spare: the encoder either writes a file that
    // decodes to the image or reports running out of memory with nothing written. One thread: a
    // forked child must not use a thread pool its parent may have started. First in this file: once
    // pool threads have run, malloc falls back on their arenas, whose space is already mapped.
#if defined(QFX_TEST_ASAN)
    GTEST_SKIP() << "AddressSanitizer ends the process when operator new finds no memory";
#endif
    // 11.5 MB of incompressible words: more than the heap freed by earlier tests can hold again
    const Image image = random_image(2400, 1200, true, false, 9);
    int failures = 0;
    for (uint64_t headroom : {uint64_t{1} << 20, uint64_t{4} << 20, uint64_t{8} << 20, uint64_t{64} << 20}) {
        const int status = qfx_test::run_with_memory_headroom(headroom, [&] {
            PngOptions options;
            options.threads = 1;
            options.level = 1;
            std::vector<uint8_t> file;
            const std::string error = qfx_io::encode_png(image, file, options);
            if (error == "out of memory") return file.empty() ? 2 : 3;
            if (!error.empty()) return 4;
            const Decoded d = decode_with_libpng(file);
            return d.ok && d.pixels == image.pixels ? 0 : 5;
        });
        EXPECT_TRUE(status == 0 || status == 2) << "headroom " << headroom << ": status " << status;
        failures += status == 2;
        if (headroom == uint64_t{64} << 20) {
            EXPECT_EQ(status, 0) << "64 MiB is enough";
        }
    }
    EXPECT_GT(failures, 0) << "no headroom was small enough to fail";
}

TEST(PngEncoder, DecodesToThePixelsWritten) {
    struct Size {
        int32_t width, height, strip_rows;  // strip_rows 0: the encoder's choice
    };
    const Size sizes[] = {{1, 1, 0},  {1, 1, 1},   {2, 1, 1},   {1, 7, 2},    {5, 3, 1},  {13, 7, 3},
                          {17, 9, 4}, {33, 10, 7}, {4, 5, 5},   {31, 64, 0},  {70, 23, 6},
                          {1000, 19, 5}, {1999, 97, 0}};  // the last: several automatic strips
    for (const Size& size : sizes)
        for (PngColor color : all_colors)
            for (PngFilter filter : all_filters)
                for (int level : {0, 1, 4, 9}) {
                    const Image image = random_image(size.width, size.height, color, level % 2 == 1, 7);
                    PngOptions options;
                    options.filter = filter;
                    options.level = level;
                    options.strip_rows = size.strip_rows;
                    options.threads = size.width % 2 == 0 ? 3 : 0;
                    // RGB and RGBA through the host's encode_png, which picks the type by opacity.
                    const std::vector<uint8_t> file =
                        is_grey(color) ? encode_as(image, color, options) : encode(image, options);
                    const Decoded d = decode_with_libpng(file);
                    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " strips of " +
                                 std::to_string(size.strip_rows) + " colour " + std::to_string(int(color)) +
                                 " filter " + std::to_string(int(filter)) + " level " + std::to_string(level));
                    ASSERT_TRUE(d.ok) << d.message;
                    EXPECT_EQ(d.alpha, has_alpha(color));
                    ASSERT_EQ(d.pixels, image.pixels);
                }
}

TEST(PngEncoder, BytesDoNotDependOnTheThreadCount) {
    const Image image = random_image(301, 250, true, true, 3);
    for (int32_t strip_rows : {0, 1, 7}) {
        PngOptions options;
        options.strip_rows = strip_rows;
        options.threads = 1;
        const std::vector<uint8_t> serial = encode(image, options);
        for (int threads : {0, 2, 5}) {
            options.threads = threads;
            EXPECT_EQ(encode(image, options), serial) << "threads " << threads << " strips " << strip_rows;
        }
    }
}

TEST(PngEncoder, AdaptiveFilteringChoosesAsLibpngDoes) {
    // Widths around the 16-byte steps of the vector path, every colour type, single rows, rows where
    // different filters win: the filtered rows (filter type bytes included) must be libpng's.
    for (int32_t width : {1, 2, 3, 5, 6, 7, 11, 16, 17, 21, 22, 37, 64, 129, 333})
        for (int32_t height : {1, 9})
            for (PngColor color : all_colors)
                for (bool smooth : {false, true}) {
                    const Image image = random_image(width, height, color, smooth, uint32_t(width));
                    PngOptions options;
                    options.strip_rows = 2;
                    EXPECT_EQ(filtered_rows(encode_as(image, color, options)),
                              filtered_rows(encode_with_libpng(image, color)))
                        << width << "x" << height << " colour " << int(color) << " smooth " << smooth;
                }
}

TEST(PngEncoder, ImageDataIsOneZlibStreamInIdatChunks) {
    const Image image = random_image(640, 101, false, true, 5);
    PngOptions options;
    options.strip_rows = 10;  // 11 strips, the last of one row
    const std::vector<uint8_t> file = encode(image, options);
    const std::vector<Chunk> chunks = chunks_of(file);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    size_t idat = 0;
    for (const Chunk& chunk : chunks) idat += chunk.type == "IDAT";
    EXPECT_EQ(idat, 11u);
    EXPECT_EQ(filtered_rows(file).size(), size_t(101) * (640 * 3 + 1));
}

TEST(PngEncoder, Adler32IsZlibs) {
    // Lengths around the 16-byte steps and zlib's 5552-byte runs, every alignment, bytes of 255 (the
    // largest sums) and random ones, continued from a running value.
    std::vector<uint8_t> bytes(3 * 5552 + 64);
    std::mt19937 rng(3);
    for (bool full : {true, false}) {
        for (uint8_t& b : bytes) b = full ? 255 : uint8_t(rng());
        for (size_t offset : {0, 1, 7, 15})
            for (size_t n : {0, 1, 15, 16, 17, 255, 5551, 5552, 5553, 5552 + 16, 2 * 5552 + 33, 3 * 5552 + 40}) {
                const uLong expected = adler32(adler32(1, bytes.data(), 5), bytes.data() + offset, uInt(n));
                ASSERT_EQ(qfx_io::png_adler32(uint32_t(adler32(1, bytes.data(), 5)), bytes.data() + offset, n),
                          uint32_t(expected))
                    << "offset " << offset << " length " << n << (full ? " of 255" : " random");
            }
    }
}

TEST(PngEncoder, RefusesBadOptionsAndGeometry) {
    Image image = random_image(4, 4, false, false, 1);
    std::vector<uint8_t> file;
    PngOptions options;
    options.level = 10;
    EXPECT_NE(qfx_io::encode_png(image, file, options), "");
    EXPECT_TRUE(file.empty());
    image.pixels.pop_back();
    EXPECT_NE(qfx_io::encode_png(image, file), "");
    PngFilter filter = PngFilter::none;
    EXPECT_TRUE(qfx_io::parse_png_filter("paeth", filter));
    EXPECT_EQ(filter, PngFilter::paeth);
    EXPECT_FALSE(qfx_io::parse_png_filter("Paeth", filter));
}

}  // namespace
