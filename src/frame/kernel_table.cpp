// The instruction set every effect's kernels are chosen by.
#include "kernel_table.hpp"

#include <cstdlib>
#include <cstring>

namespace qfx {

bool isa_runs(Isa isa) { return isa_compiled[static_cast<int>(isa)] && cpu_runs(isa); }

Isa capped_isa(const char* cap_text) {
    int cap = isa_count - 1;
    if (cap_text != nullptr && cap_text[0] != '\0') {
        cap = 0;
        for (int i = 0; i < isa_count; ++i) {
            if (std::strcmp(cap_text, isa_names[i]) == 0) cap = i;
        }
    }
    for (int i = cap; i > 0; --i) {
        if (isa_runs(isas[i])) return isas[i];
    }
    return Isa::portable;
}

namespace {

Isa isa_at_load() {
#if QFX_X86 && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();  // this runs while the library loads, perhaps before the runtime's own init
#endif
#if defined(__EMSCRIPTEN__)
    return capped_isa(nullptr);  // a WebAssembly module has no environment (reading it imports WASI)
#else
    return capped_isa(std::getenv("QFX_ISA"));
#endif
}

// Fixed when the library is loaded; never written after.
const Isa chosen = isa_at_load();

}  // namespace

Isa chosen_isa() { return chosen; }

}  // namespace qfx
