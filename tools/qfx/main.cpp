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
#include <unordered_map>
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
#include "options.hpp"
#include "overlap.hpp"
#include "png_encoder.hpp"
#include "quorvalith_fx.h"
#include "quorvalith_fx_parallel.h"
#include "raw_stream.hpp"

namespace fs = std::filesystem;
using namespace qfx_cli;

namespace {

// Turns the command line into one of several runs: a single file, a batch into a folder, image
// statistics, a raw frame stream, or a help, list, demo or completion text. main calls run, which
// handles the stand-alone words first, then parses options and passes the remaining words to
// run_single, run_batch, run_stats or run_raw. The single and batch paths share process, which
// reads a file under the memory bound, converts it and writes the result. A Run carries the steps,
// options, memory budget and count of written files that jobs share, and in a batch several
// workers use it at once. The signal report must be set before signal handling starts, and it
// reads its counts through atomics. Bad command lines surface as UsageError and end with status 2,
// other failures with status 1.
constexpr int exit_failure = 1;  // a file could not be read, decoded, processed or written
constexpr int exit_usage = 2;    // the command line is wrong
constexpr uint64_t max_file_bytes = uint64_t{1} << 31;
constexpr size_t head_bytes = size_t{4} << 20;  // read to work out a file's memory before its turn

// The parsed command line. Zero in jobs, threads and max_memory means that the option was absent,
// which works because the parser refuses 0 for each of them. run fills in max_memory before a
// single or batch run, while run_stats does so for itself.
struct Options {
    std::optional<fs::path> out_dir;
    unsigned jobs = 0;      // 0: not given
    int32_t threads = 0;    // 0: not given
    bool json = false;      // stats
    bool no_clobber = false;
    uint64_t max_memory = 0;  // bytes
    OutputSettings output;
};

// Accepts a number only when std::stoll consumed the whole text, so "12x" is refused: used is 2
// but the text has 3 characters. The bounds min and max are both allowed values.
int64_t parse_count(const std::string& option, const std::string& text, int64_t min, int64_t max) {
    int64_t value = 0;
    size_t used = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        // stoll throws for text without digits and for a value that long long cannot hold.
        // Resetting used to 0 sends both cases to the check below, which turns them into a
        // UsageError.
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
    // The limit is 2^40 MiB, or 2^60 bytes, so the multiplication below cannot overflow 64 bits.
    // With a G suffix unit >> 20 is 1024, which lowers the largest accepted count to 2^30 and
    // gives the same 2^60 bytes. For example, "2G" is 2 * 2^30 bytes and "512" is 512 * 2^20.
    const int64_t max = int64_t{1} << 40;
    // stoll would skip leading blanks and take a sign, so the first character is required to be a
    // digit here. The cast is needed because isdigit is undefined for negative char values.
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])))
        throw UsageError(option + " " + text + ": expected a number of MiB (or NG for GiB)");
    return static_cast<uint64_t>(parse_count(option, digits, 1, max / int64_t(unit >> 20))) * unit;
}

// Rounds up, so that a need just over the bound does not print as the same figure: 1048577 bytes
// come out as 2 MiB, not 1.
std::string mib(uint64_t bytes) { return std::to_string((bytes + (uint64_t{1} << 20) - 1) >> 20) + " MiB"; }

std::string signal_name(int signal_number) {
    // sigabbrev_np gives the name without its prefix ("INT" for SIGINT) and null for a number it
    // does not know, which is then printed as a number.
    const char* abbrev = ::sigabbrev_np(signal_number);
    return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(signal_number);
}

