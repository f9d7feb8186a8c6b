#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, AddressSanitizer and UndefinedBehaviorSanitizer
# on the library objects too) into build/fuzz and runs each from its seed corpus for a bounded time.
# QFX_FUZZ_SECONDS sets the time of the effects target (default 40 s; the decoder gets half).
# On a failure it names the target, the effect and the call, keeps the input and exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/fuzz
seconds=${QFX_FUZZ_SECONDS:-40}

cmake --preset fuzz >/dev/null
cmake --build "$build" --target fuzz_effects fuzz_decode

work=$(mktemp -d)
status=0
run() {  # target corpus seconds
  local target=$1 corpus=$2 time=$3 dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp fuzz/corpus/"$corpus"/* "$dir/corpus/"
  echo "-- $target: ${time}s from $(ls "$dir/corpus" | wc -l) seeds"
  if "$build/fuzz/$target" -max_total_time="$time" -timeout=30 -rss_limit_mb=4096 -max_len=4096 \
       -artifact_prefix="$dir/artifacts/" -print_final_stats=1 "$dir/corpus" >"$dir/log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$dir/log" | sed 's/^/   /'
    return 0
  fi
  echo "FAIL: $target"
  grep -E 'FAULT|ERROR|SUMMARY|runtime error|^effect|^word' "$dir/log" | head -20 | sed 's/^/   /'
  for input in "$dir"/artifacts/*; do
    [ -f "$input" ] || continue
    mkdir -p build/fuzz-failures
    cp "$input" build/fuzz-failures/
    echo "   input: build/fuzz-failures/$(basename "$input") ($(base64 -w0 "$input"))"
    # Name the call even when a sanitizer, not the target's own check, stopped it.
    QFX_FUZZ_VERBOSE=1 "$build/fuzz/$target" "$input" 2>&1 | grep -E '^effect' | head -1 | sed 's/^/   call: /' || true
  done
  status=1
}
run fuzz_effects effects "$seconds"
run fuzz_decode decode $((seconds / 2))
rm -rf "$work"
exit $status
