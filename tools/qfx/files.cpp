#include "files.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_set>

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qfx_cli {
namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

std::string errno_text(int error) { return std::strerror(error); }

// Every change to the folders (a temporary created, removed, or an output linked or renamed into
// place) happens under `mutex`. The signal thread takes it and never gives it back: from then on no
// output appears and no temporary is created, and it removes those that exist.
struct Registry {
    std::mutex mutex;
    std::unordered_set<std::string> temporaries;  // paths of the named temporaries that exist
    std::function<std::string(int)> report;
    std::atomic<bool> unnamed{true};
};

// Never destroyed: the signal thread may use it while the process exits.
Registry& registry() {
    static Registry* const r = new Registry;
    return *r;
}

sigset_t terminating_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
                  SIGVTALRM, SIGPROF})
        sigaddset(&set, s);
    return set;
}

void write_all_to_stderr(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

[[noreturn]] void signal_loop(sigset_t set) {
    int signal_number = 0;
    while (::sigwait(&set, &signal_number) != 0) {
    }
    Registry& r = registry();
    r.mutex.lock();  // kept until the end: no write can put a file in place or create one now
    for (const std::string& temp : r.temporaries) ::unlink(temp.c_str());
    if (r.report) {
        // Straight to the descriptor: a worker may hold the stream's lock while blocked on a pipe.
        std::string line;
        try {
            line = r.report(signal_number);
        } catch (...) {
        }
        write_all_to_stderr(line);
    }
    // End the way the signal's default action does, so that the parent sees it.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

// ".<name>.qfx-XXXXXX" in the same folder, the name cut (at a character boundary) so that the whole
// fits the folder's name limit.
std::string temporary_name(const std::string& name, long name_max) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}() ^
                                        std::hash<std::thread::id>{}(std::this_thread::get_id())};
    std::string suffix = ".qfx-";
    for (int i = 0; i < 6; ++i) suffix += letters[random() % (sizeof letters - 1)];
    const size_t limit = name_max > 0 ? static_cast<size_t>(name_max) : 255;
    size_t keep = std::min(name.size(), limit - 1 - suffix.size());
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    std::string temp(1, '.');
    temp.append(name, 0, keep);
    temp.append(suffix);
    return temp;
}

// Gives the file its mode and contents and makes them durable.
std::string fill(int fd, mode_t mode, const uint8_t* bytes, size_t size) {
    if (::fchmod(fd, mode) != 0) return errno_text(errno);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_text(errno);
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return errno_text(errno);
    return {};
}

struct Target {
    int dir_fd;
    std::string dir;   // as given, for messages and the registry
    std::string name;  // file name within the folder
    bool exists;
    long name_max;
};

// Links the unnamed file `fd` under `name`. 0 or the errno; ENOTSUP when this system cannot link
// unnamed files at all.
int link_unnamed(int fd, const Target& t, const std::string& name) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, proc.c_str(), t.dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int error = errno;
    if (error != ENOENT) return error;
    // No /proc: linking by descriptor needs a capability most processes lack.
    if (::linkat(fd, "", t.dir_fd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno == EEXIST ? EEXIST : ENOTSUP;
}

// Puts the complete unnamed file in place. Returns false (nothing changed) when this system cannot
// link unnamed files, so the caller writes a named temporary instead.
bool commit_unnamed(int fd, const Target& t, const WriteOptions& options, std::string& error) {
    const std::lock_guard<std::mutex> guard(registry().mutex);
    if (!t.exists || options.keep_existing) {
        const int e = link_unnamed(fd, t, t.name);
        if (e == 0) {
            if (options.written != nullptr) ++*options.written;
            return true;
        }
        if (e == ENOTSUP) return false;
        if (e == EEXIST && options.keep_existing) {
            if (options.kept != nullptr) *options.kept = true;
            return true;
        }
        if (e != EEXIST) {
            error = errno_text(e);
            return true;
        }
    }
    // Replacing: link under a temporary name and rename it over the target, both within the lock,
    // so no handled signal can come between them.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = temporary_name(t.name, t.name_max);
        const int e = link_unnamed(fd, t, temp);
        if (e == EEXIST) continue;
        if (e == ENOTSUP) return false;
        if (e != 0) {
            error = errno_text(e);
            return true;
        }
        if (::renameat(t.dir_fd, temp.c_str(), t.dir_fd, t.name.c_str()) != 0) {
            error = errno_text(errno);
            ::unlinkat(t.dir_fd, temp.c_str(), 0);
            return true;
        }
        if (options.written != nullptr) ++*options.written;
        return true;
    }
    error = "cannot create a temporary file";
    return true;
}

