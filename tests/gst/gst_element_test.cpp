// The GStreamer element qfx against the library: every word it writes equals the same chain run on the
// frame as qfx runs it on a file (premultiplied, the effects, unpremultiplied), its seeds advanced by
// the frame number; on videotestsrc's patterns and random words with alpha, odd sizes, padded rows and
// every format; animate off; a chain changed while frames flow; bad chains on the bus.
#include <gtest/gtest.h>

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "alpha.hpp"
#include "effects.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QFX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QFX_TEST_ASAN)
// GLib keeps its interned strings and what its constructors allocate for the life of the process;
// whole stacks are needed to tell those from the tests' own.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:g_intern_static_string\nleak:_dl_init\n"; }
#endif

namespace {

struct Format {
    const char* name;
    GstVideoFormat format;
    bool swap;    // R and B in the other order than the library's words
    bool opaque;  // the fourth byte is no alpha
};
const Format formats[] = {{"BGRA", GST_VIDEO_FORMAT_BGRA, false, false},
                          {"BGRx", GST_VIDEO_FORMAT_BGRx, false, true},
                          {"RGBA", GST_VIDEO_FORMAT_RGBA, true, false},
                          {"RGBx", GST_VIDEO_FORMAT_RGBx, true, true}};

struct Frame {
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> bytes;  // stride * height

    uint32_t word(int x, int y) const {
        uint32_t w;
        std::memcpy(&w, &bytes[size_t(y) * size_t(stride) + size_t(x) * 4], 4);
        return w;
    }
};

uint32_t swap_red_blue(uint32_t w) { return (w & 0xFF00FF00u) | (w >> 16 & 0xFFu) | (w & 0xFFu) << 16; }

// `steps` with "{k}" in a seed replaced by base + k.
std::string with_frame(std::string step, uint64_t k) {
    const size_t at = step.find("{+");
    if (at == std::string::npos) return step;
    const size_t end = step.find('}', at);
    const uint64_t base = std::stoull(step.substr(at + 2, end - at - 2));
    return step.replace(at, end - at + 1, std::to_string(base + k));
}

// What qfx makes of the frame as a file: words, premultiplied, the steps, straight again; rows packed.
std::vector<uint32_t> as_file(const Frame& frame, const Format& format, const std::vector<std::string>& steps,
                              uint64_t k) {
    qfx_io::Image image;
    image.width = frame.width;
    image.height = frame.height;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            uint32_t w = frame.word(x, y);
            if (format.swap) w = swap_red_blue(w);
            if (format.opaque) w |= 0xFF000000u;
            image.pixels.push_back(w);
        }
    qfx_io::premultiply(image);
    for (const std::string& step : steps) {
        const std::string error = qfx_cli::apply_step(qfx_cli::parse_step(with_frame(step, k)), image, {});
        EXPECT_EQ(error, "") << step;
    }
    qfx_io::unpremultiply(image);
    if (format.swap)
        for (uint32_t& w : image.pixels) w = swap_red_blue(w);
    return image.pixels;
}

// The library on the frame as it lies, rows padded: the picture's words converted as in as_file, the
// effects called serially with the frame's stride; padding words are whatever the effects make of
// them (whole-buffer passes transform them like pixels).
Frame in_place(const Frame& frame, const Format& format, const std::vector<std::string>& steps) {
    Frame out = frame;
    auto picture = [&](auto convert) {
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                uint8_t* at = &out.bytes[size_t(y) * size_t(out.stride) + size_t(x) * 4];
                uint32_t w;
                std::memcpy(&w, at, 4);
                w = convert(w);
                std::memcpy(at, &w, 4);
            }
    };
    picture([&](uint32_t w) {
        if (format.swap) w = swap_red_blue(w);
        return format.opaque ? w | 0xFF000000u : qfx_io::premultiply_word(w);
    });
    for (const std::string& text : steps) {
        const qfx_cli::Step step = qfx_cli::parse_step(text);
        EXPECT_EQ(step.effect->run(reinterpret_cast<uint32_t*>(out.bytes.data()), out.width, out.height, out.stride,
                                   step.values.data(), 1),
                  0)
            << text;
    }
    picture([&](uint32_t w) {
        if (!format.opaque) w = qfx_io::unpremultiply_word(w);
        return format.swap ? swap_red_blue(w) : w;
    });
    return out;
}

