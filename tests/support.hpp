// Shared test fixtures: seeded random images with padding, and word-by-word comparison.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace qfx_test {

// An image of `width` x `height` pixels with `padding` extra words per row, filled from `seed`.
struct TestImage {
    int32_t width;
    int32_t height;
    int32_t padding;
    std::vector<uint32_t> words;

    TestImage(int32_t w, int32_t h, int32_t pad = 0, uint32_t seed = 1)
        : width(w), height(h), padding(pad), words(static_cast<size_t>((w + pad) * h)) {
        std::mt19937 generator(seed);
        for (uint32_t& word : words) word = static_cast<uint32_t>(generator());
    }

    int32_t row_pitch() const { return width + padding; }
    int32_t stride_bytes() const { return row_pitch() * 4; }
    uint32_t* data() { return words.data(); }
    uint32_t& at(int32_t x, int32_t y) { return words[static_cast<size_t>(y * row_pitch() + x)]; }
    void fill(uint32_t word) { words.assign(words.size(), word); }
};

// Index of the first word that differs, or -1.
inline long first_difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k] != b[k]) return static_cast<long>(k);
    }
    return -1;
}

// Sizes that exercise scalar tails and vector bodies: widths 1-17, odd heights.
inline std::vector<std::pair<int32_t, int32_t>> awkward_sizes() {
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (int32_t w = 1; w <= 17; ++w) sizes.emplace_back(w, 1 + 2 * (w % 5));
    sizes.emplace_back(33, 7);
    sizes.emplace_back(64, 9);
    sizes.emplace_back(101, 13);
    return sizes;
}

}  // namespace qfx_test