std::string write_named(const Target& t, mode_t mode, const uint8_t* bytes, size_t size,
                        const WriteOptions& options) {
    Registry& r = registry();
    std::string temp;
    std::string temp_path;
    Fd file;
    {
        // Created and registered at once, so the signal thread sees every temporary that exists.
        const std::lock_guard<std::mutex> guard(r.mutex);
        for (int attempt = 0; attempt < 100 && file.fd < 0; ++attempt) {
            temp = temporary_name(t.name, t.name_max);
            file.fd = ::openat(t.dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (const int error = errno; file.fd < 0 && error != EEXIST)
                return "cannot create a file in " + t.dir + ": " + errno_text(error);
        }
        if (file.fd < 0) return "cannot create a file in " + t.dir + ": " + errno_text(EEXIST);
        temp_path = t.dir + "/" + temp;
        try {
            r.temporaries.insert(temp_path);
        } catch (...) {
            ::unlinkat(t.dir_fd, temp.c_str(), 0);
            return "out of memory";
        }
    }
    std::string error = fill(file.fd, mode, bytes, size);
    if (error.empty() && ::close(file.fd) != 0) error = errno_text(errno);
    file.fd = -1;

    const std::lock_guard<std::mutex> guard(r.mutex);
    if (error.empty()) {
        if (options.keep_existing) {
            // Put in place only where nothing is, should the target have appeared meanwhile.
            int e = ::renameat2(t.dir_fd, temp.c_str(), t.dir_fd, t.name.c_str(), RENAME_NOREPLACE) == 0
                        ? 0
                        : errno;
            if (e == EINVAL || e == ENOSYS)  // no such rename here: a hard link fails the same way
                e = ::linkat(t.dir_fd, temp.c_str(), t.dir_fd, t.name.c_str(), 0) == 0 ? 0 : errno;
            if (e == 0) {
                if (options.written != nullptr) ++*options.written;
            } else if (e == EEXIST) {
                if (options.kept != nullptr) *options.kept = true;
            } else {
                error = errno_text(e);
            }
        } else if (::renameat(t.dir_fd, temp.c_str(), t.dir_fd, t.name.c_str()) == 0) {
            if (options.written != nullptr) ++*options.written;
            r.temporaries.erase(temp_path);
            return {};
        } else {
            error = errno_text(errno);
        }
    }
    ::unlinkat(t.dir_fd, temp.c_str(), 0);
    r.temporaries.erase(temp_path);
    return error;
}

// A character device (/dev/null) or a named pipe: written to as it is, since nothing can be put in
// its place. A terminal is refused, as standard output is.
std::string write_stream(const std::filesystem::path& path, const uint8_t* bytes, size_t size,
                         const WriteOptions& options) {
    // Not blocking: a pipe that no process reads is an error, not a wait without end.
    const Fd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.fd < 0) return errno == ENXIO ? "is a named pipe that no process reads" : errno_text(errno);
    if (::isatty(file.fd) != 0) return "is a terminal; redirect the output to a file or a pipe";
    if (const int flags = ::fcntl(file.fd, F_GETFL); flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return errno_text(errno);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(file.fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_text(errno);
        done += static_cast<size_t>(n);
    }
    if (options.written != nullptr) ++*options.written;
    return {};
}

}  // namespace

bool is_stream(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode));
}

void use_unnamed_temporaries(bool enabled) { registry().unnamed = enabled; }

void flush_stdout() {
    if (std::fflush(stdout) == 0 || errno != EPIPE) return;
    // SIGPIPE is blocked in this thread: hand it to the signal thread, which ends the process.
    ::kill(::getpid(), SIGPIPE);
    for (;;) ::pause();
}

