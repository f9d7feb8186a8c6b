// Frames per second through the GStreamer element qfx, on frames read from a raw BGRA file, beside a
// memcpy of one frame in the same process.
//   qfx_element_bench FRAMES.raw WIDTHxHEIGHT SECONDS CASE...
// CASE is THREADS:CHAIN ("0:bloom vignette"). Prints one line per case, tab-separated:
//   element  THREADS  CHAIN  MS_PER_FRAME  FRAMES_TIMED
// and first a line "memcpy  1  -  MS_PER_FRAME  COUNT". Each buffer goes through the element in place
// (pulled back and pushed again), so the times hold no copy but the element's own.
#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s FRAMES.raw WIDTHxHEIGHT SECONDS THREADS:CHAIN...\n", argv[0]);
        return 2;
    }
    gst_init(nullptr, nullptr);
    int width = 0, height = 0;
    if (std::sscanf(argv[2], "%dx%d", &width, &height) != 2) return 2;
    const double budget = std::atof(argv[3]);
    const size_t frame_bytes = size_t(width) * size_t(height) * 4;
    std::ifstream file(argv[1], std::ios::binary);
    std::vector<std::vector<uint8_t>> frames;
    for (std::vector<uint8_t> frame(frame_bytes); frames.size() < 8 && file.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame_bytes));)
        frames.push_back(frame);
    if (frames.empty()) {
        std::fprintf(stderr, "%s: no whole frame\n", argv[1]);
        return 1;
    }

    {
        std::vector<uint8_t> target(frame_bytes);
        size_t count = 0;
        const Clock::time_point start = Clock::now();
        do {
            std::memcpy(target.data(), frames[count % frames.size()].data(), frame_bytes);
            ++count;
        } while (seconds_since(start) < budget / 4 || count < 10);
        std::printf("memcpy\t1\t-\t%.3f\t%zu\n", 1e3 * seconds_since(start) / double(count), count);
    }

    const std::string caps = "video/x-raw,format=BGRA,width=" + std::to_string(width) +
                             ",height=" + std::to_string(height) + ",framerate=30/1";
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t colon = arg.find(':');
        const int threads = std::atoi(arg.substr(0, colon).c_str());
        const std::string chain = arg.substr(colon + 1);
        GstHarness* h = gst_harness_new("qfx");
        g_object_set(h->element, "effects", chain.c_str(), "threads", threads, nullptr);
        gst_harness_set_src_caps_str(h, caps.c_str());
        std::vector<GstBuffer*> buffers;
        for (const auto& frame : frames) buffers.push_back(gst_buffer_new_memdup(frame.data(), frame.size()));
        auto once = [&](size_t k) {
            GstBuffer*& buffer = buffers[k % buffers.size()];
            if (gst_harness_push(h, buffer) != GST_FLOW_OK) {
                std::fprintf(stderr, "%s: the element failed\n", chain.c_str());
                std::exit(1);
            }
            buffer = gst_harness_pull(h);
        };
        for (size_t k = 0; k < 2; ++k) once(k);  // scratch memory and workers in place
        size_t count = 0;
        const Clock::time_point start = Clock::now();
        do once(count++);
        while (seconds_since(start) < budget || count < 5);
        std::printf("element\t%d\t%s\t%.3f\t%zu\n", threads, chain.c_str(), 1e3 * seconds_since(start) / double(count),
                    count);
        std::fflush(stdout);
        for (GstBuffer* buffer : buffers) gst_buffer_unref(buffer);
        gst_harness_teardown(h);
    }
    return 0;
}
