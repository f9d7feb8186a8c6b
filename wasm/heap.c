/* Bytes the module's allocator holds for the host and the library: tests check that every call
 * gives back what it obtained. */
#include <malloc.h>
#include <stddef.h>

__attribute__((used)) size_t qfx_wasm_heap_in_use(void) {
    struct mallinfo info = mallinfo();
    return (size_t)info.uordblks;
}