std::string chain_text(const std::vector<std::string>& steps, uint64_t k) {
    std::string text;
    for (const std::string& step : steps) {
        if (!text.empty()) text.push_back(' ');
        text.append(with_frame(step, k));
    }
    return text;
}

std::string registry;

void init() {
    static const bool done = [] {
        // The element from the build tree, in a registry file of this process's own (test programs
        // run at once), scanned in this process: a sanitized plugin loads only where the sanitizer's
        // runtime is, not in gst-plugin-scanner.
        registry = std::string(QFX_GST_REGISTRY) + "." + std::to_string(::getpid()) + ".bin";
        ::setenv("GST_PLUGIN_PATH", QFX_GST_PLUGIN_DIR, 1);
        ::setenv("GST_REGISTRY", registry.c_str(), 1);
        ::setenv("GST_REGISTRY_FORK", "no", 1);
        gst_init(nullptr, nullptr);
        std::atexit([] { std::remove(registry.c_str()); });
        return true;
    }();
    (void)done;
}

GstBuffer* to_buffer(const Frame& frame, const Format& format) {
    GstBuffer* buffer = gst_buffer_new_memdup(frame.bytes.data(), frame.bytes.size());
    gsize offset[GST_VIDEO_MAX_PLANES] = {0};
    gint stride[GST_VIDEO_MAX_PLANES] = {frame.stride};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, format.format, guint(frame.width),
                                   guint(frame.height), 1, offset, stride);
    return buffer;
}

Frame from_buffer(GstBuffer* buffer, const Frame& like) {
    Frame out = like;
    GstMapInfo map;
    EXPECT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    EXPECT_EQ(map.size, like.bytes.size());
    out.bytes.assign(map.data, map.data + std::min(map.size, like.bytes.size()));
    out.bytes.resize(like.bytes.size());
    gst_buffer_unmap(buffer, &map);
    return out;
}

// The element in a harness, fed frames of one format and size.
struct Element {
    GstHarness* h;
    Element(const Format& format, int width, int height, const std::string& effects, int threads = 0) {
        init();
        h = gst_harness_new("qfx");
        g_object_set(h->element, "effects", effects.c_str(), "threads", threads, nullptr);
        const std::string caps = std::string("video/x-raw,format=") + format.name + ",width=" + std::to_string(width) +
                                 ",height=" + std::to_string(height) + ",framerate=30/1";
        gst_harness_set_src_caps_str(h, caps.c_str());
    }
    ~Element() { gst_harness_teardown(h); }
    Frame run(const Frame& frame, const Format& format) {
        EXPECT_EQ(gst_harness_push(h, to_buffer(frame, format)), GST_FLOW_OK);
        GstBuffer* out = gst_harness_pull(h);
        Frame result = from_buffer(out, frame);
        gst_buffer_unref(out);
        return result;
    }
};

// Every word of the picture equals `want` (rows packed).
void expect_words(const Frame& got, const std::vector<uint32_t>& want, const std::string& what) {
    size_t wrong = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            if (got.word(x, y) != want[size_t(y) * size_t(got.width) + size_t(x)] && wrong++ == 0)
                ADD_FAILURE() << what << ": first differing word at " << x << "," << y;
    EXPECT_EQ(wrong, 0u) << what;
}

const std::vector<std::string> long_chain = {"bloom:sigma=2", "film_grain:amount=0.2,seed={+3}", "chromatic_aberration",
                                             "glitch_displacement:seed={+40}", "drop_shadow:sigma=2", "scanlines"};

