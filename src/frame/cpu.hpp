// Instruction-set detection and the names of the kernel variants.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <cpuid.h>
#define QFX_X86 1
#else
#define QFX_X86 0
#endif

namespace qfx {

// The kernel variants (tiers), narrowest first within an architecture. Every effect has a portable
// table; the others exist where measured to pay: AVX2 and AVX-512 in builds for x86-64 with QFX_SIMD
// on, wasm128 (128-bit WebAssembly SIMD) in the WebAssembly module built for engines that run it.
enum class Isa : uint8_t { portable, avx2, avx512, wasm128 };

// Every tier, narrowest first, with the name QFX_ISA and the reports use: the one list of tiers that
// the choice at load, the kernel tables, the tests and the benchmarks loop over.
inline constexpr Isa isas[] = {Isa::portable, Isa::avx2, Isa::avx512, Isa::wasm128};
inline constexpr const char* isa_names[] = {"portable", "avx2", "avx512", "wasm128"};
inline constexpr int isa_count = static_cast<int>(sizeof isas / sizeof isas[0]);
static_assert(sizeof isa_names / sizeof isa_names[0] == isa_count);

constexpr bool isas_in_order() {
    for (int i = 0; i < isa_count; ++i) {
        if (static_cast<int>(isas[i]) != i) return false;
    }
    return true;
}
static_assert(isas_in_order(), "isas lists every Isa once, in the enum's order");

// True when the CPU and the operating system support AVX2 (the OS must save the YMM registers).
// With GCC and clang this reads the feature word the compiler's runtime fills once when the library
// is loaded (it checks XCR0 as well), so the query costs a load: executing cpuid on every call costs
// microseconds under a hypervisor, which traps it.
inline bool cpu_has_avx2() {
#if QFX_X86 && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("avx2") != 0;
#elif QFX_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool osxsave = (c & (1u << 27)) != 0;
    const bool avx = (c & (1u << 28)) != 0;
    if (!osxsave || !avx) return false;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 0x6u) != 0x6u) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & (1u << 5)) != 0;
#else
    return false;
#endif
}

// True when the CPU and the operating system support AVX-512 F, BW, VL and VBMI (the 512-bit tier
// needs all four).
inline bool cpu_has_avx512() {
#if QFX_X86 && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
           __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512vbmi") != 0;
#else
    return false;
#endif
}

// Whether this CPU and operating system run the instructions of `isa` (whether the build compiled
// its kernels is kernel_table.hpp's isa_compiled).
inline bool cpu_runs(Isa isa) {
    switch (isa) {
        case Isa::portable: return true;
        case Isa::avx2: return cpu_has_avx2();
        case Isa::avx512: return cpu_has_avx2() && cpu_has_avx512();
        // A module with these kernels is loaded only by engines that validate its SIMD code.
        case Isa::wasm128: return true;
    }
    return false;
}

}  // namespace qfx
