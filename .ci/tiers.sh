#!/usr/bin/env bash
# Runs the command-line and Python suites once per instruction-set tier this machine runs, with
# QFX_ISA capping the libraries' choice at load, so that the hosts' tests reach every tier's kernels
# and not only the widest. Uses the default build (./run test makes it); the tiers come from
# `qfx --version`, so a new tier needs nothing here.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/default
if [ ! -x "$build/tools/qfx/qfx" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j8
fi
tiers=$("$build/tools/qfx/qfx" --version | sed -n 's/^tiers //p')
[ -n "$tiers" ] || { echo "qfx --version names no tiers" >&2; exit 1; }
for tier in $tiers; do
  echo "-- QFX_ISA=$tier"
  chosen=$(QFX_ISA=$tier "$build/tools/qfx/qfx" --version | sed -n 's/^tier //p')
  if [ "$chosen" != "$tier" ]; then
    echo "QFX_ISA=$tier chose $chosen" >&2
    exit 1
  fi
  QFX_ISA=$tier ctest --test-dir "$build" -j8 --output-on-failure -R '^(cli\.|python_binding$)'
done
