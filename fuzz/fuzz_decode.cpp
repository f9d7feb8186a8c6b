// Fuzz target for the host's decoders: any bytes, in particular corrupt and truncated PNG, JPEG, WebP
// and TIFF files, and their metadata (EXIF read and re-saved by libexif, ICC, XMP, resolution).
// Checks: no crash or sanitizer report; a failure leaves the image empty and gives a reason; a
// success gives width x height words within the limits; a decoded image survives a PNG round trip
// through the parallel encoder word for word, with a level, filter and strip height taken from the
// input and the same bytes on one thread as on several; turning it upright keeps its words.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <algorithm>

#include "image_io.hpp"
#include "metadata.hpp"

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "FAULT (decode): %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qfx_io::Limits limits;
    limits.max_pixels = uint64_t{1} << 22;  // bounds the memory a hostile header can ask for
    qfx_io::Metadata meta;
    if (qfx_io::read_metadata(data, size, meta).empty()) {
        if (meta.orientation < 1 || meta.orientation > 8) fault("an orientation outside 1-8");
        if (!meta.exif.empty()) (void)qfx_io::exif_upright(meta.exif, 17, 5);
    }
    qfx_io::Image image;
    const std::string error = qfx_io::decode_image(data, size, image, limits);
    if (!error.empty()) {
        if (image.width != 0 || image.height != 0 || !image.pixels.empty()) {
            fault("a failed decode left an image behind");
        }
        return 0;
    }
    if (image.width <= 0 || image.height <= 0) fault("a decoded image has no pixels");
    const uint64_t pixels = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
    if (pixels > limits.max_pixels) fault("a decoded image exceeds the limit");
    if (image.pixels.size() != pixels) fault("a decoded image holds the wrong number of words");

    if (pixels <= 65536) {
        qfx_io::PngOptions options;
        options.level = int(size % 10);
        options.filter = qfx_io::PngFilter(data[size / 2] % 6);
        // Short strips, but at most about 64 of them: a few bytes of TIFF can describe a tall image
        // of one column, and each strip costs a deflate stream of its own.
        options.strip_rows = std::max(1 + int(data[size - 1] % 8), image.height / 64);
        options.threads = 1;
        std::vector<uint8_t> png;
        if (!qfx_io::encode_png(image, png, options).empty()) fault("a decoded image does not encode");
        options.threads = 3;
        std::vector<uint8_t> threaded;
        if (!qfx_io::encode_png(image, threaded, options).empty() || threaded != png)
            fault("the encoder's bytes depend on the thread count");
        qfx_io::Image again;
        if (!qfx_io::decode_image(png.data(), png.size(), again, limits).empty()) {
            fault("an encoded PNG does not decode");
        }
        if (again.width != image.width || again.height != image.height || again.pixels != image.pixels) {
            fault("the PNG round trip changed the image");
        }
        qfx_io::Image upright = image;
        if (!qfx_io::apply_orientation(upright, meta.orientation)) fault("orientation ran out of memory");
        std::vector<uint32_t> a = image.pixels, b = upright.pixels;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        if (a != b || uint64_t(upright.width) * uint64_t(upright.height) != pixels)
            fault("turning upright changed the words");
    }
    return 0;
}
