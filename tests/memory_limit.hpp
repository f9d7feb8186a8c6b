// Makes scratch allocations fail for real: runs a body in a forked child whose address space may grow
// by only a given headroom beyond what it already maps.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#define QFX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QFX_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define QFX_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QFX_TEST_TSAN 1
#endif
#endif

#if defined(QFX_TEST_TSAN)
// Under ThreadSanitizer too a refused mapping must come back as a null pointer; otherwise the
// limited child blocks in the sanitizer's own failure path.
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
#endif

#if defined(QFX_TEST_ASAN)
// Under AddressSanitizer a refused mapping must come back as a null pointer, as it does from the
// standard allocator, instead of ending the process; freed blocks must not linger in quarantine.
// Include this header in one translation unit per test program.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:quarantine_size_mb=0";
}
#endif

namespace qfx_test {

// Bytes of address space the process maps now.
inline uint64_t mapped_bytes() {
    unsigned long long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
    std::fclose(statm);
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Runs `body` in a child process limited to `headroom_bytes` of further address space and returns
// what it returned (0 to 255), or -1 when the child did not exit normally.
inline int run_with_memory_headroom(uint64_t headroom_bytes, const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const uint64_t limit = mapped_bytes() + headroom_bytes;
        rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(201);
        _exit(body() & 0xFF);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A checksum of a block of words, to compare an image before and after a failed call.
inline uint64_t checksum(const uint32_t* words, uint64_t count) {
    uint64_t hash = 1469598103934665603ull;
    for (uint64_t k = 0; k < count; ++k) hash = (hash ^ words[k]) * 1099511628211ull;
    return hash;
}

}  // namespace qfx_test
