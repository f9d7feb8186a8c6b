// Caller memory for the fuzz targets: a block of exactly the promised size between guard words. The
// guards are poisoned for AddressSanitizer, so any read or write of them reports at once; without it
// they are compared after the call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define QFX_FUZZ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QFX_FUZZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef QFX_FUZZ_POISON
#define QFX_FUZZ_POISON(p, n) ((void)(p), (void)(n))
#define QFX_FUZZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace qfx_fuzz {

template <class T>
class Guarded {
public:
    static constexpr size_t guard = 64 / sizeof(T);

    explicit Guarded(size_t count) : count_(count), memory_(count + 2 * guard) {
        for (size_t k = 0; k < guard; ++k) {
            memory_[k] = pattern(k);
            memory_[guard + count_ + k] = pattern(k + 1);
        }
        poison();
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    ~Guarded() { unpoison(); }

    T* data() { return memory_.data() + guard; }
    const T* data() const { return memory_.data() + guard; }
    size_t size() const { return count_; }
    T& operator[](size_t k) { return data()[k]; }
    const T& operator[](size_t k) const { return data()[k]; }

    // True when no guard word changed.
    bool guards_intact() {
        unpoison();
        bool intact = true;
        for (size_t k = 0; k < guard; ++k) {
            intact = intact && memory_[k] == pattern(k) && memory_[guard + count_ + k] == pattern(k + 1);
        }
        poison();
        return intact;
    }

private:
    static T pattern(size_t k) { return static_cast<T>(0x5EC7A5A5C3u + 0x9E3779B97F4A7C15ull * k); }
    void poison() {
        QFX_FUZZ_POISON(memory_.data(), guard * sizeof(T));
        QFX_FUZZ_POISON(memory_.data() + guard + count_, guard * sizeof(T));
    }
    void unpoison() {
        QFX_FUZZ_UNPOISON(memory_.data(), guard * sizeof(T));
        QFX_FUZZ_UNPOISON(memory_.data() + guard + count_, guard * sizeof(T));
    }

    size_t count_;
    std::vector<T> memory_;
};

// Reads the fuzz input front to back; past its end every read gives zeros.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(byte()) << (8 * k);
        return v;
    }
    uint64_t u64() { return u32() | (static_cast<uint64_t>(u32()) << 32); }
    const uint8_t* rest() const { return data_ + at_; }
    size_t rest_size() const { return size_ - at_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "FAULT: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace qfx_fuzz
