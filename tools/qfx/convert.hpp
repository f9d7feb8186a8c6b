// The way of one image through qfx: decode, turn upright, premultiply, the effects, flatten,
// unpremultiply, encode with the input's metadata. Also standard input and output as files ("-").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codecs.hpp"
#include "effects.hpp"
#include "image.hpp"

namespace qfx_cli {

struct OutputSettings {
    std::optional<qfx_io::Format> format;   // --format; otherwise from the output's extension
    int quality = 92;                       // -q, JPEG and lossy WebP
    bool lossless = false;                  // --lossless, WebP
    bool keep_orientation = false;          // --keep-orientation
    std::optional<uint32_t> background;     // --background, #AARRGGBB
    qfx_io::Limits limits;
    int32_t threads = 0;                    // threads each effect runs on: 0 every core, 1 serial
    qfx_io::PngOptions png;                 // --png-level, --png-filter, the encoder's threads
};

// The output format of `output`: its extension, or --format, which must agree with an extension that
// names a format (a UsageError names both otherwise). A `stream` (standard output "-", a device or a
// pipe) without either is PNG; any other unknown extension is a UsageError that lists the formats.
qfx_io::Format output_format(const std::filesystem::path& output, const OutputSettings& settings,
                             bool stream = false);

// "png", "jpeg", "webp", "tiff": the name --format takes.
std::string format_word(qfx_io::Format format);

// Parses #RRGGBB (opaque) or #AARRGGBB; throws UsageError naming `option`.
uint32_t parse_background(const std::string& option, const std::string& text);

struct Converted {
    std::vector<uint8_t> bytes;  // the encoded output
    std::string notes;           // lines for standard error ("qfx: NAME: ..."), if any
};

// Decodes `input` (named `name` in messages), runs `steps` and encodes to `format` for the output
// `out_name`. Empty string on success, else the error line ("NAME: reason"). Lines for standard output
// go to `print`.
std::string convert(const std::vector<uint8_t>& input, const std::string& name, const std::string& stem,
                    qfx_io::Format format, const std::vector<Step>& steps, const OutputSettings& settings,
                    std::string& print, Converted& result, const std::string& out_name);

// The decoded image as the effects see it (upright unless `keep_orientation`, premultiplied), with
// notes about narrowing. Empty string on success.
std::string load_for_effects(const std::vector<uint8_t>& input, const std::string& name,
                             const OutputSettings& settings, qfx_io::Image& image, std::string& notes);

// `qfx stats IN [--json]`: the sums and means of the integral image's R, G and B tables.
std::string image_stats(const std::string& name, const qfx_io::Image& image, bool json);

// Standard input, whole, at most `max_bytes`; and standard output. Empty string on success.
std::string read_stdin(uint64_t max_bytes, std::vector<uint8_t>& out);
// Appends standard input to `out` until it ends (`ended`) or `out` holds `limit` bytes.
std::string read_stdin_up_to(uint64_t limit, std::vector<uint8_t>& out, bool& ended);
std::string write_stdout(const std::vector<uint8_t>& bytes);

}  // namespace qfx_cli
