// qfx - apply quorvalith-fx effects to PNG, JPEG, WebP and TIFF files from the command line.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "convert.hpp"
#include "demo.hpp"
#include "effects.hpp"
#include "files.hpp"
#include "codecs.hpp"
#include "memory_budget.hpp"
#include "overlap.hpp"
#include "png_encoder.hpp"
#include "quorvalith_fx.h"
#include "quorvalith_fx_parallel.h"
#include "raw_stream.hpp"

namespace fs = std::filesystem;
using namespace qfx_cli;

namespace {

constexpr int exit_failure = 1;  // a file could not be read, decoded, processed or written
constexpr int exit_usage = 2;    // the command line is wrong
constexpr uint64_t max_file_bytes = uint64_t{1} << 31;
constexpr size_t head_bytes = size_t{4} << 20;  // read to work out a file's memory before its turn

const char* const help_text = R"(qfx - apply quorvalith-fx image effects to PNG, JPEG, WebP and TIFF files

Usage:
  qfx [OPTIONS] INPUT OUTPUT [EFFECT[:name=value,...]]...
  qfx [OPTIONS] -o DIR INPUT... [EFFECT[:name=value,...]]...
  qfx stats [--json] INPUT  sums and means of the integral image's R, G and B tables
  qfx list                  every effect with its parameters, defaults and ranges
  qfx help EFFECT           one effect in detail (also: qfx EFFECT --help)
  qfx demo [DIR]            write a gallery of every effect on a built-in image (default ./qfx-demo)
  qfx --raw WxH [OPTIONS] INPUT OUTPUT [EFFECT...]  video: raw frames in, raw frames out

Effects run in the order given, each on the result of the one before; with none, the input is
only converted. Parameters left out take their defaults. Colours are #RRGGBB or #AARRGGBB.
Example:
  qfx photo.jpg out.png tone_map_aces:exposure=1.4 vignette:strength=0.6 film_grain

Input: PNG, JPEG, WebP or TIFF, recognised by content; INPUT - reads standard input. 16-bit
samples are narrowed to 8 bits with rounding (with a note). Images are turned upright by their EXIF
(or TIFF) orientation. Straight alpha is premultiplied for the effects and converted back on output.
Output: the format of OUTPUT's extension (.png, .jpg/.jpeg, .webp, .tif/.tiff) or --format; OUTPUT -
writes standard output (PNG unless --format). Grey inputs whose result is grey are written as grey.
ICC profile, EXIF, XMP and resolution are carried over where the output format holds them; pixels
are never colour-converted. An output appears only once it is complete, so a failed or interrupted
run never leaves a partial or temporary file and never harms an existing one.

Options:
  -o, --output-dir DIR  batch mode: every INPUT is written to DIR/<name>.png (or the --format's
                        extension); arguments up to the first effect name are inputs; DIR is
                        created if missing
  -j, --jobs N          batch: files processed at once (default: as many as the cores allow)
  -t, --threads N       threads for each file's effects (default: every core for a single file; in
                        batch mode -j and -t share the cores so that their product does not exceed
                        them, and the summary says how they were shared)
  -q, --quality N       JPEG and lossy WebP quality 1-100 (default 92)
      --lossless        WebP: lossless instead of lossy
      --png-level N     PNG compression 0 (none, fastest) to 9 (smallest, slowest); default 4
      --png-filter F    PNG row filter: adaptive (default), none, sub, up, average, paeth
      --format FMT      output format: png, jpeg, webp or tiff (overrides the extension)
      --background COLOR  flatten onto #RRGGBB (or #AARRGGBB); JPEG output of an image with
                        transparency is flattened onto white unless this is given
      --keep-orientation  keep the stored pixel order and its orientation tag
      --no-clobber      keep outputs that exist already (an interrupted batch resumes where it was)
      --lenient         accept what the codecs accept: PNG chunks with CRC errors are dropped (image
                        data excepted), missing JPEG data is grey; default: any corruption is an error
      --max-pixels N    refuse images with more than N pixels (default 268435456)
      --max-memory N    MiB (or NG for GiB) that the images being decoded at once may take together,
                        file bytes and decoder memory included (default: a quarter of the memory)
      --raw WxH         raw video: INPUT holds back-to-back frames of W x H 4-byte pixels (BGRA
                        unless --pixel-format; no header), each written to OUTPUT through the chain
                        until the input ends; - is standard input or output; the seeds of
                        film_grain and glitch_displacement advance by one every frame
      --pixel-format F  --raw: bgra (default), bgrx, rgba or rgbx
      --no-animate      --raw: every frame gets the seeds as given
  -h, --help            this text
      --version         versions of qfx, the effects library, the kernel variant of each effect
                        on this CPU, and the codecs

