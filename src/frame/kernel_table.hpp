// Kernel tables: each effect has one struct of function pointers per instruction set (tier), and one
// function that returns the widest table this build has and this CPU runs. The tier is chosen once,
// when the library is loaded (at most QFX_ISA); the exported entries pass chosen_isa(), tests and
// benchmarks pass each tier of `isas` in turn, so both run the same orchestration over the same
// kernels.
#pragma once

#include "cpu.hpp"

// Which variant files this build compiles (set by the build from its tier list; QFX_SIMD=OFF
// compiles portable only).
#ifndef QFX_KERNELS_AVX2
#define QFX_KERNELS_AVX2 0
#endif
#ifndef QFX_KERNELS_AVX512
#define QFX_KERNELS_AVX512 0
#endif
#ifndef QFX_KERNELS_WASM128
#define QFX_KERNELS_WASM128 0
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
#if QFX_KERNELS_WASM128
#define QFX_WASM128_TABLE(table) (&(table))
#else
#define QFX_WASM128_TABLE(table) nullptr
#endif

namespace qfx {

// Whether the build compiles each tier's files, in the order of `isas`.
inline constexpr bool isa_compiled[] = {true, QFX_KERNELS_AVX2 != 0, QFX_KERNELS_AVX512 != 0,
                                       QFX_KERNELS_WASM128 != 0};
static_assert(sizeof isa_compiled / sizeof isa_compiled[0] == isa_count);

constexpr const char* isa_name(Isa isa) { return isa_names[static_cast<int>(isa)]; }

// Whether the variant is compiled into this build and this CPU and operating system run it.
bool isa_runs(Isa isa);

// The widest tier at most `cap` that runs here; `cap_text` names a tier of `isa_names` (null or
// empty: no cap; any other text caps at portable).
Isa capped_isa(const char* cap_text);

// The widest variant that runs here, at most QFX_ISA, decided once when the library is loaded.
Isa chosen_isa();

// The tables of one effect by tier, initialised by name: {.portable = &x, .avx2 = QFX_AVX2_TABLE(y)};
// a tier the effect has no kernels for stays null.
template <class Kernels>
struct KernelTables {
    const Kernels* portable = nullptr;
    const Kernels* avx2 = nullptr;
    const Kernels* avx512 = nullptr;
    const Kernels* wasm128 = nullptr;

    // The table of exactly `isa`, or null.
    constexpr const Kernels* of(Isa isa) const {
        const Kernels* const by_isa[] = {portable, avx2, avx512, wasm128};
        static_assert(sizeof by_isa / sizeof by_isa[0] == isa_count);
        return by_isa[static_cast<int>(isa)];
    }

    // The tables from a list by tier, in the order of `isas` (for tests that fill every tier).
    static constexpr KernelTables from(const Kernels* const (&by_isa)[isa_count]) {
        static_assert(isa_count == 4, "name every tier here and in of()");
        return {.portable = by_isa[0], .avx2 = by_isa[1], .avx512 = by_isa[2], .wasm128 = by_isa[3]};
    }

    // Whether `isa` has a table of its own here (a test of that variant is then meaningful).
    bool has(Isa isa) const { return of(isa) != nullptr && isa_runs(isa); }

    // The widest table at most `isa` that exists, runs here and takes the call
    // (takes(const Kernels&) -> bool): a variant that declines a case leaves it to the next one
    // down. The portable table takes every call.
    template <class Takes>
    const Kernels& taking(Isa isa, Takes&& takes) const {
        for (int i = static_cast<int>(isa); i > 0; --i) {
            const Kernels* table = of(isas[i]);
            if (table != nullptr && isa_runs(isas[i]) && takes(*table)) return *table;
        }
        return *portable;
    }

    // The widest table at most `isa` that exists and runs here.
    const Kernels& at_most(Isa isa) const {
        return taking(isa, [](const Kernels&) { return true; });
    }
};

}  // namespace qfx
