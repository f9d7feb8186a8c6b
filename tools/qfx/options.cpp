/*
 * Renders fixed tables of options and commands, together with the codec and effect tables, into
 * everything the command line prints about itself. Small helpers turn the codec and effect tables
 * into word lists; the option and command tables keep pointers to some of them, called when help
 * or the completion script is built. Lookups and suggestions scan the same tables, and help wraps
 * each entry to a fixed width. The script generator sorts options by value kind into bash case
 * arms. Nothing here parses arguments or changes state after the two static tables are built.
 */
#include "options.hpp"

#include <algorithm>

#include "codecs.hpp"
#include "convert.hpp"
#include "effects.hpp"

namespace qfx_cli {
namespace {

// Only text that passes through hanging() is held to this width. The raw strings in help_text and
// the lines of usage_lines are printed as written, so their line breaks are kept by hand.
constexpr size_t text_width = 100;
// Fits the longest common labels exactly: "  -o, --output-dir DIR" is 22 characters, and two
// spaces of gap bring it to 24.
constexpr size_t help_column = 24;

// These are the words typed after --format, taken from format_word, while format_titles uses the
// codec's display name. Both walk the codec table, so a new codec shows up in help and completion
// without a change here.
std::vector<std::string> format_names() {
    std::vector<std::string> names;
    for (const qfx_io::Codec* codec : qfx_io::codecs()) names.push_back(format_word(codec->format));
    return names;
}

// "a, b or c"
std::string or_list(const std::vector<std::string>& words, const char* last = " or ") {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        // The separator goes in front of every word but the first, and `last` replaces the comma
        // only before the final one. Three words give "a, b or c", two give "a or b", one stands
        // alone and an empty list gives an empty string.
        if (i > 0) text += i + 1 == words.size() ? last : ", ";
        text += words[i];
    }
    return text;
}

// "PNG, JPEG, WebP or TIFF", the formats of the codec table.
std::string format_titles(const char* last = " or ") {
    std::vector<std::string> names;
    for (const qfx_io::Codec* codec : qfx_io::codecs()) names.emplace_back(codec->name);
    return or_list(names, last);
}

// ".png, .jpg/.jpeg, .webp, .tif/.tiff"
std::string format_extensions() {
    std::vector<std::string> all;
    for (const qfx_io::Codec* codec : qfx_io::codecs()) {
        std::string these;
        for (const char* ext : codec->extensions) {
            // A null entry ends a codec's extensions, so an array with unused slots at its end is
            // read only up to the first of them.
            if (ext == nullptr) break;
            if (!these.empty()) these += '/';
            these += '.';
            these += ext;
        }
        all.push_back(these);
    }
    // Passing ", " as the last separator too makes this a plain comma list, because the text
    // around it in the help is already in parentheses.
    return or_list(all, ", ");
}

// Every word here must be one that parse_png_filter accepts. The help of --png-filter spells the
// same list out by hand instead of using "{choices}", so the two have to be changed together.
std::vector<std::string> png_filter_names() { return {"adaptive", "none", "sub", "up", "average", "paeth"}; }

std::vector<std::string> effect_names() {
    std::vector<std::string> names;
    for (const Effect& effect : effects()) {
        names.emplace_back(effect.name);
        // An alias follows its effect's name as a word of its own, so the completion offers both
        // spellings.
        if (!effect.alias.empty()) names.emplace_back(effect.alias);
    }
    return names;
}

// The --pixel-format help repeats these words by hand, with the default first; keep both in step.
std::vector<std::string> pixel_format_names() { return {"bgra", "bgrx", "rgba", "rgbx"}; }

std::vector<std::string> shell_names() { return {"bash"}; }

}  // namespace