Exit status: 0 success; 1 a file could not be read, decoded, processed or written (in batch mode:
at least one file failed); 2 usage error (unknown effect or parameter, bad value, bad option).
)";

struct Options {
    std::optional<fs::path> out_dir;
    unsigned jobs = 0;      // 0: not given
    int32_t threads = 0;    // 0: not given
    bool json = false;      // stats
    bool no_clobber = false;
    uint64_t max_memory = 0;  // bytes
    OutputSettings output;
};

int64_t parse_count(const std::string& option, const std::string& text, int64_t min, int64_t max) {
    int64_t value = 0;
    size_t used = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size())
        throw UsageError(option + " " + text + ": not a whole number");
    if (value < min || value > max)
        throw UsageError(option + " " + text + ": out of range (" + std::to_string(min) + " .. " +
                         std::to_string(max) + ")");
    return value;
}

// A number of MiB, or of GiB with a G suffix.
uint64_t parse_memory(const std::string& option, const std::string& text) {
    std::string digits = text;
    uint64_t unit = uint64_t{1} << 20;
    if (!digits.empty() && (digits.back() == 'G' || digits.back() == 'g')) {
        digits.pop_back();
        unit <<= 10;
    } else if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) {
        digits.pop_back();
    }
    const int64_t max = int64_t{1} << 40;
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])))
        throw UsageError(option + " " + text + ": expected a number of MiB (or NG for GiB)");
    return static_cast<uint64_t>(parse_count(option, digits, 1, max / int64_t(unit >> 20))) * unit;
}

std::string mib(uint64_t bytes) { return std::to_string((bytes + (uint64_t{1} << 20) - 1) >> 20) + " MiB"; }

std::string signal_name(int signal_number) {
    const char* abbrev = ::sigabbrev_np(signal_number);
    return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(signal_number);
}

// The cores this process may run on (its CPU affinity), at least 1.
unsigned available_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

struct Job {
    fs::path input;   // "-": standard input
    fs::path output;  // "-": standard output
    qfx_io::Format format = qfx_io::Format::png;
    std::string conflict;  // set when the job must not run (its output is taken)
};

// What the jobs of one run share.
struct Run {
    const std::vector<Step>& steps;
    const Options& options;
    MemoryBudget budget;
    std::atomic<size_t> written{0};
};

struct Outcome {
    std::string error;  // "FILE: reason", or empty
    std::string print;  // the effects' standard output
    std::string notes;  // lines for standard error
    bool kept = false;  // --no-clobber left an existing output alone
};

