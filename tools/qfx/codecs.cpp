/*
 * Routes image work to per-format codecs through one constant table. Decoding, metadata and memory
 * estimates start from the first entry whose sniff accepts the leading bytes, while encoding and
 * most naming look an entry up by its Format value. The wrappers reset outputs before calling a
 * codec and empty the image or byte vector again when it fails. Errors travel as strings, with
 * empty meaning success.
 */
#include "codecs.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "metadata.hpp"

namespace qfx_io {
namespace {

#define QFX_CODEC_ENTRY(name) &name##_codec,
// The order of QFX_FORMATS becomes the order in which signatures are tried and in which formats
// are listed in messages.
constexpr const Codec* table[] = {QFX_FORMATS(QFX_CODEC_ENTRY)};
#undef QFX_CODEC_ENTRY

std::string lower_case(std::string_view text) {
    std::string lower(text);
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return lower;
}

bool valid_geometry(const Image& image) {
    // The largest possible limit is passed, so an image is not refused here for the caller's
    // memory limit. The pixel count is compared only after the check passes, because a negative
    // width or height would have turned into a huge unsigned value.
    return check_geometry(static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                          Limits{UINT64_MAX})
               .empty() &&
           image.pixels.size() == size_t(image.width) * size_t(image.height);
}

// "PNG, JPEG, WebP or TIFF" (`last` "or"), "PNG, JPEG, WebP and TIFF" (`last` "and").
std::string names_joined(const char* last) {
    std::string text;
    for (size_t i = 0; i < std::size(table); ++i) {
        if (i > 0) text += i + 1 == std::size(table) ? std::string(" ") + last + " " : ", ";
        text += table[i]->name;
    }
    return text;
}

}  // namespace

std::span<const Codec* const> codecs() { return table; }

const Codec* codec_of(Format format) {
    for (const Codec* codec : table)
        if (codec->format == format) return codec;
    return nullptr;
}

Format sniff_format(const uint8_t* data, size_t size) {
    for (const Codec* codec : table)
        if (codec->sniff(data, size)) return codec->format;
    return Format::unknown;
}

std::string decode_memory(const uint8_t* data, size_t size, const Limits& limits, uint64_t& bytes,
                          uint64_t whole_size, bool* more) {
    bytes = 0;
    // Lifts the default of 0 to size, so a caller holding the complete file can leave the argument
    // out.
    whole_size = std::max<uint64_t>(whole_size, size);
    bool beyond = false;
    const Codec* codec = codec_of(sniff_format(data, size));
    std::string error = codec != nullptr ? codec->memory(data, size, limits, bytes, whole_size, beyond) : "";
    // Set only while bytes remain to be fetched. Once data covers the whole file it is false
    // whatever the codec reports, so a caller that reads on while it is set comes to an end.
    if (more != nullptr) *more = !error.empty() && beyond && size < whole_size;
    return error;
}

std::string decode_image(const uint8_t* data, size_t size, Image& out, const Limits& limits) {
    out = Image{};
    const Codec* codec = codec_of(sniff_format(data, size));
    if (codec == nullptr) {
        if (size == 0) return "file is empty";
        auto starts = [&](const char* magic) {
            const size_t n = std::strlen(magic);
            // The length test comes first, so a three-byte input is not compared with the four
            // bytes of GIF8.
            return size >= n && std::memcmp(data, magic, n) == 0;
        };
        const char* known = starts("GIF8") ? "GIF" : starts("BM") ? "BMP" : nullptr;
        if (known != nullptr)
            return std::string("unsupported format ") + known + " (" + names_joined("and") + " are read)";
        return "not a " + names_joined("or") + " image (unsupported format)";
    }
    std::string error = codec->decode(data, size, out, limits);
    // Rows stored before the error are dropped, so a failed call does not hand back part of a
    // picture.
    if (!error.empty()) out = Image{};
    return error;
}

std::string read_metadata(const uint8_t* data, size_t size, Metadata& out) {
    out = Metadata{};
    out.format = sniff_format(data, size);
    const Codec* codec = codec_of(out.format);
    if (codec == nullptr) return "unsupported format";
    try {
        std::string error = codec->metadata(data, size, out);
        // Checked whether or not the codec reported an error. A malformed profile costs only
        // itself: it is cleared and noted, and the other metadata stays.
        if (!out.icc.empty() && !icc_well_formed(out.icc)) {
            out.icc.clear();
            out.notes.emplace_back("ignored: an ICC profile that is not well formed (left out)");
        }
        return error;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    }
}

std::string encode_image(Format format, const Image& image, const EncodeOptions& options,
                         std::vector<uint8_t>& out) {
    out.clear();
    if (!valid_geometry(image)) return "invalid image geometry";
    const Codec* codec = codec_of(format);
    if (codec == nullptr) return "no output format";
    std::string error;
    // Running out of memory becomes an ordinary error string, so both kinds of failure reach the
    // clear below and no half-written file remains in out.
    try {
        error = codec->encode(image, options, out);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    if (!error.empty()) out.clear();
    return error;
}

std::optional<Format> format_from_name(std::string_view name) {
    const std::string lower = lower_case(name);
    for (const Codec* codec : table) {
        if (lower == lower_case(codec->name)) return codec->format;
        for (const char* extension : codec->extensions)
            if (extension != nullptr && lower == extension) return codec->format;
    }
    return std::nullopt;
}

const char* format_name(Format format) {
    const Codec* codec = codec_of(format);
    return codec != nullptr ? codec->name : "unknown";
}

const char* format_extension(Format format) {
    const Codec* codec = codec_of(format);
    return codec != nullptr ? codec->extensions[0] : "";
}

std::string format_list() {
    std::string text;
    for (const Codec* codec : table) {
        const std::string id = lower_case(codec->name);
        if (!text.empty()) text += ", ";
        text += id;
        // Compares text, not pointers: png equals its first extension and stands alone, while jpeg
        // differs from jpg and gets it in brackets.
        if (id != codec->extensions[0]) text += std::string(" (.") + codec->extensions[0] + ")";
    }
    return text;
}

std::string all_codec_versions() {
    std::string text;
    for (const Codec* codec : table) text += (text.empty() ? "" : ", ") + codec->version();
    return text;
}

}  // namespace qfx_io
