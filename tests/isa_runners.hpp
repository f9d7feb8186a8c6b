// The instruction sets and runners a differential test walks: every Isa whose table this build has
// and this CPU runs, and the serial runner beside band runners that cut a call into 2 to 16 bands.
#pragma once

#include <string>
#include <vector>

#include "band_runner.hpp"
#include "frame/kernel_table.hpp"
#include "frame/runner.hpp"

namespace qfx_test {

template <class Kernels>
std::vector<qfx::Isa> isas_of(const qfx::KernelTables<Kernels>& tables) {
    std::vector<qfx::Isa> isas;
    for (const qfx::Isa isa : {qfx::Isa::portable, qfx::Isa::avx2, qfx::Isa::avx512}) {
        if (tables.has(isa)) isas.push_back(isa);
    }
    return isas;
}

struct NamedRunner {
    std::string name;
    qfx::Runner runner;
};

inline std::vector<NamedRunner> test_runners() {
    std::vector<NamedRunner> runners{{"serial", qfx::serial_runner}};
    for (const int32_t bands : {2, 3, 7, 16}) runners.push_back({"bands " + std::to_string(bands), band_runner(bands)});
    return runners;
}

}  // namespace qfx_test