// Reads the input once its memory fits the run's bound: the format and what a file needs are worked
// out from its first bytes, before the rest is read, and `lease` holds the need until the job ends.
// Nothing is read beyond the bound: a file larger than it is refused from its size, standard input
// once it passes what the bound leaves, and bytes that are no known format after the first ones.
std::string read_within_budget(const fs::path& input, Run& run, std::vector<uint8_t>& bytes,
                               std::optional<MemoryBudget::Lease>& lease) {
    const uint64_t total = run.budget.total();
    const bool piped = input == "-";
    uint64_t file_size = 0;  // standard input: the most it may hold
    bool whole = false;
    bytes.clear();
    if (piped) {
        if (std::string error = read_stdin_up_to(head_bytes, bytes, whole); !error.empty()) return error;
        file_size = whole ? bytes.size() : std::min(max_file_bytes, total);
    } else {
        if (std::string error = read_file_head(input, max_file_bytes, head_bytes, bytes, file_size);
            !error.empty())
            return error;
        whole = bytes.size() >= file_size;
    }
    // Not an image: decoding what was read says so.
    if (qfx_io::sniff_format(bytes.data(), bytes.size()) == qfx_io::Format::unknown) return {};
    auto too_much = [&](uint64_t need) {
        return "needs " + mib(need) + " to decode, more than --max-memory " + mib(total);
    };
    if (!piped && file_size > total) return too_much(file_size);
    const qfx_io::Limits& limits = run.options.output.limits;
    uint64_t need = 0;
    bool more = false;
    std::string estimate = qfx_io::decode_memory(bytes.data(), bytes.size(), limits, need, file_size, &more);
    if (!estimate.empty() && more && !whole) {
        // A header that reaches beyond the first bytes: read the whole file (within the bound) to find out.
        std::string error = piped ? read_stdin_up_to(total + 1, bytes, whole) : read_file(input, max_file_bytes, bytes);
        if (!error.empty()) return error;
        if (bytes.size() > total) return too_much(bytes.size());
        whole = true;
        file_size = bytes.size();
        estimate = qfx_io::decode_memory(bytes.data(), bytes.size(), limits, need);
    }
    if (!estimate.empty()) return estimate;
    if (piped && !whole) {
        // What the bound leaves beside the decoder is what standard input may hold.
        if (need + bytes.size() > total) return too_much(need + bytes.size());
        const uint64_t room = std::min(max_file_bytes, total - need);
        if (std::string error = read_stdin_up_to(room + 1, bytes, whole); !error.empty()) return error;
        if (bytes.size() > room) return too_much(need + bytes.size());
        whole = true;
        file_size = bytes.size();
    }
    need += file_size;
    lease.emplace(run.budget, need);
    if (!*lease) return too_much(need);
    if (!whole) return read_file(input, max_file_bytes, bytes);
    return {};
}

// Runs one file through the chain; returns the error line.
std::string process(const Job& job, Run& run, Outcome& result) {
    if (!job.conflict.empty()) return job.output.string() + ": " + job.conflict;
    const Options& options = run.options;
    const std::string in = job.input == "-" ? "(standard input)" : job.input.string();
    const std::string out = job.output == "-" ? "(standard output)" : job.output.string();
    try {
        struct stat info {};
        if (options.no_clobber && job.output != "-" && ::lstat(job.output.c_str(), &info) == 0) {
            result.kept = true;
            return {};
        }
        std::vector<uint8_t> bytes;
        std::optional<MemoryBudget::Lease> lease;
        if (std::string error = read_within_budget(job.input, run, bytes, lease); !error.empty())
            return in + ": " + error;
        Converted converted;
        const std::string stem = job.input == "-" ? "stdin" : job.input.stem().string();
        OutputSettings settings = options.output;
        settings.threads = options.threads;
        std::vector<std::string> warnings;
        settings.limits.warnings = &warnings;
        std::string error = convert(bytes, in, stem, job.format, run.steps, settings, result.print,
                                    converted, out);
        for (const std::string& warning : warnings)
            result.notes += "qfx: warning: " + in + ": " + warning + " (accepted: --lenient)\n";
        result.notes += converted.notes;
        if (!error.empty()) return error;
        bytes = {};
        WriteOptions write;
        write.keep_existing = options.no_clobber;
        write.kept = &result.kept;
        write.written = &run.written;
        if (job.output == "-") {
            error = write_stdout(converted.bytes);
            if (error.empty()) ++run.written;
        } else {
            error = write_file_atomic(job.output, converted.bytes.data(), converted.bytes.size(), write);
        }
        if (!error.empty()) return out + ": " + error;
    } catch (const std::bad_alloc&) {
        return in + ": out of memory";
    } catch (const std::exception& e) {
        return in + ": " + e.what();
    }
    return {};
}

// Runs one file through the chain.
Outcome process(const Job& job, Run& run) {
    Outcome result;
    result.error = process(job, run, result);
    return result;
}

void check_output_dir(const fs::path& dir, const std::string& what) {
    std::error_code ec;
    if (!fs::is_directory(dir.empty() ? fs::path(".") : dir, ec))
        throw std::runtime_error(what + ": output folder " + (dir.empty() ? "." : dir.string()) +
                                 " does not exist");
}

