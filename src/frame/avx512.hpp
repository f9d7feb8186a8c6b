// For AVX-512 kernel files only: the intrinsics header. GCC 12 builds the "undefined" source vector
// of many AVX-512 intrinsics from a self-initialised variable and then warns, at the header's own
// lines, that it may be used uninitialised; the warning says nothing about the caller's code.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
