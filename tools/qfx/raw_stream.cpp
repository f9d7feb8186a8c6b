/*
 * Streams fixed-size pixel frames from one file descriptor to another, running each through the
 * effect chain in place. Two small parsers turn option text into a frame size and a pixel layout,
 * and throw UsageError for text they do not accept. The streaming loop overlaps three stages:
 * reading the coming frame and writing the finished one run as async tasks, while the chain runs
 * on the calling thread. The stages share three buffers without a lock, so safety rests on the
 * order in which the loop waits for the futures.
 */
#include "raw_stream.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <future>

#include <fcntl.h>
#include <unistd.h>

#include "image.hpp"

namespace qfx_cli {
namespace {

// With error 0, fewer bytes than asked for means the input ended; after a failed read, bytes still
// counts what came before it.
struct ReadResult {
    size_t bytes = 0;
    int error = 0;  // errno of a failed read
};

// Reads until `size` bytes or the end of the input.
ReadResult read_frame(int fd, uint8_t* data, size_t size) {
    ReadResult result;
    while (result.bytes < size) {
        // A pipe may hand over less than a frame at a time, so each call asks for the remainder at
        // the advanced offset.
        const ssize_t n = ::read(fd, data + result.bytes, size - result.bytes);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            result.error = errno;
            break;
        }
        result.bytes += size_t(n);
    }
    return result;
}

// 0 on success, else errno.
int write_frame(int fd, const uint8_t* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += size_t(n);
    }
    return 0;
}

}  // namespace

void parse_raw_size(const std::string& option, const std::string& text, RawOptions& raw) {
    const size_t x = text.find('x');
    // from_chars stops at the first character it cannot use, so the end check rejects trailing
    // text: "1920x1080x2" splits at the first x and fails on "1080x2". Zero, negative and
    // out-of-range numbers fail too.
    auto whole = [&](std::string_view part, int32_t& out) {
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
        return ec == std::errc{} && end == part.data() + part.size() && out > 0;
    };
    const std::string_view all(text);
    if (x == std::string::npos || !whole(all.substr(0, x), raw.width) || !whole(all.substr(x + 1), raw.height))
        throw UsageError(option + " " + text + ": expected WIDTHxHEIGHT, such as 1920x1080");
    // Both sides are known to be positive here, so the widening casts cannot wrap.
    if (std::string error = qfx_io::check_geometry(uint64_t(raw.width), uint64_t(raw.height), {}); !error.empty())
        throw UsageError(option + " " + text + ": " + error);
}

Layout parse_pixel_format(const std::string& option, const std::string& text) {
    if (text == "bgra") return Layout::bgra;
    if (text == "bgrx") return Layout::bgrx;
    if (text == "rgba") return Layout::rgba;
    if (text == "rgbx") return Layout::rgbx;
    throw UsageError(option + " " + text + ": expected bgra, bgrx, rgba or rgbx");
}

int run_raw(const std::vector<std::string>& positional, const RawOptions& raw, int32_t threads) {
    if (positional.size() < 2) throw UsageError("--raw: expected INPUT OUTPUT [EFFECT...] (see qfx --help)");
    // The chains are parsed before any file is opened, so a bad effect argument throws before
    // O_TRUNC can empty an existing output.
    std::vector<Step> steps;
    for (size_t i = 2; i < positional.size(); ++i)
        for (Step& step : parse_chain(positional[i])) steps.push_back(std::move(step));
    const std::string& input = positional[0];
    const std::string& output = positional[1];
    if (input == "-" && ::isatty(STDIN_FILENO) != 0)
        throw UsageError("-: standard input is a terminal; pipe frames in or name a file");
    if (output == "-" && ::isatty(STDOUT_FILENO) != 0)
        throw UsageError("-: standard output is a terminal; redirect it to a file or a pipe");
    const std::string in_name = input == "-" ? "(standard input)" : input;
    const std::string out_name = output == "-" ? "(standard output)" : output;

    const int in = input == "-" ? STDIN_FILENO : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::fprintf(stderr, "qfx: error: %s: %s\n", in_name.c_str(), std::strerror(errno));
        return 1;
    }
    const int out = output == "-" ? STDOUT_FILENO : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        std::fprintf(stderr, "qfx: error: %s: %s\n", out_name.c_str(), std::strerror(errno));
        return 1;
    }
    // Widened before multiplying, so the product is not computed in 32 bits; 1920x1080 gives
    // 8294400 bytes.
    const size_t frame_bytes = size_t(raw.width) * size_t(raw.height) * 4;
    const FrameSettings settings{threads, raw.animate};
    // While a frame runs through the chain, the next one is read and the one before is written: three
    // buffers, frame k in buffers[k % 3].
    std::vector<uint8_t> buffers[3];
    for (auto& buffer : buffers) buffer.resize(frame_bytes);
    auto read_into = [&](uint64_t frame) { return read_frame(in, buffers[frame % 3].data(), frame_bytes); };
    auto write_from = [&](uint64_t frame) { return write_frame(out, buffers[frame % 3].data(), frame_bytes); };
    // The futures are declared after the buffers and so destroyed first; a future from std::async
    // waits for its task, which keeps the buffers alive on every early return.
    std::future<ReadResult> next = std::async(std::launch::async, read_into, 0);
    std::future<int> written;
    // Waits for the write of the frame before; -1 when the output failed (the run's status is then
    // `status`), else 0. A closed pipe ends the stream as the input's end would.
    int status = 0;
    auto previous_written = [&] {
        // get() leaves the future invalid, so before the first write, or when called again, this
        // yields 0.
        const int error = written.valid() ? written.get() : 0;
        if (error == 0) return 0;
        if (error != EPIPE) std::fprintf(stderr, "qfx: error: %s: %s\n", out_name.c_str(), std::strerror(error));
        status = error == EPIPE ? 0 : 1;
        return -1;
    };
    for (uint64_t frame = 0;; ++frame) {
        const ReadResult got = next.get();
        if (got.error != 0 || got.bytes < frame_bytes) {
            // Every whole frame before it is out first.
            if (previous_written() != 0) return status;
            if (got.error != 0) {
                std::fprintf(stderr, "qfx: error: %s: %s\n", in_name.c_str(), std::strerror(got.error));
                return 1;
            }
            // Ending exactly between frames is success, as is an input with no frames at all.
            if (got.bytes == 0) return 0;
            std::fprintf(stderr, "qfx: error: %s: short final frame: %zu of %zu bytes (frame %llu)\n",
                         in_name.c_str(), got.bytes, frame_bytes, static_cast<unsigned long long>(frame + 1));
            return 1;
        }
        // For frame 3 this reads frame 4 into buffer 1, whose write was waited for during frame 2,
        // while frame 2 may still be going out from buffer 2.
        next = std::async(std::launch::async, read_into, frame + 1);  // into the buffer written two frames ago
        if (std::string error = apply_to_frame(steps, buffers[frame % 3].data(), raw.width, raw.height, raw.width * 4,
                                               raw.layout, frame, settings);
            !error.empty()) {
            // The frame before still gets out, but the result is ignored since the run fails
            // either way.
            previous_written();
            std::fprintf(stderr, "qfx: error: %s: frame %llu: %s\n", in_name.c_str(),
                         static_cast<unsigned long long>(frame + 1), error.c_str());
            return 1;
        }
        // Waiting here keeps one write in flight at a time, so frames leave in order.
        if (previous_written() != 0) return status;
        written = std::async(std::launch::async, write_from, frame);
    }
}

}  // namespace qfx_cli
