// The qfx command line against interrupted runs and hostile files: signals at random moments during a
// batch, headers that claim far more than the file holds, damaged chunks, names at the folder's
// limit, --no-clobber and --max-memory.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.hpp"
#include "codecs.hpp"
#include "png_io.hpp"

namespace fs = std::filesystem;
using qfx_io::Image;
using Bytes = std::vector<uint8_t>;

namespace {

using qfx_cli_test::sanitized;
using qfx_cli_test::slurp;

constexpr auto& save = qfx_cli_test::write_bytes;

struct Result {
    int status = -1;  // exit status, or 128 + signal
    int signal = 0;   // the signal that ended it, if one did
    long max_rss_kib = 0;
    std::string out, err;
};

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qfx_files_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Starts qfx in the test folder with standard output and error to files, the signals as a shell
    // would leave them for a foreground command.
    pid_t start(const std::vector<std::string>& args, bool named_temporaries = false,
                const char* input = nullptr) const {
        const std::string out = (dir / ".out").string(), err = (dir / ".err").string();
        std::vector<std::string> argv = {QFX_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (std::string& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s = 1; s < 32; ++s) ::signal(s, SIG_DFL);
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            if (input != nullptr) ::dup2(::open(input, O_RDONLY), 0);
            if (named_temporaries) ::setenv("QFX_TEMPORARIES", "named", 1);
            else ::unsetenv("QFX_TEMPORARIES");
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
        return pid;
    }

    Result finish(pid_t pid) const {
        Result r;
        int raw = 0;
        struct rusage usage {};
        while (::wait4(pid, &raw, 0, &usage) < 0 && errno == EINTR) {
        }
        r.max_rss_kib = usage.ru_maxrss;
        if (WIFSIGNALED(raw)) r.signal = WTERMSIG(raw);
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + r.signal;
        r.out = slurp(dir / ".out");
        r.err = slurp(dir / ".err");
        return r;
    }

    Result qfx(const std::vector<std::string>& args, bool named_temporaries = false) const {
        return finish(start(args, named_temporaries));
    }

    std::set<std::string> listing(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / folder)) names.insert(entry.path().filename().string());
        return names;
    }

    Image load(const fs::path& name) const {
        const std::string bytes = slurp(dir / name);
        Image image;
        EXPECT_EQ(qfx_io::decode_image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image), "")
            << name;
        return image;
    }

    fs::path dir;
};

Image random_image(int32_t width, int32_t height, uint32_t seed, bool opaque = true) {
    std::mt19937 random(seed);
    Image image{width, height, std::vector<uint32_t>(size_t(width) * size_t(height))};
    for (uint32_t& word : image.pixels) word = random() | (opaque ? 0xFF000000u : 0u);
    return image;
}

Bytes png_of(const Image& image) {
    Bytes bytes;
    EXPECT_EQ(qfx_io::encode_png(image, bytes), "");
    return bytes;
}

void put32(Bytes& file, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(uint8_t(v >> shift));
}

void append_chunk(Bytes& file, const char* type, const Bytes& data) {
    put32(file, uint32_t(data.size()));
    const size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    put32(file, uint32_t(crc32(0, file.data() + start, uInt(file.size() - start))));
}

// A PNG whose header says width x height (colour type, depth and interlacing as given) and whose image
// data is `rows` compressed, followed by `junk` bytes inside the same IDAT chunk.
Bytes forged_png(uint32_t width, uint32_t height, int depth, int colour_type, const Bytes& rows, size_t junk,
                 bool interlaced = false) {
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr.insert(ihdr.end(), {uint8_t(depth), uint8_t(colour_type), 0, 0, uint8_t(interlaced)});
    append_chunk(file, "IHDR", ihdr);
    uLongf size = compressBound(uLong(rows.size()));
    Bytes idat(size);
    compress2(idat.data(), &size, rows.data(), uLong(rows.size()), 9);
    idat.resize(size);
    std::mt19937 random(7);
    for (size_t i = 0; i < junk; ++i) idat.push_back(uint8_t(random()));
    append_chunk(file, "IDAT", idat);
    append_chunk(file, "IEND", {});
    return file;
}

Bytes jpeg_of(const Image& image, bool progressive) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &data, &size);
    cinfo.image_width = JDIMENSION(image.width);
    cinfo.image_height = JDIMENSION(image.height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(image.pixels.data()) +
                                               size_t(cinfo.next_scanline) * size_t(image.width));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes bytes(data, data + size);
    std::free(data);
    return bytes;
}

// The frame header (SOF0 or SOF2) made to claim width x height; `padding` bytes of comment segments
// in front, so that the file is long enough for the claim.
Bytes patch_jpeg_size(Bytes file, uint16_t width, uint16_t height, size_t padding) {
    for (size_t i = 2; i + 9 < file.size(); ++i) {
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            file[i + 5] = uint8_t(height >> 8), file[i + 6] = uint8_t(height);
            file[i + 7] = uint8_t(width >> 8), file[i + 8] = uint8_t(width);
            break;
        }
    }
    Bytes comments;
    for (; padding > 0; padding -= std::min<size_t>(padding, 65533)) {
        const size_t n = std::min<size_t>(padding, 65533);
        comments.insert(comments.end(), {0xFF, 0xFE, uint8_t((n + 2) >> 8), uint8_t(n + 2)});
        comments.insert(comments.end(), n, 'x');
    }
    file.insert(file.begin() + 2, comments.begin(), comments.end());
    return file;
}

