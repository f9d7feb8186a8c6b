// Kernel tables: each effect has one struct of function pointers per instruction set, and one
// function that returns the widest table this build has and this CPU runs. The instruction set is
// chosen once, when the library is loaded; the exported entries pass chosen_isa(), tests and
// benchmarks pass each Isa in turn, so both run the same orchestration over the same kernels.
#pragma once

#include "cpu.hpp"

// Which variant files this build compiles (set by the build; QFX_SIMD=OFF compiles portable only).
#ifndef QFX_KERNELS_AVX2
#define QFX_KERNELS_AVX2 0
#endif
#ifndef QFX_KERNELS_AVX512
#define QFX_KERNELS_AVX512 0
#endif

// The address of a variant table where the build compiles its file, else null.
#if QFX_KERNELS_AVX2
#define QFX_AVX2_TABLE(table) (&(table))
#else
#define QFX_AVX2_TABLE(table) nullptr
#endif
#if QFX_KERNELS_AVX512
#define QFX_AVX512_TABLE(table) (&(table))
#else
#define QFX_AVX512_TABLE(table) nullptr
#endif

namespace qfx {

const char* isa_name(Isa isa);

// Whether the variant is compiled into this build and this CPU and operating system run it.
bool isa_runs(Isa isa);

// The widest variant that runs here, decided once when the library is loaded.
Isa chosen_isa();

// The tables of one effect by instruction set, null where the effect has no such variant.
template <class Kernels>
struct KernelTables {
    const Kernels* portable;
    const Kernels* avx2;
    const Kernels* avx512;

    // The widest table at most `isa` that exists and runs here; the portable one always does.
    const Kernels& at_most(Isa isa) const {
        if (isa >= Isa::avx512 && avx512 != nullptr && isa_runs(Isa::avx512)) return *avx512;
        if (isa >= Isa::avx2 && avx2 != nullptr && isa_runs(Isa::avx2)) return *avx2;
        return *portable;
    }

    // Whether `isa` has a table of its own here (a test of that variant is then meaningful).
    bool has(Isa isa) const {
        const Kernels* table = isa == Isa::avx512 ? avx512 : isa == Isa::avx2 ? avx2 : portable;
        return table != nullptr && isa_runs(isa);
    }
};

}  // namespace qfx