const std::vector<OptionSpec>& option_table() {
    using K = ValueKind;
    // Built on the first call and kept until the program ends, so pointers from find_option and
    // the views into string literals stay valid. The order of entries is the order in --help and
    // in the completion. Defaults quoted in the help strings are plain text, so a default changed
    // where it is applied has to be changed here as well.
    static const std::vector<OptionSpec> table = {
        {OptionId::output_dir, "-o", "--output-dir", "DIR", K::folder,
         "batch mode: every INPUT is written to DIR under its own name and in its own format (a JPEG "
         "stays a JPEG), or in the --format; arguments up to the first effect name are inputs; DIR is "
         "created if missing"},
        {OptionId::jobs, "-j", "--jobs", "N", K::number,
         "batch: files processed at once (default: as many as the cores allow)"},
        {OptionId::threads, "-t", "--threads", "N", K::number,
         "threads for each file's effects (default: every core for a single file; in batch mode -j and "
         "-t share the cores so that their product does not exceed them, and the summary says how they "
         "were shared)"},
        {OptionId::quality, "-q", "--quality", "N", K::number, "JPEG and lossy WebP quality 1-100 (default 92)"},
        {OptionId::lossless, "", "--lossless", "", K::none, "WebP: lossless instead of lossy"},
        {OptionId::png_level, "", "--png-level", "N", K::number,
         "PNG compression 0 (none, fastest) to 9 (smallest, slowest); default 4"},
        {OptionId::png_filter, "", "--png-filter", "F", K::choice,
         "PNG row filter: adaptive (default), none, sub, up, average, paeth", png_filter_names},
        {OptionId::format, "", "--format", "FMT", K::choice,
         "output format: {choices}; for an OUTPUT without one of their extensions (-, a device); an "
         "extension that names another format is a usage error",
         format_names},
        {OptionId::background, "", "--background", "COLOR", K::colour,
         "flatten onto #RRGGBB (or #AARRGGBB); JPEG output of an image with transparency is flattened "
         "onto white unless this is given"},
        {OptionId::keep_orientation, "", "--keep-orientation", "", K::none,
         "keep the stored pixel order and its orientation tag"},
        {OptionId::no_clobber, "", "--no-clobber", "", K::none,
         "keep outputs that exist already (an interrupted batch resumes where it was)"},
        {OptionId::lenient, "", "--lenient", "", K::none,
         "accept what the codecs accept: PNG chunks with CRC errors are dropped (image data excepted), "
         "missing JPEG data is grey, TIFF data is taken as libtiff decoded it; default: damage to the "
         "pixels is an error"},
        {OptionId::max_pixels, "", "--max-pixels", "N", K::number,
         "refuse images with more than N pixels (default 268435456)"},
        {OptionId::max_memory, "", "--max-memory", "N", K::number,
         "MiB (or NG for GiB) that the images being decoded at once may take together, file bytes and "
         "decoder memory included (default: a quarter of the memory)"},
        {OptionId::raw, "", "--raw", "WxH", K::number,
         "raw video: INPUT holds back-to-back frames of W x H 4-byte pixels (BGRA unless --pixel-format; "
         "no header), each written to OUTPUT through the chain until the input ends; - is standard input "
         "or output; the seeds of film_grain and glitch_displacement advance by one every frame"},
        {OptionId::pixel_format, "", "--pixel-format", "F", K::choice, "--raw: bgra (default), bgrx, rgba or rgbx",
         pixel_format_names},
        {OptionId::no_animate, "", "--no-animate", "", K::none, "--raw: every frame gets the seeds as given"},
        {OptionId::json, "", "--json", "", K::none, "qfx stats: one JSON object"},
        {OptionId::help, "-h", "--help", "", K::none, "this text, or the help of the effect named on the line"},
        {OptionId::version, "", "--version", "", K::none,
         "versions of qfx, the effects library, the kernel variant of each effect on this CPU, and the "
         "codecs"},
    };
    return table;
}

const OptionSpec* find_option(std::string_view name) {
    // Matches whole spellings only, without abbreviations or "=value" endings. The test for an
    // empty short name matters: without it an empty `name` would match the first option that has
    // no short form, --lossless.
    for (const OptionSpec& option : option_table())
        if (name == option.long_name || (!option.short_name.empty() && name == option.short_name)) return &option;
    return nullptr;
}

std::string option_suggestion(std::string_view name) {
    std::vector<std::string_view> names;
    for (const OptionSpec& option : option_table()) names.push_back(option.long_name);
    // "--no-clober" against "--no-clobber": the dashes are not part of what was mistyped.
    std::string_view bare = name.substr(std::min(name.find_first_not_of('-'), name.size()));
    // Every long name starts with "--", so cutting two characters leaves the bare word to compare.
    // For a `name` made of dashes alone, find_first_not_of returns npos, and the min above turns
    // that into an empty view where substr would otherwise throw.
    std::vector<std::string_view> bare_names;
    for (std::string_view n : names) bare_names.push_back(n.substr(2));
    const std::string_view best = closest_name(bare, bare_names);
    // A single letter such as the "x" of "-x" is too short to say what was meant, so fewer than
    // two characters never give a suggestion. An empty `best` counts as no match.
    return best.empty() || bare.size() < 2 ? std::string() : "; did you mean '--" + std::string(best) + "'?";
}

