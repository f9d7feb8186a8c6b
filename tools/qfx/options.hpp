// qfx's commands and options, each written once: the parser, --help, the usage summary, the "did you
// mean" suggestions and the bash completion (`qfx completion bash`) are all made from these tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qfx_cli {

enum class OptionId {
    output_dir, jobs, threads, quality, lossless, png_level, png_filter, format, background,
    keep_orientation, no_clobber, lenient, max_pixels, max_memory, raw, pixel_format, no_animate, json,
    help, version
};

// What the word after an option is (the completion offers folders or the choices; nothing for the rest).
enum class ValueKind { none, number, folder, colour, choice };

struct OptionSpec {
    OptionId id;
    std::string_view short_name;  // "-o", or empty
    std::string_view long_name;   // "--output-dir"
    std::string_view value;       // "DIR"; empty for a switch
    ValueKind kind;
    std::string_view help;        // one paragraph, wrapped when printed; "{choices}" lists the choices
    std::vector<std::string> (*choices)() = nullptr;  // the accepted words, for ValueKind::choice
};

const std::vector<OptionSpec>& option_table();
// The option spelt `name` ("-o" or "--output-dir"), or null.
const OptionSpec* find_option(std::string_view name);
// "; did you mean '--no-clobber'?" for a mistyped option, or empty.
std::string option_suggestion(std::string_view name);

struct CommandSpec {
    std::string_view name;   // "list"
    std::string_view usage;  // "qfx list"
    std::string_view help;   // what it does, one line
    std::vector<std::string> (*arguments)() = nullptr;  // words the completion offers after it
};

const std::vector<CommandSpec>& command_table();
// "; did you mean 'list'?" for a word that is close to a command, or empty.
std::string command_suggestion(std::string_view word);

std::string help_text();      // qfx --help
std::string usage_summary();  // qfx with no arguments
std::string bash_completion();

}  // namespace qfx_cli