// Frames of videotestsrc in `format` (translucent colours where the format has alpha).
std::vector<Frame> test_frames(const char* pattern, const Format& format, int width, int height, int count) {
    init();
    const std::string description = std::string("videotestsrc pattern=") + pattern + (format.opaque ? "" : " background-color=0x40102030 foreground-color=0xC0E0F0A0") +
                                    " ! capsfilter caps=video/x-raw,format=" + format.name +
                                    ",width=" + std::to_string(width) + ",height=" + std::to_string(height);
    GstHarness* src = gst_harness_new_parse(description.c_str());
    gst_harness_play(src);
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i) {
        GstBuffer* buffer = gst_harness_pull(src);
        Frame like{width, height, width * 4, std::vector<uint8_t>(size_t(width) * size_t(height) * 4)};
        frames.push_back(from_buffer(buffer, like));
        gst_buffer_unref(buffer);
    }
    gst_harness_teardown(src);
    return frames;
}

TEST(Element, WordsEqualTheLibraryOnVideoTestPatternsInEveryFormat) {
    struct Size {
        int width, height;
    } sizes[] = {{37, 23}, {9, 5}, {64, 1}};  // videotestsrc writes outside its rows below 8 pixels wide
    int threads = 0;
    for (const Format& format : formats)
        for (const Size& size : sizes)
            for (const char* pattern : {"smpte", "snow", "circular"}) {
                const std::string what = std::string(format.name) + " " + std::to_string(size.width) + "x" +
                                         std::to_string(size.height) + " " + pattern;
                const std::vector<Frame> frames = test_frames(pattern, format, size.width, size.height, 3);
                Element element(format, size.width, size.height, chain_text(long_chain, 0), threads);
                threads = threads == 0 ? 1 : 0;
                for (size_t k = 0; k < frames.size(); ++k)
                    expect_words(element.run(frames[k], format), as_file(frames[k], format, long_chain, k),
                                 what + " frame " + std::to_string(k));
            }
}

// Random words, every alpha, rows padded (a video meta with a larger stride).
Frame random_frame(int width, int height, int padding, uint32_t seed) {
    std::mt19937 random(seed);
    Frame frame{width, height, width * 4 + padding, {}};
    frame.bytes.resize(size_t(frame.stride) * size_t(height));
    for (uint8_t& b : frame.bytes) b = static_cast<uint8_t>(random());
    for (int y = 0; y < height; ++y)  // a run of opaque words in every row
        for (int x = 0; x < width / 3; ++x) frame.bytes[size_t(y) * size_t(frame.stride) + size_t(x) * 4 + 3] = 255;
    return frame;
}

TEST(Element, WordsEqualTheLibraryOnRandomAlphaAndPaddedRows) {
    const std::vector<std::string> chain = {"vignette:strength=0.8", "gaussian_blur:sigma=1.5", "color_grade:saturation=1.4",
                                            "tone_map_aces", "box_blur_integral:box_radius=2"};
    for (const Format& format : formats)
        // The last is large enough for the conversions to run in bands on several threads.
        for (const Frame& frame : {random_frame(29, 17, 12, 11), random_frame(1, 7, 4, 12), random_frame(401, 333, 8, 13)}) {
        Element element(format, frame.width, frame.height, chain_text(chain, 0));
        const Frame got = element.run(frame, format);
        expect_words(got, as_file(frame, format, chain, 0), format.name);
        EXPECT_TRUE(got.bytes == in_place(frame, format, chain).bytes) << format.name << ": padding included";
        }
}

TEST(Element, AnimateOffGivesEveryFrameTheGivenSeeds) {
    const Format& format = formats[0];
    const Frame frame = random_frame(31, 11, 0, 5);
    const std::vector<std::string> chain = {"film_grain:amount=0.4,seed=8", "glitch_displacement:seed=2"};
    Element still(format, frame.width, frame.height, chain_text(chain, 0));
    g_object_set(still.h->element, "animate", FALSE, nullptr);
    Element moving(format, frame.width, frame.height, chain_text(chain, 0));
    const std::vector<uint32_t> first = as_file(frame, format, chain, 0);
    for (int k = 0; k < 3; ++k) expect_words(still.run(frame, format), first, "still frame " + std::to_string(k));
    const Frame a = moving.run(frame, format), b = moving.run(frame, format);
    EXPECT_NE(a.bytes, b.bytes);  // animated: the grain moves
}