// The cores this process may run on (its CPU affinity), at least 1.
unsigned available_cores() {
    cpu_set_t set;
    // The affinity mask reflects limits such as taskset, which a count of the machine's cores
    // would miss. If the call fails the standard library's figure is used, and since that may be
    // 0, it too is raised to 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// One input and the output it produces. A job with a conflict stays in the batch's list and fails
// in process with that text, so it is reported and counted like other failures while the remaining
// files still run.
struct Job {
    fs::path input;   // "-": standard input
    fs::path output;  // "-": standard output
    qfx_io::Format format = qfx_io::Format::png;
    std::string conflict;  // set when the job must not run (its output is taken)
};

// "jpeg" of "a.b/photo.jpeg"; empty without one.
std::string extension_of(const fs::path& path) {
    // extension() includes the dot, which substr(1) drops. A name that only starts with a dot,
    // such as ".jpg", has no extension by the filesystem library's rules and gives an empty
    // string.
    const std::string ext = path.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

bool is_folder(const fs::path& path) {
    // The error_code overload does not throw on a failed lookup, so a path that is missing or
    // cannot be examined simply counts as no folder.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// What the jobs of one run share.
struct Run {
    // steps and options are references, so the objects passed in must outlive the Run. The signal
    // report may read written from another thread while jobs are adding to it, hence the atomic.
    const std::vector<Step>& steps;
    const Options& options;
    MemoryBudget budget;
    std::atomic<size_t> written{0};
};

// What a job has to say, collected instead of printed so that a batch can put out one file's lines
// together. print and notes may hold text even when error is set.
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
    // Works in stages: read the head, estimate the need from it, read more only where the estimate
    // requires it, then take the lease for decoder and file together. An empty return with no
    // lease in place means that the format was not recognised.
    const uint64_t total = run.budget.total();
    const bool piped = input == "-";
    uint64_t file_size = 0;  // standard input: the most it may hold
    bool whole = false;
    bytes.clear();
    if (piped) {
        if (std::string error = read_stdin_up_to(head_bytes, bytes, whole); !error.empty()) return error;
        // When the pipe has more than the head, its size is unknown and file_size is only an upper
        // bound until the rest has been read. The real size replaces it before it is added to
        // need.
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
    // Refusing by size here also covers the whole-file read further down, since a named file that
    // gets there was no larger than the bound when its head was read.
    if (!piped && file_size > total) return too_much(file_size);
    const qfx_io::Limits& limits = run.options.output.limits;
    uint64_t need = 0;
    bool more = false;
    std::string estimate = qfx_io::decode_memory(bytes.data(), bytes.size(), limits, need, file_size, &more);
    // A failed estimate is final unless the codec set more, meaning that longer input could change
    // the answer, and there is still something left to read. The JPEG codec sets it because
    // segments of any length may come before the frame header.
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
    // A pipe whose head was enough for an estimate still has its remainder unread. need already
    // covers the decoder, so only the rest of the bound is open to the input itself.
    if (piped && !whole) {
        // What the bound leaves beside the decoder is what standard input may hold.
        if (need + bytes.size() > total) return too_much(need + bytes.size());
        const uint64_t room = std::min(max_file_bytes, total - need);
        // One byte more than allowed is requested, which tells an input that fits exactly from one
        // that is too long. With a bound of 1000 MiB and a need of 700 MiB, room is 300 MiB; input
        // that yields 300 MiB and one byte is refused.
        if (std::string error = read_stdin_up_to(room + 1, bytes, whole); !error.empty()) return error;
        if (bytes.size() > room) return too_much(need + bytes.size());
        whole = true;
        file_size = bytes.size();
    }
    // The encoded bytes stay in memory while the image is decoded, so they count towards the lease
    // as well.
    need += file_size;
    lease.emplace(run.budget, need);
    if (!*lease) return too_much(need);
    // Only a named file can get here with whole unset, because the branch above completes a pipe.
    // The full read waits until the lease is held, so that until then a large file costs no more
    // than its head.
    if (!whole) return read_file(input, max_file_bytes, bytes);
    return {};
}

// Runs one file through the chain; returns the error line.
std::string process(const Job& job, Run& run, Outcome& result) {
    if (!job.conflict.empty()) return job.output.string() + ": " + job.conflict;
    const Options& options = run.options;
    const std::string in = job.input == "-" ? "(standard input)" : job.input.string();
    const std::string out = job.output == "-" ? "(standard output)" : job.output.string();
    // Exceptions are turned into this file's error line here, so in a batch one bad file does not
    // stop the workers from going on with the others.
    try {
        struct stat info {};
        // Skips the decoding when the output is already there. lstat does not follow links, so a
        // link whose target is missing also counts as existing. Pipes and devices are exempt, as
        // they hold no earlier result to keep.
        if (options.no_clobber && job.output != "-" && ::lstat(job.output.c_str(), &info) == 0 &&
            !is_stream(job.output)) {
            result.kept = true;
            return {};
        }
        std::vector<uint8_t> bytes;
        // The lease is released when this block is left, which is after the output has been
        // written, so it covers the conversion and the write as well as the read.
        std::optional<MemoryBudget::Lease> lease;
        if (std::string error = read_within_budget(job.input, run, bytes, lease); !error.empty())
            return in + ": " + error;
        Converted converted;
        const std::string stem = job.input == "-" ? "stdin" : job.input.stem().string();
        // A copy for this job, because the warnings pointer set below leads to a local vector.
        // Setting it in the shared options would mix the warnings of files that run at the same
        // time.
        OutputSettings settings = options.output;
        settings.threads = options.threads;
        std::vector<std::string> warnings;
        settings.limits.warnings = &warnings;
        std::string error = convert(bytes, in, stem, job.format, run.steps, settings, result.print,
                                    converted, out);
        // Warnings and notes are gathered before the error is looked at, so they still reach the
        // user when the conversion fails.
        for (const std::string& warning : warnings)
            result.notes += "qfx: warning: " + in + ": " + warning + " (accepted: --lenient)\n";
        result.notes += converted.notes;
        // convert was given the names of input and output, so its message goes out unchanged,
        // unlike the bare reasons from reading and writing that get a name put in front.
        if (!error.empty()) return error;
        bytes = {};
        WriteOptions write;
        // The earlier test for an existing output is not enough by itself: a file may appear there
        // while this job is decoding. The write therefore gets the same rule and can set kept
        // itself.
        write.keep_existing = options.no_clobber;
        write.kept = &result.kept;
        write.written = &run.written;
        if (job.output == "-") {
            error = write_stdout(converted.bytes);
            // write_file_atomic is handed a pointer to the counter, while write_stdout knows
            // nothing of it, so this path adds to the count itself.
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
    // The outcome is filled through a reference rather than built at the end, so what was printed
    // or noted before an early error return is not lost.
    Outcome result;
    result.error = process(job, run, result);
    return result;
}

void check_output_dir(const fs::path& dir, const std::string& what) {
    std::error_code ec;
    // A bare name such as "out.png" has an empty parent path, which stands for the current folder.
    // The failure is a runtime_error and not a UsageError, so it ends with status 1.
    if (!fs::is_directory(dir.empty() ? fs::path(".") : dir, ec))
        throw std::runtime_error(what + ": output folder " + (dir.empty() ? "." : dir.string()) +
                                 " does not exist");
}

// A word that names no file and looks like no file name but is close to a command: a mistyped command.
void check_command_word(const std::string& word) {
    std::error_code ec;
    // Words with a dot or slash, and words that exist as files, are left alone; the caller then
    // treats them as file names.
    if (word.find_first_of("./") != std::string::npos || fs::exists(word, ec)) return;
    if (const std::string hint = command_suggestion(word); !hint.empty())
        throw UsageError(word + ": unknown command" + hint + " (see qfx --help)");
}

int run_single(const std::vector<std::string>& positional, const Options& options) {
    // Comes before the count check, so that a mistyped command standing alone gets a suggestion
    // instead of the message about missing INPUT and OUTPUT.
    if (!positional.empty()) check_command_word(positional[0]);
    if (positional.size() < 2) throw UsageError("expected INPUT OUTPUT [EFFECT...] (see qfx --help)");
    std::vector<Step> steps;
    // Effects are parsed before the input is opened, so a mistake in one of them is reported
    // without reading or writing an image.
    for (size_t i = 2; i < positional.size(); ++i) steps.push_back(parse_step(positional[i]));
    const fs::path output = positional[1];
    const bool stream = output == "-" || is_stream(output);
    if (!stream && (positional[1].back() == '/' || is_folder(output)))
        throw UsageError(output.string() + ": names a folder; to write into it, use -o " + output.string() +
                         " (batch mode: qfx -o DIR INPUT... [EFFECT...])");
    const Job job{positional[0], output, output_format(output, options.output, stream), {}};
    if (job.input == "-" && ::isatty(STDIN_FILENO) != 0)
        throw UsageError("-: standard input is a terminal; pipe an image in or name a file");
    if (job.output == "-") {
        if (::isatty(STDOUT_FILENO) != 0)
            throw UsageError("-: standard output is a terminal; redirect it to a file or a pipe");
    } else if (!stream) {
        check_output_dir(job.output.parent_path(), job.output.string());
    }
    Run run{steps, options, MemoryBudget(options.max_memory)};
    // Installed before signals are handled. The name is copied into the report, while run is
    // captured by reference so that the report sees the current count.
    set_signal_report([&run, name = job.output.string()](int signal_number) {
        return "qfx: interrupted by " + signal_name(signal_number) + ": " + name +
               (run.written > 0 ? " was written\n" : " was not written\n");
    });
    handle_terminating_signals();
    const Outcome result = process(job, run);
    // With the image on standard output, the printed lines go to standard error.
    std::fputs(result.print.c_str(), job.output == "-" ? stderr : stdout);
    // Flushed before anything goes to standard error, which keeps the order right when both
    // streams lead to the same place.
    flush_stdout();
    std::fputs(result.notes.c_str(), stderr);
    if (!result.error.empty()) {
        std::fprintf(stderr, "qfx: error: %s\n", result.error.c_str());
        return exit_failure;
    }
    if (result.kept) std::fprintf(stderr, "qfx: %s exists, kept (--no-clobber)\n", job.output.c_str());
    return 0;
}

// The format of a batch input from its name, else from its first bytes; PNG when neither tells.
qfx_io::Format input_format(const fs::path& input) {
    // A known extension decides without opening the file. A failed read is not reported here: PNG
    // is returned, and the job itself meets the error when it reads the input.
    if (std::optional<qfx_io::Format> named = qfx_io::format_from_name(extension_of(input))) return *named;
    std::vector<uint8_t> head;
    uint64_t size = 0;
    if (read_file_head(input, max_file_bytes, 16, head, size).empty()) {
        const qfx_io::Format sniffed = qfx_io::sniff_format(head.data(), head.size());
        if (sniffed != qfx_io::Format::unknown) return sniffed;
    }
    return qfx_io::Format::png;
}

// What a batch has done so far; read by the signal thread.
struct BatchCounts {
    std::atomic<size_t> total{0};  // 0 until the jobs are known
    std::atomic<size_t> failed{0};
    std::atomic<size_t> kept{0};
    std::atomic<std::atomic<size_t>*> written{nullptr};
};

int run_batch(const std::vector<std::string>& positional, const Options& options) {
    const fs::path& dir = *options.out_dir;
    // The report is in place before the signals are taken: whenever one ends the batch, it says so.
    BatchCounts counts;
    std::atomic<size_t> written_before_run{0};
    counts.written = &written_before_run;
    auto summary = [&] {
        std::string line = std::to_string(counts.written.load()->load()) + " of " + std::to_string(counts.total) +
                           " files written to " + dir.string() + ", " + std::to_string(counts.failed) + " failed";
        if (counts.kept > 0) line += ", " + std::to_string(counts.kept) + " kept (--no-clobber)";
        return line;
    };
    // After a signal the counts are final: no file is put in place once the report is made.
    set_signal_report([&](int signal_number) {
        const size_t total = counts.total;
        // The counters are read one after another while workers may be changing them, so their sum
        // is capped at total to keep the unsigned subtraction from wrapping. With 10 files, 4
        // written, 1 failed and 2 kept, 3 are left.
        const size_t left = total - std::min(total, counts.written.load()->load() + counts.failed + counts.kept);
        return "\nqfx: interrupted by " + signal_name(signal_number) + ": " + summary() + ", " +
               std::to_string(left) + " not done; no partial or temporary files left\n";
    });
    handle_terminating_signals();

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
    if (first_step == 0) throw UsageError("-o " + dir.string() + ": no input files given");
    for (const Step& step : steps) {
        // integral_image can write an npy file under a name given in the step. With several inputs
        // a fixed name would have them all write the same file, so the name has to vary with
        // {stem}.
        const Value& npy = step.effect->name == "integral_image" ? step["npy"] : Value{};
        if (first_step > 1 && npy.set && npy.text.find("{stem}") == std::string::npos)
            throw UsageError(step.text + ": with several inputs the npy file name needs {stem}");
    }

    // Each output keeps its input's format (and the input's extension for it) unless --format says.
    std::vector<Job> jobs;
    // Finds inputs that would land on the same output. With a/cat.png and b/cat.png both going to
    // "out", the first claims out/cat.png and the second becomes a conflict that names the first.
    // The stored index is valid because each turn of the loop appends exactly one job.
    std::unordered_map<std::string, size_t> output_of;  // output path -> the job writing it
    for (size_t i = 0; i < first_step; ++i) {
        if (positional[i] == "-") throw UsageError("-o: standard input (-) cannot be a batch input");
        const fs::path input = positional[i];
        const qfx_io::Format format = options.output.format.value_or(input_format(input));
        const std::string ext = extension_of(input);
        // Keeps the user's spelling where it still fits: photo.jpeg stays .jpeg as a JPEG, but
        // gets the target format's own extension when --format changes it.
        const bool keeps_extension = qfx_io::format_from_name(ext) == format;
        Job job{input, dir / input.stem(), format, {}};
        // The extension is appended rather than replaced, since replacing would cut a stem that
        // contains a dot: "a.b.png" has the stem "a.b" and must not turn into "a.png".
        job.output += "." + (keeps_extension ? ext : std::string(qfx_io::format_extension(format)));
        if (const auto [at, fresh] = output_of.emplace(job.output.string(), jobs.size()); !fresh)
            job.conflict = "also the output of " + jobs[at->second].input.string();
        if (job.conflict.empty() && same_file(job.input, job.output))
            job.conflict = "would overwrite its input " + job.input.string() + "; choose another -o folder";
        jobs.push_back(std::move(job));
    }

    const size_t total = jobs.size();
    // Files at once times threads per file stays within the cores.
    const unsigned cores = available_cores();
    Options shared = options;
    unsigned at_once = options.jobs;
    // Without -j the number of files follows from the cores and -t: 16 cores and -t 4 give 4 at
    // once. Without -t each file counts as one thread, and the number of files is the upper limit.
    if (at_once == 0) {
        const unsigned per_file = options.threads > 0 ? static_cast<unsigned>(options.threads) : 1u;
        at_once = static_cast<unsigned>(std::min<size_t>(std::max(1u, cores / per_file), total));
    }
    const unsigned workers = static_cast<unsigned>(std::min<size_t>(at_once, total));
    // Divides the cores among the workers, with at least one thread each. On 16 cores, 3 files
    // without -j or -t run as 3 workers with 5 threads each; -j 8 -t 4 is cut to 2 threads per
    // file, as 16 / 8 is less than the 4 asked for.
    const int32_t fitting = static_cast<int32_t>(std::max(1u, cores / std::max(1u, workers)));
    shared.threads = options.threads > 0 ? std::min(options.threads, fitting) : fitting;
    // Without -t the PNG strips go to whichever threads of the pool are idle, so the last files of a
    // batch still use every core.
    shared.output.png.threads = options.threads > 0 ? shared.threads : 0;
    Run run{steps, shared, MemoryBudget(options.max_memory)};
    // The counter is switched before total is set, so a report that sees the real total also reads
    // the Run's own count.
    counts.written = &run.written;
    counts.total = total;
    std::mutex lock;
    size_t done = 0;
    std::error_code ec;
    // Done after the arguments have been checked, so a wrong command line leaves no new folder
    // behind. An error is ignored if the folder turns out to be there anyway.
    fs::create_directories(dir, ec);
    if (ec && !fs::is_directory(dir))
        throw std::runtime_error("-o " + dir.string() + ": cannot create the output folder: " + ec.message());
    const bool progress = ::isatty(STDERR_FILENO) != 0;
    // Runs on several workers at once. process works outside the lock; only the counting and
    // printing are serialised, which keeps the lines of one file together. The progress line has
    // no newline, so it is erased before other output and drawn again afterwards.
    auto work = [&](size_t i) {
        const Outcome result = process(jobs[i], run);
        std::lock_guard<std::mutex> guard(lock);
        ++done;
        if (progress) std::fputs("\r\033[K", stderr);
        std::fputs(result.print.c_str(), stdout);
        flush_stdout();
        std::fputs(result.notes.c_str(), stderr);
        if (!result.error.empty()) {
            ++counts.failed;
            std::fprintf(stderr, "qfx: error: %s\n", result.error.c_str());
        }
        if (result.kept) ++counts.kept;
        if (progress)
            std::fprintf(stderr, "qfx: %zu/%zu done, %zu failed: %s", done, total, counts.failed.load(),
                         jobs[i].input.filename().c_str());
    };
    for_each_overlapped(total, workers, work);
    if (progress) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "qfx: %s (%u at once, %d %s each)\n", summary().c_str(), workers, shared.threads,
                 shared.threads == 1 ? "thread" : "threads");
    // The report refers to locals of this function, so it is withdrawn before the return destroys
    // them.
    set_signal_report({});
    return counts.failed == 0 ? 0 : exit_failure;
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
    // run hands over to stats before it fills in the default bound, so the default is applied
    // here.
    const uint64_t bound = options.max_memory != 0 ? options.max_memory : default_memory_bound();
    // Statistics use no effects, but a Run holds a reference to its steps, so an empty vector that
    // lives as long as the function is passed.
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
    if (args.empty()) {
        std::fputs(usage_summary().c_str(), stderr);
        return exit_usage;
    }
    const std::string& first = args[0];
    // --help anywhere: about the effect named on the line, if any, else the general text.
    if (std::find(args.begin(), args.end(), "--help") != args.end() ||
        std::find(args.begin(), args.end(), "-h") != args.end() || (first == "help" && args.size() == 1)) {
        // Cutting each word at the first colon lets a complete step with its parameters name its
        // effect, so --help can be added to a line that is already typed out.
        for (const std::string& arg : args)
            if (const Effect* effect = find_effect(arg.substr(0, arg.find(':')))) {
                std::fputs(effect_help_text(*effect).c_str(), stdout);
                return 0;
            }
        std::fputs(help_text().c_str(), stdout);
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
        // args[1] exists here, because "help" as the only word was answered above.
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
    if (first == "completion") {
        if (args.size() != 2 || args[1] != "bash") throw UsageError("expected qfx completion bash");
        std::fputs(bash_completion().c_str(), stdout);
        return 0;
    }

    Options options;
    RawOptions raw;
    std::vector<std::string> positional;
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is too short to be an option and stays a positional word, meaning standard
        // input or output. After "--" words that start with a dash are positional too, which
        // allows such file names.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        const OptionSpec* option = find_option(arg);
        if (option == nullptr) throw UsageError(arg + ": unknown option" + option_suggestion(arg) + " (see qfx --help)");
        std::string value;
        if (!option->value.empty()) {
            if (i + 1 >= args.size()) throw UsageError(arg + ": needs a value (" + std::string(option->value) + ")");
            // The next word is taken as it is, even if it starts with a dash, and the index moves
            // past it so that it is not parsed a second time.
            value = args[++i];
        }
        // Builds the error for a value outside a fixed set, joining three choices as "a, b or c".
        // It returns the exception and leaves the throwing to the case that needs it.
        auto one_of = [&] {
            std::string words;
            const std::vector<std::string> choices = option->choices();
            for (size_t k = 0; k < choices.size(); ++k)
                words += (k == 0 ? "" : k + 1 == choices.size() ? " or " : ", ") + choices[k];
            return UsageError(arg + " " + value + ": expected " + words);
        };
        switch (option->id) {
        case OptionId::output_dir: options.out_dir = value; break;
        case OptionId::jobs: options.jobs = static_cast<unsigned>(parse_count(arg, value, 1, 1024)); break;
        case OptionId::threads:
            options.threads = static_cast<int32_t>(parse_count(arg, value, 1, 1024));
            options.output.png.threads = options.threads;
            break;
        case OptionId::quality: options.output.quality = static_cast<int>(parse_count(arg, value, 1, 100)); break;
        case OptionId::png_level: options.output.png.level = static_cast<int>(parse_count(arg, value, 0, 9)); break;
        case OptionId::png_filter:
            if (!qfx_io::parse_png_filter(value, options.output.png.filter)) throw one_of();
            break;
        case OptionId::format:
            options.output.format = qfx_io::format_from_name(value);
            if (!options.output.format) throw one_of();
            break;
        case OptionId::lossless: options.output.lossless = true; break;
        case OptionId::keep_orientation: options.output.keep_orientation = true; break;
        case OptionId::background: options.output.background = parse_background(arg, value); break;
        case OptionId::json:
            if (first != "stats") throw UsageError(arg + ": only with qfx stats");
            options.json = true;
            break;
        case OptionId::max_pixels:
            options.output.limits.max_pixels = static_cast<uint64_t>(parse_count(arg, value, 1, INT32_MAX));
            break;
        case OptionId::max_memory: options.max_memory = parse_memory(arg, value); break;
        case OptionId::no_clobber: options.no_clobber = true; break;
        case OptionId::lenient: options.output.limits.lenient = true; break;
        case OptionId::raw: parse_raw_size(arg, value, raw); break;
        case OptionId::pixel_format:
            raw.layout = parse_pixel_format(arg, value);
            // Remembers which option makes sense only for frame streams. The check waits until the
            // loop is over, so --raw may come before or after it; if several were given, the last
            // one is named.
            raw.stream_only = arg;
            break;
        case OptionId::no_animate:
            raw.animate = false;
            raw.stream_only = arg;
            break;
        case OptionId::help:
        // --help was dealt with before the loop and --version as the first word too, so a
        // --version that follows something else ends up here.
        case OptionId::version: throw UsageError(arg + ": stands alone (qfx " + arg + ")");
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
    if (raw.width > 0) {
        handle_terminating_signals();
        return run_raw(positional, raw, options.threads);
    }
    return options.out_dir ? run_batch(positional, options) : run_single(positional, options);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        // A usage error is caught ahead of the general handlers, as it alone leads to status 2.
        // The handlers below only print and then fall through to the shared failure status.
        std::fprintf(stderr, "qfx: %s\n", e.what());
        return exit_usage;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "qfx: error: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qfx: error: %s\n", e.what());
    }
    return exit_failure;
}
