#include "files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qfx_cli {
namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string errno_text(int error) { return std::strerror(error); }

// Temporary files being written, so that an interrupting signal can remove them. Lock-free atomics
// are safe to read from a signal handler.
std::atomic<const char*> pending_temps[256];

extern "C" void remove_temps_and_reraise(int signal_number) {
    for (auto& slot : pending_temps)
        if (const char* temp = slot.load()) ::unlink(temp);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Registers a temporary file name for the signal handler while it exists.
class PendingTemp {
public:
    explicit PendingTemp(const char* temp) {
        for (auto& candidate : pending_temps) {
            const char* expected = nullptr;
            if (candidate.compare_exchange_strong(expected, temp)) {
                slot_ = &candidate;
                break;
            }
        }
    }
    ~PendingTemp() {
        if (slot_ != nullptr) slot_->store(nullptr);
    }
    PendingTemp(const PendingTemp&) = delete;
    PendingTemp& operator=(const PendingTemp&) = delete;

private:
    std::atomic<const char*>* slot_ = nullptr;
};

}  // namespace

void remove_temporaries_on_signals() {
    struct sigaction action {};
    action.sa_handler = remove_temps_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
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

namespace {

}  // namespace

std::string read_file(const std::filesystem::path& path, uint64_t max_bytes, std::vector<uint8_t>& out) {
    out.clear();
    Fd file;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) return errno_text(errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return errno_text(errno);
    if (S_ISDIR(info.st_mode)) return "is a directory";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (static_cast<uint64_t>(info.st_size) > max_bytes)
        return "file is larger than " + std::to_string(max_bytes >> 20) + " MiB";
    try {
        out.resize(static_cast<size_t>(info.st_size));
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

std::string write_file_atomic(const std::filesystem::path& target, const uint8_t* bytes, size_t size) {
    // Renaming over a symlink would replace the link, and over a device or FIFO would replace the
    // node itself: write through links to their file, and write nothing but regular files.
    std::filesystem::path path = target;
    mode_t mode = 0666 & ~process_umask();
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            char* resolved = ::realpath(path.c_str(), nullptr);
            if (resolved == nullptr) return "is a symbolic link to a missing file";
            path = resolved;
            std::free(resolved);
            if (::stat(path.c_str(), &info) != 0) return errno_text(errno);
        }
        if (S_ISDIR(info.st_mode)) return "is a directory";
        if (!S_ISREG(info.st_mode)) return "is not a regular file";
        mode = info.st_mode & 07777;  // a replaced file keeps its permissions
    }
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return "output folder " + dir.string() + " does not exist";

    std::string name = ".";
    name += path.filename().string();
    name += ".qfx-XXXXXX";
    std::string temp = (dir / name).string();
    Fd file;
    file.fd = ::mkstemp(temp.data());
    if (file.fd < 0) return "cannot create a file in " + dir.string() + ": " + errno_text(errno);
    const PendingTemp pending(temp.c_str());
    auto fail = [&](int error) {
        ::close(file.fd);
        file.fd = -1;
        ::unlink(temp.c_str());
        return errno_text(error);
    };
    // mkstemp creates 0600; give the output the permissions a plain create would.
    if (::fchmod(file.fd, mode) != 0) return fail(errno);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(file.fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        done += static_cast<size_t>(n);
    }
    if (::fsync(file.fd) != 0) return fail(errno);
    int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return errno_text(error);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return errno_text(error);
    }
    return {};
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace qfx_cli
