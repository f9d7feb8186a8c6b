#!/usr/bin/env bash
# Builds the concurrency test with ThreadSanitizer (preset "tsan": clang, library objects instrumented
# too) into build/tsan and runs it: every effect from many threads at once, compared with its serial
# result. Exits non-zero, naming the effect, on a data race or a differing word.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/tsan
cmake --preset tsan >/dev/null
cmake --build "$build" --target test_concurrency
# clang 14's ThreadSanitizer cannot map its shadow under the larger address-space randomisation of
# recent kernels; run it without randomisation where setarch allows.
runner=()
if setarch "$(uname -m)" -R true 2>/dev/null; then runner=(setarch "$(uname -m)" -R); fi
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "${runner[@]}" "$build/tests/test_concurrency" --gtest_brief=1
