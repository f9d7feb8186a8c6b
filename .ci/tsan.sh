#!/usr/bin/env bash
# Builds the whole "tsan" preset (clang, ThreadSanitizer on the library objects and the tests) into
# build/tsan and runs all its tests, among them every effect from many threads at once compared with
# its serial result. The oneTBB-based parts (the parallel library, qfx) are not in the preset: the
# system's libtbb is not instrumented, so the sanitizer cannot see its synchronisation and reports
# every hand-over between its threads. Exits non-zero on a data race, a deadlock or a failing test.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "${QFX_JOBS:-8}"
# clang 14's ThreadSanitizer cannot map its shadow under the larger address-space randomisation of
# recent kernels; run it without randomisation where setarch allows (children inherit it).
runner=()
if setarch "$(uname -m)" -R true 2>/dev/null; then runner=(setarch "$(uname -m)" -R); fi
"${runner[@]}" ctest --preset tsan
