#!/usr/bin/env bash
# The default preset configured as on a machine without the optional packages, every target built
# with warnings as errors and every test run: code behind an optional package must build both with
# and without it, and the README's test command must pass where the package is missing.
# Every find_package(... QUIET) in the tree is either hidden here or listed as kept (installed by
# .ci/deps, and its absence only drops whole targets); a new one fails this step until it is placed.
set -euo pipefail
cd "$(dirname "$0")/.."
hidden=(OpenCV GStreamer)
kept=(benchmark)
found=$(git ls-files -co --exclude-standard '*CMakeLists.txt' '*.cmake' |
        xargs grep -hoE 'find_package\( *[A-Za-z0-9_]+[^)]*QUIET' | sed -E 's/find_package\( *([A-Za-z0-9_]+).*/\1/' | sort -u)
listed() { local name=$1; shift; local n; for n in "$@"; do [ "$n" = "$name" ] && return 0; done; return 1; }
flags=()
for name in $found; do
  listed "$name" "${hidden[@]}" "${kept[@]}" && continue
  echo "optional package $name is neither hidden nor kept in .ci/fresh.sh" >&2
  exit 1
done
for name in "${hidden[@]}"; do flags+=("-DCMAKE_DISABLE_FIND_PACKAGE_${name}=ON"); done
build=build/fresh
cmake --preset default -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" -j8 --output-on-failure
