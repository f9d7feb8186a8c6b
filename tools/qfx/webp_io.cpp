#include "webp_io.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "codecs.hpp"
#include "metadata.hpp"

namespace qfx_io {
namespace {

// Callers test for VP8_STATUS_OK first; an OK status passed here would fall to the default and
// read as corruption.
const char* status_text(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "corrupt WebP: bad bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "corrupt WebP: file is truncated";
    default: return "corrupt WebP";
    }
}

// Frees the demuxer on each return path, including the one where WebPDemux gave null, which the
// delete call accepts.
struct Demuxer {
    WebPDemuxer* demux = nullptr;
    ~Demuxer() { WebPDemuxDelete(demux); }
};

struct Mux {
    WebPMux* mux = nullptr;
    ~Mux() { WebPMuxDelete(mux); }
};

// Both members are initialised in the constructor so the destructor can run after any early
// return. The writer owns the encoded bytes, so they must be copied out before this object goes.
struct Picture {
    WebPPicture picture;
    WebPMemoryWriter writer;
    Picture() {
        WebPPictureInit(&picture);
        WebPMemoryWriterInit(&writer);
    }
    ~Picture() {
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
    }
};

// Pages of memory for a decoded frame, taken as the decoder writes them and given back as they
// are moved on, so that the frame and the image never both hold all their pages at once.
class PageBuffer {
public:
    explicit PageBuffer(size_t bytes) : size_(bytes) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(p);
    }
    ~PageBuffer() { ::munmap(data_, size_); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    uint8_t* data() const { return data_; }
    // Gives back the whole pages below `end`.
    void release_below(size_t end) {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t whole = end / page * page;
        if (whole > released_) ::madvise(data_ + released_, whole - released_, MADV_DONTNEED);
        released_ = std::max(released_, whole);
    }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t released_ = 0;
};

// Decodes one VP8 or VP8L bitstream (with its ALPH chunk, or a whole still file) of `w` x `h`
// pixels into the words of a `canvas_w` x `canvas_h` canvas (`out`, empty on entry) at (x, y), on
// transparent black where the frame does not cover it. The canvas is taken once the frame decoded.
std::string decode_frame(const uint8_t* data, size_t size, uint32_t w, uint32_t h, uint32_t x, uint32_t y,
                         uint32_t canvas_w, uint32_t canvas_h, Image& out) {
    const size_t stride = size_t{w} * 4;
    PageBuffer frame(stride * h);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return "libwebp version mismatch";
    // Words are B, G, R, A bytes in memory; the decoder gives alpha 255 where the file has none.
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = frame.data();
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = stride * h;
    const VP8StatusCode status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status == VP8_STATUS_OUT_OF_MEMORY) throw std::bad_alloc();
    if (status != VP8_STATUS_OK) return "corrupt WebP: the image data does not decode";
    const bool whole = w == canvas_w && h == canvas_h;
    if (whole) out.pixels.reserve(size_t{w} * h);
    else out.pixels.assign(size_t{canvas_w} * canvas_h, 0);
    for (uint32_t row = 0; row < h; ++row) {
        if (whole) out.pixels.resize(size_t{row + 1} * w);
        std::memcpy(out.pixels.data() + size_t{y + row} * canvas_w + x, frame.data() + row * stride, stride);
        frame.release_below((row + 1) * stride);
    }
    return {};
}

}  // namespace

std::string webp_memory(const uint8_t* data, size_t size, const Limits& limits, uint64_t& bytes) {
    WebPBitstreamFeatures features;
    if (VP8StatusCode status = WebPGetFeatures(data, size, &features); status != VP8_STATUS_OK)
        return status_text(status);
    if (std::string error = check_geometry(uint32_t(features.width), uint32_t(features.height), limits);
        !error.empty())
        return error;
    // The pixel words (of the canvas, for an animation), the decoded frame beside them (given back
    // as it is moved over) or libwebp's own planes (ARGB for lossless, alpha for lossy) while it
    // decodes, and its tables.
    bytes = uint64_t(features.width) * uint64_t(features.height) * 8 + (uint64_t{4} << 20);
    return {};
}

