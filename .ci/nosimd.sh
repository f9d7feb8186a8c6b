#!/usr/bin/env bash
# Builds with -DQFX_SIMD=OFF (the portable kernels only, as on a processor or architecture without
# the vector tiers) into build/nosimd and runs every test there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/nosimd
cmake -S . -B "$build" -G Ninja -DQFX_SIMD=OFF -DQFX_WERROR=ON -DQFX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j8
ctest --test-dir "$build" -j8 --output-on-failure
