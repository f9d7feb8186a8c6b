/*
 * Takes an image from file bytes to encoded bytes, and also picks formats, parses colours, reports
 * channel sums and moves bytes through standard input and output. Pixels are straight after
 * decoding and again before encoding; in between they are premultiplied only if an effect or a
 * flatten needs it. The metadata read by load travels beside the pixels and has to change with
 * them, for instance when the picture is turned or a profile no longer fits. Most image failures
 * come back as strings, while bad option values throw UsageError.
 */
#include "convert.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <new>
#include <utility>

#include <unistd.h>

#include "alpha.hpp"
#include "metadata.hpp"
#include "quorvalith_fx.h"

namespace qfx_cli {

namespace fs = std::filesystem;
using qfx_io::Format;

namespace {

constexpr uint32_t white = 0xFFFFFFFFu;

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Decodes and reads the metadata; turns the image upright unless told not to, and the metadata with it.
std::string load(const std::vector<uint8_t>& input, const std::string& name, const OutputSettings& settings,
                 qfx_io::Image& image, qfx_io::Metadata& meta, std::string& notes) {
    std::vector<std::string> quirks;
    // A copy, because the notes pointer is aimed at a list that lives only as long as this call,
    // and the caller's settings must not be changed.
    qfx_io::Limits limits = settings.limits;
    limits.notes = &quirks;
    std::string error = qfx_io::decode_image(input.data(), input.size(), image, limits);
    // Passed on before the error is looked at, so what the decoder noticed is reported for a
    // failed decode too.
    for (const std::string& quirk : quirks) notes += "qfx: " + name + ": " + quirk + "\n";
    if (!error.empty()) return error;
    // Unreadable metadata does not fail the load, as the pixels are already decoded; it falls back
    // to the defaults instead of keeping a partly filled result.
    if (!qfx_io::read_metadata(input.data(), input.size(), meta).empty()) meta = qfx_io::Metadata{};
    for (const std::string& note : meta.notes) notes += "qfx: " + name + ": " + note + "\n";
    if (meta.bit_depth > 8)
        notes += "qfx: " + name + ": " + std::to_string(meta.bit_depth) +
                 "-bit samples narrowed to 8 bits (rounded to nearest)\n";
    if (!settings.keep_orientation && meta.orientation != 1) {
        // The pixels are turned before any metadata changes, because the EXIF update below takes
        // the new width and height from the image.
        if (!qfx_io::apply_orientation(image, meta.orientation)) throw std::bad_alloc();
        // Orientations 5 to 8 exchange rows and columns, so the densities change places too: 300
        // by 150 becomes 150 by 300.
        if (meta.orientation >= 5) std::swap(meta.resolution.x, meta.resolution.y);
        if (!meta.exif.empty())
            meta.exif = qfx_io::exif_upright(meta.exif, uint32_t(image.width), uint32_t(image.height));
        // The picture is upright now; leaving the old value would make a viewer turn the output a
        // second time.
        meta.orientation = 1;
    } else if (meta.orientation != 1 && meta.exif.empty()) {
        // Kept as stored: a TIFF's orientation tag goes on in EXIF for the other formats.
        meta.exif = qfx_io::exif_with_orientation(meta.orientation);
    }
    return {};
}

}  // namespace

std::string format_word(Format format) {
    std::string name = qfx_io::format_name(format);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

Format output_format(const fs::path& output, const OutputSettings& settings, bool stream) {
    // The path's extension keeps its dot, which is erased next: photo.JPG yields JPG, and the
    // lookup ignores case.
    std::string ext = output == "-" ? std::string() : output.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    const std::optional<Format> named = qfx_io::format_from_name(ext);
    if (settings.format) {
        // The name must not say one format while the bytes are another.
        if (named && *named != *settings.format)
            throw UsageError(output.string() + ": --format " + format_word(*settings.format) +
                             " contradicts the extension ." + ext + " (" + qfx_io::format_name(*named) +
                             "); name the output ." + qfx_io::format_extension(*settings.format) +
                             " or leave out --format");
        return *settings.format;
    }
    if (named) return *named;
    // Reached only without --format and without a known extension, so a pipe called out.fifo gets
    // PNG while an ordinary file of that name is refused below.
    if (stream) return Format::png;
    const std::string what = ext.empty() ? "has no extension" : "has the unknown extension ." + ext;
    throw UsageError(output.string() + ": " + what + "; write one of " + qfx_io::format_list() +
                     ", or choose with --format");
}

uint32_t parse_background(const std::string& option, const std::string& text) {
    // Admitting hex digits only, and at most eight, means std::stoul below meets no sign, no 0x
    // prefix and no value beyond 32 bits. #102030 parses to 0x00102030 and becomes 0xFF102030.
    const bool ok = (text.size() == 7 || text.size() == 9) && text[0] == '#' &&
                    text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
    if (!ok) throw UsageError(option + " " + text + ": expected a colour #RRGGBB or #AARRGGBB");
    const uint32_t value = static_cast<uint32_t>(std::stoul(text.substr(1), nullptr, 16));
    return text.size() == 7 ? 0xFF000000u | value : value;
}

std::string convert(const std::vector<uint8_t>& input, const std::string& name, const std::string& stem,
                    Format format, const std::vector<Step>& steps, const OutputSettings& settings,
                    std::string& print, Converted& result, const std::string& out_name) {
    qfx_io::Image image;
    qfx_io::Metadata meta;
    if (std::string error = load(input, name, settings, image, meta, result.notes); !error.empty())
        return name + ": " + error;
    // The effects blend premultiplied words; a plain conversion keeps the file's straight words as
    // they are, colour under alpha 0 included.
    bool premultiplied = false;
    // Both the effects and a flatten ask for premultiplied words. The flag makes the second
    // request do nothing, since another pass would scale the colours by alpha twice.
    auto to_premultiplied = [&] {
        if (!premultiplied) qfx_io::premultiply(image);
        premultiplied = true;
    };
    if (!steps.empty()) to_premultiplied();
    StepContext context{name, stem, &print, settings.limits, settings.threads};
    // Each step works on the image left by the one before, and the first error ends the conversion
    // before anything is encoded.
    for (const Step& step : steps)
        if (std::string error = apply_step(step, image, context); !error.empty()) return name + ": " + error;
    // A chosen background is applied whatever the format. White is used only when the format
    // cannot store alpha and some word needs it, so an opaque image goes through untouched and
    // without a note. The transparency test works in either form, because premultiplying leaves
    // the alpha byte alone.
    if (settings.background) {
        to_premultiplied();
        qfx_io::flatten(image, *settings.background);
    } else if (const qfx_io::Codec* codec = qfx_io::codec_of(format);
               codec != nullptr && !codec->alpha && qfx_io::has_transparency(image)) {
        to_premultiplied();
        qfx_io::flatten(image, white);
        result.notes += "qfx: " + out_name + ": " + qfx_io::format_name(format) +
                        " has no transparency; flattened onto white (choose with --background)\n";
    }
    // The encoders take straight words. This still matters after a flatten, as a translucent
    // background can leave alpha below 255.
    if (premultiplied) qfx_io::unpremultiply(image);

    qfx_io::EncodeOptions options;
    options.quality = settings.quality;
    options.lossless = settings.lossless;
    options.png = settings.png;
    // Both conditions count: a grey file coloured by an effect is written as colour, and a colour
    // file whose pixels happen to be grey stays RGB.
    options.grey = meta.grey && qfx_io::is_grey(image);
    // A profile describes one kind of data (its header's colour space): a CMYK file's profile does
    // not fit the RGB words it was decoded to, nor a grey one the colour result of an effect.
    if (meta.icc.size() >= 20) {
        std::string space(meta.icc.begin() + 16, meta.icc.begin() + 20);
        if (space != (options.grey ? "GRAY" : "RGB ")) {
            // Trims the padding for the message. If the field were all spaces, npos + 1 wraps to 0
            // and the string is simply emptied.
            space.erase(space.find_last_not_of(' ') + 1);
            result.notes += "qfx: " + out_name + ": the input's ICC profile is for " + space +
                            " data, not carried to the " + (options.grey ? "grey" : "RGB") + " output\n";
            meta.icc.clear();
        }
    }
    options.orientation = meta.orientation;
    // Points at the local meta, which outlives the encode call below.
    options.metadata = &meta;
    if (std::string error = qfx_io::encode_image(format, image, options, result.bytes); !error.empty())
        return out_name + ": " + error;
    return {};
}

// Shares load with convert but discards the metadata, since nothing is encoded from this image.
// Its error comes back without the name in front, unlike convert's.
std::string load_for_effects(const std::vector<uint8_t>& input, const std::string& name,
                             const OutputSettings& settings, qfx_io::Image& image, std::string& notes) {
    qfx_io::Metadata meta;
    if (std::string error = load(input, name, settings, image, meta, notes); !error.empty()) return error;
    qfx_io::premultiply(image);
    return {};
}

std::string image_stats(const std::string& name, const qfx_io::Image& image, bool json) {
    // An integral image has one more row and column than the picture, and its last cell holds the
    // sum over all pixels. For 4 by 3 pixels a table has 20 cells, so the three sums sit at 19, 39
    // and 59.
    const size_t cells = (size_t(image.width) + 1) * (size_t(image.height) + 1);
    std::vector<uint64_t> tables(3 * cells);
    const int32_t status = tq_fx_integral_image(image.pixels.data(), tables.data(), tables.data() + cells,
                                                tables.data() + 2 * cells, image.width, image.height,
                                                image.width);
    if (status != TQ_FX_OK) throw std::runtime_error(name + ": integral_image failed (status " +
                                                     std::to_string(status) + ")");
    const uint64_t sum[3] = {tables[cells - 1], tables[2 * cells - 1], tables[3 * cells - 1]};
    const double n = double(image.width) * double(image.height);
    // Holds only the numbers and fixed text, whose length is bounded; the name can be of any
    // length and is joined on outside it.
    char text[512];
    if (json) {
        // Seventeen significant digits let a reader recover exactly the same double. The opening
        // brace comes from the return below, the closing ones from this format.
        std::snprintf(text, sizeof text,
                      "\"width\": %d, \"height\": %d, \"sum\": {\"R\": %llu, \"G\": %llu, \"B\": %llu}, "
                      "\"mean\": {\"R\": %.17g, \"G\": %.17g, \"B\": %.17g}}\n",
                      image.width, image.height, static_cast<unsigned long long>(sum[0]),
                      static_cast<unsigned long long>(sum[1]), static_cast<unsigned long long>(sum[2]),
                      double(sum[0]) / n, double(sum[1]) / n, double(sum[2]) / n);
        return "{\"file\": " + json_string(name) + ", " + text;
    }
    std::snprintf(text, sizeof text,
                  ": integral_image %dx%d sum R=%llu G=%llu B=%llu mean R=%.4f G=%.4f B=%.4f\n",
                  image.width, image.height, static_cast<unsigned long long>(sum[0]),
                  static_cast<unsigned long long>(sum[1]), static_cast<unsigned long long>(sum[2]),
                  double(sum[0]) / n, double(sum[1]) / n, double(sum[2]) / n);
    return name + text;
}

std::string read_stdin_up_to(uint64_t limit, std::vector<uint8_t>& out, bool& ended) {
    ended = false;
    uint8_t buffer[1 << 16];
    // Bytes already in out count towards the limit, and each read asks for no more than what is
    // left. If the limit is reached just as the input stops, ended stays false, because only a
    // read of 0 bytes shows the end.
    while (out.size() < limit) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, size_t(std::min<uint64_t>(sizeof buffer, limit - out.size())));
        // A signal interrupted the call before it delivered data, so it is repeated rather than
        // reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::strerror(errno);
        if (n == 0) {
            ended = true;
            return {};
        }
        out.insert(out.end(), buffer, buffer + n);
    }
    return {};
}

std::string read_stdin(uint64_t max_bytes, std::vector<uint8_t>& out) {
    out.clear();
    bool ended = false;
    // One byte beyond the maximum is requested to tell a full input from an oversized one: with a
    // maximum of 100, 100 bytes pass and a 101st causes the error.
    if (std::string error = read_stdin_up_to(max_bytes + 1, out, ended); !error.empty()) return error;
    if (out.size() > max_bytes) return "input is larger than " + std::to_string(max_bytes >> 20) + " MiB";
    return {};
}

std::string write_stdout(const std::vector<uint8_t>& bytes) {
    // The write calls below bypass the stdio buffer, so text printed earlier must be flushed first
    // or it would come out after the image bytes.
    std::fflush(stdout);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::strerror(errno);
        // A write, to a pipe for example, may take only part of the data; the loop goes on from
        // the first byte not yet written.
        done += size_t(n);
    }
    return {};
}

}  // namespace qfx_cli