int run_single(const std::vector<std::string>& positional, const Options& options) {
    if (positional.size() < 2) throw UsageError("expected INPUT OUTPUT [EFFECT...] (see qfx --help)");
    std::vector<Step> steps;
    for (size_t i = 2; i < positional.size(); ++i) steps.push_back(parse_step(positional[i]));
    const Job job{positional[0], positional[1], output_format(positional[1], options.output), {}};
    if (job.input == "-" && ::isatty(STDIN_FILENO) != 0)
        throw UsageError("-: standard input is a terminal; pipe an image in or name a file");
    if (job.output == "-") {
        if (::isatty(STDOUT_FILENO) != 0)
            throw UsageError("-: standard output is a terminal; redirect it to a file or a pipe");
    } else {
        check_output_dir(job.output.parent_path(), job.output.string());
    }
    Run run{steps, options, MemoryBudget(options.max_memory)};
    set_signal_report([&run, output = job.output.string()](int signal_number) {
        return "qfx: interrupted by " + signal_name(signal_number) + ": " + output +
               (run.written > 0 ? " was written\n" : " was not written\n");
    });
    const Outcome result = process(job, run);
    // With the image on standard output, the printed lines go to standard error.
    std::fputs(result.print.c_str(), job.output == "-" ? stderr : stdout);
    flush_stdout();
    std::fputs(result.notes.c_str(), stderr);
    if (!result.error.empty()) {
        std::fprintf(stderr, "qfx: error: %s\n", result.error.c_str());
        return exit_failure;
    }
    if (result.kept) std::fprintf(stderr, "qfx: %s exists, kept (--no-clobber)\n", job.output.c_str());
    return 0;
}

int run_batch(const std::vector<std::string>& positional, const Options& options) {
    // Inputs run up to the first effect; an argument that is no file and looks like no file name is a
    // mistyped effect rather than a missing input.
    size_t first_step = 0;
    while (first_step < positional.size() && !names_effect(positional[first_step])) {
        const std::string& arg = positional[first_step];
        std::error_code ec;
        if (!fs::exists(arg, ec) && arg.find_first_of("./") == std::string::npos) break;
        ++first_step;
    }
    std::vector<Step> steps;
    for (size_t i = first_step; i < positional.size(); ++i) steps.push_back(parse_step(positional[i]));
    if (first_step == 0) throw UsageError("-o " + options.out_dir->string() + ": no input files given");
    for (const Step& step : steps) {
        const Value& npy = step.effect->name == "integral_image" ? step["npy"] : Value{};
        if (first_step > 1 && npy.set && npy.text.find("{stem}") == std::string::npos)
            throw UsageError(step.text + ": with several inputs the npy file name needs {stem}");
    }
    const fs::path& dir = *options.out_dir;

    const qfx_io::Format format = options.output.format.value_or(qfx_io::Format::png);
    std::vector<Job> jobs;
    for (size_t i = 0; i < first_step; ++i) {
        if (positional[i] == "-") throw UsageError("-o: standard input (-) cannot be a batch input");
        Job job{positional[i], dir / fs::path(positional[i]).stem(), format, {}};
        job.output += std::string(".") + qfx_io::format_extension(format);
        for (const Job& earlier : jobs)
            if (earlier.output == job.output) job.conflict = "also the output of " + earlier.input.string();
        if (job.conflict.empty() && same_file(job.input, job.output))
            job.conflict = "would overwrite its input " + job.input.string() + "; choose another -o folder";
        jobs.push_back(std::move(job));
    }

    const size_t total = jobs.size();
    // Files at once times threads per file stays within the cores.
    const unsigned cores = available_cores();
    Options shared = options;
    unsigned at_once = options.jobs;
    if (at_once == 0) {
        const unsigned per_file = options.threads > 0 ? static_cast<unsigned>(options.threads) : 1u;
        at_once = static_cast<unsigned>(std::min<size_t>(std::max(1u, cores / per_file), total));
    }
    const unsigned workers = static_cast<unsigned>(std::min<size_t>(at_once, total));
    const int32_t fitting = static_cast<int32_t>(std::max(1u, cores / std::max(1u, workers)));
    shared.threads = options.threads > 0 ? std::min(options.threads, fitting) : fitting;
    // Without -t the PNG strips go to whichever threads of the pool are idle, so the last files of a
    // batch still use every core.
    shared.output.png.threads = options.threads > 0 ? shared.threads : 0;
    Run run{steps, shared, MemoryBudget(options.max_memory)};
    std::mutex lock;
    size_t done = 0;
    std::atomic<size_t> failed{0};
    std::atomic<size_t> kept{0};
    auto summary = [&] {
        std::string line = std::to_string(run.written) + " of " + std::to_string(total) + " files written to " +
                           dir.string() + ", " + std::to_string(failed) + " failed";
        if (kept > 0) line += ", " + std::to_string(kept) + " kept (--no-clobber)";
        return line;
    };
    // After a signal the counts are final: no file is put in place once the report is made.
    set_signal_report([&](int signal_number) {
        const size_t left = total - std::min(total, run.written + failed + kept);
        return "\nqfx: interrupted by " + signal_name(signal_number) + ": " + summary() + ", " +
               std::to_string(left) + " not done; no partial or temporary files left\n";
    });
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec && !fs::is_directory(dir))
        throw std::runtime_error("-o " + dir.string() + ": cannot create the output folder: " + ec.message());
    const bool progress = ::isatty(STDERR_FILENO) != 0;
    auto work = [&](size_t i) {
        const Outcome result = process(jobs[i], run);
        std::lock_guard<std::mutex> guard(lock);
        ++done;
        if (progress) std::fputs("\r\033[K", stderr);
        std::fputs(result.print.c_str(), stdout);
        flush_stdout();
        std::fputs(result.notes.c_str(), stderr);
        if (!result.error.empty()) {
            ++failed;
            std::fprintf(stderr, "qfx: error: %s\n", result.error.c_str());
        }
        if (result.kept) ++kept;
        if (progress)
            std::fprintf(stderr, "qfx: %zu/%zu done, %zu failed: %s", done, total, failed.load(),
                         jobs[i].input.filename().c_str());
    };
    for_each_overlapped(total, workers, work);
    if (progress) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "qfx: %s (%u at once, %d threads each)\n", summary().c_str(), workers, shared.threads);
    set_signal_report({});
    return failed == 0 ? 0 : exit_failure;
}

