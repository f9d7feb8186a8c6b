#include "webp_io.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "codecs.hpp"
#include "metadata.hpp"

namespace qfx_io {
namespace {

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

struct Demuxer {
    WebPDemuxer* demux = nullptr;
    ~Demuxer() { WebPDemuxDelete(demux); }
};

struct Mux {
    WebPMux* mux = nullptr;
    ~Mux() { WebPMuxDelete(mux); }
};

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

}  // namespace

std::string webp_memory(const uint8_t* data, size_t size, const Limits& limits, uint64_t& bytes) {
    WebPBitstreamFeatures features;
    if (VP8StatusCode status = WebPGetFeatures(data, size, &features); status != VP8_STATUS_OK)
        return status_text(status);
    if (std::string error = check_geometry(uint32_t(features.width), uint32_t(features.height), limits);
        !error.empty())
        return error;
    // The pixel words and libwebp's own planes (YUV and alpha for lossy, ARGB and a cache for lossless).
    bytes = uint64_t(features.width) * uint64_t(features.height) * 8 + (uint64_t{4} << 20);
    return {};
}

std::string decode_webp(const uint8_t* data, size_t size, Image& out, const Limits& limits) {
    out = Image{};
    WebPBitstreamFeatures features;
    if (VP8StatusCode status = WebPGetFeatures(data, size, &features); status != VP8_STATUS_OK)
        return status_text(status);
    if (features.has_animation) return "animated WebP is not supported (only still images are read)";
    if (std::string error = check_geometry(uint32_t(features.width), uint32_t(features.height), limits);
        !error.empty())
        return error;
    try {
        const size_t w = static_cast<size_t>(features.width);
        const size_t h = static_cast<size_t>(features.height);
        out.pixels.assign(w * h, 0);
        // Words are B, G, R, A bytes in memory; the decoder gives alpha 255 where the file has none.
        if (WebPDecodeBGRAInto(data, size, reinterpret_cast<uint8_t*>(out.pixels.data()), w * h * 4,
                               static_cast<int>(w * 4)) == nullptr) {
            out = Image{};
            return "corrupt WebP: the image data does not decode";
        }
        out.width = features.width;
        out.height = features.height;
    } catch (const std::bad_alloc&) {
        out = Image{};
        return "out of memory";
    }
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
    if (!out.exif.empty()) out.orientation = exif_orientation(out.exif);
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
    m.mux = WebPMuxCreate(&encoded, 0);
    if (m.mux == nullptr) return "out of memory";
    auto set = [&](const char* fourcc, const uint8_t* bytes, size_t size) {
        if (size == 0) return true;
        const WebPData chunk{bytes, size};
        return WebPMuxSetChunk(m.mux, fourcc, &chunk, 1) == WEBP_MUX_OK;
    };
    if (!set("ICCP", metadata->icc.data(), metadata->icc.size()) ||
        !set("EXIF", metadata->exif.data(), metadata->exif.size()) ||
        !set("XMP ", reinterpret_cast<const uint8_t*>(metadata->xmp.data()), metadata->xmp.size()))
        return "cannot add metadata to the WebP file";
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
    const int v = WebPGetDecoderVersion();
    return "libwebp " + std::to_string(v >> 16) + "." + std::to_string(v >> 8 & 255) + "." +
           std::to_string(v & 255);
}

// ------------------------------------------------------------------------------------ codec table

namespace {

bool sniff_webp(const uint8_t* data, size_t size) {
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

std::string webp_memory_of(const uint8_t* data, size_t size, const Limits& limits, uint64_t& bytes, uint64_t) {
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