// ------------------------------------------------------------------------------------------ signals

// Signals at random moments of a batch: the folder holds complete outputs only (each the same bytes
// as in an uninterrupted run), never a temporary; after INT, TERM, HUP and PIPE the last line counts
// the files written. SIGKILL is safe only with unnamed temporaries.
TEST_F(Files, SignalsAtAnyMomentLeaveOnlyCompleteOutputs) {
    fs::create_directory(dir / "in");
    std::vector<std::string> args = {"-j", "8", "-o", "out"};
    std::set<std::string> outputs;
    for (int k = 0; k < 120; ++k) {
        const std::string name = std::string("s").append(std::to_string(k));
        save(dir / "in" / (name + ".png"), png_of(random_image(160 + k % 7, 120, uint32_t(k))));
        args.push_back("in/" + name + ".png");
        outputs.insert(name + ".png");
    }
    args.push_back("gaussian_blur:sigma=2");
    std::vector<std::string> reference_args = args;
    reference_args[3] = "ref";
    const auto begin = std::chrono::steady_clock::now();
    const Result reference = qfx(reference_args);
    const auto duration = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_EQ(listing("ref"), outputs);

    std::mt19937 random(2024);
    for (const bool named : {false, true}) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGKILL}) {
            if (named && sig == SIGKILL) continue;
            for (int moment = 0; moment < 3; ++moment) {
                fs::remove_all(dir / "out");
                const auto delay = duration * std::uniform_real_distribution<double>(0.05, 0.8)(random);
                SCOPED_TRACE(std::string(named ? "named " : "unnamed ") + ::strsignal(sig) + " after " +
                             std::to_string(std::chrono::duration<double>(delay).count()) + " s");
                const pid_t pid = start(args, named);
                std::this_thread::sleep_for(delay);
                ::kill(pid, sig);
                const Result run = finish(pid);
                ASSERT_TRUE(run.status == 0 || run.signal == sig) << run.status << "\n" << run.err;
                // The folder is made once the batch has set up its report.
                const bool started = fs::exists(dir / "out");
                const std::set<std::string> names = started ? listing("out") : std::set<std::string>{};
                for (const std::string& name : names) {
                    ASSERT_TRUE(outputs.count(name)) << "left behind: " << name;
                    ASSERT_EQ(slurp(dir / "out" / name), slurp(dir / "ref" / name)) << name;
                }
                // A signal after the final summary (the process was exiting) finds nothing to report.
                const bool finished = run.err.find("120 of 120 files written to out") != std::string::npos;
                if (run.signal != 0 && sig != SIGKILL && started && !finished) {
                    const std::string counted = "interrupted by SIG";
                    const std::string written = ": " + std::to_string(names.size()) + " of 120 files written to out";
                    EXPECT_NE(run.err.find(counted), std::string::npos) << run.err;
                    EXPECT_NE(run.err.find(written), std::string::npos) << run.err;
                }
            }
        }
    }
}

// From the moment qfx takes signals (they are blocked in its threads), any signal that ends a
// batch is reported, while the inputs are still being looked at as well as later, and nothing is
// left behind.
TEST_F(Files, ASignalEarlyInALargeBatchIsReported) {
    fs::create_directory(dir / "in");
    save(dir / "in" / "first.png", png_of(random_image(48, 32, 1)));
    std::vector<std::string> args = {"-o", "out"};
    constexpr int inputs = 5000;
    for (int k = 0; k < inputs; ++k) {
        const std::string name = "in/f" + std::to_string(k) + ".png";
        if (k > 0) fs::create_hard_link(dir / "in" / "f0.png", dir / name);
        else fs::rename(dir / "in" / "first.png", dir / name);
        args.push_back(name);
    }
    args.push_back("gaussian_blur:sigma=3");
    // SigBlk in /proc: the signal thread has taken over.
    auto takes_signals = [](pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1));
        return 0ull;
    };
    for (const int after_ms : {0, 1, 5, 20, 100}) {
        for (const int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(::strsignal(sig)) + " " + std::to_string(after_ms) + " ms after qfx takes signals");
            fs::remove_all(dir / "out");
            const pid_t pid = start(args);
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (takes_signals(pid) == 0 && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
            ::kill(pid, sig);
            const Result run = finish(pid);
            if (run.signal == 0) continue;  // finished first
            EXPECT_EQ(run.signal, sig);
            EXPECT_NE(run.err.find("qfx: interrupted by SIG"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("no partial or temporary files left"), std::string::npos) << run.err;
            if (fs::exists(dir / "out")) {
                for (const std::string& name : listing("out")) EXPECT_EQ(name.find(".qfx-"), std::string::npos) << name;
            }
        }
    }
}

// ------------------------------------------------------------------------------------------- memory