// A command without an argument function gets no arm in the completion's second-word case, so what
// follows it completes like any other word.
const std::vector<CommandSpec>& command_table() {
    static const std::vector<CommandSpec> table = {
        {"stats", "qfx stats [--json] INPUT", "sums and means of the integral image's R, G and B tables"},
        {"list", "qfx list", "every effect with its parameters, defaults and ranges"},
        {"help", "qfx help EFFECT", "one effect in detail (also: qfx EFFECT --help)", effect_names},
        {"demo", "qfx demo [DIR]", "write a gallery of every effect on a built-in image (default ./qfx-demo)"},
        {"completion", "qfx completion bash", "print the bash completion script", shell_names},
    };
    return table;
}

std::string command_suggestion(std::string_view word) {
    std::vector<std::string_view> names;
    for (const CommandSpec& command : command_table()) names.push_back(command.name);
    const std::string_view best = closest_name(word, names);
    // A word that already is a command name gives nothing, since suggesting the same spelling back
    // would not help.
    return best.empty() || best == word ? std::string() : "; did you mean '" + std::string(best) + "'?";
}

namespace {

// `text` in lines of at most text_width, the first after `label`, the rest indented to help_column.
std::string hanging(const std::string& label, std::string_view text, size_t column_of_rest = help_column) {
    std::string out = label;
    // A zero column sets a paragraph flush left, with one space after the label. Otherwise a label
    // of up to 22 characters is padded to column 24, and a longer one gets two spaces: "
    // --keep-orientation" is 24 long, so its text starts at column 26 while later lines still
    // start at 24.
    if (column_of_rest == 0) out += ' ';
    else if (out.size() + 2 <= help_column) out.resize(help_column, ' ');
    else out += "  ";
    size_t column = out.size();
    size_t at = 0;
    bool first_word = true;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view w = text.substr(at, end - at);
        // The 1 is the space that would precede the word. At column 95 a 4-letter word ends
        // exactly at 100 and stays; a 5-letter word moves to the next line. The first word is
        // never moved away from its label, and a word longer than the line is left whole.
        if (!first_word && column + 1 + w.size() > text_width) {
            out += '\n';
            out.append(column_of_rest, ' ');
            column = column_of_rest;
        } else if (!first_word) {
            out += ' ';
            ++column;
        }
        out += w;
        column += w.size();
        first_word = false;
        // Skips the space just found. After the last word this lands one past the end of the text,
        // which ends the loop.
        at = end + 1;
    }
    return out + "\n";
}

std::string usage_lines() {
    std::string text = "Usage:\n"
                       "  qfx [OPTIONS] INPUT OUTPUT [EFFECT[:name=value,...]]...\n"
                       "  qfx [OPTIONS] -o DIR INPUT... [EFFECT[:name=value,...]]...\n"
                       "  qfx --raw WxH [OPTIONS] INPUT OUTPUT [EFFECT...]  video: raw frames in, raw frames out\n";
    for (const CommandSpec& command : command_table()) {
        std::string label = "  " + std::string(command.usage);
        // Pads the usage to column 28 with at least two spaces before the help. The longest, "
        // qfx stats [--json] INPUT", is 26 characters and so just reaches it.
        label.resize(std::max<size_t>(label.size() + 2, 28), ' ');
        text += label + std::string(command.help) + "\n";
    }
    return text;
}

}  // namespace

std::string usage_summary() {
    return usage_lines() + "Options and details: qfx --help; the effects: qfx list\n";
}

std::string help_text() {
    std::string text = "qfx - apply quorvalith-fx image effects to " + format_titles(" and ") + " files\n\n" +
                       usage_lines();
    // The raw string opens with a line break, which leaves a blank line after the usage, and it
    // closes with another blank line before "Input:".
    text += R"(
Effects run in the order given, each on the result of the one before; with none, the input is
only converted. Parameters left out take their defaults. Colours are #RRGGBB or #AARRGGBB.
Example:
  qfx photo.jpg out.png tone_map_aces:exposure=1.4 vignette:strength=0.6 film_grain

)";
    text += hanging("Input:", format_titles() +
                                  ", recognised by content; INPUT - reads standard input. 16-bit samples are "
                                  "narrowed to 8 bits with rounding (with a note). Images are turned upright by "
                                  "their EXIF (or TIFF) orientation. Straight alpha is premultiplied for the "
                                  "effects and converted back on output.", 0);
    text += hanging("Output:", "the format of OUTPUT's extension (" + format_extensions() +
                                   "); OUTPUT - writes standard output, and a device such as /dev/null is "
                                   "written to as it is (both PNG unless --format). To write into a folder, use "
                                   "-o DIR. Grey inputs whose result is grey are written as grey.", 0);
    // Starts right after the parenthesis because hanging() has already ended the line before.
    text += R"(ICC profile, EXIF, XMP and resolution are carried over where the output format holds them; pixels
