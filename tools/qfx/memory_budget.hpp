// A bound on the memory that the files being decoded at once may take together. Each job asks for
// its whole need once, from the file's header, before it decodes, and holds it until its output is
// written; jobs are served in the order they ask, so no job waits forever and none holds a part
// while it waits for more.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <unistd.h>

namespace qfx_cli {

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t total) : total_(total) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    uint64_t total() const { return total_; }

    // Holds `bytes` of the budget while it lives; false (and holds nothing) when `bytes` exceed the
    // whole budget.
    class Lease {
    public:
        Lease(MemoryBudget& budget, uint64_t bytes) : budget_(budget) {
            if (budget.acquire(bytes)) bytes_ = bytes, held_ = true;
        }
        ~Lease() {
            if (held_) budget_.release(bytes_);
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        explicit operator bool() const { return held_; }

    private:
        MemoryBudget& budget_;
        uint64_t bytes_ = 0;
        bool held_ = false;
    };

private:
    bool acquire(uint64_t bytes) {
        if (bytes > total_) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t ticket = next_ticket_++;
        changed_.wait(lock, [&] { return serving_ == ticket && used_ + bytes <= total_; });
        used_ += bytes;
        ++serving_;
        changed_.notify_all();
        return true;
    }
    void release(uint64_t bytes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        used_ -= bytes;
        changed_.notify_all();
    }

    const uint64_t total_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t used_ = 0;
    uint64_t next_ticket_ = 0;
    uint64_t serving_ = 0;
};

// A quarter of the machine's memory, at least 512 MiB.
inline uint64_t default_memory_bound() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    const uint64_t physical = pages > 0 && page_size > 0 ? uint64_t(pages) * uint64_t(page_size) : 0;
    const uint64_t floor = uint64_t{512} << 20;
    return physical / 4 > floor ? physical / 4 : floor;
}

}  // namespace qfx_cli