// Headers claiming 16384 x 16384 (1 GiB of pixel words, the default limit) in files that hold a few
// bytes or a few rows: an error, at the cost of what the file holds. The short ones are refused from
// their size; the padded ones (long enough for the claim, but with only a few rows of image data)
// stop where the data does.
TEST_F(Files, ForgedHeadersCostWhatTheFileHolds) {
    Bytes grey_rows;
    for (int y = 0; y < 64; ++y) {
        grey_rows.push_back(0);
        for (int x = 0; x < 2048; ++x) grey_rows.push_back(uint8_t(x * 7 + y));
    }
    const Image small = random_image(64, 48, 3);
    const struct {
        const char* name;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"forged.png", forged_png(16384, 16384, 8, 6, Bytes(40, 0), 0),
         "bytes of image data cannot hold 16384 x 16384 pixels"},
        {"forged.jpg", patch_jpeg_size(jpeg_of(small, false), 16384, 16384, 0), "cannot hold 16384 x 16384 pixels"},
        {"forged_progressive.jpg", patch_jpeg_size(jpeg_of(small, true), 16384, 16384, 0),
         "cannot hold 16384 x 16384 pixels"},
        {"padded.png", forged_png(16384, 16384, 1, 0, grey_rows, 40000), "corrupt PNG"},
        {"padded.jpg", patch_jpeg_size(jpeg_of(small, false), 16384, 16384, 800000), "Corrupt JPEG data"},
        {"padded_progressive.jpg", patch_jpeg_size(jpeg_of(small, true), 16384, 16384, 800000),
         "Corrupt JPEG data"},
    };
    ASSERT_LE(cases[0].bytes.size(), 69u);
    std::vector<std::string> batch = {"-j", "8", "-o", "out"};
    // A deflate TIFF written by qfx, its width and height tags made to say 16384.
    save(dir / "small.png", png_of(small));
    ASSERT_EQ(qfx({"small.png", "small.tif"}).status, 0);
    const std::string tif = slurp(dir / "small.tif");
    Bytes tiff(tif.begin(), tif.end());
    ASSERT_EQ(tiff[0], 'I');  // little-endian
    auto le = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | tiff[at + size_t(i)];
        return v;
    };
    const uint32_t ifd = le(4, 4);
    for (uint32_t e = 0; e < le(ifd, 2); ++e) {
        const size_t at = ifd + 2 + 12 * e;
        if (le(at, 2) == 256 || le(at, 2) == 257) {  // ImageWidth, ImageLength, SHORT or LONG
            tiff[at + 8] = 0x00, tiff[at + 9] = 0x40, tiff[at + 10] = 0, tiff[at + 11] = 0;
        }
    }
    save(dir / "forged.tif", tiff);
    const Result forged_tiff = qfx({"forged.tif", "out.png"});
    EXPECT_EQ(forged_tiff.status, 1);
    EXPECT_NE(forged_tiff.err.find("forged.tif: corrupt TIFF: "), std::string::npos) << forged_tiff.err;
    EXPECT_NE(forged_tiff.err.find("cannot hold 16384 x 16384 pixels"), std::string::npos) << forged_tiff.err;
    if (!sanitized) {
        EXPECT_LT(forged_tiff.max_rss_kib, 24 * 1024);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save(dir / c.name, c.bytes);
        batch.push_back(c.name);
        const Result run = qfx({c.name, "out.png"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(std::string(c.name) + ": corrupt"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (!sanitized) {
            EXPECT_LT(run.max_rss_kib, 24 * 1024);
        }
    }
    // Eight at once: the process stays under 64 MiB.
    fs::create_directory(dir / "copy");
    for (const char* name : {"forged.png", "padded.jpg"}) {
        fs::copy(dir / name, dir / "copy" / name);
        batch.push_back(std::string("copy/") + name);
    }
    const Result run = qfx(batch);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("0 of 8 files written to out, 8 failed"), std::string::npos) << run.err;
    if (!sanitized) {
        EXPECT_LT(run.max_rss_kib, 64 * 1024);
    }
}

// --max-memory bounds what the files being decoded at once take together: a file that needs more
// fails and names the bound; a bound that fits one file at a time still lets the batch finish.
TEST_F(Files, MaxMemoryBoundsTheBatch) {
    std::vector<std::string> inputs;
    for (int k = 0; k < 6; ++k) {
        inputs.push_back("m" + std::to_string(k) + ".png");
        save(dir / inputs.back(), png_of(random_image(1024, 1024, uint32_t(k))));
    }
    std::vector<std::string> args = {"-j", "6", "-o", "out", "--max-memory", "24"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    Result run = qfx(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("6 of 6 files written to out, 0 failed"), std::string::npos) << run.err;
    EXPECT_EQ(load("out/m5.png").pixels, load("m5.png").pixels);

    run = qfx({"m0.png", "x.png", "--max-memory", "4"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("m0.png: needs "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" MiB to decode, more than --max-memory 4 MiB"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "x.png"));
    for (const char* bad : {"0", "-3", "lots", "2T"}) {
        run = qfx({"m0.png", "x.png", "--max-memory", bad});
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_NE(run.err.find("--max-memory"), std::string::npos) << run.err;
    }
}

// libpng's writer appends to `file`.
void write_into(png_structp png, Bytes& file) {
    png_set_write_fn(
        png, &file,
        [](png_structp p, png_bytep data, size_t n) {
            auto* out = static_cast<Bytes*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + n);
        },
        nullptr);
}

// Adam7 through libpng's own writer.
Bytes interlaced_png(const Image& image) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes file;
    write_into(png, file);
    png_set_IHDR(png, info, uint32_t(image.width), uint32_t(image.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    std::vector<png_bytep> rows(size_t(image.height));
    for (size_t y = 0; y < rows.size(); ++y)
        rows[y] = reinterpret_cast<png_bytep>(const_cast<uint32_t*>(image.pixels.data()) + y * size_t(image.width));
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return file;
}

// Each decoder's memory estimate, as its formula gives it for the file, is the edge of --max-memory:
// refused at one MiB below (the message names the need), accepted at it, where the process peaks
// within the need and the output's own memory.
TEST_F(Files, MemoryEstimatesHoldAtTheirEdge) {
    const uint64_t mib = uint64_t{1} << 20;
    const Image image = random_image(1000, 600, 12);
    const Image wide = random_image(60000, 8, 13);
    const uint64_t words = 1000 * 600 * 4;
    // A progressive 4:2:0 JPEG keeps every coefficient: luma 125 x 75 blocks rounded up to whole
    // 2 x 2 MCUs, chroma 63 x 38 blocks each, 128 bytes a block.
    const uint64_t coefficients = (126 * 76 + 2 * 63 * 38) * 128;
    const struct {
        const char* name;
        Bytes file;
        uint64_t decoder;  // the estimate without the file's own bytes
    } cases[] = {
        {"plain.png", png_of(image), words + 1000 * 32 + 9 * mib},
        {"interlaced.png", interlaced_png(image), words + 1000 * 32 + 9 * mib + 1000 * (300 + 1) * 4},
        {"baseline.jpg", jpeg_of(image, false), words + 4 * mib + 1000 * 16 * 4 * 4},
        {"progressive.jpg", jpeg_of(image, true), words + 4 * mib + 1000 * 16 * 4 * 4 + coefficients},
        // Wide and short: the terms per column outweigh the words.
        {"wide.png", png_of(wide), 60000 * 8 * 4 + 60000 * 32 + 9 * mib},
        {"wide.jpg", jpeg_of(wide, false), 60000 * 8 * 4 + 4 * mib + 60000 * 16 * 4 * 4},
    };
    // What qfx takes for a one-pixel file: the rest of a peak is the decode, the output and its encoder.
    save(dir / "dot.png", png_of(random_image(1, 1, 1)));
    const long base_kib = qfx({"dot.png", "out.png"}).max_rss_kib;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save(dir / c.name, c.file);
        const uint64_t need = (c.decoder + c.file.size() + mib - 1) / mib;
        Result run = qfx({"--max-memory", std::to_string(need - 1), c.name, "out.png"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.name + std::string(": needs ") + std::to_string(need) +
                               " MiB to decode, more than --max-memory " + std::to_string(need - 1) + " MiB"),
                  std::string::npos)
            << run.err;
        run = qfx({"--max-memory", std::to_string(need), c.name, "out.png"});
        EXPECT_EQ(run.status, 0) << run.err;
        if (!sanitized) {
            EXPECT_LE((run.max_rss_kib - base_kib) * 1024, int64_t(need * mib + 2 * fs::file_size(dir / "out.png")));
        }
    }
}

// -------------------------------------------------------------------------------- strict decoding

// A PNG with a palette, a transparency chunk and a text chunk after the image data.
Bytes palette_png() {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes file;
    write_into(png, file);
    png_set_IHDR(png, info, 8, 4, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    png_byte alpha[4] = {0, 80, 160, 255};
    png_set_PLTE(png, info, palette, 4);
    png_set_tRNS(png, info, alpha, 4, nullptr);
    png_write_info(png, info);
    png_byte rows[4][8];
    png_bytep pointers[4];
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) rows[y][x] = png_byte((x + y) % 4);
        pointers[y] = rows[y];
    }
    png_write_image(png, pointers);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>("made in a test");
    png_set_text(png, info, &text, 1);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return file;
}

// Flips one bit in the data of the first chunk of `type`, so its CRC fails.
Bytes damage_chunk(Bytes file, const char* type) {
    for (size_t pos = 8; pos + 12 <= file.size();) {
        const uint32_t length = uint32_t(file[pos]) << 24 | uint32_t(file[pos + 1]) << 16 |
                                uint32_t(file[pos + 2]) << 8 | file[pos + 3];
        if (std::memcmp(&file[pos + 4], type, 4) == 0) {
            file[pos + 8] ^= 0x80;
            return file;
        }
        pos += 12 + length;
    }
    ADD_FAILURE() << "no chunk " << type;
    return file;
}

// A CRC error in any chunk, and a JPEG warning about corrupt data, is an error naming the file and
// what is wrong; with --lenient the file is read as the codec reads it, with one warning line.
TEST_F(Files, DamagedDataIsAnErrorUnlessLenient) {
    const Bytes clean_png = palette_png();
    const Image input = random_image(48, 32, 9);
    const Bytes jpeg = jpeg_of(input, false);
    Bytes extraneous = jpeg;  // junk after the first segment (JFIF), before the tables
    ASSERT_EQ(jpeg[3], 0xE0);
    extraneous.insert(extraneous.begin() + 4 + (jpeg[4] << 8 | jpeg[5]), {0x12, 0x34, 0x56});
    Bytes truncated(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 2 / 3));
    // Six entropy-coded bytes of a 64 x 64 image changed, making no marker: the decoder loses its
    // place, finishes early and skips the rest of the scan as bytes before EOI.
    const Bytes photo = jpeg_of(random_image(64, 64, 21), false);
    size_t scan = 0;
    for (size_t i = 2; scan == 0 && i + 3 < photo.size(); i += 2 + size_t(photo[i + 2] << 8 | photo[i + 3]))
        if (photo[i] == 0xFF && photo[i + 1] == 0xDA) scan = i + 2 + size_t(photo[i + 2] << 8 | photo[i + 3]);
    ASSERT_GT(scan, 0u);
    ASSERT_GT(photo.size() - scan, 2000u);
    auto flipped = [&](uint32_t seed) {
        Bytes file = photo;
        std::mt19937 random(seed);
        for (int k = 0; k < 6;) {
            const size_t at = scan + random() % (photo.size() - 2 - scan);
            if (file[at] == 0xFF || file[at - 1] == 0xFF || (file[at] ^ 0x5A) == 0xFF) continue;
            file[at] ^= 0x5A, ++k;
        }
        return file;
    };
    save(dir / "clean.png", clean_png);
    save(dir / "clean.jpg", jpeg);
    const Image png_pixels = load("clean.png");
    const Image jpeg_pixels = load("clean.jpg");
    ASSERT_EQ(png_pixels.pixels[0] >> 24, 0u);  // palette entry 0 is transparent

    const struct {
        const char* name;
        Bytes bytes;
        const char* strict;   // part of the error
        const char* lenient;  // part of the warning
        const Image* same;    // the lenient result equals this, where the damage is in no pixel
    } cases[] = {
        {"trns.png", damage_chunk(clean_png, "tRNS"), "corrupt PNG: tRNS: CRC error", "tRNS: CRC error", nullptr},
        {"text.png", damage_chunk(clean_png, "tEXt"), "corrupt PNG: tEXt: CRC error", "tEXt: CRC error",
         &png_pixels},
        {"extraneous.jpg", extraneous, "Corrupt JPEG data: 3 extraneous bytes before marker 0xdb",
         "3 extraneous bytes", &jpeg_pixels},
        {"truncated.jpg", truncated, "Premature end of JPEG file", "Premature end of JPEG file", nullptr},
        {"flipped1.jpg", flipped(1), "Corrupt JPEG data", "Corrupt JPEG data", nullptr},
        {"flipped2.jpg", flipped(2), "Corrupt JPEG data", "Corrupt JPEG data", nullptr},
        {"flipped3.jpg", flipped(3), "Corrupt JPEG data", "Corrupt JPEG data", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save(dir / c.name, c.bytes);
        Result run = qfx({c.name, "out.png"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(std::string("qfx: error: ") + c.name + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.strict), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "out.png"));

        run = qfx({"--lenient", c.name, "out.png"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(std::string("qfx: warning: ") + c.name + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.lenient), std::string::npos) << run.err;
        const Image result = load("out.png");
        if (c.same != nullptr) {
            EXPECT_EQ(result.pixels, c.same->pixels);
        }
        fs::remove(dir / "out.png");
    }
    // The damaged transparency chunk is dropped by libpng: the lenient image is opaque.
    ASSERT_EQ(qfx({"--lenient", "trns.png", "out.png"}).status, 0);
    EXPECT_EQ(load("out.png").pixels[0] >> 24, 255u);
}

// ----------------------------------------------------------------------- quirks with intact pixels

using Chunks = std::vector<std::pair<std::string, Bytes>>;

// An 8 x 4 PNG of colour type `colour_type` (0 grey, 2 RGB, 6 RGBA), 8 bits, with `before` between
// IHDR and IDAT and `after` between IDAT and IEND.
Bytes png_with(int colour_type, const Chunks& before, const Chunks& after = {}) {
    const int channels = colour_type == 0 ? 1 : colour_type == 2 ? 3 : 4;
    Bytes rows;
    for (int y = 0; y < 4; ++y) {
        rows.push_back(0);
        for (int i = 0; i < 8 * channels; ++i) rows.push_back(uint8_t(37 * i + 91 * y + 5));
    }
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32(ihdr, 8);
    put32(ihdr, 4);
    ihdr.insert(ihdr.end(), {8, uint8_t(colour_type), 0, 0, 0});
    append_chunk(file, "IHDR", ihdr);
    for (const auto& [type, data] : before) append_chunk(file, type.c_str(), data);
    uLongf size = compressBound(uLong(rows.size()));
    Bytes idat(size);
    compress2(idat.data(), &size, rows.data(), uLong(rows.size()), 9);
    idat.resize(size);
    append_chunk(file, "IDAT", idat);
    for (const auto& [type, data] : after) append_chunk(file, type.c_str(), data);
    append_chunk(file, "IEND", {});
    return file;
}

// An ICC profile header of `size` bytes (no tags) for `space` data of device class `device_class`,
// XYZ connection space, D50; the rest is letters.
Bytes icc_header(uint32_t size, const char* device_class, const char* space) {
    Bytes p(size, 0);
    auto set32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    for (size_t i = 132; i < size; ++i) p[i] = uint8_t('a' + (uint32_t(i) * 2654435761u >> 13) % 26);
    set32(0, size);
    set32(8, 0x02100000);
    std::memcpy(&p[12], device_class, 4);
    std::memcpy(&p[16], space, 4);
    std::memcpy(&p[20], "XYZ ", 4);
    std::memcpy(&p[36], "acsp", 4);
    set32(68, 0x0000F6D6), set32(72, 0x00010000), set32(76, 0x0000D32D);
    return p;
}

// A 3,144-byte profile with the length, intent, Adler-32 and CRC-32 of the HP/Microsoft sRGB profile
// that libpng knows to be broken: 399 bytes raised to bring the Adler-32 in reach, then eight bytes
// found by a search to match both checksums.
Bytes old_srgb_profile() {
    Bytes p = icc_header(3144, "mntr", "RGB ");
    std::fill(&p[132], &p[530], uint8_t{255});
    p[530] = 163;
    const uint8_t found[8] = {0xbb, 0xa7, 0x58, 0x00, 0x3d, 0x79, 0xb8, 0xd4};
    std::memcpy(&p[2000], found, 4);
    std::memcpy(&p[3000], found + 4, 4);
    EXPECT_EQ(adler32(1, p.data(), uInt(p.size())), 0xf784f3fbu);
    EXPECT_EQ(crc32(0, p.data(), uInt(p.size())), 0x182ea552u);
    return p;
}

// iCCP data: keyword, compression method, the zlib stream of `profile`, then `extra` bytes.
Bytes iccp(const Bytes& profile, const Bytes& extra = {}) {
    Bytes data = {'i', 'c', 'c', 0, 0};
    uLongf size = compressBound(uLong(profile.size()));
    Bytes z(size);
    compress2(z.data(), &size, profile.data(), uLong(profile.size()), 6);
    data.insert(data.end(), z.begin(), z.begin() + long(size));
    data.insert(data.end(), extra.begin(), extra.end());
    return data;
}

Bytes be32s(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values) put32(out, v);
    return out;
}

// The first SOS segment's byte at `offset` past its component list (0 Ss, 1 Se, 2 Ah/Al) set to `value`.
Bytes patch_sos(Bytes file, size_t offset, uint8_t value) {
    for (size_t i = 2; i + 4 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xDA) {
            file[i + 5 + 2 * size_t(file[i + 4]) + offset] = value;
            return file;
        }
    }
    ADD_FAILURE() << "no SOS";
    return file;
}