// qfx stats [--json] INPUT: positional[0] is "stats".
int run_stats(const std::vector<std::string>& positional, const Options& options) {
    if (positional.size() != 2) throw UsageError("expected qfx stats [--json] INPUT");
    const fs::path input = positional[1];
    if (input == "-" && ::isatty(STDIN_FILENO) != 0)
        throw UsageError("-: standard input is a terminal; pipe an image in or name a file");
    const std::string name = input == "-" ? "(standard input)" : input.string();
    std::vector<uint8_t> bytes;
    std::string notes;
    qfx_io::Image image;
    const std::vector<Step> no_steps;
    const uint64_t bound = options.max_memory != 0 ? options.max_memory : default_memory_bound();
    Run run{no_steps, options, MemoryBudget(bound)};
    std::optional<MemoryBudget::Lease> lease;
    std::string error = read_within_budget(input, run, bytes, lease);
    if (error.empty()) error = load_for_effects(bytes, name, options.output, image, notes);
    std::fputs(notes.c_str(), stderr);
    if (!error.empty()) {
        std::fprintf(stderr, "qfx: error: %s: %s\n", name.c_str(), error.c_str());
        return exit_failure;
    }
    std::fputs(image_stats(name, image, options.json).c_str(), stdout);
    return 0;
}

