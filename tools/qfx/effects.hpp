// The effects as the command line sees them: names, parameters with defaults and ranges, parsing of
// `EFFECT[:name=value,...]` and application of one step to an image through the public C interface.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "image.hpp"

namespace qfx_cli {

// A malformed command line (exit status 2).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Kind {
    real,     // decimal number, finite
    integer,  // whole number
    seed,     // 0 .. 4294967295
    color,    // #RRGGBB (alpha FF) or #AARRGGBB
    flag,     // 0/1, true/false, yes/no, on/off
    path,     // a file name ({stem} is replaced by the input's name without extension)
};

// How the library function takes the image: in place, from a source into a destination (qfx
// passes the same buffer twice), or read into caller tables (qfx's own handling).
enum class Call { in_place, source_to_destination, tables };

struct Value;

// The fields below come from catalogue/effects.json through the generated effects_table.inc.
struct Param {
    std::string_view name;           // the parameter's name in the C interface, or a host option
    Kind kind;
    std::string_view default_value;  // as typed on the command line; empty: not set
    double min = 0;                  // typical range of real and integer values
    double max = 0;
    double low = 0;                  // accepted values: low .. high, inclusive ...
    double high = 0;
    bool low_open = false;           // ... except low when this is set
    std::string_view unit;
    std::string_view help;
    bool option = false;             // a host option, not passed to the library
};

struct Effect {
    std::string_view name;   // the C function's name without its tq_fx_ prefix
    std::string_view alias;  // a short name
    std::string_view function;
    std::string_view summary;
    Call call;
    std::vector<Param> params;  // the library's settings in call order, then host options
    // Calls the library with the values of the settings on `threads` threads (0: every core; 1: the
    // serial call); null for Call::tables.
    int32_t (*run)(uint32_t* pixels, int32_t width, int32_t height, int32_t stride_bytes,
                   const Value* values, int32_t threads) = nullptr;
};

const std::vector<Effect>& effects();
const Effect* find_effect(std::string_view name_or_alias);
std::string describe_kind(const Param& param);  // "number above 0; typical 0.6 .. 250", ...

// The closest of `candidates` to a mistyped `name`, or empty when none is close.
std::string_view closest_name(std::string_view name, const std::vector<std::string_view>& candidates);
// "; did you mean 'bloom'?)" for a mistyped effect name, or empty.
std::string effect_suggestion(std::string_view name);

// `qfx list` and `qfx help EFFECT`.
std::string list_text();
std::string effect_help_text(const Effect& effect);

struct Value {
    double real = 0;
    int64_t integer = 0;
    uint32_t word = 0;  // seed or colour
    bool flag = false;
    std::string text;   // path
    bool set = false;   // given or defaulted (false only for a path without a default)
};

struct Step {
    const Effect* effect = nullptr;
    std::vector<Value> values;  // one per effect->params, defaults filled in
    std::string text;           // the argument as given

    const Value& operator[](std::string_view param) const;
};

// True when the part of `arg` before any ':' names an effect.
bool names_effect(std::string_view arg);

// Parses `EFFECT[:name=value,...]`; throws UsageError naming the argument.
Step parse_step(std::string_view arg);

struct StepContext {
    std::string input;   // the input's name, for the printed sums
    std::string stem;    // replaces {stem} in paths
    std::string* print;  // lines for standard output are appended here
    qfx_io::Limits limits;  // bounds a grown canvas like a decoded image
    int32_t threads = 0;    // threads each effect runs on: 0 every core, 1 serial
};

// "bloom: out of memory (status -2)", ...: a status other than TQ_FX_OK from the effect's call.
std::string status_error(const Effect& effect, int32_t status);

// Applies one step to `image` (the canvas may grow for drop_shadow:grow=1). Empty string on success,
// otherwise one line naming the effect (a rejected call, memory, an unwritable table file).
std::string apply_step(const Step& step, qfx_io::Image& image, const StepContext& context);

}  // namespace qfx_cli
