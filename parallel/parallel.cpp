// The exported entries of libquorvalith_fx_parallel: each runs the serial library's own call with a
// runner of oneTBB or of the host's pool.
#include <string>

#include "effect_headers.inc"
#include "engine.hpp"
#include "quorvalith_fx.h"
#include "quorvalith_fx_parallel.h"

namespace {

// Shared body of the thread-count entries. Call is the effect's internal function given as a
// template argument, so each entry gets its own instantiation with a direct call. The instruction
// set and the runner go first and the effect's parameters follow in the order given. The count
// comes last in the C signatures but first here, so that the trailing pack can be deduced. Nothing
// is validated here: a bad width or stride reaches Call, and its status is returned as it is.
template <auto Call, class... Args>
int32_t on_threads(int32_t threads, Args... args) {
    // The resolved count is tested, not the raw one: threads = 0 on a process bound to one core
    // gives 1 and takes this path, with no engine at all. An explicit count is not capped here, so
    // threads = 4 on that same process still builds an engine, and its run() then limits the
    // concurrency to min(4, 1) = 1.
    if (qfx_parallel::resolve_threads(threads) == 1) return Call(qfx::chosen_isa(), qfx::serial_runner, args...);
    // The runner made from this engine holds a bare pointer to it, so the engine must be a named
    // local that outlives Call. Construction only stores the count; the arena, if one is needed,
    // is made when bands are first handed out and is reused by later passes of the same call. A
    // failure is remembered in the engine too, so it lasts for this call and the next call starts
    // afresh.
    qfx_parallel::TbbEngine engine(threads);
    return Call(qfx::chosen_isa(), engine.runner(), args...);
}

// Shared body of the pool entries, the counterpart of on_threads without an engine object: the
// runner points straight at the caller's tq_fx_pool and reads it again each time bands are handed
// out. The struct and its pool_context must therefore stay valid and unchanged until the entry
// returns.
template <auto Call, class... Args>
int32_t on_pool(const tq_fx_pool* pool, Args... args) {
    // No branch is needed for an unusable pool, because pool_runner itself returns the serial
    // runner for it. A pool with workers = 1 runs serially, for example, and so does one whose
    // parallel_for is null.
    return Call(qfx::chosen_isa(), qfx_parallel::pool_runner(pool), args...);
}

// Appends one line for an effect, such as "bloom avx2" and a newline. Kernels is deduced from the
// table set, so effects with different kernel types share this code.
template <class Kernels>
void add_variant(std::string& text, const char* effect, const qfx::KernelTables<Kernels>& tables) {
    text += effect;
    text += ' ';
    // The name comes from the table that at_most returns, not from chosen_isa itself, so the line
    // reports the variant the effect has for this CPU even where that differs from the chosen
    // instruction set.
    text += qfx::isa_name(tables.at_most(qfx::chosen_isa()).isa);
    text += '\n';
}

}  // namespace

// Every effect's two entries, and add_variants: generated from the catalogue.
#include "parallel_entries.inc"

extern "C" {

const char* tq_fx_parallel_variants(void) {
    static const std::string text = [] {
        std::string t = std::string("tier ") + qfx::isa_name(qfx::chosen_isa()) + "\ntiers";
        for (const qfx::Isa isa : qfx::isas) {
            if (qfx::isa_runs(isa)) t += std::string(" ") + qfx::isa_name(isa);
        }
        t += '\n';
        add_variants(t);
        return t;
    }();
    return text.c_str();
}

}  // extern "C"