are never colour-converted. An output appears only once it is complete, so a failed or interrupted
run never leaves a partial or temporary file and never harms an existing one.

Options:
)";
    for (const OptionSpec& option : option_table()) {
        std::string label = "  ";
        if (option.short_name.empty()) {
            // Four spaces stand in for a short name and its comma, as in "-o, ", so long names
            // start at column 6 either way.
            label += "    ";
        } else {
            label += option.short_name;
            label += ", ";
        }
        label += option.long_name;
        if (!option.value.empty()) {
            label += ' ';
            label += option.value;
        }
        std::string help(option.help);
        // The marker is 9 characters long and is replaced before wrapping, so that line breaks are
        // measured on the real list. Only its first occurrence is replaced, and an option without
        // a choices function keeps its help as it is.
        if (const size_t at = help.find("{choices}"); at != std::string::npos && option.choices != nullptr)
            help.replace(at, 9, or_list(option.choices()));
        text += hanging(label, help);
    }
    text += R"(
Exit status: 0 success; 1 a file could not be read, decoded, processed or written (in batch mode:
at least one file failed); 2 usage error (unknown effect or parameter, bad value, bad option).
)";
    return text;
}

namespace {

// Spaces make the word lists for compgen, '|' the patterns of a bash case.
std::string joined(const std::vector<std::string>& words, char separator = ' ') {
    std::string text;
    for (const std::string& w : words) {
        if (!text.empty()) text += separator;
        text += w;
    }
    return text;
}

}  // namespace

