// qfx --raw: frame streams in, frame streams out. Every frame's words equal those of the same chain run
// on the frame as a file (premultiplied and back, the seeds advanced by the frame number); short
// final frames, empty inputs, closed outputs and usage errors.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "alpha.hpp"
#include "cli_support.hpp"
#include "effects.hpp"

namespace fs = std::filesystem;
using qfx_cli_test::Outcome;
using qfx_cli_test::quote;
using qfx_cli_test::slurp;

namespace {

constexpr int width = 13, height = 7;
// 13 x 7 pixels of 4 bytes make 364, the number that the short-frame message below spells out as
// text. Changing the size means changing that message and each "13x7" argument too.
constexpr size_t frame_bytes = size_t(width) * height * 4;

class Raw : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so the pattern is a mutable string and `dir` takes
        // it only after the call has succeeded.
        std::string pattern = (fs::temp_directory_path() / "qfx_raw_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs `command` (sh) in the test folder; {qfx} is replaced by the binary.
    Outcome sh(std::string command) const {
        // Each pass replaces one occurrence and searches again from the start; 5 is the length of
        // "{qfx}".
        for (size_t at; (at = command.find("{qfx}")) != std::string::npos;) command.replace(at, 5, quote(QFX_BINARY));
        // The braces make both redirections cover the whole command. Without them they would bind
        // to its last part only, and output from earlier parts would escape the capture.
        const std::string full = "cd " + quote(dir.string()) + " && { " + command + "; } >" +
                                 quote((dir / ".out").string()) + " 2>" + quote((dir / ".err").string());
        Outcome run;
        const int raw = std::system(full.c_str());
        // std::system returns a wait status, not an exit code. Death by a signal is mapped as
        // shells do it, so signal 13 becomes 141 and can't pass for an ordinary small status.
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        run.out = slurp(dir / ".out");
        run.err = slurp(dir / ".err");
        return run;
    }

    void save(const std::string& name, const std::string& bytes) const {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before a command reads it.
        std::ofstream(dir / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }

    fs::path dir;
};

// Frames of random words, alpha included, some opaque runs.
std::string random_frames(size_t count, uint32_t seed) {
    // The standard fixes this generator's sequence, so a seed gives the same words on every
    // platform.
    std::mt19937 random(seed);
    std::string bytes(count * frame_bytes, '\0');
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t word = random();
        // i / 4 is the pixel index: pixels 0 and 1 of each five are forced opaque, while 2 to 4
        // keep their random alpha.
        if (i / 4 % 5 < 2) word |= 0xFF000000u;
        std::memcpy(&bytes[i], &word, 4);
    }
    return bytes;
}

// Exchanges bits 16-23 with bits 0-7 and keeps the rest: 0x11223344 becomes 0x11443322. It is its
// own inverse, so as_file uses it both on the way in and on the way out.
uint32_t swap_red_blue(uint32_t w) { return (w & 0xFF00FF00u) | (w >> 16 & 0xFFu) | (w & 0xFFu) << 16; }

// The frame as qfx treats a file: to words, premultiplied, each step (its seeds given as `seed`), back.
std::string as_file(const std::string& frame, const std::vector<std::string>& steps, bool rgba) {
    qfx_io::Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * height);
    std::memcpy(image.pixels.data(), frame.data(), frame_bytes);
    if (rgba)
        for (uint32_t& w : image.pixels) w = swap_red_blue(w);
    qfx_io::premultiply(image);
    for (const std::string& text : steps) {
        const std::string error = qfx_cli::apply_step(qfx_cli::parse_step(text), image, {});
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return a string.
        EXPECT_EQ(error, "") << text;
    }
    qfx_io::unpremultiply(image);
    if (rgba)
        for (uint32_t& w : image.pixels) w = swap_red_blue(w);
    return std::string(reinterpret_cast<const char*>(image.pixels.data()), frame_bytes);
}