int run(const std::vector<std::string>& args) {
    if (args.empty()) throw UsageError("no arguments (see qfx --help)");
    const std::string& first = args[0];
    // --help anywhere: about the effect named on the line, if any, else the general text.
    if (std::find(args.begin(), args.end(), "--help") != args.end() ||
        std::find(args.begin(), args.end(), "-h") != args.end() || (first == "help" && args.size() == 1)) {
        for (const std::string& arg : args)
            if (const Effect* effect = find_effect(arg.substr(0, arg.find(':')))) {
                std::fputs(effect_help_text(*effect).c_str(), stdout);
                return 0;
            }
        std::fputs(help_text, stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("qfx %d.%d.%d (quorvalith-fx %d.%d.%d; %s)\n", TQ_FX_VERSION_MAJOR,
                    TQ_FX_VERSION_MINOR, TQ_FX_VERSION_PATCH, TQ_FX_VERSION_MAJOR, TQ_FX_VERSION_MINOR,
                    TQ_FX_VERSION_PATCH, qfx_io::all_codec_versions().c_str());
        std::printf("kernels on this CPU (tier at most QFX_ISA; effect variant):\n%s", tq_fx_parallel_variants());
        return 0;
    }
    if (first == "list") {
        if (args.size() > 1) throw UsageError(args[1] + ": list takes no arguments");
        std::fputs(list_text().c_str(), stdout);
        return 0;
    }
    if (first == "help") {
        const Effect* effect = find_effect(args[1]);
        if (effect == nullptr)
            throw UsageError(args[1] + ": unknown effect" + effect_suggestion(args[1]) + " (see qfx list)");
        std::fputs(effect_help_text(*effect).c_str(), stdout);
        return 0;
    }
    if (first == "demo") {
        if (args.size() > 2) throw UsageError(args[2] + ": demo takes one folder");
        handle_terminating_signals();
        return run_demo(args.size() == 2 ? fs::path(args[1]) : fs::path("qfx-demo"));
    }

    Options options;
    RawOptions raw;
    std::vector<std::string> positional;
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(arg + ": needs a value");
            return args[++i];
        };
        if (arg == "-o" || arg == "--output-dir") {
            options.out_dir = value();
        } else if (arg == "-j" || arg == "--jobs") {
            options.jobs = static_cast<unsigned>(parse_count(arg, value(), 1, 1024));
        } else if (arg == "-t" || arg == "--threads") {
            options.threads = static_cast<int32_t>(parse_count(arg, value(), 1, 1024));
            options.output.png.threads = options.threads;
        } else if (arg == "-q" || arg == "--quality") {
            options.output.quality = static_cast<int>(parse_count(arg, value(), 1, 100));
        } else if (arg == "--png-level") {
            options.output.png.level = static_cast<int>(parse_count(arg, value(), 0, 9));
        } else if (arg == "--png-filter") {
            const std::string& filter = value();
            if (!qfx_io::parse_png_filter(filter, options.output.png.filter))
                throw UsageError("--png-filter " + filter + ": expected adaptive, none, sub, up, average or paeth");
        } else if (arg == "--format") {
            const std::string& format = value();
            options.output.format = qfx_io::format_from_name(format);
            if (!options.output.format)
                throw UsageError("--format " + format + ": expected one of png, jpeg, webp, tiff");
        } else if (arg == "--lossless") {
            options.output.lossless = true;
        } else if (arg == "--keep-orientation") {
            options.output.keep_orientation = true;
        } else if (arg == "--background") {
            options.output.background = parse_background(arg, value());
        } else if (arg == "--json" && first == "stats") {
            options.json = true;
        } else if (arg == "--max-pixels") {
            options.output.limits.max_pixels = static_cast<uint64_t>(parse_count(arg, value(), 1, INT32_MAX));
        } else if (arg == "--max-memory") {
            options.max_memory = parse_memory(arg, value());
        } else if (arg == "--no-clobber") {
            options.no_clobber = true;
        } else if (arg == "--lenient") {
            options.output.limits.lenient = true;
        } else if (arg == "--raw") {
            parse_raw_size(arg, value(), raw);
        } else if (arg == "--pixel-format") {
            raw.layout = parse_pixel_format(arg, value());
            raw.stream_only = arg;
        } else if (arg == "--no-animate") {
            raw.animate = false;
            raw.stream_only = arg;
        } else {
            throw UsageError(arg + ": unknown option (see qfx --help)");
        }
    }
    if (first == "stats") return run_stats(positional, options);
    if (options.max_memory == 0) options.max_memory = default_memory_bound();
    process_umask();  // read once before any worker thread creates files
    // Named temporaries everywhere, as on filesystems without unnamed files (for tests).
    if (const char* temporaries = std::getenv("QFX_TEMPORARIES"); temporaries != nullptr &&
                                                                  std::string(temporaries) == "named")
        use_unnamed_temporaries(false);
    if (raw.width == 0 && !raw.stream_only.empty()) throw UsageError(raw.stream_only + ": needs --raw WxH");
    if (raw.width > 0 && options.out_dir) throw UsageError("--raw: -o is for files, not frame streams");
    handle_terminating_signals();
    if (raw.width > 0) return run_raw(positional, raw, options.threads);
    return options.out_dir ? run_batch(positional, options) : run_single(positional, options);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "qfx: %s\n", e.what());
        return exit_usage;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "qfx: error: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qfx: error: %s\n", e.what());
    }
    return exit_failure;
}
