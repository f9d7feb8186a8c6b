#!/usr/bin/env bash
# Builds everything with clang 14 (preset "clang", warnings as errors) and runs every test there.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --workflow --preset clang
