#include "effects.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "files.hpp"
#include "quorvalith_fx.h"

namespace qfx_cli {
namespace {

constexpr double big = 1e6;

std::vector<Effect> make_effects() {
    // clang-format off
    return {
        {"gaussian_blur", "blur", "Gaussian blur approximated by three box passes, all four channels",
         {{"sigma", Kind::real, "2", 0, 1000, true, "standard deviation in pixels"}}},
        {"box_blur_integral", "box_blur", "exact mean of R, G, B over a square window cut at the edges; alpha kept",
         {{"box_radius", Kind::integer, "3", 1, 2147483647, false, "window is 2 * box_radius + 1 pixels wide"}}},
        {"integral_image", "integral", "summed-area tables of R, G, B: prints their sums and means, or writes a .npy; image unchanged",
         {{"npy", Kind::path, "", 0, 0, false, "write the tables as uint64 of shape (3, H+1, W+1), R G B; {stem} = input name"},
          {"show", Kind::flag, "0", 0, 0, false, "replace the image by a picture of the tables, each divided by its total"}}},
        {"bloom", "glow", "make bright areas glow: tinted bright layer, blurred, screened back; alpha kept",
         {{"threshold", Kind::real, "0.75", 0, 1, false, "luma above threshold * 255 glows"},
          {"intensity", Kind::real, "1", -4, 8, false, "gain of the glow (negative darkens)"},
          {"sigma", Kind::real, "8", 0, 1000, false, "blur of the glow in pixels (above 4: at half resolution)"},
          {"tint_color", Kind::color, "#FFFFFFFF", 0, 0, false, "R, G, B scale the glow; alpha unused"}}},
        {"drop_shadow", "shadow", "composite the image over its offset, coloured, blurred shadow (premultiplied over)",
         {{"offset_x", Kind::real, "8", -10000, 10000, false, "shadow offset to the right, pixels (rounded)"},
          {"offset_y", Kind::real, "8", -10000, 10000, false, "shadow offset downward, pixels (rounded)"},
          {"sigma", Kind::real, "6", 0, 1000, false, "blur of the shadow in pixels; 0 for a hard shadow"},
          {"shadow_color", Kind::color, "#B4000000", 0, 0, false, "R, G, B of the shadow; alpha scales its opacity"},
          {"grow", Kind::flag, "0", 0, 0, false, "enlarge the canvas (transparent) so the shadow is not cut off"}}},
        {"tone_map_aces", "aces", "exposure gain and the ACES filmic curve on R, G, B; alpha kept",
         {{"exposure", Kind::real, "1", 0, 64, false, "multiplies the linear value before the curve"}}},
        {"color_grade", "grade", "brightness, contrast, saturation and gamma; alpha kept",
         {{"brightness", Kind::real, "0", -1, 1, false, "added after contrast (fraction of full scale)"},
          {"contrast", Kind::real, "1", 0, 4, false, "scales the distance from mid-grey"},
          {"saturation", Kind::real, "1", 0, 4, false, "0 grey, 1 unchanged, above 1 more colourful"},
          {"gamma", Kind::real, "1", 0, 10, true, "v^(1/gamma); above 1 brightens the midtones"}}},
        {"vignette", "", "fade toward a colour with distance from the centre; alpha kept",
         {{"strength", Kind::real, "0.8", 0, 1, false, "weight of the colour at full fade"},
          {"radius", Kind::real, "0.5", 0, 2, false, "normalised distance where the fade starts (1 = corner)"},
          {"softness", Kind::real, "0.5", 0, 2, false, "width of the fade, normalised distance"},
          {"vignette_color", Kind::color, "#FF000000", 0, 0, false, "R, G, B faded toward; alpha unused"}}},
        {"film_grain", "grain", "seeded monochrome noise added to R, G, B",
         {{"amount", Kind::real, "0.08", 0, 1, false, "noise amplitude as a fraction of 255"},
          {"seed", Kind::seed, "1", 0, 0, false, "equal seeds give equal grain"}}},
        {"scanlines", "", "darken every spacing-th row, starting with row 0",
         {{"spacing", Kind::integer, "2", 1, big, false, "distance between darkened rows"},
          {"intensity", Kind::real, "0.5", 0, 1, false, "0 no change, 1 black"}}},
        {"chromatic_aberration", "chroma", "red and blue sampled from opposite displacements",
         {{"amount_x", Kind::real, "3", -1000, 1000, false, "horizontal displacement in pixels, scaled by cos(angle)"},
          {"amount_y", Kind::real, "3", -1000, 1000, false, "vertical displacement in pixels, scaled by sin(angle)"},
          {"angle", Kind::real, "0", -6.2832, 6.2832, false, "direction in radians (0 horizontal, 1.5708 vertical)"}}},
        {"glitch_displacement", "glitch", "seeded bands of rows shifted sideways",
         {{"band_count", Kind::integer, "8", 1, 10000, false, "number of bands (5 to 29 rows each)"},
          {"max_shift", Kind::integer, "24", 0, big, false, "largest shift in pixels"},
          {"seed", Kind::seed, "1", 0, 0, false, "equal seeds give equal bands"}}},
    };
    // clang-format on
}

std::string format_number(double v) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc{} ? std::string(buffer, end) : std::to_string(v);
}

[[noreturn]] void bad_value(std::string_view arg, const Param& param, std::string_view text,
                            std::string_view why) {
    throw UsageError(std::string(arg) + ": " + std::string(param.name) + "=" + std::string(text) +
                     ": " + std::string(why) + " (" + describe_kind(param) + ")");
}

Value parse_value(std::string_view arg, const Param& param, std::string_view text) {
    Value value;
    value.set = true;
    if (text.empty()) bad_value(arg, param, text, "missing value");
    const char* first = text.data();
    const char* last = text.data() + text.size();
    switch (param.kind) {
    case Kind::real: {
        if (text.front() == '+') ++first;
        auto [end, ec] = std::from_chars(first, last, value.real);
        if (ec != std::errc{} || end != last || !std::isfinite(value.real))
            bad_value(arg, param, text, "not a number");
        const bool low = param.min_open ? value.real <= param.min : value.real < param.min;
        if (low || value.real > param.max) bad_value(arg, param, text, "out of range");
        break;
    }
    case Kind::integer: {
        if (text.front() == '+') ++first;
        auto [end, ec] = std::from_chars(first, last, value.integer);
        if (ec == std::errc::result_out_of_range) bad_value(arg, param, text, "out of range");
        if (ec != std::errc{} || end != last) bad_value(arg, param, text, "not a whole number");
        const double v = static_cast<double>(value.integer);
        if (v < param.min || v > param.max) bad_value(arg, param, text, "out of range");
        break;
    }
    case Kind::seed: {
        uint64_t seed = 0;
        auto [end, ec] = std::from_chars(first, last, seed);
        if (ec == std::errc::result_out_of_range || (ec == std::errc{} && seed > UINT32_MAX))
            bad_value(arg, param, text, "out of range");
        if (ec != std::errc{} || end != last) bad_value(arg, param, text, "not a whole number");
        value.word = static_cast<uint32_t>(seed);
        break;
    }
    case Kind::color: {
        if (text.front() != '#' || (text.size() != 7 && text.size() != 9))
            bad_value(arg, param, text, "not a colour");
        uint32_t word = 0;
        auto [end, ec] = std::from_chars(first + 1, last, word, 16);
        if (ec != std::errc{} || end != last) bad_value(arg, param, text, "not a colour");
        value.word = text.size() == 7 ? 0xFF000000u | word : word;
        break;
    }
    case Kind::flag: {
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

std::string status_error(const Effect& effect, int32_t status) {
    const std::string name(effect.name);
    if (status == TQ_FX_OUT_OF_MEMORY) return name + ": out of memory (status -2)";
    if (status == TQ_FX_REJECTED)
        return name + ": the library rejected the call or found no memory (status -1)";
    return name + ": unexpected status " + std::to_string(status);
}

std::string replace_stem(std::string path, const std::string& stem) {
    for (size_t at; (at = path.find("{stem}")) != std::string::npos;) path.replace(at, 6, stem);
    return path;
}

// numpy's .npy format, version 1.0: magic, header length, a Python dict literal padded with spaces
// to a multiple of 64 bytes, then the little-endian data in C order.
std::vector<uint8_t> npy_bytes(const std::vector<uint64_t>& tables, int64_t rows, int64_t columns) {
    std::string header = "{'descr': '<u8', 'fortran_order': False, 'shape': (3, " +
                         std::to_string(rows) + ", " + std::to_string(columns) + "), }";
    const size_t unpadded = 10 + header.size() + 1;
    header.append((64 - unpadded % 64) % 64, ' ');
    header.push_back('\n');
    std::vector<uint8_t> bytes(10 + header.size() + tables.size() * 8);
    const uint8_t magic[8] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
    std::memcpy(bytes.data(), magic, 8);
    bytes[8] = static_cast<uint8_t>(header.size() & 0xFF);
    bytes[9] = static_cast<uint8_t>(header.size() >> 8);
    std::memcpy(bytes.data() + 10, header.data(), header.size());
    std::memcpy(bytes.data() + 10 + header.size(), tables.data(), tables.size() * 8);
    return bytes;
}

std::string run_integral(const Step& step, qfx_io::Image& image, const StepContext& context) {
    const size_t columns = size_t(image.width) + 1;
    const size_t rows = size_t(image.height) + 1;
    const size_t cells = columns * rows;
    std::vector<uint64_t> tables(3 * cells);
    uint64_t* r = tables.data();
    uint64_t* g = r + cells;
    uint64_t* b = g + cells;
    const int32_t status =
        tq_fx_integral_image(image.pixels.data(), r, g, b, image.width, image.height, image.width);
    if (status != TQ_FX_OK) return status_error(*step.effect, status);

    const Value& npy = step["npy"];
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
    if (step["show"].flag) {
        const uint64_t total[3] = {r[cells - 1], g[cells - 1], b[cells - 1]};
        for (size_t y = 0; y < size_t(image.height); ++y) {
            for (size_t x = 0; x < size_t(image.width); ++x) {
                const size_t at = (y + 1) * columns + x + 1;
                uint32_t word = 0xFF000000u;
                for (int c = 0; c < 3; ++c) {
                    const uint64_t v = tables[size_t(c) * cells + at];
                    const uint64_t level = total[c] == 0 ? 0 : v * 255 / total[c];
                    word |= static_cast<uint32_t>(level) << (16 - 8 * c);
                }
                image.pixels[y * size_t(image.width) + x] = word;
            }
        }
    }
    return {};
}

std::string run_drop_shadow(const Step& step, qfx_io::Image& image, const StepContext& context) {
    const double offset_x = step["offset_x"].real;
    const double offset_y = step["offset_y"].real;
    const double sigma = step["sigma"].real;
    const uint32_t color = step["shadow_color"].word;
    if (step["grow"].flag) {
        // The blur's three boxes have widths near sqrt(4 sigma^2 + 1) rounded to odd numbers, so each
        // radius is at most sigma + 1 and the shadow reaches at most 3 sigma + 3 beyond the offset
        // source; the canvas grows on each side by whatever of that falls outside.
        const int64_t margin = sigma > 0 ? static_cast<int64_t>(std::ceil(3 * sigma)) + 3 : 0;
        const auto ox = static_cast<int64_t>(std::round(offset_x));
        const auto oy = static_cast<int64_t>(std::round(offset_y));
        const int64_t left = std::max<int64_t>(0, margin - ox);
        const int64_t right = std::max<int64_t>(0, margin + ox);
        const int64_t top = std::max<int64_t>(0, margin - oy);
        const int64_t bottom = std::max<int64_t>(0, margin + oy);
        const int64_t width = image.width + left + right;
        const int64_t height = image.height + top + bottom;
        if (std::string error = qfx_io::check_geometry(uint64_t(width), uint64_t(height), context.limits);
            !error.empty())
            return "drop_shadow: grown canvas " + error;
        qfx_io::Image canvas;
        canvas.width = static_cast<int32_t>(width);
        canvas.height = static_cast<int32_t>(height);
        canvas.pixels.assign(size_t(width) * size_t(height), 0);
        for (size_t y = 0; y < size_t(image.height); ++y)
            std::copy_n(image.pixels.data() + y * size_t(image.width), image.width,
                        canvas.pixels.data() + (y + size_t(top)) * size_t(width) + size_t(left));
        image = std::move(canvas);
    }
    const int32_t status = tq_fx_drop_shadow(image.pixels.data(), image.pixels.data(), image.width,
                                             image.height, image.stride_bytes(), offset_x, offset_y,
                                             sigma, color);
    return status == TQ_FX_OK ? std::string() : status_error(*step.effect, status);
}

}  // namespace

const std::vector<Effect>& effects() {
    static const std::vector<Effect> all = make_effects();
    return all;
}

const Effect* find_effect(std::string_view name) {
    for (const Effect& effect : effects())
        if (effect.name == name || (!effect.alias.empty() && effect.alias == name)) return &effect;
    return nullptr;
}

std::string describe_kind(const Param& param) {
    switch (param.kind) {
    case Kind::real:
        return "number, " + std::string(param.min_open ? "above " : "") + format_number(param.min) +
               " .. " + format_number(param.max);
    case Kind::integer:
        return "whole number, " + std::to_string(static_cast<int64_t>(param.min)) + " .. " +
               std::to_string(static_cast<int64_t>(param.max));
    case Kind::seed: return "whole number, 0 .. 4294967295";
    case Kind::color: return "colour #RRGGBB or #AARRGGBB";
    case Kind::flag: return "0 or 1";
    case Kind::path: return "file name";
    }
    return {};
}

const Value& Step::operator[](std::string_view param) const {
    for (size_t i = 0; i < effect->params.size(); ++i)
        if (effect->params[i].name == param) return values[i];
    throw std::logic_error("no parameter " + std::string(param));
}

bool names_effect(std::string_view arg) {
    return find_effect(arg.substr(0, arg.find(':'))) != nullptr;
}

Step parse_step(std::string_view arg) {
    Step step;
    step.text = std::string(arg);
    const size_t colon = arg.find(':');
    const std::string_view name = arg.substr(0, colon);
    step.effect = find_effect(name);
    if (step.effect == nullptr)
        throw UsageError(std::string(arg) + ": unknown effect '" + std::string(name) +
                         "' (see qfx list)");
    const auto& params = step.effect->params;
    step.values.resize(params.size());
    std::vector<bool> given(params.size(), false);
    if (colon != std::string_view::npos) {
        std::string_view rest = arg.substr(colon + 1);
        if (rest.empty()) throw UsageError(std::string(arg) + ": no parameters after ':'");
        while (true) {
            const size_t comma = rest.find(',');
            const std::string_view item = rest.substr(0, comma);
            const size_t eq = item.find('=');
            if (eq == std::string_view::npos || eq == 0)
                throw UsageError(std::string(arg) + ": '" + std::string(item) +
                                 "' is not of the form name=value");
            const std::string_view key = item.substr(0, eq);
            auto it = std::find_if(params.begin(), params.end(),
                                   [&](const Param& p) { return p.name == key; });
            if (it == params.end()) {
                std::string known;
                for (const Param& p : params) known += (known.empty() ? "" : ", ") + std::string(p.name);
                throw UsageError(std::string(arg) + ": unknown parameter '" + std::string(key) +
                                 "' of " + std::string(step.effect->name) + " (it takes " + known + ")");
            }
            const size_t index = size_t(it - params.begin());
            if (given[index])
                throw UsageError(std::string(arg) + ": parameter '" + std::string(key) + "' given twice");
            given[index] = true;
            step.values[index] = parse_value(arg, *it, item.substr(eq + 1));
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
    }
    for (size_t i = 0; i < params.size(); ++i)
        if (!given[i] && !params[i].default_value.empty())
            step.values[i] = parse_value(arg, params[i], params[i].default_value);
    return step;
}

std::string apply_step(const Step& step, qfx_io::Image& image, const StepContext& context) {
    try {
        const std::string_view name = step.effect->name;
        uint32_t* p = image.pixels.data();
        const int32_t w = image.width, h = image.height, stride = image.stride_bytes();
        auto real = [&](std::string_view param) { return step[param].real; };
        auto integer = [&](std::string_view param) { return static_cast<int32_t>(step[param].integer); };
        auto word = [&](std::string_view param) { return step[param].word; };
        int32_t status = TQ_FX_OK;
        if (name == "gaussian_blur") {
            status = tq_fx_gaussian_blur(p, w, h, stride, real("sigma"));
        } else if (name == "box_blur_integral") {
            status = tq_fx_box_blur_integral(p, w, h, stride, integer("box_radius"));
        } else if (name == "integral_image") {
            return run_integral(step, image, context);
        } else if (name == "bloom") {
            status = tq_fx_bloom(p, w, h, stride, real("threshold"), real("intensity"), real("sigma"),
                                 word("tint_color"));
        } else if (name == "drop_shadow") {
            return run_drop_shadow(step, image, context);
        } else if (name == "tone_map_aces") {
            status = tq_fx_tone_map_aces(p, w, h, stride, real("exposure"));
        } else if (name == "color_grade") {
            status = tq_fx_color_grade(p, w, h, stride, real("brightness"), real("contrast"),
                                       real("saturation"), real("gamma"));
        } else if (name == "vignette") {
            status = tq_fx_vignette(p, w, h, stride, real("strength"), real("radius"), real("softness"),
                                    word("vignette_color"));
        } else if (name == "film_grain") {
            status = tq_fx_film_grain(p, w, h, stride, real("amount"), word("seed"));
        } else if (name == "scanlines") {
            status = tq_fx_scanlines(p, w, h, stride, integer("spacing"), real("intensity"));
        } else if (name == "chromatic_aberration") {
            status = tq_fx_chromatic_aberration(p, w, h, stride, real("amount_x"), real("amount_y"),
                                                real("angle"));
        } else if (name == "glitch_displacement") {
            status = tq_fx_glitch_displacement(p, w, h, stride, integer("band_count"),
                                               integer("max_shift"), word("seed"));
        } else {
            return std::string(name) + ": not wired to the library";
        }
        return status == TQ_FX_OK ? std::string() : status_error(*step.effect, status);
    } catch (const std::bad_alloc&) {
        return std::string(step.effect->name) + ": out of memory";
    }
}

}  // namespace qfx_cli
