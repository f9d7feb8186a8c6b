// File access for the qfx host. An output is written to a file with no name (O_TMPFILE) and linked
// into place once it is complete, so no signal, not even SIGKILL, can leave a partial or temporary
// file; where the filesystem has no unnamed files, to a named temporary sibling that a terminating
// signal removes. A failure never leaves a half-written file or damages an existing one.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qfx_cli {

// Reads a whole regular file of at most `max_bytes`. Empty string on success, else the reason
// (for example "No such file or directory", "is a directory").
std::string read_file(const std::filesystem::path& path, uint64_t max_bytes, std::vector<uint8_t>& out);

// The same checks, but reads only the first `head_bytes` of the file; `whole_size` is its size.
std::string read_file_head(const std::filesystem::path& path, uint64_t max_bytes, size_t head_bytes,
                           std::vector<uint8_t>& out, uint64_t& whole_size);

struct WriteOptions {
    bool keep_existing = false;              // an existing target is left as it is (--no-clobber)
    bool* kept = nullptr;                    // set when the target existed and was kept
    std::atomic<size_t>* written = nullptr;  // incremented the moment the file is in place
};

// Writes `bytes` to `path` atomically. Empty string on success (or when the target was kept); on
// failure nothing is left behind and `path` is as it was. A symbolic link is written through to its
// file; an existing file keeps its permissions. A character device (/dev/null) or a named pipe is
// written to directly (not atomically: nothing can take its place), a terminal excepted; directories,
// block devices and sockets are refused.
std::string write_file_atomic(const std::filesystem::path& path, const uint8_t* bytes, size_t size,
                              const WriteOptions& options = {});

// Unnamed temporaries are used where the filesystem supports them (the default); `false` makes every
// write use a named temporary, as on filesystems without them.
void use_unnamed_temporaries(bool enabled);

// Blocks the terminating signals (INT, TERM, HUP, PIPE, QUIT, ALRM, USR1, USR2, XCPU, XFSZ, VTALRM,
// PROF) in the calling thread and in every thread started after it, and starts the thread that takes
// them: it stops every write from putting a file in place or creating a temporary, removes the named
// temporaries, writes the report line set below to standard error and ends the process by the signal.
// Call it before starting any other thread.
void handle_terminating_signals();

// The line written to standard error when a terminating signal ends the process (none when unset or
// when it returns an empty string). Called in the signal thread, after every output in place has
// been counted in its WriteOptions::written, so counters read there are final.
void set_signal_report(std::function<std::string(int signal_number)> report);

// Flushes standard output; on a closed pipe the process ends by SIGPIPE, as it would by default.
void flush_stdout();

// The process umask, read once; call it before starting threads that write files.
unsigned process_umask();

// True when `path` is, or links to, a character device or a named pipe (see write_file_atomic).
bool is_stream(const std::filesystem::path& path);

// True when a and b name the same existing file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qfx_cli
