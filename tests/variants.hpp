// The ways one call can run: each kernel variant this build has and this CPU runs, serially and cut
// into bands. Every way must give the words of the portable serial call.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "band_runner.hpp"
#include "frame/kernel_table.hpp"
#include "support.hpp"

namespace qfx_test {

struct Way {
    qfx::Isa isa;
    qfx::Runner runner;
    std::string name;
};

inline const std::vector<int32_t>& band_counts() {
    static const std::vector<int32_t> counts{2, 3, 7, 16};
    return counts;
}

// Every way but the reference (portable, serial).
template <class Kernels>
std::vector<Way> ways_of(const qfx::KernelTables<Kernels>& tables) {
    std::vector<Way> ways;
    for (const qfx::Isa isa : qfx::isas) {
        if (!tables.has(isa)) continue;
        const std::string name = qfx::isa_name(isa);
        if (isa != qfx::Isa::portable) ways.push_back({isa, qfx::serial_runner, name});
        for (const int32_t bands : band_counts()) {
            ways.push_back({isa, band_runner(bands), name + " in " + std::to_string(bands) + " bands"});
        }
    }
    return ways;
}

// Runs `call(isa, runner, pixels)` on copies of `image` for the reference and every way; every word
// of the buffer, padding included, must match. Returns false at the first difference.
template <class Call>
bool ways_match(const std::vector<Way>& ways, const TestImage& image, Call&& call, const std::string& what) {
    std::vector<uint32_t> reference = image.words;
    call(qfx::Isa::portable, qfx::serial_runner, reference.data());
    for (const Way& way : ways) {
        std::vector<uint32_t> words = image.words;
        call(way.isa, way.runner, words.data());
        const long at = first_difference(words, reference);
        EXPECT_EQ(at, -1) << what << ": " << way.name << ", " << image.width << "x" << image.height << "+"
                          << image.padding;
        if (at != -1) return false;
    }
    return true;
}

}  // namespace qfx_test
