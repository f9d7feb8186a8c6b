// Per-call scratch memory: obtained once, never throws, released on every path out of the call.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qfx {

template <class T>
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { std::free(data_); }

    // Obtains `count` zero-filled elements. A negative count (a size that overflowed) obtains nothing
    // and fails; a count of 0 succeeds with no memory.
    [[nodiscard]] bool obtain_zeroed(int64_t count) {
        if (!fits(count)) return false;
        if (count == 0) return true;
        data_ = static_cast<T*>(std::calloc(static_cast<std::size_t>(count), sizeof(T)));
        count_ = data_ ? count : 0;
        return data_ != nullptr;
    }

    // Obtains `count` elements holding a copy of the first `count` elements at `source`.
    [[nodiscard]] bool obtain_copy(const T* source, int64_t count) {
        if (!fits(count)) return false;
        if (count == 0) return true;
        data_ = static_cast<T*>(std::malloc(static_cast<std::size_t>(count) * sizeof(T)));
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

    T* data_ = nullptr;
    int64_t count_ = 0;
};

}  // namespace qfx
