/*
 * Paints a test picture in code, runs every gallery entry's steps on its own copy of it, and
 * writes the results as PNG files beside an HTML page showing the matching commands. Steps go
 * through parse_step and apply_step, so the gallery takes the same route as typed arguments.
 * Pixels stay premultiplied in memory and are converted only on the way to a file. An entry that
 * returns an error is reported, counted and left off the page, while a failure to write the
 * folder, the original or the index ends the run.
 */
#include "demo.hpp"

#include "alpha.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "effects.hpp"
#include "files.hpp"
#include "png_io.hpp"

namespace fs = std::filesystem;

namespace qfx_cli {
namespace {

constexpr int demo_width = 480;
constexpr int demo_height = 320;

uint32_t rgb(double r, double g, double b, double a = 1.0) {
    auto byte = [](double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
    return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

// Expects a hue of zero or more, in degrees. Hue 90 with sat 0.9 and val 1 gives h = 1.5, c = 0.9,
// x = 0.45 and m = 0.1, so case 1 yields (0.55, 1.0, 0.1).
uint32_t hsv(double hue, double sat, double val) {
    const double h = std::fmod(hue, 360.0) / 60.0;
    const double c = val * sat;
    const double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
    const double m = val - c;
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(h)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
    }
    return rgb(r + m, g + m, b + m);
}

struct Entry {
    const char* file;   // output name without .png
    const char* title;
    const char* caption;
    std::vector<const char*> steps;
};

// Representative settings (each effect's "demo" in the catalogue); the same strings are parsed as the
// command line would parse them.
const std::vector<Entry>& entries() {
    // Built on the first call and kept, so the returned reference stays valid for the whole run.
    // The included table must expand to initialisers that fit between these braces.
    static const std::vector<Entry> list = {
// One picture per effect, from its catalogue entry, then a chain.
#include "demo_table.inc"
        {"chain", "A chain", "Effects apply in order: tone mapping, vignette, grain, scanlines.",
         {"tone_map_aces:exposure=1.4", "vignette:strength=0.7", "film_grain:amount=0.05",
          "scanlines:spacing=3,intensity=0.3"}},
    };
    return list;
}

// Works one character at a time, so the ampersands it inserts are not escaped again. Single quotes
// pass through, which suits the page because its attributes use double quotes.
std::string html_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The pictures are premultiplied, as the effects work; files hold straight alpha.
std::string write_png(const fs::path& path, const qfx_io::Image& image) {
    // The copy matters: run_demo goes on using its premultiplied original after saving it.
    qfx_io::Image straight = image;
    qfx_io::unpremultiply(straight);
    std::vector<uint8_t> bytes;
    std::string error = qfx_io::encode_png(straight, bytes);
    if (error.empty()) error = write_file_atomic(path, bytes.data(), bytes.size());
    return error.empty() ? error : path.string() + ": " + error;
}

}  // namespace

// Paints from top to bottom, later shapes over earlier ones. Whatever no loop touches keeps the
// zero words from assign and stays transparent.
qfx_io::Image demo_image() {
    qfx_io::Image image;
    image.width = demo_width;
    image.height = demo_height;
    image.pixels.assign(size_t{demo_width} * demo_height, 0);
    // Row-major access without a bounds check, so each loop below must keep its coordinates inside
    // the canvas.
    auto at = [&](int x, int y) -> uint32_t& { return image.pixels[size_t(y) * demo_width + size_t(x)]; };

    // Hue sweep, darkening downward.
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < demo_width; ++x)
            at(x, y) = hsv(360.0 * x / demo_width, 0.9, 1.0 - 0.65 * y / 95.0);
    // Saturated bars.
    const uint32_t bars[8] = {0xFFFFFFFF, 0xFFFFFF00, 0xFF00FFFF, 0xFF00FF00,
                              0xFFFF00FF, 0xFFFF0000, 0xFF0000FF, 0xFF000000};
    // Eight bars of 60 columns fill the 480 exactly, and column 479 gives index 7. A change of
    // demo_width must change this divisor too.
    for (int y = 96; y < 160; ++y)
        for (int x = 0; x < demo_width; ++x) at(x, y) = bars[x / 60];
    // Dark panel: grey ramp at the bottom, fine lines, highlights, zone plate.
    for (int y = 160; y < demo_height; ++y)
        for (int x = 0; x < 240; ++x) at(x, y) = rgb(0.06, 0.09, 0.19);
    // Dividing by 119, the last column, makes the ramp reach both pure black and pure white.
    for (int y = 300; y < demo_height; ++y)
        for (int x = 0; x < 120; ++x) at(x, y) = rgb(x / 119.0, x / 119.0, x / 119.0);
    for (int y = 266; y < 296; ++y)
        for (int x = 6; x < 114; ++x) {
            // Three groups of 36 columns: vertical lines every 2 pixels, vertical lines every 3
            // pixels, then horizontal lines every 2 pixels.
            const bool line = x < 42 ? x % 2 == 0 : x < 78 ? x % 3 == 0 : y % 2 == 0;
            if (line) at(x, y) = 0xFFE8E8E8;
        }
    // Centre, radius and colour of each disc. They all lie between the panel's top and the line
    // patterns, and left of the zone plate.
    const struct { int x, y, r; uint32_t color; } lights[] = {
        {22, 182, 3, 0xFFFFFFFF}, {58, 198, 4, 0xFFFFF4C0}, {96, 178, 3, 0xFFFFFFFF},
        {28, 230, 6, 0xFFFFFFFF}, {74, 244, 4, 0xFFC0E0FF}, {102, 218, 6, 0xFFFFE080},
        {12, 254, 2, 0xFFFFFFFF}, {100, 254, 2, 0xFFFFFFFF}, {56, 222, 2, 0xFFFFFFFF},
    };
    for (const auto& light : lights)
        for (int dy = -light.r; dy <= light.r; ++dy)
            for (int dx = -light.r; dx <= light.r; ++dx)
                if (dx * dx + dy * dy <= light.r * light.r) at(light.x + dx, light.y + dy) = light.color;
    // At distance d along an axis the phase k * r2 changes by about 2 * k * d per pixel, which
    // reaches pi, alternating black and white, at d = 76. The largest offset drawn is 74, so the
    // rings stay just short of that limit.
    const double zx = 180, zy = 240, k = std::numbers::pi * 0.5 / 76.0;
    for (int y = 166; y < 314; ++y)
        for (int x = 124; x < 236; ++x) {
            const double r2 = (x - zx) * (x - zx) + (y - zy) * (y - zy);
            const double v = 0.5 + 0.5 * std::cos(k * r2);
            at(x, y) = rgb(v, v, v);
        }
    // Transparent area (all-zero words) with an opaque disc and a soft, partly transparent square.
    for (int y = 176; y < 304; ++y)
        for (int x = 256; x < 352; ++x) {
            // The half-pixel centre makes the disc symmetric: it spans columns 259 to 346 and
            // clears the edges of the loop's area.
            const double dx = x - 302.5, dy = y - 238.5;
            if (dx * dx + dy * dy <= 44.0 * 44.0) at(x, y) = rgb(1.0, 0.55, 0.1);
        }
    for (int y = 190; y < 290; ++y)
        for (int x = 368; x < 464; ++x) {
            // Runs from 0.25 in column 368 to exactly 1 in column 463.
            const double alpha = 0.25 + 0.75 * (x - 368) / 95.0;
            at(x, y) = rgb(0.1 * alpha, 0.8 * alpha, 0.9 * alpha, alpha);  // premultiplied colour
        }
    return image;
}

int run_demo(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Checks that the folder exists now, so one that was already there passes as well.
    if (!fs::is_directory(dir, ec)) {
        std::fprintf(stderr, "qfx: error: %s: cannot create the folder\n", dir.string().c_str());
        return 1;
    }
    const qfx_io::Image original = demo_image();
    if (std::string error = write_png(dir / "original.png", original); !error.empty()) {
        std::fprintf(stderr, "qfx: error: %s\n", error.c_str());
        return 1;
    }
    std::string html =
        "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>qfx effect gallery</title>\n"
        "<style>body{font-family:sans-serif;margin:2em;background:#f4f4f4;color:#222}"
        "main{display:grid;grid-template-columns:repeat(auto-fill,minmax(500px,1fr));gap:1.5em}"
        "figure{margin:0;background:#fff;padding:10px;border-radius:6px;box-shadow:0 1px 3px #0003}"
        "img{display:block;max-width:100%;background:repeating-conic-gradient(#ccc 0 25%,#fff 0 50%)"
        " 0 0/16px 16px}figcaption{margin-top:.5em;font-size:.9em}code{display:block;margin-top:.4em;"
        "font-size:.85em;background:#eee;padding:.3em;word-break:break-all}</style></head><body>\n"
        "<h1>qfx effect gallery</h1>\n<p>Every effect on the built-in test image. The commands below "
        "reproduce each picture when run in this folder. Transparent areas show a checkerboard.</p>\n"
        "<main>\n";
    // The file name goes into src unescaped, so entry names must need no escaping; the other texts
    // are escaped here.
    auto figure = [&](const std::string& file, const std::string& title, const std::string& caption,
                      const std::string& command) {
        html += "<figure><img src=\"" + file + "\" alt=\"" + html_escape(title) + "\"><figcaption><b>" +
                html_escape(title) + "</b> - " + html_escape(caption) + "<code>" + html_escape(command) +
                "</code></figcaption></figure>\n";
    };
    figure("original.png", "Original", "The built-in test image (qfx demo writes it).", "qfx demo .");

    int failures = 0;
    for (const Entry& entry : entries()) {
        const std::string file = std::string(entry.file) + ".png";
        std::string command = "qfx original.png " + file;
        // A fresh copy keeps entries independent, while the steps within one entry build on each
        // other.
        qfx_io::Image image = original;
        std::string error;
        for (const char* step_text : entry.steps) {
            // Takes the step text before paths are changed below, so the shown command works from
            // inside the gallery folder.
            command += " ";
            command += step_text;
            Step step = parse_step(step_text);
            // Places files that an effect writes in the gallery folder instead of the current one.
            // A path without a default has set false and is left alone.
            for (size_t i = 0; i < step.effect->params.size(); ++i)
                if (step.effect->params[i].kind == Kind::path && step.values[i].set)
                    step.values[i].text = (dir / step.values[i].text).string();
            // After the first error the remaining steps are parsed but not applied. The null print
            // pointer suppresses the printed sums.
            if (error.empty()) error = apply_step(step, image, StepContext{"original.png", "original", nullptr, {}});
        }
        if (error.empty()) error = write_png(dir / file, image);
        if (!error.empty()) {
            std::fprintf(stderr, "qfx: error: %s: %s\n", entry.file, error.c_str());
            ++failures;
            continue;
        }
        figure(file, entry.title, entry.caption, command);
    }
    html += "</main></body></html>\n";
    const fs::path index = dir / "index.html";
    if (std::string error = write_file_atomic(index, reinterpret_cast<const uint8_t*>(html.data()), html.size());
        !error.empty()) {
        std::fprintf(stderr, "qfx: error: %s: %s\n", index.string().c_str(), error.c_str());
        return 1;
    }
    // The added 1 is original.png: 40 entries with 2 failures give 39 pictures.
    std::printf("qfx: gallery of %zu pictures written to %s\n", entries().size() + 1 - size_t(failures),
                fs::absolute(index).lexically_normal().string().c_str());
    // The page is written even when some entries failed, but the exit status still reports them.
    return failures == 0 ? 0 : 1;
}

}  // namespace qfx_cli