TEST(Element, AChainChangedWhileFramesFlowAppliesFromTheNextFrame) {
    const Format& format = formats[2];
    const Frame frame = random_frame(40, 30, 0, 9);
    const std::vector<std::string> a = {"vignette:strength=0.9"}, b = {"scanlines:spacing=3", "color_grade:gamma=1.5"};
    const std::vector<uint32_t> want_a = as_file(frame, format, a, 0), want_b = as_file(frame, format, b, 0);
    // From no effects (buffers pass untouched) to a chain and back.
    Element element(format, frame.width, frame.height, "");
    EXPECT_TRUE(element.run(frame, format).bytes == frame.bytes) << "no effects";
    g_object_set(element.h->element, "effects", chain_text(a, 0).c_str(), nullptr);
    expect_words(element.run(frame, format), want_a, "before");
    g_object_set(element.h->element, "effects", chain_text(b, 0).c_str(), nullptr);
    expect_words(element.run(frame, format), want_b, "after");
    g_object_set(element.h->element, "effects", " ", nullptr);
    EXPECT_TRUE(element.run(frame, format).bytes == frame.bytes) << "no effects again";
    g_object_set(element.h->element, "effects", chain_text(a, 0).c_str(), nullptr);

    // Set from another thread as frames flow: each frame is wholly one chain or the other.
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; !stop; ++i)
            g_object_set(element.h->element, "effects", chain_text(i % 2 ? a : b, 0).c_str(), nullptr);
    });
    int mixed = 0;
    for (int i = 0; i < 200; ++i) {
        const Frame got = element.run(frame, format);
        std::vector<uint32_t> words;
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < got.width; ++x) words.push_back(got.word(x, y));
        mixed += words != want_a && words != want_b;
    }
    stop = true;
    setter.join();
    EXPECT_EQ(mixed, 0);
}

// qfx's own error line for the chain, without "qfx: " and the newline.
std::string qfx_error(const std::string& chain) {
    const std::string command = std::string(QFX_BINARY) + " --raw 2x2 /dev/null /dev/null '" + chain + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char chunk[256];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
    ::pclose(pipe);
    EXPECT_EQ(text.rfind("qfx: ", 0), 0u) << text;
    return text.substr(5, text.size() - 6);
}

// The first error on the pipeline's bus within a few seconds, or empty.
std::string bus_error(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND, GST_MESSAGE_ERROR);
    std::string text;
    if (message != nullptr) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        text = error->message;
        g_error_free(error);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return text;
}

TEST(Element, BadChainsAreErrorsOnTheBusWithQfxTexts) {
    init();
    for (const std::string chain : {"bloom:sigma=x", "vignete", "drop_shadow:grow=1", "scanlines bloom:sigma"}) {
        GstElement* pipeline = gst_parse_launch("videotestsrc num-buffers=3 ! qfx name=fx ! fakesink", nullptr);
        ASSERT_NE(pipeline, nullptr);
        GstElement* fx = gst_bin_get_by_name(GST_BIN(pipeline), "fx");
        g_object_set(fx, "effects", chain.c_str(), nullptr);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        EXPECT_EQ(bus_error(pipeline), qfx_error(chain)) << chain;
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(fx);
        gst_object_unref(pipeline);
    }

    // Set while playing: the stream stops with the error.
    GstElement* pipeline = gst_parse_launch("videotestsrc is-live=true ! qfx name=fx effects=vignette ! fakesink", nullptr);
    GstElement* fx = gst_bin_get_by_name(GST_BIN(pipeline), "fx");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    g_object_set(fx, "effects", "vignette:strength=abc", nullptr);
    EXPECT_EQ(bus_error(pipeline), qfx_error("vignette:strength=abc"));
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(fx);
    gst_object_unref(pipeline);
}

}  // namespace
