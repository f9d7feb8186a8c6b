// Per-call scratch memory: obtained once, never throws, released on every path out of the call.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qfx {

// Where scratch comes from when not from the C allocator: the parallel library passes one that keeps
// large blocks from call to call, so that a call does not touch fresh pages. `obtain` returns memory
// aligned to 64 bytes, or null; neither function throws.
struct MemorySource {
    void* (*obtain)(std::size_t bytes);
    void (*release)(void* block);
};

template <class T>
class Scratch {
public:
    Scratch() = default;
    // From `source`, or from the C allocator where it is null.
    explicit Scratch(const MemorySource* source) : source_(source) {}
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        if (source_ != nullptr && data_ != nullptr) source_->release(data_);
        else std::free(data_);
    }

    // Obtains `count` zero-filled elements. A negative count (a size that overflowed) obtains nothing
    // and fails; a count of 0 succeeds with no memory.
    [[nodiscard]] bool obtain_zeroed(int64_t count) {
        if (!obtain(count)) return false;
        if (source_ != nullptr && count > 0) std::memset(static_cast<void*>(data_), 0, static_cast<std::size_t>(count) * sizeof(T));
        return true;
    }

    // Obtains `count` elements of any content (the caller writes each before it reads it).
    [[nodiscard]] bool obtain(int64_t count) {
        if (!fits(count)) return false;
        if (count == 0) return true;
        const auto bytes = static_cast<std::size_t>(count) * sizeof(T);
        if (source_ != nullptr) data_ = static_cast<T*>(source_->obtain(bytes));
        else data_ = static_cast<T*>(std::calloc(static_cast<std::size_t>(count), sizeof(T)));
        count_ = data_ ? count : 0;
        return data_ != nullptr;
    }

    // Obtains `count` elements holding a copy of the first `count` elements at `source`.
    [[nodiscard]] bool obtain_copy(const T* source, int64_t count) {
        if (!fits(count)) return false;
        if (count == 0) return true;
        if (source_ != nullptr) data_ = static_cast<T*>(source_->obtain(static_cast<std::size_t>(count) * sizeof(T)));
        else data_ = static_cast<T*>(std::malloc(static_cast<std::size_t>(count) * sizeof(T)));
        if (!data_) return false;
        std::memcpy(data_, source, static_cast<std::size_t>(count) * sizeof(T));
        count_ = count;
        return true;
    }

    T* data() const { return data_; }
    int64_t count() const { return count_; }

private:
    static constexpr bool fits(int64_t count) {
        return count >= 0 &&
               static_cast<uint64_t>(count) <= std::numeric_limits<std::size_t>::max() / sizeof(T);
    }

    const MemorySource* source_ = nullptr;
    T* data_ = nullptr;
    int64_t count_ = 0;
};

}  // namespace qfx
