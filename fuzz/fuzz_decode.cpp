// Fuzz target for the host's decoders: any bytes, in particular corrupt and truncated PNG, JPEG, WebP
// and TIFF files, and their metadata (EXIF read and re-saved by libexif, ICC, XMP, resolution),
// decoded strictly and leniently. Checks: no crash or sanitizer report; a failure leaves the image
// empty and gives a reason; a success gives width x height words within the limits, is accepted by
// lenient decoding with the same words and is covered by the memory estimate; a decoded image
// survives a PNG round trip through the parallel encoder word for word, with a level, filter and
// strip height taken from the input and the same bytes on one thread as on several (grey images also
// as grey PNGs); turning it
// upright keeps its words.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <algorithm>

#include "alpha.hpp"
#include "codecs.hpp"
#include "metadata.hpp"
#include "png_io.hpp"

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "FAULT (decode): %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qfx_io::Limits limits;
    limits.max_pixels = uint64_t{1} << 22;  // bounds the memory a hostile header can ask for
    uint64_t need = 0;
    const std::string refused = qfx_io::decode_memory(data, size, limits, need);
    qfx_io::Metadata meta;
    if (qfx_io::read_metadata(data, size, meta).empty()) {
        if (meta.orientation < 1 || meta.orientation > 8) fault("an orientation outside 1-8");
        if (!meta.exif.empty()) (void)qfx_io::exif_upright(meta.exif, 17, 5);
    }
    qfx_io::Image image;
    const std::string error = qfx_io::decode_image(data, size, image, limits);

    // Lenient decoding accepts everything strict decoding does, with the same pixels.
    qfx_io::Limits lenient = limits;
    lenient.lenient = true;
    std::vector<std::string> warnings;
    lenient.warnings = &warnings;
    qfx_io::Image lenient_image;
    const std::string lenient_error = qfx_io::decode_image(data, size, lenient_image, lenient);
    if (error.empty() && (!lenient_error.empty() || lenient_image.pixels != image.pixels)) {
        fault("lenient decoding differs from strict decoding on a file both accept");
    }
    if (!lenient_error.empty() && !lenient_image.pixels.empty()) fault("a failed decode left an image behind");

    if (!error.empty()) {
        if (image.width != 0 || image.height != 0 || !image.pixels.empty()) {
            fault("a failed decode left an image behind");
        }
        return 0;
    }
    if (!refused.empty()) fault("the memory estimate refuses a file that decodes");
    if (image.width <= 0 || image.height <= 0) fault("a decoded image has no pixels");
    const uint64_t pixels = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
    if (pixels > limits.max_pixels) fault("a decoded image exceeds the limit");
    if (image.pixels.size() != pixels) fault("a decoded image holds the wrong number of words");
    if (need < pixels * 4) fault("the memory estimate is below the decoded image");

    if (pixels <= 65536) {
        qfx_io::PngOptions options;
        options.level = int(size % 10);
        options.filter = qfx_io::PngFilter(data[size / 2] % 6);
        // Short strips, but at most about 64 of them: each strip re-filters up to 32 KiB of the rows
        // above it for its dictionary, and a few bytes of TIFF can describe a tall image of one column.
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
        if (qfx_io::is_grey(image)) {  // grey and grey + alpha rows through the same encoder
            qfx_io::EncodeOptions grey;
            grey.grey = true;
            grey.png = options;
            std::vector<uint8_t> file;
            qfx_io::Image back;
            if (!qfx_io::encode_image(qfx_io::Format::png, image, grey, file).empty() ||
                !qfx_io::decode_image(file.data(), file.size(), back, limits).empty() || back.pixels != image.pixels)
                fault("the grey PNG round trip changed the image");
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
