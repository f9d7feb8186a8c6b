/*
 * Turns an argument such as name:key=value into a call of the effects library. parse_step finds
 * the effect in the generated table and fills one Value per Param, in the same order; apply_step
 * then hands that array to the effect's run function, which receives the values without names, so
 * the order must not change. The ranges in Param serve the checks, the error messages and the help
 * texts alike. Malformed input throws UsageError, whereas failures while applying a step come back
 * as text, with an empty string for success.
 */
#include "effects.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "files.hpp"
#include "gaussian_radii.hpp"
#include "quorvalith_fx.h"
#include "quorvalith_fx_parallel.h"

namespace qfx_cli {
namespace {

// Stands for a missing bound; describe_kind compares against it to choose its wording.
constexpr double inf = std::numeric_limits<double>::infinity();

#include "effects_table.inc"

std::string format_number(double v) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc{} ? std::string(buffer, end) : std::to_string(v);
}

bool accepts(const Param& param, double v) {
    return (param.low_open ? v > param.low : v >= param.low) && v <= param.high;
}

// Never returns, which is why parse_value can treat each call as the end of that case and go on
// with a valid value.
[[noreturn]] void bad_value(std::string_view arg, const Param& param, std::string_view text,
                            std::string_view why) {
    throw UsageError(std::string(arg) + ": " + std::string(param.name) + "=" + std::string(text) +
                     ": " + std::string(why) + " (" + describe_kind(param) + ")");
}

// Serves typed values and table defaults alike, so both meet the same checks. The text is a view
// that need not end in a zero, hence the explicit first and last pointers. Each numeric case
// demands end == last, so trailing characters such as the x in 12x are refused.
Value parse_value(std::string_view arg, const Param& param, std::string_view text) {
    Value value;
    value.set = true;
    if (text.empty()) bad_value(arg, param, text, "missing value");
    const char* first = text.data();
    const char* last = text.data() + text.size();
    switch (param.kind) {
    case Kind::real: {
        // from_chars takes a leading minus but not a plus, so the plus is stepped over here.
        if (text.front() == '+') ++first;
        auto [end, ec] = std::from_chars(first, last, value.real, std::chars_format::general);
        // A decimal beyond the largest double (1e400) is a number, just not one we can pass.
        if (ec == std::errc::result_out_of_range && end == last)
            bad_value(arg, param, text, "out of range");
        // from_chars also reads inf and nan as numbers; the isfinite test turns them away.
        if (ec != std::errc{} || end != last || !std::isfinite(value.real))
            bad_value(arg, param, text, "not a number");
        if (!accepts(param, value.real)) bad_value(arg, param, text, "out of range");
        break;
    }
    case Kind::integer: {
        if (text.front() == '+') ++first;
        auto [end, ec] = std::from_chars(first, last, value.integer);
        // A run of digits too long for 64 bits is still a whole number, so it is reported as out
        // of range. Text such as 1.5 stops at the point and gets the other message.
        if (ec == std::errc::result_out_of_range && end == last)
            bad_value(arg, param, text, "out of range");
        if (ec != std::errc{} || end != last) bad_value(arg, param, text, "not a whole number");
        if (!accepts(param, static_cast<double>(value.integer)))
            bad_value(arg, param, text, "out of range");
        break;
    }
    case Kind::seed: {
        // Parsed into 64 bits so that 4294967296 is recognised as too large instead of being cut
        // to 32 bits.
        uint64_t seed = 0;
        if (text.front() == '+') ++first;
        // The unsigned parser refuses a minus, so it is skipped and remembered. That way -5 is
        // reported as out of range, -0 is accepted as 0, and a lone minus is not a whole number.
        const bool negative = text.front() == '-' && text.size() > 1;
        auto [end, ec] = std::from_chars(first + (negative ? 1 : 0), last, seed);
        if (end == last && (ec == std::errc::result_out_of_range ||
                            (ec == std::errc{} && (seed > UINT32_MAX || (negative && seed != 0)))))
            bad_value(arg, param, text, "out of range");
        if (ec != std::errc{} || end != last) bad_value(arg, param, text, "not a whole number");
        value.word = static_cast<uint32_t>(seed);
        break;
    }
    case Kind::color: {
        // The lengths count the # sign, leaving six or eight digits.
        if (text.front() != '#' || (text.size() != 7 && text.size() != 9))
            bad_value(arg, param, text, "not a colour");
        uint32_t word = 0;
        // Eight hexadecimal digits fill 32 bits exactly, so the value cannot overflow.
        auto [end, ec] = std::from_chars(first + 1, last, word, 16);
        if (ec != std::errc{} || end != last) bad_value(arg, param, text, "not a colour");
        // Six digits mean an opaque colour: #102030 becomes 0xFF102030, while #80102030 keeps its
        // own alpha.
        value.word = text.size() == 7 ? 0xFF000000u | word : word;
        break;
    }
    case Kind::flag: {
        // The match is exact, so True with a capital is refused. The no words need no assignment
        // because Value starts with flag false.
        static constexpr std::string_view yes[] = {"1", "true", "yes", "on"};
        static constexpr std::string_view no[] = {"0", "false", "no", "off"};
        if (std::find(std::begin(yes), std::end(yes), text) != std::end(yes))
            value.flag = true;
        else if (std::find(std::begin(no), std::end(no), text) == std::end(no))
            bad_value(arg, param, text, "not a flag");
        break;
    }
    case Kind::path: value.text = std::string(text); break;
    }
    return value;
}

std::string replace_stem(std::string path, const std::string& stem) {
    for (size_t at; (at = path.find("{stem}")) != std::string::npos;) path.replace(at, 6, stem);
    return path;
}

// numpy's .npy format, version 1.0: magic, header length, a Python dict literal padded with spaces
// to a multiple of 64 bytes, then the little-endian data in C order.
std::vector<uint8_t> npy_bytes(const std::vector<uint64_t>& tables, int64_t rows, int64_t columns) {
    // The three channel tables follow one another in memory, which makes the channel the first and
    // slowest axis of the shape.
    std::string header = "{'descr': '<u8', 'fortran_order': False, 'shape': (3, " +
                         std::to_string(rows) + ", " + std::to_string(columns) + "), }";
    // Counts the 10 bytes before the dict and the closing newline. For 321 rows and 481 columns
    // the dict has 66 characters, so unpadded is 77, 51 spaces are added and the data begins at
    // byte 128. The outer remainder avoids a full 64 spaces when the length already fits.
    const size_t unpadded = 10 + header.size() + 1;
    header.append((64 - unpadded % 64) % 64, ' ');
    header.push_back('\n');
    std::vector<uint8_t> bytes(10 + header.size() + tables.size() * 8);
    const uint8_t magic[8] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
    std::memcpy(bytes.data(), magic, 8);
    // The length is stored low byte first and covers dict, spaces and newline, but not these first
    // 10 bytes: 118 in the example above.
    bytes[8] = static_cast<uint8_t>(header.size() & 0xFF);
    bytes[9] = static_cast<uint8_t>(header.size() >> 8);
    std::memcpy(bytes.data() + 10, header.data(), header.size());
    // Copies the words in the machine's own byte order, which matches the announced '<u8' on a
    // little-endian host.
    std::memcpy(bytes.data() + 10 + header.size(), tables.data(), tables.size() * 8);
    return bytes;
}

std::string run_integral(const Step& step, qfx_io::Image& image, const StepContext& context) {
    // The tables have one more row and column than the image, so pixel (x, y) belongs to cell (x +
    // 1, y + 1) and the last cell holds the sum over the whole picture.
    const size_t columns = size_t(image.width) + 1;
    const size_t rows = size_t(image.height) + 1;
    const size_t cells = columns * rows;
    // One block for all three channels lets npy_bytes write it in a single copy and lets the loop
    // below index by channel.
    std::vector<uint64_t> tables(3 * cells);
    uint64_t* r = tables.data();
    uint64_t* g = r + cells;
    uint64_t* b = g + cells;
    const int32_t status =
        tq_fx_parallel_integral_image(image.pixels.data(), r, g, b, image.width, image.height, image.width,
                                      context.threads);
    // Returns before any file, printed line or pixel is touched.
    if (status != TQ_FX_OK) return status_error(*step.effect, status);

    // The lookup throws if the name is absent, so an effect with Call::tables must declare both
    // npy and show.
    const Value& npy = step["npy"];
    // A table file takes the place of the printed line. With neither a file nor a print target,
    // the sums are not reported.
    if (npy.set) {
        const std::string path = replace_stem(npy.text, context.stem);
        const std::vector<uint8_t> bytes = npy_bytes(tables, int64_t(rows), int64_t(columns));
        if (std::string error = write_file_atomic(path, bytes.data(), bytes.size()); !error.empty())
            return "integral_image: " + path + ": " + error;
    } else if (context.print != nullptr) {
        const double n = double(image.width) * double(image.height);
        const uint64_t sr = r[cells - 1], sg = g[cells - 1], sb = b[cells - 1];
        char line[256];
        std::snprintf(line, sizeof line,
                      "%s: integral_image %dx%d sum R=%llu G=%llu B=%llu mean R=%.4f G=%.4f B=%.4f\n",
                      context.input.c_str(), image.width, image.height,
                      static_cast<unsigned long long>(sr), static_cast<unsigned long long>(sg),
                      static_cast<unsigned long long>(sb), double(sr) / n, double(sg) / n,
                      double(sb) / n);
        context.print->append(line);
    }
    // Replaces the picture with a view of the tables, which later steps then receive as their
    // input.
    if (step["show"].flag) {
        const uint64_t total[3] = {r[cells - 1], g[cells - 1], b[cells - 1]};
        for (size_t y = 0; y < size_t(image.height); ++y) {
            for (size_t x = 0; x < size_t(image.width); ++x) {
                const size_t at = (y + 1) * columns + x + 1;
                uint32_t word = 0xFF000000u;
                for (int c = 0; c < 3; ++c) {
                    const uint64_t v = tables[size_t(c) * cells + at];
                    // Scales so that the channel's total becomes 255: a cell of 1000 in a total of
                    // 4000 gives 63. In an integral image no cell exceeds the last one, so the
                    // level fits a byte. A channel that sums to zero would divide by zero and is
                    // drawn black.
                    const uint64_t level = total[c] == 0 ? 0 : v * 255 / total[c];
                    // The shift is 16, 8 and 0 for red, green and blue.
                    word |= static_cast<uint32_t>(level) << (16 - 8 * c);
                }
                image.pixels[y * size_t(image.width) + x] = word;
            }
        }
    }
    return {};
}

// The host option grow (drop_shadow): the image moves onto a larger transparent canvas first.
std::string grow_canvas(const Step& step, qfx_io::Image& image, const StepContext& context) {
    // The search comes first because looking up grow on an effect that lacks it would throw. Such
    // effects leave with the image unchanged.
    const auto& params = step.effect->params;
    if (std::none_of(params.begin(), params.end(), [](const Param& p) { return p.name == "grow"; }) ||
        !step["grow"].flag)
        return {};
    // The shadow reaches the blur's reach (the library's sum of its three box radii) beyond the
    // offset source; the canvas grows on each side by whatever of that, and one transparent pixel
    // more, falls outside. Values beyond any canvas are held at 4e9 before they become integers; the
    // geometry check refuses them.
    auto whole = [](double v) { return static_cast<int64_t>(std::clamp(v, -4e9, 4e9)); };
    const double sigma = step["sigma"].real;
    // A sigma of 0 needs no margin, so only the offset can enlarge the canvas.
    const int64_t margin = sigma > 0 ? std::min<int64_t>(qfx::gaussian_reach(sigma), 4'000'000'000) + 1 : 0;
    const int64_t ox = whole(std::round(step["offset_x"].real));
    const int64_t oy = whole(std::round(step["offset_y"].real));
    // The shadow spans the image moved by the offset and widened by the margin. With margin 10, ox
    // 4 and oy -12, the canvas grows by 6 on the left, 14 on the right, 22 at the top and 0 at the
    // bottom.
    const int64_t left = std::max<int64_t>(0, margin - ox);
    const int64_t right = std::max<int64_t>(0, margin + ox);
    const int64_t top = std::max<int64_t>(0, margin - oy);
    const int64_t bottom = std::max<int64_t>(0, margin + oy);
    const int64_t width = image.width + left + right;
    const int64_t height = image.height + top + bottom;
    // Must run before the sizes are narrowed to 32 bits and before the canvas is allocated. The
    // held values keep the 64-bit sums above from overflowing.
    if (std::string error = qfx_io::check_geometry(uint64_t(width), uint64_t(height), context.limits);
        !error.empty())
        return std::string(step.effect->name) + ": grown canvas " + error;
    qfx_io::Image canvas;
    canvas.width = static_cast<int32_t>(width);
    canvas.height = static_cast<int32_t>(height);
    canvas.pixels.assign(size_t(width) * size_t(height), 0);
    // Copies row by row because the two row lengths differ; the old top left pixel lands at (left,
    // top).
    for (size_t y = 0; y < size_t(image.height); ++y)
        std::copy_n(image.pixels.data() + y * size_t(image.width), image.width,
                    canvas.pixels.data() + (y + size_t(top)) * size_t(width) + size_t(left));
    // From here on the image has new dimensions, for this effect and for any step after it.
    image = std::move(canvas);
    return {};
}

}  // namespace

std::string status_error(const Effect& effect, int32_t status) {
    const std::string name(effect.name);
    if (status == TQ_FX_OUT_OF_MEMORY) return name + ": out of memory (status -2)";
    if (status == TQ_FX_REJECTED)
        return name + ": the library rejected the call or found no memory (status -1)";
    // A status not named above is shown by its number, so it can still be identified.
    return name + ": unexpected status " + std::to_string(status);
}

// Created once and never changed afterwards. Each Step keeps a pointer into this vector, and
// suggestions return views of its names.
const std::vector<Effect>& effects() {
    static const std::vector<Effect> all = make_effects();
    return all;
}

// Matches exactly, and the first hit wins. The test for an empty alias keeps an empty name from
// matching an effect that has no short name.
const Effect* find_effect(std::string_view name) {
    for (const Effect& effect : effects())
        if (effect.name == name || (!effect.alias.empty() && effect.alias == name)) return &effect;
    return nullptr;
}

std::string describe_kind(const Param& param) {
    // The typical range is advice only; accepts checks low and high, not min and max.
    const std::string typical = "; typical " + format_number(param.min) + " .. " + format_number(param.max);
    switch (param.kind) {
    case Kind::real:
        // The wording follows the bounds: no limits at all, a lower limit only, or a closing
        // range. An excluded lower bound is marked with the word above.
        if (param.low == -inf && param.high == inf) return "any number" + typical;
        if (param.high == inf)
            return "number " + std::string(param.low_open ? "above " : "from ") +
                   format_number(param.low) + typical;
        return "number " + std::string(param.low_open ? "above " : "") + format_number(param.low) +
               " .. " + format_number(param.high) + typical;
    case Kind::integer:
        return "whole number " + format_number(param.low) + " .. " + format_number(param.high) + typical;
    case Kind::seed: return "whole number 0 .. 4294967295";
    case Kind::color: return "colour #RRGGBB or #AARRGGBB";
    case Kind::flag: return "0 or 1";
    case Kind::path: return "file name";
    }
    return {};
}

namespace {

// Edits (insert, delete, substitute, swap two neighbours) that turn one name into the other.
size_t edit_distance(std::string_view a, std::string_view b) {
    // d[i][j] is the number of edits between the first i letters of a and the first j of b. The
    // first row and column are the cost of inserting or deleting everything.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Counts two swapped neighbours as one edit: bolom is 1 away from bloom, where the
            // three basic edits alone would need 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

std::string_view closest_name(std::string_view name, const std::vector<std::string_view>& candidates) {
    std::string_view best;
    size_t best_distance = 0;
    for (std::string_view candidate : candidates) {
        // Effects without a short name contribute an empty alias to the list, which must not
        // become the best match.
        if (candidate.empty()) continue;
        size_t distance = edit_distance(name, candidate);
        // A part of a name (three letters or more: "color" of "vignette_color") counts as close.
        if (name.size() >= 3 && candidate.find(name) != std::string_view::npos) distance = 1;
        // Only a strictly smaller distance replaces the best, so a tie goes to the earlier
        // candidate.
        if (best.empty() || distance < best_distance) best = candidate, best_distance = distance;
    }
    // Allows one edit per three letters of the shorter name, and at least one: blom against bloom
    // may differ by 1, names of 9 and 12 letters by 3. With no usable candidate best is empty, and
    // so is the result.
    const size_t allowed = std::max<size_t>(1, std::min(name.size(), best.size()) / 3);
    return best_distance <= allowed ? best : std::string_view();
}

std::string effect_suggestion(std::string_view name) {
    std::vector<std::string_view> names;
    // Full and short names compete equally, so the suggestion may be either.
    for (const Effect& effect : effects()) names.insert(names.end(), {effect.name, effect.alias});
    const std::string_view best = closest_name(name, names);
    return best.empty() ? std::string() : "; did you mean '" + std::string(best) + "'?";
}

std::string list_text() {
    std::string text = "Effects (qfx help EFFECT for details; short names in brackets):\n\n";
    char line[512];
    for (const Effect& effect : effects()) {
        std::string title(effect.name);
        if (!effect.alias.empty()) title += " [" + std::string(effect.alias) + "]";
        text += title + "\n    " + std::string(effect.summary) + "\n";
        for (const Param& param : effect.params) {
            const std::string def = param.default_value.empty() ? "(none)" : std::string(param.default_value);
            const std::string head = "    " + std::string(param.name) + "=" + def;
            // The empty first column puts the accepted range beneath the help text. The temporary
            // strings supply the closing zero that a string_view does not promise, and they live
            // until the call ends.
            std::snprintf(line, sizeof line, "%-30s %s\n%-30s %s\n", head.c_str(),
                          std::string(param.help).c_str(), "", describe_kind(param).c_str());
            text += line;
        }
        text += "\n";
    }
    return text;
}

std::string effect_help_text(const Effect& effect) {
    std::string text(effect.name);
    if (!effect.alias.empty()) text += " (short name: " + std::string(effect.alias) + ")";
    text += " - " + std::string(effect.summary) + "\nCalls " + std::string(effect.function) +
            ".\n\nParameters:\n";
    std::string example(effect.name);
    // The first parameter in the example follows a colon and later ones a comma, the form
    // parse_step reads.
    char sep = ':';
    char line[512];
    for (const Param& param : effect.params) {
        const std::string def = param.default_value.empty() ? "(none)" : std::string(param.default_value);
        std::string kind = describe_kind(param);
        if (!param.unit.empty()) kind += "; " + std::string(param.unit);
        if (param.option) kind += "; qfx only";
        std::snprintf(line, sizeof line, "  %-16s default %-10s %s\n  %16s %s\n",
                      std::string(param.name).c_str(), def.c_str(), std::string(param.help).c_str(), "",
                      kind.c_str());
        text += line;
        // Parameters without a default stay out of the example, since parse_value refuses an empty
        // value. An effect with no defaults at all shows just its name.
        if (!param.default_value.empty()) {
            example += sep + std::string(param.name) + "=" + def;
            sep = ',';
        }
    }
    return text + "\nExample:\n  qfx in.png out.png " + example + "\n";
}

// Relies on values and effect->params having equal length and order, as parse_step leaves them. An
// unknown name is a mistake in the program, not in the input, hence logic_error instead of
// UsageError. The reference lives only as long as the step's values.
const Value& Step::operator[](std::string_view param) const {
    for (size_t i = 0; i < effect->params.size(); ++i)
        if (effect->params[i].name == param) return values[i];
    throw std::logic_error("no parameter " + std::string(param));
}

bool names_effect(std::string_view arg) {
    // Without a colon, find gives npos and substr keeps the whole argument. Parameters are not
    // looked at, so parse_step may still refuse an argument accepted here.
    return find_effect(arg.substr(0, arg.find(':'))) != nullptr;
}

Step parse_step(std::string_view arg) {
    Step step;
    step.text = std::string(arg);
    const size_t colon = arg.find(':');
    const std::string_view name = arg.substr(0, colon);
    step.effect = find_effect(name);
    if (step.effect == nullptr)
        throw UsageError(std::string(arg) + ": unknown effect '" + std::string(name) + "'" +
                         effect_suggestion(name) + " (see qfx list)");
    const auto& params = step.effect->params;
    step.values.resize(params.size());
    // Kept apart from Value::set, which is true for defaults too; this records only what was
    // typed.
    std::vector<bool> given(params.size(), false);
    if (colon != std::string_view::npos) {
        std::string_view rest = arg.substr(colon + 1);
        if (rest.empty()) throw UsageError(std::string(arg) + ": no parameters after ':'");
        // Takes one item per round and leaves after the one without a following comma. A trailing
        // comma leaves an empty item, which fails the name=value check.
        while (true) {
            const size_t comma = rest.find(',');
            const std::string_view item = rest.substr(0, comma);
            // Splits at the first equals sign, so a value may contain further ones. It cannot
            // contain a comma, because the items are separated before this point.
            const size_t eq = item.find('=');
            if (eq == std::string_view::npos || eq == 0)
                throw UsageError(std::string(arg) + ": '" + std::string(item) +
                                 "' is not of the form name=value");
            const std::string_view key = item.substr(0, eq);
            auto it = std::find_if(params.begin(), params.end(),
                                   [&](const Param& p) { return p.name == key; });
            if (it == params.end()) {
                std::string known;
                std::vector<std::string_view> names;
                for (const Param& p : params) {
                    known += (known.empty() ? "" : ", ") + std::string(p.name);
                    names.push_back(p.name);
                }
                const std::string_view best = closest_name(key, names);
                throw UsageError(std::string(arg) + ": unknown parameter '" + std::string(key) +
                                 "' of " + std::string(step.effect->name) +
                                 (best.empty() ? "" : "; did you mean '" + std::string(best) + "'?") +
                                 " (it takes " + (known.empty() ? "none" : known) + ")");
            }
            const size_t index = size_t(it - params.begin());
            // Repeats are refused so that neither value silently wins.
            if (given[index])
                throw UsageError(std::string(arg) + ": parameter '" + std::string(key) + "' given twice");
            given[index] = true;
            step.values[index] = parse_value(arg, *it, item.substr(eq + 1));
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
    }
    // Runs after the typed values so that it fills only the gaps. A parameter with neither a value
    // nor a default keeps set false.
    for (size_t i = 0; i < params.size(); ++i)
        if (!given[i] && !params[i].default_value.empty())
            step.values[i] = parse_value(arg, params[i], params[i].default_value);
    return step;
}

std::string apply_step(const Step& step, qfx_io::Image& image, const StepContext& context) {
    // Covers the tables and the grown canvas, whose allocation may throw, so running out of memory
    // becomes an ordinary error text.
    try {
        const Effect& effect = *step.effect;
        switch (effect.call) {
        // Must return here, because run is null for these effects.
        case Call::tables: return run_integral(step, image, context);
        case Call::source_to_destination:
            // Growing comes before the call below, which reads the pixel pointer and dimensions
            // afresh. If that call then fails, the image stays grown.
            if (std::string error = grow_canvas(step, image, context); !error.empty()) return error;
            break;
        case Call::in_place: break;
        }
        // Values go by position: the library's settings come first and the host options last.
        const int32_t status =
            effect.run(image.pixels.data(), image.width, image.height, image.stride_bytes(), step.values.data(),
                       context.threads);
        return status == TQ_FX_OK ? std::string() : status_error(effect, status);
    } catch (const std::bad_alloc&) {
        return std::string(step.effect->name) + ": out of memory";
    }
}

}  // namespace qfx_cli
