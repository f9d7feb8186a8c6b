// End-to-end tests of the qfx command line: they run the built binary on small files and compare what
// it writes with the decoded input run through the library directly.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.hpp"
#include "alpha.hpp"
#include "codecs.hpp"
#include "jpeg_io.hpp"
#include "png_io.hpp"
#include "quorvalith_fx.h"

namespace fs = std::filesystem;
using qfx_io::Image;

namespace {

using qfx_cli_test::slurp;
using qfx_cli_test::quote;
using qfx_cli_test::Outcome;

// Gives a test its own empty folder and the means to run the built program in it. The program
// starts with that folder as its working directory, so a relative name in the arguments and the
// same name passed to load or save mean the same file. Results come back as exit status, standard
// output and standard error, and the tests compare the written files with what the library
// computes in this process.
class Cli : public ::testing::Test {
protected:
    // mkdtemp overwrites the six X characters in place, which is why it gets the string's own
    // writable buffer. The folder is recorded after the assertion, so dir stays empty when no
    // folder could be made.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qfx_cli_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the links some tests
    // make, such as null.png to /dev/null, leave their targets alone.
    void TearDown() override { fs::remove_all(dir); }

    // Runs qfx in the test folder; with `memory_kib` under that address-space limit.
    Outcome qfx(const std::vector<std::string>& args, long memory_kib = 0) const {
        // ulimit -v counts in KiB and acts on the shell that std::system starts and on its
        // children, so the limit holds for qfx and not for the test process. The parts are joined
        // with &&: if the limit or the cd fails, qfx does not run and the status is not 0.
        std::string command = memory_kib > 0 ? "ulimit -v " + std::to_string(memory_kib) + " && cd " : "cd ";
        command += quote(dir.string());
        command += " && ";
        // The shell looks this path up after the cd, so a relative path would be taken from the
        // test folder and not from where the tests were started.
        command += quote(QFX_BINARY);
        // Arguments pass through a shell, where the # of a colour or a space could be read as
        // syntax, so they are quoted one by one.
        for (const std::string& arg : args) {
            command += ' ';
            command += quote(arg);
        }
        // Both streams go to files, so qfx sees no terminal on either of them; the batch test
        // relies on this when it checks that no progress line was written.
        command += " >";
        command += quote((dir / ".out").string());
        command += " 2>";
        command += quote((dir / ".err").string());
        Outcome run;
        const int raw = std::system(command.c_str());
        // std::system returns a wait status, not an exit code. Death by a signal is mapped to 128
        // plus the signal number, the convention shells use themselves, so a segmentation fault
        // (signal 11) reads as 139 whether the shell or its child was hit. That cannot be mistaken
        // for the statuses 0, 1 and 2 the tests expect.
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        run.out = slurp(dir / ".out");
        run.err = slurp(dir / ".err");
        // The capture files are removed before returning so that listing() shows what the test and
        // qfx made and nothing of this helper's.
        fs::remove(dir / ".out");
        fs::remove(dir / ".err");
        return run;
    }

    // Decodes with the host's own decoder in this process. A failure is recorded without stopping
    // the test, because the fatal ASSERT macros cannot be used in a function that returns a value;
    // the caller then goes on with whatever image was left.
    Image load(const std::string& name) const {
        const std::string bytes = slurp(dir / name);
        Image image;
        const std::string error = qfx_io::decode_image(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                       bytes.size(), image);
        EXPECT_EQ(error, "") << name;
        return image;
    }

    // The stream is a temporary, destroyed at the end of the statement, which flushes and closes
    // the file. A qfx run on the next line therefore finds it complete. An existing file of that
    // name is truncated first.
    void save(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // A failed assertion here leaves this helper and not the calling test, which would then go on
    // without the file.
    void save_png(const std::string& name, const Image& image) const {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(qfx_io::encode_png(image, bytes), "");
        save(name, bytes);
    }

    // Names in the top folder alone, without descending: a subfolder, link or pipe counts as one
    // entry. The set makes the result independent of the order in which the file system returns
    // them.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
        return names;
    }

    // Root of the files of one test; empty until SetUp has succeeded.
    fs::path dir;
};

// Mixes 32 bits by shifts and odd multipliers. Each step can be undone, so different inputs give
// different outputs, and unsigned wrap-around makes the result the same on every platform. Zero
// maps to zero.
uint32_t hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    return x ^ (x >> 16);
}

// Random colours with alpha in all ranges, so straight copies and every blend path are exercised.
Image random_image(int32_t width, int32_t height, uint32_t seed, bool opaque = false) {
    // A pixel depends on its index and the seed, not on its coordinates. The odd multiplier keeps
    // the hash inputs distinct, so no two pixels of an image are equal unless opaque has
    // overwritten their alpha. The same arguments give the same image in each run, so a failure
    // can be repeated.
    Image image{width, height, std::vector<uint32_t>(size_t(width) * size_t(height))};
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = hash(uint32_t(i) * 2654435761u + seed);
        if (opaque) image.pixels[i] |= 0xFF000000u;
    }
    return image;
}

// What qfx does around its effects: files hold straight alpha, the effects see premultiplied words.
template <typename F>
Image through_effects(Image image, F&& effects) {
    // The image is taken by value, so the caller's input stays available for later comparisons.
    // The round trip alone can change pixels: a word with alpha 0 premultiplies to zero and its
    // colour cannot come back. Expected pixels for a run with effects must therefore come through
    // here and not be compared with the raw input.
    qfx_io::premultiply(image);
    effects(image);
    qfx_io::unpremultiply(image);
    return image;
}

// ------------------------------------------------------------------------------------- PNG variants

struct PngCase {
    // Serves as the base of the file name and as the label in failure traces, so it has to differ
    // between cases.
    const char* name;
    int color_type;
    int bit_depth;
    bool interlaced;
    // Adds a tRNS chunk to palette and grey images; for other colour types the writer ignores it.
    // With grey it needs a depth of 8 or 16, because the expected words for lower depths are
    // computed as opaque.
    bool trns;
};