void handle_terminating_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        const sigset_t set = terminating_signals();
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        registry();
        std::thread(signal_loop, set).detach();
    });
}

void set_signal_report(std::function<std::string(int)> report) {
    Registry& r = registry();
    const std::lock_guard<std::mutex> guard(r.mutex);
    r.report = std::move(report);
}

// umask can only be read by setting it; do that once (thread-safe static initialisation), before
// workers create files.
unsigned process_umask() {
    static const mode_t mask = [] {
        const mode_t m = ::umask(0077);
        ::umask(m);
        return m;
    }();
    return mask;
}

std::string read_file(const std::filesystem::path& path, uint64_t max_bytes, std::vector<uint8_t>& out) {
    uint64_t whole_size = 0;
    return read_file_head(path, max_bytes, SIZE_MAX, out, whole_size);
}

std::string read_file_head(const std::filesystem::path& path, uint64_t max_bytes, size_t head_bytes,
                           std::vector<uint8_t>& out, uint64_t& whole_size) {
    out.clear();
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) return errno_text(errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return errno_text(errno);
    if (S_ISDIR(info.st_mode)) return "is a directory";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (static_cast<uint64_t>(info.st_size) > max_bytes)
        return "file is larger than " + std::to_string(max_bytes >> 20) + " MiB";
    whole_size = static_cast<uint64_t>(info.st_size);
    try {
        out.resize(static_cast<size_t>(std::min<uint64_t>(whole_size, head_bytes)));
    } catch (const std::bad_alloc&) {
        return "out of memory";
    }
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(file.fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_text(errno);
        if (n == 0) break;  // shrank while we read: decode what is there
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return {};
}

std::string write_file_atomic(const std::filesystem::path& target, const uint8_t* bytes, size_t size,
                              const WriteOptions& options) {
    // Renaming over a symlink would replace the link, and over a device or FIFO would replace the
    // node itself: write through links to their file, and write nothing but regular files.
    std::filesystem::path path = target;
    mode_t mode = 0666 & ~process_umask();
    bool exists = false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            char* resolved = ::realpath(path.c_str(), nullptr);
            if (resolved == nullptr) {
                const int error = errno;
                if (error == ELOOP) return "is a symbolic link in a loop (it never reaches a file)";
                if (error == ENOENT) return "is a symbolic link to a missing file";
                return "is a symbolic link that cannot be followed: " + errno_text(error);
            }
            path = resolved;
            std::free(resolved);
            if (::stat(path.c_str(), &info) != 0) return errno_text(errno);
        }
        if (S_ISDIR(info.st_mode)) return "is a directory";
        if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) return write_stream(path, bytes, size, options);
        if (S_ISBLK(info.st_mode)) return "is a block device; qfx writes files, character devices and pipes";
        if (!S_ISREG(info.st_mode)) return "is not a regular file";
        if (options.keep_existing) {
            if (options.kept != nullptr) *options.kept = true;
            return {};
        }
        mode = info.st_mode & 07777;  // a replaced file keeps its permissions
        exists = true;
    }
    const std::string dir = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    const Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return "output folder " + dir + " does not exist";
        return "cannot open the folder " + dir + ": " + errno_text(error);
    }
    const Target t{dir_fd.fd, dir, path.filename().string(), exists, ::fpathconf(dir_fd.fd, _PC_NAME_MAX)};
    if (t.name_max > 0 && t.name.size() > static_cast<size_t>(t.name_max)) return errno_text(ENAMETOOLONG);

    if (registry().unnamed) {
        const Fd file(::openat(dir_fd.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (file.fd >= 0) {
            std::string error = fill(file.fd, mode, bytes, size);
            if (!error.empty()) return error;
            if (commit_unnamed(file.fd, t, options, error)) return error;
        } else if (const int error = errno; error != EOPNOTSUPP && error != EISDIR && error != EINVAL) {
            return "cannot create a file in " + dir + ": " + errno_text(error);
        }
    }
    return write_named(t, mode, bytes, size, options);
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace qfx_cli