// The script works on the word as typed up to the cursor (bash splits words at ':' and '=' too,
// COMP_WORDBREAKS): it builds whole candidates such as "bloom:threshold=0.5,intensity=" and hands back
// only what follows the last unquoted ':' or '=', the part bash replaces. Only file names are quoted
// by bash (-o filenames), so "threshold=" is inserted as it is.
std::string bash_completion() {
    std::string s =
        "# bash completion for qfx, printed by `qfx completion bash` from its tables of commands,\n"
        "# options and effects.\n\n"
        "_qfx_params() {\n"
        "    case \"$1\" in\n";
    // Writes one case arm per effect, labelled "name|alias" when there is an alias, that echoes
    // the parameter names. Names are pasted into the script unescaped here and below, so they must
    // not hold spaces or characters special to bash.
    for (const Effect& effect : effects()) {
        std::string labels(effect.name);
        if (!effect.alias.empty()) {
            labels += '|';
            labels += effect.alias;
        }
        std::vector<std::string> params;
        for (const Param& param : effect.params) params.emplace_back(param.name);
        s += "    " + labels + ") echo \"" + joined(params) + "\" ;;\n";
    }
    std::vector<std::string> options, commands, numbers, folders;
    std::string choices, arguments;
    for (const OptionSpec& option : option_table()) {
        std::vector<std::string> names;
        if (!option.short_name.empty()) names.emplace_back(option.short_name);
        names.emplace_back(option.long_name);
        options.insert(options.end(), names.begin(), names.end());
        const std::string pattern = joined(names, '|');
        // Number and colour options are collected so that nothing is offered for their values;
        // --raw is of this kind too, although its value is WxH. A choice option calls its function
        // without a null check, so every entry of that kind must have one. Switches match no
        // branch, and the word after them completes normally.
        if (option.kind == ValueKind::number || option.kind == ValueKind::colour)
            numbers.insert(numbers.end(), names.begin(), names.end());
        else if (option.kind == ValueKind::folder)
            folders.insert(folders.end(), names.begin(), names.end());
        else if (option.kind == ValueKind::choice)
            choices += "    " + pattern + ") COMPREPLY=($(compgen -W \"" + joined(option.choices()) +
                       "\" -- \"$plain\")); return ;;\n";
    }
    // The arms built here are keyed by the command and used only for the word right after it, as
    // in "qfx help EFFECT".
    for (const CommandSpec& command : command_table()) {
        commands.emplace_back(command.name);
        if (command.arguments != nullptr)
            arguments += "    " + std::string(command.name) + ") COMPREPLY=($(compgen -W \"" +
                         joined(command.arguments()) + "\" -- \"$plain\")); return ;;\n";
    }
    auto alternatives = [](const std::vector<std::string>& names) { return joined(names, '|'); };
    // With "bloom:threshold=0.5,in" typed and both separators in COMP_WORDBREAKS, kept ends at 16,
    // just after the '='. The candidate "bloom:threshold=0.5,intensity=" is then handed back as
    // "0.5,intensity=". An escaped ':' or '=' leaves kept alone. The option before the cursor is
    // looked at only when bash has not split the current word; otherwise the word before it could
    // be a piece of the same argument.
    s += "    esac\n"
         "}\n\n"
         "_qfx() {\n"
         "    local effects=\"" + joined(effect_names()) + "\"\n"
         "    local options=\"" + joined(options) + "\"\n"
         "    local commands=\"" + joined(commands) + "\"\n"
         "    local seps=\"\"\n"
         "    [[ $COMP_WORDBREAKS == *:* ]] && seps+=:\n"
         "    [[ $COMP_WORDBREAKS == *=* ]] && seps+==\n"
         "    # word: the current word as typed; plain: without its backslashes; kept: the length of\n"
         "    # plain up to the last unquoted ':' or '=' (bash replaces only what follows)\n"
         "    local line=${COMP_LINE:0:COMP_POINT} word=\"\" plain=\"\" kept=0 i c\n"
         "    for ((i = 0; i < ${#line}; i++)); do\n"
         "        c=${line:i:1}\n"
         "        if [[ $c == '\\' ]] && ((i + 1 < ${#line})); then\n"
         "            i=$((i + 1)); word+=\"$c${line:i:1}\"; plain+=${line:i:1}; continue\n"
         "        fi\n"
         "        if [[ $c == [[:space:]] ]]; then word=\"\" plain=\"\" kept=0; continue; fi\n"
         "        word+=$c plain+=$c\n"
         "        [[ -n $seps && $seps == *\"$c\"* ]] && kept=${#plain}\n"
         "    done\n"
         "    local previous=\"\"\n"
         "    [[ $word == \"${COMP_WORDS[COMP_CWORD]}\" ]] && previous=${COMP_WORDS[COMP_CWORD-1]}\n"
         "    case $previous in\n";
    // An empty list would leave a case arm without a pattern, which bash rejects as a syntax
    // error, hence the test here and for numbers below.
    if (!folders.empty())
        s += "    " + alternatives(folders) +
             ") compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$plain\")); return ;;\n";
    // Needs no such test: each arm is already complete with its own line end, and no arms simply
    // add nothing.
    s += choices;
    // Returning an empty COMPREPLY offers nothing at all, because the function is registered
    // without a fallback to file names.
    if (!numbers.empty()) s += "    " + alternatives(numbers) + ") COMPREPLY=(); return ;;\n";
    // What no arm has answered ends in one of three ways: parameters after an effect's ':',
    // options after '-', or effects and files, with commands added for the first word only.
    // Parameter names already typed before the last ',' are put back in front of each candidate,
    // and nothing is offered once the last one has its '='. File names are read line by line so
    // that those with spaces stay whole, and nospace lets the value follow '=' directly.
    s += "    esac\n"
         "    if ((COMP_CWORD == 2)); then\n"
         "        case ${COMP_WORDS[1]} in\n" +
         arguments +
         "        esac\n"
         "    fi\n"
         "    local -a candidates=()\n"
         "    if [[ $plain == *:* ]]; then\n"
         "        # EFFECT:name=value,name=... : the name after the last ',' or ':'\n"
         "        local effect=${plain%%:*} rest=${plain#*:}\n"
         "        local head=${rest%,*}\n"
         "        [[ $head == \"$rest\" ]] && head=\"\" || head=\"$head,\"\n"
         "        local last=${rest##*,}\n"
         "        [[ $last == *=* ]] && { COMPREPLY=(); return; }\n"
         "        local p\n"
         "        for p in $(_qfx_params \"$effect\"); do\n"
         "            [[ $p == \"$last\"* ]] && candidates+=(\"$effect:$head$p=\")\n"
         "        done\n"
         "        compopt -o nospace 2>/dev/null\n"
         "    elif [[ $plain == -* ]]; then\n"
         "        candidates=($(compgen -W \"$options\" -- \"$plain\"))\n"
         "    else\n"
         "        ((COMP_CWORD == 1)) && candidates+=($(compgen -W \"$commands\" -- \"$plain\"))\n"
         "        candidates+=($(compgen -W \"$effects\" -- \"$plain\"))\n"
         "        local f\n"
         "        while IFS= read -r f; do candidates+=(\"$f\"); done < <(compgen -f -- \"$plain\")\n"
         "        compopt -o filenames 2>/dev/null\n"
         "    fi\n"
         "    COMPREPLY=()\n"
         "    local candidate\n"
         "    for candidate in \"${candidates[@]}\"; do COMPREPLY+=(\"${candidate:kept}\"); done\n"
         "}\n"
         "complete -F _qfx qfx\n";
    return s;
}

}  // namespace qfx_cli
