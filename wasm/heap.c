/* Helpers for the host. Bytes the module's allocator holds for the host and the library: tests check that every call
 * gives back what it obtained. */
#include <malloc.h>
#include <stddef.h>

__attribute__((used)) size_t qfx_wasm_heap_in_use(void) {
    struct mallinfo info = mallinfo();
    return (size_t)info.uordblks;
}

/* Turns `count` 64-bit counts at `table` into doubles in place (exact below 2^53): the host then
 * copies the tables out as Float64Array without a conversion per entry. */
__attribute__((used)) void qfx_wasm_u64_to_f64(void* table, size_t count) {
    unsigned long long* in = (unsigned long long*)table;
    double* out = (double*)table;
    for (size_t i = 0; i < count; ++i) out[i] = (double)in[i];
}
