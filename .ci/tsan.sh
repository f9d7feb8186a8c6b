#!/usr/bin/env bash
# Builds the whole "tsan" preset (clang, ThreadSanitizer on the library objects and the tests) into
# build/tsan and runs all its tests, among them every effect from many threads at once compared with
# its serial result, and the parallel library's bands on a host pool of std::threads (the system's
# oneTBB is not instrumented, so its own threads are not run here: the sanitizer cannot see their
# synchronisation). Exits non-zero on a data race, a deadlock or a failing test.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "${QFX_JOBS:-8}"
# clang 14's ThreadSanitizer cannot map its shadow under the larger address-space randomisation of
# recent kernels; run it without randomisation where setarch allows (children inherit it).
runner=()
if setarch "$(uname -m)" -R true 2>/dev/null; then runner=(setarch "$(uname -m)" -R); fi
"${runner[@]}" ctest --preset tsan
