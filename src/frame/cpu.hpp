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

// The kernel variants, narrowest first. Every effect has a portable table; the others exist where
// measured to pay, and only in builds for x86-64 with QFX_SIMD on.
enum class Isa : uint8_t { portable, avx2, avx512 };
inline constexpr int isa_count = 3;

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

}  // namespace qfx