std::string decode_webp(const uint8_t* data, size_t size, Image& out, const Limits& limits) {
    out = Image{};
    WebPBitstreamFeatures features;
    if (VP8StatusCode status = WebPGetFeatures(data, size, &features); status != VP8_STATUS_OK)
        return status_text(status);
    if (std::string error = check_geometry(uint32_t(features.width), uint32_t(features.height), limits);
        !error.empty())
        return error;
    std::string error;
    try {
        if (!features.has_animation) {
            error = decode_frame(data, size, uint32_t(features.width), uint32_t(features.height), 0, 0,
                                 uint32_t(features.width), uint32_t(features.height), out);
        } else {
            // An animation gives its first frame, placed on the canvas as a player shows it first:
            // on transparent black (the background colour is a hint players may ignore).
            const WebPData bytes{data, size};
            Demuxer d;
            d.demux = WebPDemux(&bytes);
            WebPIterator frame;
            if (d.demux == nullptr || !WebPDemuxGetFrame(d.demux, 1, &frame)) return "corrupt WebP: no frame";
            const uint32_t canvas_w = WebPDemuxGetI(d.demux, WEBP_FF_CANVAS_WIDTH);
            const uint32_t canvas_h = WebPDemuxGetI(d.demux, WEBP_FF_CANVAS_HEIGHT);
            const uint32_t frames = WebPDemuxGetI(d.demux, WEBP_FF_FRAME_COUNT);
            const uint32_t w = uint32_t(frame.width), h = uint32_t(frame.height);
            const uint32_t x = uint32_t(frame.x_offset), y = uint32_t(frame.y_offset);
            const WebPData fragment = frame.fragment;
            WebPDemuxReleaseIterator(&frame);
            if (canvas_w != uint32_t(features.width) || canvas_h != uint32_t(features.height) || w == 0 ||
                h == 0 || x + uint64_t{w} > canvas_w || y + uint64_t{h} > canvas_h)
                return "corrupt WebP: a frame outside the canvas";
            error = decode_frame(fragment.bytes, fragment.size, w, h, x, y, canvas_w, canvas_h, out);
            if (error.empty() && frames > 1)
                add_line(limits.notes,
                         "animated WebP of " + std::to_string(frames) + " frames: the first frame is read");
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    if (!error.empty()) {
        out = Image{};
        return error;
    }
    out.width = features.width;
    out.height = features.height;
    return {};
}

std::string read_webp_metadata(const uint8_t* data, size_t size, Metadata& out) {
    const WebPData bytes{data, size};
    Demuxer d;
    d.demux = WebPDemux(&bytes);
    if (d.demux == nullptr) return "corrupt WebP header";
    const uint32_t flags = WebPDemuxGetI(d.demux, WEBP_FF_FORMAT_FLAGS);
    auto chunk = [&](const char* fourcc, uint32_t flag, auto& target) {
        WebPChunkIterator it;
        if ((flags & flag) != 0 && WebPDemuxGetChunk(d.demux, fourcc, 1, &it)) {
            target.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
            WebPDemuxReleaseChunkIterator(&it);
        }
    };
    chunk("ICCP", ICCP_FLAG, out.icc);
    chunk("EXIF", EXIF_FLAG, out.exif);
    chunk("XMP ", XMP_FLAG, out.xmp);
    // Some writers keep JPEG's "Exif\0\0" in front of the TIFF header.
    if (out.exif.size() >= 6 && std::memcmp(out.exif.data(), "Exif\0\0", 6) == 0)
        out.exif.erase(out.exif.begin(), out.exif.begin() + 6);
    adopt_exif(out);
    return {};
}

std::string encode_webp(const Image& image, int quality, bool lossless, const Metadata* metadata,
                        std::vector<uint8_t>& out) {
    out.clear();
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != size_t(image.width) * size_t(image.height))
        return "invalid image geometry";
    if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
        return "image is too large for WebP (at most 16383 pixels a side)";
    WebPConfig config;
    if (!WebPConfigInit(&config)) return "libwebp version mismatch";
    // Out-of-range values are clamped, so 0 becomes 1 and 150 becomes 100; lossless mode replaces
    // the result below.
    config.quality = static_cast<float>(std::clamp(quality, 1, 100));
    config.lossless = lossless ? 1 : 0;
    config.exact = 1;  // colour under alpha 0 stays as given
    if (lossless) {
        // Quality is effort in lossless mode: on a 12 Mpx photograph this setting took 1.2 s where
        // effort 92 with method 4 took 7.9 s, for a file 0.2 % larger.
        config.quality = 25;
        config.method = 1;
    }
    Picture p;
    // Must be set before the import, which fills either ARGB or YUV planes according to it.
    p.picture.use_argb = lossless ? 1 : 0;
    p.picture.width = image.width;
    p.picture.height = image.height;
    p.picture.writer = WebPMemoryWrite;
    p.picture.custom_ptr = &p.writer;
    if (!WebPPictureImportBGRA(&p.picture, reinterpret_cast<const uint8_t*>(image.pixels.data()),
                               image.width * 4))
        return "out of memory";
    if (!WebPEncode(&config, &p.picture))
        return p.picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ? "out of memory" : "WebP encoding failed";
    const bool extras = metadata != nullptr &&
                        (!metadata->icc.empty() || !metadata->exif.empty() || !metadata->xmp.empty());
    if (!extras) {
        out.assign(p.writer.mem, p.writer.mem + p.writer.size);
        return {};
    }
    Mux m;
    const WebPData encoded{p.writer.mem, p.writer.size};
    // The 0 means the mux refers to the writer's memory instead of copying it. That holds because
    // `m` is declared after `p` and is therefore destroyed first.
    m.mux = WebPMuxCreate(&encoded, 0);
    if (m.mux == nullptr) return "out of memory";
    auto set = [&](const char* fourcc, const uint8_t* bytes, size_t size) {
        // An empty field counts as success and adds no chunk, so a file with only a profile gets
        // only ICCP.
        if (size == 0) return true;
        const WebPData chunk{bytes, size};
        return WebPMuxSetChunk(m.mux, fourcc, &chunk, 1) == WEBP_MUX_OK;
    };
    if (!set("ICCP", metadata->icc.data(), metadata->icc.size()) ||
        !set("EXIF", metadata->exif.data(), metadata->exif.size()) ||
        !set("XMP ", reinterpret_cast<const uint8_t*>(metadata->xmp.data()), metadata->xmp.size()))
        return "cannot add metadata to the WebP file";
    // The assembled buffer belongs to this function, not to the mux, so it is cleared on both the
    // copy's success and its failure.
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(m.mux, &assembled) != WEBP_MUX_OK) return "cannot assemble the WebP file";
    try {
        out.assign(assembled.bytes, assembled.bytes + assembled.size);
    } catch (const std::bad_alloc&) {
        WebPDataClear(&assembled);
        return "out of memory";
    }
    WebPDataClear(&assembled);
    return {};
}

std::string webp_version() {
    // The version is packed one byte a part: 0x010302 yields 1, 3 and 2, or "libwebp 1.3.2".
    const int v = WebPGetDecoderVersion();
    return "libwebp " + std::to_string(v >> 16) + "." + std::to_string(v >> 8 & 255) + "." +
           std::to_string(v & 255);
}

// ------------------------------------------------------------------------------------ codec table

namespace {

bool sniff_webp(const uint8_t* data, size_t size) {
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

std::string webp_memory_of(const uint8_t* data, size_t size, const Limits& limits, uint64_t& bytes, uint64_t,
                           bool& more) {
    more = true;  // chunks of any length may come before the image data
    return webp_memory(data, size, limits, bytes);
}

std::string encode_webp_with(const Image& image, const EncodeOptions& options, std::vector<uint8_t>& out) {
    return encode_webp(image, options.quality, options.lossless, options.metadata, out);
}

}  // namespace

const Codec webp_codec = {Format::webp,     "WebP",         {"webp", nullptr, nullptr}, true,
                          sniff_webp,       webp_memory_of, decode_webp,                read_webp_metadata,
                          encode_webp_with, webp_version};

}  // namespace qfx_io
