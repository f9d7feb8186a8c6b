// The instruction set every effect's kernels are chosen by.
#include "kernel_table.hpp"

namespace qfx {

const char* isa_name(Isa isa) {
    switch (isa) {
        case Isa::portable: return "portable";
        case Isa::avx2: return "avx2";
        case Isa::avx512: return "avx512";
    }
    return "portable";
}

bool isa_runs(Isa isa) {
    switch (isa) {
        case Isa::portable: return true;
        case Isa::avx2: return QFX_KERNELS_AVX2 && cpu_has_avx2();
        case Isa::avx512: return QFX_KERNELS_AVX512 && cpu_has_avx2() && cpu_has_avx512();
    }
    return false;
}

namespace {

Isa widest_isa() {
#if QFX_X86 && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();  // this runs while the library loads, perhaps before the runtime's own init
#endif
    if (isa_runs(Isa::avx512)) return Isa::avx512;
    if (isa_runs(Isa::avx2)) return Isa::avx2;
    return Isa::portable;
}

// Fixed when the library is loaded; never written after.
const Isa chosen = widest_isa();

}  // namespace

Isa chosen_isa() { return chosen; }

}  // namespace qfx