// Quirks of ordinary files whose pixels are intact are read in the default mode with a one-line note
// naming what was left out: the pixels are those of the same file without the quirk and those the
// lenient decode gives; a profile that does not fit the image is not carried to the output.
TEST_F(Files, QuirksWithIntactPixelsAreReadWithANote) {
    const Bytes rgb = icc_header(400, "mntr", "RGB ");
    Bytes noisy = icc_header(4000, "mntr", "RGB ");  // more compressed data than libpng reads at once
    std::mt19937 random(5);
    for (size_t i = 132; i < noisy.size(); ++i) noisy[i] = uint8_t(random());
    const Bytes srgb = {0};
    const Bytes gamma_half = be32s({50000});
    const Bytes srgb_gamma = be32s({45455});
    const Bytes other_chrm = be32s({31270, 32900, 60000, 33000, 30000, 60000, 15000, 6000});
    const Bytes phys = {0, 0, 11, 19, 0, 0, 11, 19, 1};
    const Bytes time = {7, 230, 5, 17, 12, 30, 0};
    const Bytes month13 = {7, 230, 13, 17, 12, 30, 0};
    const Bytes actl = be32s({3, 0});
    const Image photo = random_image(48, 32, 4);
    const Bytes jpeg = jpeg_of(photo, false);
    Bytes zeros_before_eoi = jpeg;
    zeros_before_eoi.insert(zeros_before_eoi.end() - 2, 100, 0);
    Bytes fill_before_eoi = jpeg;  // stuffed 0xFF fill
    for (int i = 0; i < 20; ++i) fill_before_eoi.insert(fill_before_eoi.end() - 2, {0xFF, 0x00});
    const Bytes progressive = jpeg_of(photo, true);
    Bytes progressive_zeros = progressive;  // after the last of several scans
    progressive_zeros.insert(progressive_zeros.end() - 2, 64, 0);
    const struct {
        const char* name;
        Bytes bytes;
        Bytes clean;       // the same pixels without the quirk
        const char* note;  // part of the note
        bool profile_kept;
    } cases[] = {
        {"old_srgb.png", png_with(2, {{"iCCP", iccp(old_srgb_profile())}}), png_with(2, {}),
         "ignored: iCCP: known incorrect sRGB profile", false},
        {"iccp_extra.png", png_with(2, {{"iCCP", iccp(noisy, Bytes(5000, 7))}}), png_with(2, {}),
         "iCCP: extra compressed data", true},
        {"srgb_iccp.png", png_with(2, {{"sRGB", srgb}, {"iCCP", iccp(rgb)}}), png_with(2, {}),
         "iCCP: too many profiles", false},
        {"srgb_gamma.png", png_with(2, {{"sRGB", srgb}, {"gAMA", gamma_half}}), png_with(2, {}),
         "gAMA: gamma value does not match sRGB", false},
        {"srgb_chrm.png", png_with(2, {{"sRGB", srgb}, {"cHRM", other_chrm}}), png_with(2, {}), "cHRM: ",
         false},
        {"grey_rgb_profile.png", png_with(0, {{"iCCP", iccp(rgb)}}), png_with(0, {}),
         "RGB color space not permitted on grayscale PNG", false},
        {"rgb_grey_profile.png", png_with(2, {{"iCCP", iccp(icc_header(400, "mntr", "GRAY"))}}), png_with(2, {}),
         "Gray color space not permitted on RGB PNG", false},
        {"rgb_cmyk_profile.png", png_with(2, {{"iCCP", iccp(icc_header(400, "prtr", "CMYK"))}}),
         png_with(2, {}), "'CMYK': invalid ICC profile color space", false},
        {"abstract_profile.png", png_with(2, {{"iCCP", iccp(icc_header(400, "abst", "RGB "))}}),
         png_with(2, {}), "invalid embedded Abstract ICC profile", false},
        {"trns_rgba.png", png_with(6, {{"tRNS", {0, 1, 0, 2, 0, 3}}}), png_with(6, {}),
         "ignored: tRNS: invalid with alpha channel", false},
        {"bkgd_short.png", png_with(2, {{"bKGD", {0, 9}}}), png_with(2, {}), "ignored: bKGD: invalid", false},
        {"phys_twice.png", png_with(2, {{"pHYs", phys}, {"pHYs", phys}}), png_with(2, {{"pHYs", phys}}),
         "ignored: pHYs: duplicate", false},
        {"time_twice.png", png_with(2, {{"tIME", time}, {"tIME", time}}), png_with(2, {}),
         "ignored: tIME: duplicate", false},
        {"gamma_late.png", png_with(2, {}, {{"gAMA", srgb_gamma}}), png_with(2, {}), "ignored: gAMA: out of place",
         false},
        {"phys_late.png", png_with(2, {}, {{"pHYs", phys}}), png_with(2, {}), "ignored: pHYs: out of place",
         false},
        {"gamma_twice.png", png_with(2, {{"gAMA", srgb_gamma}, {"gAMA", srgb_gamma}}), png_with(2, {}),
         "ignored: gAMA: duplicate", false},
        {"gamma_zero.png", png_with(2, {{"gAMA", be32s({0})}}), png_with(2, {}), "ignored: gAMA: ", false},
        {"month13.png", png_with(2, {{"tIME", month13}}), png_with(2, {}), "ignored: Ignoring invalid time value",
         false},
        {"animated.png", png_with(6, {{"acTL", actl}}), png_with(6, {}),
         "animated PNG of 3 frames: the first image is read", false},
        {"zeros_before_eoi.jpg", zeros_before_eoi, jpeg, "bytes after the last scan", false},
        {"fill_before_eoi.jpg", fill_before_eoi, jpeg, "bytes after the last scan", false},
        {"progressive_zeros.jpg", progressive_zeros, progressive, "bytes after the last scan", false},
        {"sos_se0.jpg", patch_sos(jpeg, 1, 0), jpeg, "ignored: Invalid SOS parameters for sequential JPEG",
         false},
        {"sos_al1.jpg", patch_sos(jpeg, 2, 1), jpeg, "ignored: Invalid SOS parameters for sequential JPEG",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save(dir / c.name, c.bytes);
        save(dir / "clean", c.clean);
        Result run = qfx({c.name, "out.png"});
        EXPECT_EQ(run.status, 0) << run.err;
        if (run.status != 0) continue;
        EXPECT_EQ(run.err.rfind(std::string("qfx: ") + c.name + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
        ASSERT_EQ(qfx({"--lenient", c.name, "lenient.png"}).status, 0);
        const Image result = load("out.png");
        EXPECT_EQ(result.pixels, load("lenient.png").pixels);
        EXPECT_EQ(result.pixels, load("clean").pixels);
        const std::string out = slurp(dir / "out.png");
        qfx_io::Metadata meta;
        EXPECT_EQ(qfx_io::read_metadata(reinterpret_cast<const uint8_t*>(out.data()), out.size(), meta), "");
        EXPECT_EQ(!meta.icc.empty(), c.profile_kept);
    }
    // Damage to the image data still is an error: the zlib stream of an IDAT broken under a valid CRC.
    Bytes broken = png_with(2, {});
    for (size_t pos = 8; pos + 12 <= broken.size();) {
        const uint32_t length = uint32_t(broken[pos]) << 24 | uint32_t(broken[pos + 1]) << 16 |
                                uint32_t(broken[pos + 2]) << 8 | broken[pos + 3];
        if (std::memcmp(&broken[pos + 4], "IDAT", 4) == 0) {
            broken[pos + 8 + length - 2] ^= 0x55;  // in the Adler-32
            const uint32_t crc = uint32_t(crc32(0, &broken[pos + 4], uInt(length + 4)));
            for (int i = 0; i < 4; ++i) broken[pos + 8 + length + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
        }
        pos += 12 + length;
    }
    save(dir / "broken.png", broken);
    const Result run = qfx({"broken.png", "out2.png"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("broken.png: corrupt PNG: "), std::string::npos) << run.err;
}

// Files that claim much and hold little cost what they hold, measured as the peak resident memory of
// qfx: an interlaced PNG whose first pass is valid and the rest junk, text chunks that inflate to
// gigabytes (with --max-memory 64), zeros on standard input, and a sparse file of 1.9 GB that starts
// like a PNG but has no header chunk.
TEST_F(Files, HostileInputsCostWhatTheirDataHolds) {
    Bytes first_pass;  // pass 0 of a 16384 x 16384 1-bit image: 2048 rows of 2048 pixels
    for (int y = 0; y < 2048; ++y) first_pass.insert(first_pass.end(), 257, 0);
    save(dir / "interlaced.png", forged_png(16384, 16384, 1, 0, first_pass, 40000, true));

    Bytes text(7900000, 'a');
    uLongf size = compressBound(uLong(text.size()));
    Bytes ztxt = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    ztxt.resize(ztxt.size() + size);
    compress2(ztxt.data() + 9, &size, text.data(), uLong(text.size()), 9);
    ztxt.resize(9 + size);
    save(dir / "text.png", png_with(2, Chunks(30, {"zTXt", ztxt})));
    save(dir / "plain.png", png_with(2, {}));

    save(dir / "sparse.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0});
    fs::resize_file(dir / "sparse.png", 1900000000);

    const struct {
        std::vector<std::string> args;
        const char* input;    // standard input, or null
        int status;
        const char* message;  // part of standard error
    } cases[] = {
        {{"interlaced.png", "out.png"}, nullptr, 1, "interlaced.png: corrupt PNG: "},
        {{"--max-memory", "64", "text.png", "out.png"}, nullptr, 0, ""},
        {{"--max-memory", "64", "-", "out.png"}, "/dev/zero", 1, "not a PNG, JPEG, WebP or TIFF image"},
        {{"sparse.png", "out.png"}, nullptr, 1, "sparse.png: corrupt PNG: no image header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        const Result run = finish(start(c.args, false, c.input));
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (!sanitized) {
            EXPECT_LT(run.max_rss_kib, 48 * 1024);
        }
    }
    EXPECT_EQ(load("out.png").pixels, load("plain.png").pixels);
}

// ---------------------------------------------------------------------------------- names, batch

// Any name the folder accepts can be written, new or replacing a file, with either kind of
// temporary; one byte more is the system's own error.
TEST_F(Files, NamesUpToTheFolderLimitAreWritten) {
    save(dir / "in.png", png_of(random_image(5, 4, 1)));
    const long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    const std::string longest = std::string(size_t(limit) - 4, 'a') + ".png";
    for (const bool named : {false, true}) {
        for (int replace = 0; replace < 2; ++replace) {
            const Result run = qfx({"in.png", longest, "scanlines"}, named);
            EXPECT_EQ(run.status, 0) << run.err;
        }
        EXPECT_EQ(listing("."), (std::set<std::string>{"in.png", longest, ".out", ".err"}));
        EXPECT_EQ(load(longest).width, 5);
        fs::remove(dir / longest);
    }
    const Result run = qfx({"in.png", "b" + longest});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("File name too long"), std::string::npos) << run.err;
}

// -o creates its folder; --no-clobber keeps what exists, so a rerun finishes an interrupted batch.
TEST_F(Files, NoClobberKeepsExistingOutputs) {
    for (int k = 0; k < 3; ++k) save(dir / ("p" + std::to_string(k) + ".png"), png_of(random_image(6, 5, uint32_t(k))));
    Result run = qfx({"-o", "a/b/c", "p0.png", "p1.png", "p2.png", "vignette"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string p1 = slurp(dir / "a/b/c/p1.png");
    save(dir / "a/b/c/p0.png", {'o', 'l', 'd'});
    fs::remove(dir / "a/b/c/p2.png");
    for (const bool named : {false, true}) {
        run = qfx({"--no-clobber", "-o", "a/b/c", "p0.png", "p1.png", "p2.png", "vignette"}, named);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(named ? "0 of 3 files written to a/b/c, 0 failed, 3 kept (--no-clobber)"
                                     : "1 of 3 files written to a/b/c, 0 failed, 2 kept (--no-clobber)"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(slurp(dir / "a/b/c/p0.png"), "old");
        EXPECT_EQ(slurp(dir / "a/b/c/p1.png"), p1);
        EXPECT_TRUE(fs::exists(dir / "a/b/c/p2.png"));
    }
    run = qfx({"--no-clobber", "p1.png", "a/b/c/p0.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("a/b/c/p0.png exists, kept (--no-clobber)"), std::string::npos) << run.err;
    EXPECT_EQ(slurp(dir / "a/b/c/p0.png"), "old");
    save(dir / "file", {'x'});
    run = qfx({"-o", "file/sub", "p1.png"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("-o file/sub: cannot create the output folder"), std::string::npos) << run.err;
}

}  // namespace
