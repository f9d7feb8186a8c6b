#!/usr/bin/env bash
# Builds the determinism test with clang at -O0 (CMAKE_BUILD_TYPE=Debug) into build/determinism and
# runs it: its recorded checksums come from a g++ -O3 build, which ./run test checks, so together they
# prove that neither the compiler nor the optimisation level changes a word. A failure names the
# effect whose checksum changed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/determinism
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DQFX_WERROR=ON -DQFX_BUILD_BENCH=OFF -DQFX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target test_determinism
"$build/tests/test_determinism" --gtest_brief=1