// Writes a PNG of the given kind from 8-bit channel values and returns the words qfx must read back.
std::vector<uint8_t> write_png_kind(const PngCase& c, int width, int height, std::vector<uint32_t>& expected) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> file;
    // libpng hands its output to this callback in pieces, and the I/O pointer leads back to the
    // vector. The vector is a local of this function, so it outlives the calls that write to it.
    png_set_write_fn(
        png, &file,
        [](png_structp p, png_bytep data, size_t n) {
            auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, uint32_t(width), uint32_t(height), c.bit_depth, c.color_type,
                 c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The largest sample the depth can hold, which is also the last palette index: depth 2 gives 3
    // and so a palette of four entries, depth 8 gives 255.
    const int levels = (1 << c.bit_depth) - 1;  // grey levels for palette-free low depths
    std::vector<png_color> palette;
    std::vector<png_byte> palette_alpha;
    if (c.color_type == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i <= levels; ++i) {
            const uint32_t h = hash(uint32_t(i) + 99);
            palette.push_back({png_byte(h >> 16), png_byte(h >> 8), png_byte(h)});
            // Entries 0, 3, 6 and so on are opaque and the others take their alpha from the hash,
            // so a palette with tRNS has both kinds. The alphas are computed without tRNS too, but
            // are then neither written nor expected.
            palette_alpha.push_back(png_byte(i % 3 == 0 ? 255 : h >> 24));
        }
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
        if (c.trns) png_set_tRNS(png, info, palette_alpha.data(), int(palette_alpha.size()), nullptr);
    }
    png_color_16 transparent_grey{};
    // The key must be given at the file's depth: 3 at 8 bits, 771 (0x0303) at 16. The samples
    // below are widened by the same factor of 257, so a sample of 3 meets the key at both depths.
    const int grey_key = c.bit_depth == 16 ? 3 * 257 : 3;  // grey value 3 (x 257) is transparent
    if (c.trns && c.color_type == PNG_COLOR_TYPE_GRAY) {
        transparent_grey.gray = png_uint_16(grey_key);
        png_set_tRNS(png, info, nullptr, 0, &transparent_grey);
    }
    // Writes the header chunks, so the palette and transparency must already be set, and no row
    // may be written before it.
    png_write_info(png, info);

    const int channels = png_get_channels(png, info);
    const int bits_per_pixel = channels * c.bit_depth;
    // Rows are packed and rounded up to whole bytes: 13 pixels of a 2-bit palette take 26 bits and
    // so 4 bytes. They start as zeros because samples below 8 bits are merged in with OR.
    const size_t row_bytes = (size_t(width) * size_t(bits_per_pixel) + 7) / 8;
    std::vector<std::vector<uint8_t>> rows(size_t(height), std::vector<uint8_t>(row_bytes, 0));
    expected.assign(size_t(width) * size_t(height), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t h = hash(uint32_t(y * width + x) + 7);
            uint32_t sample[4] = {h >> 16 & 255, h >> 8 & 255, h & 255, h >> 24};  // r g b a, 8-bit
            uint32_t word = 0;
            std::vector<uint32_t> raw;  // samples at the file's depth
            // Computes two things that must agree: raw, the samples as stored in the file, and
            // word, the 8-bit pixel a correct reader returns for them. A palette pixel stores one
            // index and expects the entry's colour, with the entry's alpha if the file has tRNS
            // and 255 otherwise.
            if (c.color_type == PNG_COLOR_TYPE_PALETTE) {
                const uint32_t index = h % uint32_t(levels + 1);
                raw = {index};
                const png_color& e = palette[index];
                const uint32_t a = c.trns ? palette_alpha[index] : 255;
                word = a << 24 | uint32_t(e.red) << 16 | uint32_t(e.green) << 8 | e.blue;
            } else if (c.bit_depth < 8) {  // grey 1, 2, 4 bits
                const uint32_t v = h % uint32_t(levels + 1);
                raw = {v};
                // Widens the sample to 8 bits without a remainder, since 255 is a multiple of 1, 3
                // and 15: at depth 4 the value 7 becomes 7 * 255 / 15 = 119, which is 0x77.
                const uint32_t g = v * 255 / uint32_t(levels);
                word = 0xFF000000u | g << 16 | g << 8 | g;
            } else {
                const bool colour = (c.color_type & PNG_COLOR_MASK_COLOR) != 0;
                const bool alpha = (c.color_type & PNG_COLOR_MASK_ALPHA) != 0;
                if (!colour) {
                    // Plants the key value in every fourth column, so even a 1 pixel wide image
                    // has a transparent pixel.
                    if (c.trns && x % 4 == 0) sample[0] = 3;  // hits the transparent key
                    sample[1] = sample[2] = sample[0];
                }
                // A real alpha channel comes first, then the transparent key, then opaque. The key
                // is recognised by value and not by column, because the hash may produce a 3 in
                // other columns as well and a reader has to make those transparent too.
                const uint32_t a = alpha ? sample[3] : (c.trns && !colour && sample[0] == 3) ? 0 : 255;
                word = a << 24 | sample[0] << 16 | sample[1] << 8 | sample[2];
                // Multiplying by 257 repeats the byte, 0xAB becoming 0xABAB. Dropping the low byte
                // and rounding from 65535 to 255 both lead back to 0xAB, so the expected word does
                // not depend on how the reader reduces 16 bits.
                const uint32_t scale = c.bit_depth == 16 ? 257 : 1;
                if (colour) raw = {sample[0] * scale, sample[1] * scale, sample[2] * scale};
                else raw = {sample[0] * scale};
                if (alpha) raw.push_back(a * scale);
            }
            expected[size_t(y) * size_t(width) + size_t(x)] = word;
            for (size_t s = 0; s < raw.size(); ++s) {
                // Position of the sample in its row, in bits. For 16-bit RGB, sample 1 of pixel 2
                // starts at (2 * 3 + 1) * 16 = 112, which is byte 14.
                const size_t bit = (size_t(x) * size_t(channels) + s) * size_t(c.bit_depth);
                uint8_t* row = rows[size_t(y)].data();
                if (c.bit_depth == 16) {
                    // PNG stores 16-bit samples with the high byte first.
                    row[bit / 8] = uint8_t(raw[s] >> 8);
                    row[bit / 8 + 1] = uint8_t(raw[s]);
                } else {  // big-endian bit order inside bytes
                    // The leftmost pixel takes the highest bits. At depth 2, pixel 5 starts at bit
                    // 10, which is bit 2 of byte 1, so it is shifted left by 8 - 2 - 2 = 4. At
                    // depth 8 the shift is 0 and this is a plain store into a zeroed byte.
                    row[bit / 8] |= uint8_t(raw[s] << (8 - c.bit_depth - int(bit % 8)));
                }
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    // Takes the whole image at once because an Adam7 file is written in seven passes, which go
    // over the rows repeatedly. libpng picks the pixels of a pass itself, so the rows are prepared
    // the same way for both kinds.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

TEST_F(Cli, ReadsEveryPngKindAndWritesItBackExactly) {
    // Checks the source file directly with the decoder and then the output of the binary, so a
    // failure shows whether reading or writing is at fault. No effect is given and the match must
    // be exact: grey8_trns expects grey 3 under alpha 0, a colour that a premultiplied round trip
    // would lose.
    const PngCase cases[] = {
        {"grey1", PNG_COLOR_TYPE_GRAY, 1, false, false},
        {"grey4", PNG_COLOR_TYPE_GRAY, 4, true, false},
        {"grey8_trns", PNG_COLOR_TYPE_GRAY, 8, false, true},
        {"grey16_trns", PNG_COLOR_TYPE_GRAY, 16, false, true},
        {"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
        {"grey_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, false},
        {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false},
        {"rgb16_interlaced", PNG_COLOR_TYPE_RGB, 16, true, false},
        {"rgba8_interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false},
        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
        {"palette2", PNG_COLOR_TYPE_PALETTE, 2, false, false},
        {"palette8_trns", PNG_COLOR_TYPE_PALETTE, 8, true, true},
    };
    // Interlaced kinds also at sizes where some of the seven passes are empty.
    const std::pair<int, int> sizes[] = {{13, 7}, {1, 1}, {1, 9}, {9, 1}, {2, 3}, {17, 10}};
    for (const PngCase& c : cases) {
        for (const auto& [width, height] : sizes) {
            // Kinds without interlacing run once, at 13 x 7. The odd width makes the rows of the
            // 1-bit and 2-bit files end inside a byte.
            if (!c.interlaced && width != 13) continue;
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(width) + "x" + std::to_string(height));
            std::vector<uint32_t> expected;
            save(std::string(c.name) + ".png", write_png_kind(c, width, height, expected));
            const Outcome run = qfx({std::string(c.name) + ".png", "out.png"});
            ASSERT_EQ(run.status, 0) << run.err;
            const Image in = load(std::string(c.name) + ".png");
            const Image out = load("out.png");
            EXPECT_EQ(in.width, width);
            EXPECT_EQ(in.height, height);
            EXPECT_EQ(in.pixels, expected);
            EXPECT_EQ(out.pixels, expected);
        }
    }
}

// ------------------------------------------------------------------------------------------- JPEG

std::vector<uint8_t> write_jpeg(int width, int height, J_COLOR_SPACE space, int components,
                                const std::function<void(int, int, uint8_t*)>& pixel) {
    // The error manager has to be attached before jpeg_CreateCompress, which may already report
    // through it. The standard one exits the process on a fatal error, so a failure in libjpeg
    // ends the whole test binary.
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    // Starting from a null buffer, jpeg_mem_dest allocates and grows the memory itself. The
    // pointer and size are final once jpeg_finish_compress has run, and the buffer must then be
    // released with free, which is why the bytes are copied out first.
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &data, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // The defaults follow from in_color_space, so that is set before this call, while quality and
    // sampling factors come after it because they change what the defaults filled in.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    // Stores each component at full resolution. By default the chroma of an RGB source is halved
    // in both directions, and upsampling it could blend the two colours at the edge the test image
    // has at x = 16.
    for (int c = 0; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(width) * size_t(components));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) pixel(x, y, row.data() + x * components);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> file(data, data + size);
    std::free(data);
    return file;
}

// The largest difference over the four bytes of a word, alpha included. Vectors of different
// length give 999, more than two bytes can differ, so an image of the wrong size fails whatever
// the tolerance.
int max_channel_error(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8)
            worst = std::max(worst, std::abs(int(a[i] >> shift & 255) - int(b[i] >> shift & 255)));
    return a.size() == b.size() ? worst : 999;
}

TEST_F(Cli, ReadsGreyColourAndCmykJpeg) {
    // Left half one colour, right half another, 16-pixel blocks: nearly lossless at quality 100.
    const int w = 32, h = 16;
    // Builds the words a perfect decoder would return, with the same split at x = 16 as the files.
    // Both edges of a 16-pixel half fall on 8-pixel block borders, so no block mixes the two
    // colours.
    auto expect = [&](uint32_t left, uint32_t right) {
        std::vector<uint32_t> words(size_t(w * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) words[size_t(y * w + x)] = x < 16 ? left : right;
        return words;
    };
    save("grey.jpg", write_jpeg(w, h, JCS_GRAYSCALE, 1, [](int x, int, uint8_t* p) { p[0] = x < 16 ? 40 : 200; }));
    save("rgb.jpg", write_jpeg(w, h, JCS_RGB, 3, [](int x, int, uint8_t* p) {
             p[0] = x < 16 ? 200 : 20, p[1] = 30, p[2] = x < 16 ? 60 : 220;
         }));
    // libjpeg marks CMYK files with the Adobe marker; the samples follow Adobe's inverted convention
    // (255 = no ink): left is pure red (no cyan, no black), right is 50% black.
    save("cmyk.jpg", write_jpeg(w, h, JCS_CMYK, 4, [](int x, int, uint8_t* p) {
             if (x < 16) p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
             else p[0] = 255, p[1] = 255, p[2] = 255, p[3] = 128;
         }));
    // The words repeat the samples above in hexadecimal: grey 40 and 200 are 0x28 and 0xC8. For
    // CMYK, a colour sample is scaled by the black sample, so 255 with black 128 gives 255 * 128 /
    // 255 = 128, or 0x80.
    const struct {
        const char* file;
        std::vector<uint32_t> words;
    } cases[] = {
        {"grey.jpg", expect(0xFF282828, 0xFFC8C8C8)},
        {"rgb.jpg", expect(0xFFC81E3C, 0xFF141EDC)},
        {"cmyk.jpg", expect(0xFFFF0000, 0xFF808080)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome run = qfx({c.file, "out.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_LE(max_channel_error(load("out.png").pixels, c.words), 3);
    }
}

TEST_F(Cli, JpegRoundTripKeepsTheImage) {
    // A smooth opaque image survives JPEG at high quality within a few levels.
    Image smooth{64, 48, std::vector<uint32_t>(64 * 48)};
    // The gradients stay inside their bytes, with 63 * 4 = 252 as the largest red and 47 * 5 = 235
    // as the largest green, so no channel wraps and puts a hard edge into the picture.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            smooth.pixels[size_t(y * 64 + x)] = 0xFF000000u | uint32_t(x * 4) << 16 | uint32_t(y * 5) << 8 | 128;
    save_png("smooth.png", smooth);
    Outcome run = qfx({"smooth.png", "smooth.JPEG", "--quality", "95"});
    ASSERT_EQ(run.status, 0) << run.err;
    // A JPEG file starts with these three bytes. Checking them shows that the upper-case extension
    // selected the format; a PNG written under that name would still load and could pass the pixel
    // check.
    EXPECT_EQ(slurp(dir / "smooth.JPEG").substr(0, 3), "\xFF\xD8\xFF");
    const Image jpeg = load("smooth.JPEG");
    EXPECT_LE(max_channel_error(jpeg.pixels, smooth.pixels), 6);
    // And back: the PNG holds exactly the decoded JPEG pixels.
    run = qfx({"smooth.JPEG", "back.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(load("back.png").pixels, jpeg.pixels);
    // Quality is honoured: a lower quality gives a smaller file.
    ASSERT_EQ(qfx({"smooth.png", "low.jpg", "-q", "20"}).status, 0);
    EXPECT_LT(fs::file_size(dir / "low.jpg"), fs::file_size(dir / "smooth.JPEG"));
}

// ---------------------------------------------------------------------------------- the effects

using Direct = std::function<int32_t(Image&)>;

// Bytes from one row to the next, four to a pixel word, for rows without padding. The integral
// image call takes its pitch in words and is given the plain width.
int32_t stride(const Image& i) { return i.width * 4; }

TEST_F(Cli, EveryEffectWritesWhatTheLibraryComputes) {
    // Pairs a step as typed on the command line with the library call it must amount to. Steps
    // that leave parameters out pin the defaults: blur alone must equal a sigma of 2.0, and
    // bloom:sigma=2 must use threshold 0.75, intensity 1.0 and white. A colour of six digits gets
    // alpha FF, so #102030 becomes 0xFF102030, while eight digits carry their own alpha.
    const struct {
        std::string step;
        Direct direct;
    } cases[] = {
        {"gaussian_blur:sigma=2.5", [](Image& i) { return tq_fx_gaussian_blur(i.pixels.data(), i.width, i.height, stride(i), 2.5); }},
        {"blur", [](Image& i) { return tq_fx_gaussian_blur(i.pixels.data(), i.width, i.height, stride(i), 2.0); }},
        {"box_blur_integral:box_radius=2", [](Image& i) { return tq_fx_box_blur_integral(i.pixels.data(), i.width, i.height, stride(i), 2); }},
        {"bloom:threshold=0.4,intensity=1.5,sigma=5,tint_color=#FF80C0", [](Image& i) {
             return tq_fx_bloom(i.pixels.data(), i.width, i.height, stride(i), 0.4, 1.5, 5.0, 0xFFFF80C0u); }},
        {"bloom:sigma=2", [](Image& i) { return tq_fx_bloom(i.pixels.data(), i.width, i.height, stride(i), 0.75, 1.0, 2.0, 0xFFFFFFFFu); }},
        {"drop_shadow:offset_x=-3,offset_y=2.5,sigma=1.5,shadow_color=#80204060", [](Image& i) {
             return tq_fx_drop_shadow(i.pixels.data(), i.pixels.data(), i.width, i.height, stride(i), -3, 2.5, 1.5, 0x80204060u); }},
        {"tone_map_aces:exposure=2", [](Image& i) { return tq_fx_tone_map_aces(i.pixels.data(), i.width, i.height, stride(i), 2.0); }},
        {"color_grade:brightness=-0.1,contrast=1.4,saturation=0.5,gamma=2.2", [](Image& i) {
             return tq_fx_color_grade(i.pixels.data(), i.width, i.height, stride(i), -0.1, 1.4, 0.5, 2.2); }},
        {"vignette:strength=0.6,radius=0.2,softness=0.4,vignette_color=#102030", [](Image& i) {
             return tq_fx_vignette(i.pixels.data(), i.width, i.height, stride(i), 0.6, 0.2, 0.4, 0xFF102030u); }},
        {"film_grain:amount=0.2,seed=4294967295", [](Image& i) {
             return tq_fx_film_grain(i.pixels.data(), i.width, i.height, stride(i), 0.2, 4294967295u); }},
        {"scanlines:spacing=3,intensity=0.25", [](Image& i) { return tq_fx_scanlines(i.pixels.data(), i.width, i.height, stride(i), 3, 0.25); }},
        {"chromatic_aberration:amount_x=2,amount_y=-3,angle=0.7", [](Image& i) {
             return tq_fx_chromatic_aberration(i.pixels.data(), i.width, i.height, stride(i), 2.0, -3.0, 0.7); }},
        {"glitch_displacement:band_count=5,max_shift=7,seed=11", [](Image& i) {
             return tq_fx_glitch_displacement(i.pixels.data(), i.width, i.height, stride(i), 5, 7, 11u); }},
        {"integral_image:show=1", [](Image& i) {
             // The picture of the tables: each entry over the channel's total, times 255.
             const size_t cols = size_t(i.width) + 1, cells = cols * (size_t(i.height) + 1);
             // The three channel tables lie one after another in a single buffer, in the order
             // red, green, blue. Each has one row and one column more than the image.
             std::vector<uint64_t> t(3 * cells);
             const int32_t status = tq_fx_integral_image(i.pixels.data(), t.data(), t.data() + cells,
                                                         t.data() + 2 * cells, i.width, i.height, i.width);
             for (size_t y = 0; y < size_t(i.height); ++y)
                 for (size_t x = 0; x < size_t(i.width); ++x) {
                     // Entry (y + 1, x + 1) holds the sum up to and including pixel (x, y), and
                     // the last cell holds the channel's total, so the bottom right pixel comes
                     // out as 255. The total must not be zero, which the random input sees to. The
                     // shift 16 - 8 * c puts table 0 into the red byte.
                     uint32_t word = 0xFF000000u;
                     for (size_t c = 0; c < 3; ++c)
                         word |= uint32_t(t[c * cells + (y + 1) * cols + x + 1] * 255 / t[c * cells + cells - 1]) << (16 - 8 * c);
                     i.pixels[y * size_t(i.width) + x] = word;
                 }
             return status; }},
    };
    const Image input = random_image(37, 23, 5);
    save_png("in.png", input);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const Outcome run = qfx({"in.png", "out.png", c.step});
        ASSERT_EQ(run.status, 0) << run.err;
        // The assertion inside the lambda leaves the lambda alone, but it still records a library
        // call that did not return 0.
        const Image expected = through_effects(input, [&](Image& i) { ASSERT_EQ(c.direct(i), 0); });
        const Image out = load("out.png");
        EXPECT_EQ(out.width, input.width);
        EXPECT_EQ(out.pixels, expected.pixels);
        // Without this, a step whose parameters happened to change nothing would pass even if qfx
        // ignored it.
        EXPECT_NE(out.pixels, input.pixels) << "the effect changed nothing";
    }
}

// The same two steps are run in both orders, and each result is compared with the library calls
// made in that order inside one premultiplied round trip.
TEST_F(Cli, ChainRunsInTheOrderGiven) {
    const Image input = random_image(29, 17, 9);
    save_png("in.png", input);
    auto blur = [](Image& i) { tq_fx_gaussian_blur(i.pixels.data(), i.width, i.height, stride(i), 1.5); };
    auto lines = [](Image& i) { tq_fx_scanlines(i.pixels.data(), i.width, i.height, stride(i), 2, 0.8); };
    ASSERT_EQ(qfx({"in.png", "ab.png", "gaussian_blur:sigma=1.5", "scanlines:spacing=2,intensity=0.8"}).status, 0);
    ASSERT_EQ(qfx({"in.png", "ba.png", "scanlines:spacing=2,intensity=0.8", "gaussian_blur:sigma=1.5"}).status, 0);
    const Image ab = through_effects(input, [&](Image& i) { blur(i), lines(i); });
    const Image ba = through_effects(input, [&](Image& i) { lines(i), blur(i); });
    EXPECT_EQ(load("ab.png").pixels, ab.pixels);
    EXPECT_EQ(load("ba.png").pixels, ba.pixels);
    // Shows that the two orders differ on this input; if they did not, the comparisons above could
    // not reveal steps run in the wrong order.
    EXPECT_NE(ab.pixels, ba.pixels);
}

TEST_F(Cli, DropShadowGrowKeepsTheWholeShadow) {
    // An opaque 6 x 4 block near the right edge of a transparent 20 x 12 canvas.
    Image input{20, 12, std::vector<uint32_t>(240, 0)};
    for (int y = 4; y < 8; ++y)
        for (int x = 12; x < 18; ++x) input.pixels[size_t(y * 20 + x)] = 0xFF3366CCu;
    save_png("in.png", input);
    const Outcome run = qfx({"in.png", "out.png", "drop_shadow:offset_x=6,offset_y=-2,sigma=2,grow=1"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Sigma 2 blurs with boxes of radii 1, 1 and 2: margin 4 + 1 = 5, left max(0, 5 - 6), right 5 + 6,
    // top 5 + 2, bottom 5 - 2; the result is the library's shadow on the image placed on that canvas.
    const Image out = load("out.png");
    // The block ends 2 pixels from the right edge, so a shadow 6 to the right would be cut on the
    // old canvas. The new one is 31 x 22, with the image at column 0 and row 7.
    ASSERT_EQ(out.width, 20 + 0 + 11);
    ASSERT_EQ(out.height, 12 + 7 + 3);
    Image expected{out.width, out.height, std::vector<uint32_t>(out.pixels.size(), 0)};
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x)
            expected.pixels[size_t((y + 7) * out.width + x)] = input.pixels[size_t(y * 20 + x)];
    // Runs without the premultiplied round trip, because straight and premultiplied words are the
    // same here: the input is either opaque or zero, and the shadow is black, which stays black at
    // each alpha. The last argument pins the default shadow colour.
    ASSERT_EQ(tq_fx_drop_shadow(expected.pixels.data(), expected.pixels.data(), out.width, out.height,
                                stride(out), 6, -2, 2, 0xB4000000u), 0);
    EXPECT_EQ(out.pixels, expected.pixels);

    // Whatever the blur and offset, no shadow reaches the border of the grown canvas: nothing is cut.
    for (const char* sigma : {"0.6", "1.4", "2.5", "5.5", "9.9"}) {
        for (const char* offset : {"offset_x=0,offset_y=0", "offset_x=-7.5,offset_y=2.4", "offset_x=3,offset_y=25"}) {
            SCOPED_TRACE(std::string(sigma) + " " + offset);
            ASSERT_EQ(qfx({"in.png", "out.png", std::string("shadow:grow=1,sigma=") + sigma + "," + offset}).status, 0);
            const Image grown = load("out.png");
            const size_t w = size_t(grown.width), h = size_t(grown.height);
            // Collects the bits of the first and last row and column, so it stays 0 when each
            // border word is zero in alpha and colour alike. The offsets include fractions and one
            // of 25, which throws the shadow clear of the 12-row input.
            uint32_t border = 0;
            for (size_t x = 0; x < w; ++x) border |= grown.pixels[x] | grown.pixels[(h - 1) * w + x];
            for (size_t y = 0; y < h; ++y) border |= grown.pixels[y * w] | grown.pixels[y * w + w - 1];
            EXPECT_EQ(border, 0u);
        }
    }
}

TEST_F(Cli, IntegralImageWritesNpyAndPrintsSums) {
    const Image input = random_image(11, 6, 3);
    save_png("in.png", input);
    // {stem} is replaced by the input's name without its extension, so in.png leads to t_in.npy.
    Outcome run = qfx({"in.png", "out.png", "integral_image:npy=t_{stem}.npy"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The image itself is unchanged but for the premultiplied round trip; the tables are of the
    // premultiplied words the effects see.
    EXPECT_EQ(load("out.png").pixels, through_effects(input, [](Image&) {}).pixels);

    // The tables of an 11 x 6 image have 12 columns and 7 rows, 84 cells for each channel.
    const size_t cells = 12 * 7;
    std::vector<uint64_t> tables(3 * cells);
    Image premultiplied = input;
    qfx_io::premultiply(premultiplied);
    ASSERT_EQ(tq_fx_integral_image(premultiplied.pixels.data(), tables.data(), tables.data() + cells,
                                   tables.data() + 2 * cells, 11, 6, 11), 0);
    const std::string npy = slurp(dir / "t_in.npy");
    ASSERT_GE(npy.size(), 10u);
    // The length is passed explicitly because the version bytes include a zero, at which a plain C
    // string would end.
    EXPECT_EQ(npy.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    // The header length is stored in two bytes, low byte first. Together with the 10 bytes before
    // the header it must reach a multiple of 64, so the table data starts aligned.
    const size_t header_length = uint8_t(npy[8]) | size_t(uint8_t(npy[9])) << 8;
    EXPECT_EQ((10 + header_length) % 64, 0u);
    const std::string header = npy.substr(10, header_length);
    EXPECT_NE(header.find("'descr': '<u8'"), std::string::npos) << header;
    EXPECT_NE(header.find("'fortran_order': False"), std::string::npos) << header;
    EXPECT_NE(header.find("'shape': (3, 7, 12)"), std::string::npos) << header;
    ASSERT_EQ(npy.size(), 10 + header_length + tables.size() * 8);
    // Compares the file with the tables as they lie in memory. The descriptor says little-endian,
    // so the comparison presumes a little-endian machine. The data is 3 * 84 * 8 = 2016 bytes.
    EXPECT_EQ(std::memcmp(npy.data() + 10 + header_length, tables.data(), tables.size() * 8), 0);

    run = qfx({"in.png", "out.png", "integral"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The last cell of a table is the total of its channel, which is the figure qfx prints when
    // the step is given without a file name.
    const std::string sums = "sum R=" + std::to_string(tables[cells - 1]) + " G=" +
                             std::to_string(tables[2 * cells - 1]) + " B=" + std::to_string(tables[3 * cells - 1]);
    EXPECT_NE(run.out.find(sums), std::string::npos) << run.out;
}

// ------------------------------------------------------------------------------------------ errors

void append_chunk(std::vector<uint8_t>& file, const char* type, const std::vector<uint8_t>& data) {
    // PNG numbers are written with the high byte first.
    auto put32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) file.push_back(uint8_t(v >> shift));
    };
    put32(uint32_t(data.size()));
    // Taken after the length field, because the checksum covers the type and the data but not the
    // length. The length in turn counts the data alone.
    const size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    put32(uint32_t(crc32(0, file.data() + start, uInt(file.size() - start))));
}

// An 8-bit RGB PNG header, followed by one solid colour when `rgb` is given (quick to make at any size).
std::vector<uint8_t> raw_png(uint32_t width, uint32_t height, const uint8_t* rgb = nullptr) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(uint8_t(v >> shift));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    append_chunk(file, "IHDR", ihdr);
    // A header by itself is enough for inputs that must be refused by their size. The pixel rows
    // of the 70000 x 70000 case would take about 14.7 GB.
    if (rgb == nullptr) return file;
    std::vector<uint8_t> rows(size_t(height) * (1 + 3 * size_t(width)));
    for (size_t i = 0; i < rows.size(); ++i) {
        // A row is one filter byte followed by three bytes per pixel. Column 0 gets filter 0,
        // meaning unfiltered samples, and (column - 1) % 3 picks the channel for the rest.
        const size_t column = i % (1 + 3 * size_t(width));
        rows[i] = column == 0 ? 0 : rgb[(column - 1) % 3];
    }
    uLongf size = compressBound(uLong(rows.size()));
    std::vector<uint8_t> idat(size);
    compress2(idat.data(), &size, rows.data(), uLong(rows.size()), 1);
    // compress2 has replaced the worst-case bound in size with the real length; without the cut,
    // the chunk would carry stray bytes after the end of the zlib stream.
    idat.resize(size);
    append_chunk(file, "IDAT", idat);
    append_chunk(file, "IEND", {});
    return file;
}

TEST_F(Cli, EachErrorIsOneLineWithTheRightStatus) {
    const Image input = random_image(16, 9, 1);
    save_png("good.png", input);
    const std::string good = slurp(dir / "good.png");
    save("truncated.png", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)));
    std::string corrupt = good;
    corrupt[40] = char(corrupt[40] ^ 0x55);  // inside the image data: the chunk's CRC no longer matches
    save("corrupt.png", std::vector<uint8_t>(corrupt.begin(), corrupt.end()));
    std::vector<uint8_t> jpeg_file;
    ASSERT_EQ(qfx_io::encode_jpeg(input, 90, jpeg_file), "");
    jpeg_file.resize(jpeg_file.size() * 2 / 3);
    save("truncated.jpg", jpeg_file);
    save("notes.png", {'h', 'e', 'l', 'l', 'o', '\n'});
    save("anim.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0});
    save("empty.png", {});
    // 70000 * 70000 is 4.9 billion pixels, too many for a signed 32-bit count. The next file has a
    // pixel count that fits, but a row of 600000000 words takes 2400000000 bytes, beyond the
    // largest int32_t, 2147483647.
    save("huge.png", raw_png(70000, 70000));
    save("wide.png", raw_png(600000000, 1));
    fs::create_directory(dir / "folder.png");
    // Opening a pipe for writing normally waits until a reader appears. As an output with no
    // reader this one must give an error; a qfx that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0644), 0);
    // These hold plain text, so the slightest write by a failing run shows up in the comparisons
    // after it.
    save("keep.png", {'o', 'l', 'd'});
    save("keep.jpeg", {'o', 'l', 'd'});
    // Links may be created before or without their targets: the first names itself, the next two
    // name each other and the last leads into a folder that does not exist.
    fs::create_symlink("loop.png", dir / "loop.png");
    fs::create_symlink("ring_b.png", dir / "ring_a.png");
    fs::create_symlink("ring_a.png", dir / "ring_b.png");
    fs::create_symlink("nowhere/x.png", dir / "dangling.png");

    // Status 2 is for a command line qfx refuses, an output that names a folder included, and 1 is
    // for a file it cannot read or write. The message needs to be a part of the line, so texts may
    // be cut short. In the pixel limit case, good.png has 16 * 9 = 144 pixels against a limit of
    // 100.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;  // expected in the single stderr line
    } cases[] = {
        {{"missing.png", "keep.png"}, 1, "missing.png: No such file or directory"},
        {{"folder.png", "keep.png"}, 1, "folder.png: is a directory"},
        {{"truncated.png", "keep.png"}, 1, "truncated.png: corrupt PNG"},
        {{"corrupt.png", "keep.png"}, 1, "corrupt.png: corrupt PNG"},
        {{"truncated.jpg", "keep.png"}, 1, "truncated.jpg: corrupt JPEG"},
        {{"notes.png", "keep.png"}, 1, "notes.png: not a PNG, JPEG, WebP or TIFF image"},
        {{"anim.gif", "keep.png"}, 1, "anim.gif: unsupported format GIF"},
        {{"empty.png", "keep.png"}, 1, "empty.png: file is empty"},
        {{"huge.png", "keep.png"}, 1, "huge.png: image is 70000 x 70000 pixels, beyond the effects' 32-bit geometry"},
        {{"wide.png", "keep.png"}, 1, "wide.png: image is 600000000 x 1 pixels, beyond"},
        {{"good.png", "keep.png", "--max-pixels", "100"}, 1, "more than the limit of 100 pixels"},
        {{"good.png", "no/such/dir/out.png"}, 1, "output folder no/such/dir does not exist"},
        {{"good.png", "folder.png"}, 2, "folder.png: names a folder; to write into it, use -o folder.png"},
        {{"good.png", "outdir/"}, 2, "outdir/: names a folder; to write into it, use -o outdir/"},
        {{"good.png", "keep.jpeg", "--format", "png"}, 2,
         "keep.jpeg: --format png contradicts the extension .jpeg (JPEG); name the output .png"},
        {{"good.png", "keep.png", "--format", "tiff"}, 2, "keep.png: --format tiff contradicts the extension .png"},
        {{"good.png", "keep"}, 2, "keep: has no extension"},
        {{"good.png", "keep.bmp"}, 2, "keep.bmp: has the unknown extension .bmp"},
        {{"good.png", "pipe.png"}, 1, "pipe.png: is a named pipe that no process reads"},
        {{"good.png", "loop.png"}, 1, "loop.png: is a symbolic link in a loop"},
        {{"good.png", "ring_a.png"}, 1, "ring_a.png: is a symbolic link in a loop"},
        {{"good.png", "dangling.png"}, 1, "dangling.png: is a symbolic link to a missing file"},
        {{"pipe.png", "keep.png"}, 1, "pipe.png: not a regular file"},
        {{"good.png", "keep.png", "sharpen"}, 2, "sharpen: unknown effect 'sharpen' (see qfx list)"},
        {{"good.png", "keep.png", "bloon"}, 2, "unknown effect 'bloon'; did you mean 'bloom'?"},
        {{"good.png", "keep.png", "gaussian_blurr"}, 2, "did you mean 'gaussian_blur'?"},
        {{"good.png", "keep.png", "glich:seed=2"}, 2, "did you mean 'glitch'?"},
        {{"good.png", "keep.png", "bloom:radius=3"}, 2, "unknown parameter 'radius' of bloom (it takes"},
        {{"good.png", "keep.png", "bloom:treshold=1"}, 2, "'treshold' of bloom; did you mean 'threshold'?"},
        {{"good.png", "keep.png", "vignette:color=#000000"}, 2, "did you mean 'vignette_color'?"},
        {{"good.png", "keep.png", "gaussian_blur:sigma=1e400"}, 2, "sigma=1e400: out of range (number above 0;"},
        {{"good.png", "keep.png", "bloom:sigma=-1e999"}, 2, "sigma=-1e999: out of range (any number;"},
        {{"good.png", "keep.png", "box_blur:box_radius=0"}, 2, "box_radius=0: out of range (whole number 1 .. 2147483647;"},
        {{"good.png", "keep.png", "glitch:max_shift=2147483648"}, 2, "out of range (whole number -2147483648 .. 2147483647"},
        {{"good.png", "keep.png", "grain:seed=-1"}, 2, "seed=-1: out of range (whole number 0 .. 4294967295)"},
        {{"good.png", "keep.png", "gaussian_blur:sigma=2x"}, 2, "sigma=2x: not a number"},
        {{"good.png", "keep.png", "gaussian_blur:sigma=nan"}, 2, "sigma=nan: not a number"},
        {{"good.png", "keep.png", "gaussian_blur:sigma=0"}, 2, "sigma=0: out of range"},
        {{"good.png", "keep.png", "scanlines:spacing=2.5"}, 2, "spacing=2.5: not a whole number"},
        {{"good.png", "keep.png", "scanlines:spacing=99999999999999999999"}, 2, "out of range"},
        {{"good.png", "keep.png", "film_grain:seed=4294967296"}, 2, "seed=4294967296: out of range"},
        {{"good.png", "keep.png", "vignette:vignette_color=#GG0000"}, 2, "not a colour"},
        {{"good.png", "keep.png", "vignette:vignette_color=#12345"}, 2, "not a colour"},
        {{"good.png", "keep.png", "drop_shadow:grow=maybe"}, 2, "grow=maybe: not a flag"},
        {{"good.png", "keep.png", "scanlines:spacing=2,spacing=3"}, 2, "given twice"},
        {{"good.png", "keep.png", "scanlines:"}, 2, "no parameters"},
        {{"good.png", "keep.png", "scanlines:spacing"}, 2, "not of the form name=value"},
        {{"good.png"}, 2, "expected INPUT OUTPUT"},
        {{"good.png", "keep.png", "--frobnicate"}, 2, "--frobnicate: unknown option (see qfx --help)"},
        {{"good.png", "keep.png", "--no-clober"}, 2, "--no-clober: unknown option; did you mean '--no-clobber'?"},
        {{"good.png", "keep.png", "--thread", "2"}, 2, "did you mean '--threads'?"},
        {{"good.png", "keep.png", "-no-clobber"}, 2, "did you mean '--no-clobber'?"},
        {{"good.png", "keep.png", "--json"}, 2, "--json: only with qfx stats"},
        {{"lsit"}, 2, "lsit: unknown command; did you mean 'list'?"},
        {{"stast", "good.png"}, 2, "stast: unknown command; did you mean 'stats'?"},
        {{"deom", "out"}, 2, "did you mean 'demo'?"},
        {{"lsit.png", "keep.png"}, 1, "lsit.png: No such file or directory"},
        {{"good.png", "keep.png", "-q", "0"}, 2, "-q 0: out of range"},
        {{"good.png", "keep.png", "--png-level", "10"}, 2, "--png-level 10: out of range (0 .. 9)"},
        {{"good.png", "keep.png", "--png-filter", "best"}, 2, "--png-filter best: expected adaptive, none"},
        {{"good.png", "keep.png", "-j"}, 2, "-j: needs a value (N)"},
        {{"help", "sharpen"}, 2, "sharpen: unknown effect"},
        {{"help", "vigette"}, 2, "vigette: unknown effect; did you mean 'vignette'?"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Outcome run = qfx(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // One newline means one line: a usage text or a second message after the first would fail
        // here.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(slurp(dir / "keep.png"), "old");  // the existing outputs are untouched
        EXPECT_EQ(slurp(dir / "keep.jpeg"), "old");
    }
    // The refused output outdir/ must not have been created as a side effect.
    EXPECT_FALSE(fs::exists(dir / "outdir"));
    // Alone, qfx shows how it is used.
    const Outcome alone = qfx({});
    EXPECT_EQ(alone.status, 2);
    EXPECT_EQ(alone.out, "");
    // rfind with position 0 tests whether the text starts with the usage lines. They belong on
    // standard error, since running without arguments counts as a mistake with status 2.
    EXPECT_EQ(alone.err.rfind("Usage:\n  qfx [OPTIONS] INPUT OUTPUT", 0), 0u) << alone.err;
    for (const char* word : {"-o DIR INPUT...", "qfx list", "qfx help EFFECT", "qfx stats", "qfx --help"})
        EXPECT_NE(alone.err.find(word), std::string::npos) << word;
    // No temporary file is left behind by any failure.
    for (const std::string& name : listing()) EXPECT_EQ(name.find(".qfx-"), std::string::npos) << name;
}

TEST_F(Cli, OutputReplacesAnExistingFileAndMayBeTheInput) {
    const Image input = random_image(9, 5, 2);
    save_png("img.png", input);
    const Outcome run = qfx({"img.png", "img.png", "tone_map_aces"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The literals are the image's geometry, 9 x 5 with 9 * 4 = 36 bytes per row, and the default
    // exposure of 1.0.
    const Image expected = through_effects(input, [](Image& i) { tq_fx_tone_map_aces(i.pixels.data(), 9, 5, 36, 1.0); });
    EXPECT_EQ(load("img.png").pixels, expected.pixels);
    // With input and output the same file, exactly one name may remain, so a temporary file left
    // behind would show.
    EXPECT_EQ(listing(), std::set<std::string>{"img.png"});

    // Through a symbolic link: the link stays, its file is replaced and keeps its permissions.
    fs::create_directory(dir / "real");
    save_png("real/target.png", input);
    // An explicit mode that a newly created file is unlikely to get by default, so a replacement
    // that forgets to copy the permissions is noticed.
    fs::permissions(dir / "real/target.png", fs::perms(0640));
    fs::create_symlink("real/target.png", dir / "link.png");
    ASSERT_EQ(qfx({"img.png", "link.png"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
    // img.png already holds the tone-mapped picture and target.png still held the original, so a
    // match proves the write went through the link.
    EXPECT_EQ(load("real/target.png").pixels, expected.pixels);
    EXPECT_EQ(fs::status(dir / "real/target.png").permissions(), fs::perms(0640));
}

// A character device or a named pipe takes the bytes as they are (PNG unless the extension or
// --format says otherwise); nothing is created beside it.
TEST_F(Cli, DevicesAndPipesAreWrittenToDirectly) {
    const Image input = random_image(11, 6, 3);
    save_png("in.png", input);
    // Reference files for the pipes below: the same effect written to ordinary files in both
    // formats.
    ASSERT_EQ(qfx({"in.png", "ref.png", "vignette"}).status, 0);
    ASSERT_EQ(qfx({"in.png", "ref.jpg", "vignette"}).status, 0);
    fs::create_symlink("/dev/null", dir / "null.png");
    const struct {
        std::vector<std::string> args;
    } cases[] = {
        {{"in.png", "/dev/null", "vignette"}},
        {{"in.png", "/dev/null", "--format", "jpeg"}},
        {{"in.png", "null.png", "--no-clobber"}},  // through a link; a device is never "kept"
        {{"-o", "batch", "in.png", "vignette"}},  // control: a batch beside them still works
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const Outcome run = qfx(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        // The word qfx uses for an output it leaves alone must not appear, which matters for the
        // case with --no-clobber.
        EXPECT_EQ(run.err.find("kept"), std::string::npos) << run.err;
    }
    // Replacing an output by renaming a finished file over it would have destroyed the link or the
    // device itself; both must still be what they were.
    EXPECT_TRUE(fs::is_symlink(dir / "null.png"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // A pipe with a reader gets the same bytes as a file (small enough for the pipe's buffer).
    for (const char* name : {"pipe", "pipe.jpg"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::mkfifo((dir / name).c_str(), 0644), 0);
        // The reading end must be open before qfx starts, because a pipe without a reader is
        // refused. O_NONBLOCK lets this open return at once although no writer exists yet.
        const int reader = ::open((dir / name).c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const Outcome run = qfx({"in.png", name, "vignette"});
        EXPECT_EQ(run.status, 0) << run.err;
        std::string got;
        char buffer[4096];
        // By now qfx has exited and closed its end, so read returns what is buffered and then 0.
        // Reading starts after the run, and for that reason the output has to fit into the buffer.
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
        ::close(reader);
        EXPECT_EQ(got, slurp(dir / (std::string(name) == "pipe" ? "ref.png" : "ref.jpg")));
    }
    // The folder batch is expected from the control case. Any other name would be a file created
    // beside a device or pipe.
    std::set<std::string> expected = {"in.png", "ref.png", "ref.jpg", "null.png", "batch", "pipe", "pipe.jpg"};
    EXPECT_EQ(listing(), expected);
}

TEST_F(Cli, LibraryOutOfMemoryIsAnErrorNamingTheEffect) {
    if (qfx_cli_test::sanitized) GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
    // 500000 x 32 decodes into 64 MB of words within the 110 MB limit (the messages show that the
    // effect ran); the blur's scratch copy (another 64 MB) does not fit, nor do the bloom's rows in
    // flight, which on rows this long hold more than the image.
    const uint8_t colour[3] = {0x33, 0x66, 0x99};
    save("big.png", raw_png(500000, 32, colour));
    // The limit is 110 * 1024 * 1024 = 115343360 bytes. One image of 500000 * 32 * 4 = 64000000
    // bytes fits beneath it, two copies of 128000000 bytes do not.
    const long limit_kib = 110 * 1024;
    const struct {
        const char* step;
        const char* message;
    } cases[] = {
        {"gaussian_blur", "big.png: gaussian_blur: out of memory (status -2)"},
        {"bloom:sigma=2", "big.png: bloom: the library rejected the call or found no memory (status -1)"},
    };
    for (const auto& c : cases) {
        const Outcome run = qfx({"big.png", "out.png", c.step}, limit_kib);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
}

// ------------------------------------------------------------------------------------------- batch

TEST_F(Cli, BatchProcessesEveryGoodFileAndReportsTheBadOnes) {
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    std::vector<Image> inputs;
    for (int k = 0; k < 5; ++k) {
        inputs.push_back(random_image(10 + k, 7, uint32_t(k)));
        save_png("in/p" + std::to_string(k) + ".png", inputs.back());
    }
    // The signature is whole, so the file is recognised as a PNG, but it stops two bytes into the
    // first chunk.
    save("in/bad.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0});
    std::vector<std::string> args = {"-j", "3", "-o", "out"};
    for (int k = 0; k < 5; ++k) args.push_back("in/p" + std::to_string(k) + ".png");
    // Four option words and two good files come first, so index 6 puts the bad file between p1 and
    // p2. Files on both sides of a failure must still be written.
    args.insert(args.begin() + 6, "in/bad.png");
    args.push_back("in/missing.png");
    args.push_back("vignette:strength=0.5");
    args.push_back("scanlines");
    Outcome run = qfx(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("in/bad.png: corrupt PNG"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("in/missing.png: No such file"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("5 of 7 files written to out, 2 failed"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "progress line written to a file";
    for (int k = 0; k < 5; ++k) {
        // Both effects run inside one premultiplied round trip; converting back and forth between
        // the steps could round differently. The arguments not set on the command line pin the
        // defaults: radius and softness 0.5 with black for the vignette, spacing 2 and intensity
        // 0.5 for the scanlines.
        const Image expected = through_effects(inputs[size_t(k)], [](Image& i) {
            tq_fx_vignette(i.pixels.data(), i.width, 7, stride(i), 0.5, 0.5, 0.5, 0xFF000000u);
            tq_fx_scanlines(i.pixels.data(), i.width, 7, stride(i), 2, 0.5);
        });
        EXPECT_EQ(load("out/p" + std::to_string(k) + ".png").pixels, expected.pixels) << k;
    }
    EXPECT_FALSE(fs::exists(dir / "out/bad.png"));

    // All good, JPEG output: status 0.
    run = qfx({"-o", "out", "--format", "jpeg", "in/p0.png", "in/p1.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("2 of 2 files written to out, 0 failed"), std::string::npos) << run.err;
    // The inputs are .png files, so --format also changes the extension, to .jpg.
    EXPECT_TRUE(fs::exists(dir / "out/p1.jpg"));
}

// Any thread count writes the same file; in batch mode the summary says how the cores were shared.
TEST_F(Cli, ThreadsChangeNoByteAndBatchSharesTheCores) {
    const Image input = random_image(700, 300, 11);
    save_png("in.png", input);
    const std::vector<std::string> chain = {"gaussian_blur:sigma=3", "vignette", "film_grain", "bloom:sigma=6"};
    std::string first;
    // The first run, on one thread, supplies the bytes the others must repeat. 16 may exceed the
    // cores of the machine, which must not matter either.
    for (const char* threads : {"1", "3", "16"}) {
        std::vector<std::string> args = {"-t", threads, "in.png", "out.png"};
        args.insert(args.end(), chain.begin(), chain.end());
        const Outcome run = qfx(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string bytes = slurp(dir / "out.png");
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << "-t " << threads;
    }
    fs::create_directory(dir / "out");
    Outcome run = qfx({"-j", "2", "-t", "1", "-o", "out", "in.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Two jobs were allowed, but there is one file, so the summary has to report one at once.
    EXPECT_NE(run.err.find("(1 at once, 1 thread each)"), std::string::npos) << run.err;
    // On a single core the two threads asked for may not be granted, so this summary is checked
    // where at least two cores are reported.
    if (std::thread::hardware_concurrency() >= 2) {
        run = qfx({"-j", "1", "-t", "2", "-o", "out", "in.png"});
        EXPECT_NE(run.err.find("(1 at once, 2 threads each)"), std::string::npos) << run.err;
    }
    // A batch (its PNG strips on the shared pool) writes the bytes of a single run.
    ASSERT_EQ(qfx({"in.png", "single.png"}).status, 0);
    ASSERT_EQ(qfx({"-o", "out", "in.png"}).status, 0);
    EXPECT_EQ(slurp(dir / "out" / "in.png"), slurp(dir / "single.png"));
    run = qfx({"-t", "0", "in.png", "x.png"});
    EXPECT_EQ(run.status, 2);
    run = qfx({"--version"});
    EXPECT_NE(run.out.find("tone_map_aces "), std::string::npos) << run.out;
}

// Each output keeps the format of its input (and the input's extension for it); --format makes
// every output that format.
TEST_F(Cli, BatchKeepsEachInputsFormatUnlessToldOtherwise) {
    const Image input = random_image(12, 8, 6, true);
    save_png("a.png", input);
    for (const char* name : {"b.jpg", "c.JPEG", "d.tif", "e.webp", "f.tiff"})
        ASSERT_EQ(qfx({"a.png", name}).status, 0) << name;
    fs::copy_file(dir / "b.jpg", dir / "g");    // a JPEG without an extension
    fs::copy_file(dir / "d.tif", dir / "h.dat");  // a TIFF under an unknown one
    fs::create_directory(dir / "keep");
    fs::create_directory(dir / "png");
    // Judges an output by its content, so a file with the right extension but data of another
    // format is caught.
    auto format_of = [&](const fs::path& name) {
        const std::string bytes = slurp(dir / name);
        return qfx_io::sniff_format(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    };
    using qfx_io::Format;
    // A known extension is kept as spelled, so c.JPEG stays c.JPEG. The two inputs whose names say
    // nothing about their format get the usual extension of what their bytes hold: g becomes g.jpg
    // and h.dat becomes h.tif.
    const struct {
        const char* input;
        const char* kept;  // the output without --format
        Format format;
    } cases[] = {
        {"a.png", "a.png", Format::png},    {"b.jpg", "b.jpg", Format::jpeg},   {"c.JPEG", "c.JPEG", Format::jpeg},
        {"d.tif", "d.tif", Format::tiff},   {"e.webp", "e.webp", Format::webp}, {"f.tiff", "f.tiff", Format::tiff},
        {"g", "g.jpg", Format::jpeg},       {"h.dat", "h.tif", Format::tiff},
    };
    std::vector<std::string> keep = {"-o", "keep"}, png = {"-o", "png", "--format", "png"};
    for (const auto& c : cases) keep.push_back(c.input), png.push_back(c.input);
    Outcome run = qfx(keep);
    ASSERT_EQ(run.status, 0) << run.err;
    run = qfx(png);
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::string> kept_names, png_names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        kept_names.insert(c.kept);
        EXPECT_EQ(format_of(fs::path("keep") / c.kept), c.format);
        // With --format png the stems alone decide the names, and they differ from a to h, so no
        // two inputs claim the same output.
        const std::string png_name = fs::path(c.input).stem().string() + ".png";
        png_names.insert(png_name);
        EXPECT_EQ(format_of(fs::path("png") / png_name), Format::png);
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "keep")) names.insert(entry.path().filename().string());
    // Comparing whole sets also catches extra files, such as an output written under both its old
    // and its new extension.
    EXPECT_EQ(names, kept_names);
    names.clear();
    for (const auto& entry : fs::directory_iterator(dir / "png")) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, png_names);
    // A JPEG in is the same JPEG as a single run writes.
    ASSERT_EQ(qfx({"b.jpg", "single.jpg"}).status, 0);
    EXPECT_EQ(slurp(dir / "keep/b.jpg"), slurp(dir / "single.jpg"));
    // --format jpeg keeps an input's own spelling of that format.
    fs::create_directory(dir / "jpeg");
    ASSERT_EQ(qfx({"-o", "jpeg", "--format", "jpeg", "c.JPEG", "a.png"}).status, 0);
    EXPECT_TRUE(fs::exists(dir / "jpeg/c.JPEG"));
    // An input of another format has no spelling to keep and gets .jpg.
    EXPECT_EQ(format_of("jpeg/a.jpg"), Format::jpeg);
}

TEST_F(Cli, BatchNeverOverwritesAnInput) {
    const Image input = random_image(8, 8, 4);
    save_png("a.png", input);
    fs::create_directory(dir / "x");
    save_png("x/a.png", input);
    const std::string before = slurp(dir / "a.png");
    // The output folder is the input's own folder, so the output would be a.png itself. A batch
    // refuses this, although a single run may name its input as the output.
    Outcome run = qfx({"-o", ".", "a.png", "blur"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("would overwrite its input"), std::string::npos) << run.err;
    EXPECT_EQ(slurp(dir / "a.png"), before);
    // Two inputs with the same name would write the same output: the second one fails.
    run = qfx({"-o", "x", "a.png", "./a.png", "blur"});
    EXPECT_EQ(run.status, 1);
    // The message names the earlier input, which tells the user which two files collide.
    EXPECT_NE(run.err.find("also the output of a.png"), std::string::npos) << run.err;
    run = qfx({"-o", "missing_dir", "a.png"});  // the folder is made
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / "missing_dir/a.png"));
    run = qfx({"-o", "x", "a.png", "blurr"});
    // The misspelt step is no input file either, and is refused as an error in the command line,
    // not as a missing file.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("blurr: unknown effect"), std::string::npos) << run.err;
}

// ------------------------------------------------------------------------------ discoverability

// Every function of the public header and every one of its own parameters is reachable by name.
TEST_F(Cli, ListAndHelpCoverEveryFunctionAndParameter) {
    const std::string header = slurp(QFX_HEADER);
    // Parameters that qfx fills in from the image and its buffers. They are not something a user
    // can set, so the help need not mention them.
    const std::set<std::string> geometry = {"pixels", "src_pixels", "dst_pixels", "width", "height",
                                            "stride_bytes", "row_pitch", "sum_r", "sum_g", "sum_b"};
    const Outcome list = qfx({"list"});
    ASSERT_EQ(list.status, 0);
    int functions = 0;
    const std::string marker = "TQ_FX_API int32_t tq_fx_";
    // Finds the declarations by text, so they must be written exactly as the marker. The parameter
    // list is taken up to the first closing parenthesis and therefore must not contain one.
    for (size_t at = header.find(marker); at != std::string::npos; at = header.find(marker, at + 1)) {
        const size_t open = header.find('(', at);
        const size_t close = header.find(')', open);
        const std::string name = header.substr(at + marker.size(), open - at - marker.size());
        ++functions;
        SCOPED_TRACE(name);
        EXPECT_NE(list.out.find("\n" + name), std::string::npos);
        const Outcome help = qfx({"help", name});
        ASSERT_EQ(help.status, 0) << help.err;
        // No in.png exists in this test, so the help has to be printed before an input is opened.
        EXPECT_EQ(qfx({"in.png", "out.png", name, "--help"}).out, help.out);
        std::stringstream params(header.substr(open + 1, close - open - 1));
        for (std::string param; std::getline(params, param, ',');) {
            // The name is what follows the last space, star or newline: a parameter such as const
            // uint32_t* src_pixels yields src_pixels.
            const std::string pname = param.substr(param.find_last_of(" *\n") + 1);
            if (geometry.count(pname) == 0) {
                // The spaces around the name force a match of the whole word, so box_radius cannot
                // stand in for radius.
                EXPECT_NE(help.out.find("  " + pname + " "), std::string::npos) << pname << "\n" << help.out;
            }
        }
    }
    // If the header's wording changed and the marker matched nothing, the loop would check nothing
    // and pass; this lower bound prevents that.
    EXPECT_GE(functions, 12);

    const Outcome help = qfx({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"Usage", "--jobs", "Exit status", "qfx demo", "#AARRGGBB"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    // Every option --help lists is in the man page and the manual (the completion, the parser and
    // the suggestions come from the same table as --help).
    const std::string roff = slurp(QFX_MAN_PAGE);
    std::string page;  // with "\\-" read as "-"
    // Drops a backslash that stands directly before a hyphen and keeps the others, because the
    // font marks searched for below need them.
    for (size_t i = 0; i < roff.size(); ++i)
        if (!(roff[i] == '\\' && i + 1 < roff.size() && roff[i + 1] == '-')) page.push_back(roff[i]);
    const std::string manual = slurp(QFX_MANUAL);
    int options = 0;
    for (size_t at = help.out.find("\n  "); at != std::string::npos; at = help.out.find("\n  ", at + 1)) {
        // Counted from the newline, an option's dashes stand at offset 3 after two spaces, or at
        // offset 7 after a short form such as -o and a comma, or after six spaces. Lines whose
        // first double dash is elsewhere, as in running text, are skipped.
        const size_t dashes = help.out.find("--", at);
        if (dashes != at + 3 && dashes != at + 7) continue;  // "  -o, --output-dir" or "      --lossless"
        const std::string name = help.out.substr(dashes, help.out.find_first_of(" \n", dashes) - dashes);
        ++options;
        // In the man page the name must be bold and the bold must end right after it, so a longer
        // option with the same beginning does not count. In the manual just the opening backquote
        // is required, which lets a value follow the name.
        std::string in_page = "fB", in_manual = "`";
        in_page.append(name).append("\\fR");
        in_manual.append(name);
        EXPECT_NE(page.find(in_page), std::string::npos) << name << " is not in the man page";
        EXPECT_NE(manual.find(in_manual), std::string::npos) << name << " is not in docs/cli.md";
    }
    EXPECT_GE(options, 20);
    const Outcome version = qfx({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("qfx 1."), std::string::npos) << version.out;
}

// ---------------------------------------------------------------------------------------------- demo

TEST_F(Cli, DemoWritesEveryPictureAndTheGallery) {
    const Outcome run = qfx({"demo", "gallery"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The path is made canonical because the system's temporary folder can itself lie behind a
    // symbolic link, and qfx prints the resolved path.
    EXPECT_NE(run.out.find((fs::canonical(dir) / "gallery" / "index.html").string()), std::string::npos) << run.out;
    const std::string html = slurp(dir / "gallery/index.html");
    // The original, one picture per effect `qfx list` names, and the chain.
    std::vector<std::string> pictures = {"original", "chain"};
    std::stringstream listed(qfx({"list"}).out);
    for (std::string line; std::getline(listed, line);) {
        // Effect names start in the first column with a lower-case letter, which separates them
        // from headings and indented text. The cast is needed because islower is undefined for
        // negative values.
        if (!line.empty() && std::islower(static_cast<unsigned char>(line[0])))
            pictures.push_back(line.substr(0, line.find(' ')));
    }
    // Twelve effects besides the original and the chain, in step with the twelve functions
    // expected of the header.
    EXPECT_GE(pictures.size(), 14u);
    const Image original = load("gallery/original.png");
    EXPECT_EQ(original.width, 480);
    for (const std::string& name : pictures) {
        SCOPED_TRACE(name);
        const Image picture = load("gallery/" + name + ".png");
        EXPECT_GT(picture.width, 0);
        if (name != "original") {
            EXPECT_NE(picture.pixels, original.pixels);
        }
        EXPECT_NE(html.find("<img src=\"" + name + ".png\""), std::string::npos);
    }
    EXPECT_TRUE(fs::exists(dir / "gallery/integral_image.npy"));
    // The gallery's commands reproduce its pictures.
    const std::string marker = "<code>qfx original.png ";
    int checked = 0;
    for (size_t at = html.find(marker); at != std::string::npos; at = html.find(marker, at + 1)) {
        // The first word after the marker is the picture's file name and the rest, up to the
        // closing tag, are its steps. Splitting at spaces works as long as no step contains one.
        const size_t end = html.find("</code>", at);
        std::stringstream words(html.substr(at + marker.size(), end - at - marker.size()));
        std::string picture;
        words >> picture;
        // Repeats the command with the output renamed to again.png, so the gallery's picture stays
        // in place for the comparison.
        std::vector<std::string> args = {"gallery/original.png", "again.png"};
        for (std::string step; words >> step;) args.push_back(step);
        const Outcome again = qfx(args);
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(load("again.png").pixels, load("gallery/" + picture).pixels) << picture;
        ++checked;
    }
    // Each picture except the original must show its command, so a missing or differently worded
    // one is noticed.
    EXPECT_EQ(checked, int(pictures.size()) - 1);
}

}  // namespace
