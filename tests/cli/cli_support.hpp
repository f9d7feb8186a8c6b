// Helpers shared by the command-line tests: reading a file whole, quoting for the shell, and what a
// run of qfx printed and returned.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qfx_cli_test {

// Whether this build runs under AddressSanitizer or ThreadSanitizer, whose shadow memory defeats
// memory limits and peak measurements.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    const std::string text = slurp(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// `arg` in single quotes for /bin/sh.
inline std::string quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Measured : Outcome {
    long max_rss_kib = 0;  // the peak resident memory of the process
};

// Runs `binary` with `args` in `dir` (standard input from /dev/null, output and error through files
// there) and measures its peak resident memory.
inline Measured run_measured(const std::string& binary, const std::filesystem::path& dir,
                             const std::vector<std::string>& args) {
    const std::string out = (dir / ".out").string(), err = (dir / ".err").string();
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(::open("/dev/null", O_RDONLY), 0);
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    Measured m;
    int raw = 0;
    struct rusage usage {};
    while (::wait4(pid, &raw, 0, &usage) < 0 && errno == EINTR) {
    }
    m.max_rss_kib = usage.ru_maxrss;
    m.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    m.out = slurp(out);
    m.err = slurp(err);
    return m;
}

}  // namespace qfx_cli_test