TEST_F(Raw, EveryFrameEqualsTheChainOnThatFrameWithSeedsByFrameNumber) {
    constexpr size_t frames = 4;
    const std::string in = random_frames(frames, 7);
    save("in.raw", in);
    struct Case {
        const char* options;
        bool rgba;
        bool animate;
    } cases[] = {{"", false, true}, {"--no-animate", false, false}, {"--pixel-format rgba -t 1", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // The quoted argument holds two steps and the next argument a third; together they must
        // act as the one chain of three that as_file is given.
        const Outcome run = sh(std::string("{qfx} --raw 13x7 ") + c.options +
                               " in.raw out.raw 'film_grain:amount=0.3,seed=5 vignette' glitch_displacement:seed=9");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::string out = slurp(dir / "out.raw");
        ASSERT_EQ(out.size(), in.size());
        for (size_t k = 0; k < frames; ++k) {
            // With animation, frame 3 runs with seeds 5 + 3 = 8 and 9 + 3 = 12; with --no-animate
            // each frame keeps 5 and 9.
            const size_t step = c.animate ? k : 0;
            const std::string want = as_file(in.substr(k * frame_bytes, frame_bytes),
                                             {"film_grain:amount=0.3,seed=" + std::to_string(5 + step), "vignette",
                                              "glitch_displacement:seed=" + std::to_string(9 + step)},
                                             c.rgba);
            // A plain truth check keeps a failure from printing 364 bytes of binary data.
            EXPECT_TRUE(out.compare(k * frame_bytes, frame_bytes, want) == 0) << "frame " << k;
        }
    }
}

TEST_F(Raw, EndsOnFrameBoundariesAndNamesAShortFinalFrame) {
    save("empty.raw", "");
    Outcome run = sh("{qfx} --raw 13x7 - - bloom < empty.raw");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");

    // 2 x 364 + 10 = 738 bytes. The message counts frames from 1, so the remainder is frame 3,
    // whereas the seed offsets count from 0.
    save("short.raw", random_frames(2, 3) + std::string(10, 'x'));
    run = sh("{qfx} --raw 13x7 - - scanlines < short.raw");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qfx: error: (standard input): short final frame: 10 of 364 bytes (frame 3)\n");
    EXPECT_EQ(run.out.size(), 2 * frame_bytes);  // the whole frames before it are written
}

TEST_F(Raw, AClosedOutputEndsTheRunCleanly) {
    save("many.raw", random_frames(400, 5));  // far more than a pipe holds
    // PIPESTATUS needs bash, as std::system runs sh. Its element 0 is the status of qfx; the
    // pipeline's own status would be that of head, which leaves after 100 bytes, less than one
    // frame.
    const Outcome run = sh("bash -c " + quote("{qfx} --raw 13x7 - - vignette < many.raw | head -c 100 >/dev/null; "
                                              "exit ${PIPESTATUS[0]}"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

TEST_F(Raw, UsageErrors) {
    struct Case {
        const char* args;
        const char* err;
    } cases[] = {
        {"--raw 13 - - bloom", "qfx: --raw 13: expected WIDTHxHEIGHT, such as 1920x1080\n"},
        {"--raw 0x5 - - bloom", "qfx: --raw 0x5: expected WIDTHxHEIGHT, such as 1920x1080\n"},
        {"--no-animate a.png b.png", "qfx: --no-animate: needs --raw WxH\n"},
        {"--raw 13x7 --pixel-format yuv - -", "qfx: --pixel-format yuv: expected bgra, bgrx, rgba or rgbx\n"},
        {"--raw 13x7 - - drop_shadow:grow=1",
         "qfx: drop_shadow:grow=1: grow=1 changes the frame size; video frames keep theirs\n"},
        {"--raw 13x7 - - integral_image", "qfx: integral_image: integral_image produces tables, not frames\n"},
    };
    for (const Case& c : cases) {
        // With empty standard input, a run that wrongly accepts its arguments ends at once instead
        // of waiting for data.
        const Outcome run = sh(std::string("{qfx} ") + c.args + " < /dev/null");
        // Status 2 marks a rejected command line, as opposed to the 1 that a short final frame
        // gives.
        EXPECT_EQ(run.status, 2) << c.args;
        EXPECT_EQ(run.err, c.err) << c.args;
    }
}

}  // namespace
