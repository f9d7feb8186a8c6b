#!/usr/bin/env bash
# Builds the WebAssembly module (build/wasm) and the JavaScript package (js/, from its lock file),
# runs the package's tests with the native library's words to compare against (build/default must
# hold the native build, as ./run test leaves it) and the playground in headless Chromium, none
# skipped, fails when the committed playground bundle is not the one this module gives, and packs
# the package.
set -euo pipefail
cd "$(dirname "$0")/.."
export NODE_PATH=/usr/share/nodejs
cmake --preset wasm >/dev/null
cmake --build --preset wasm
cmake --preset default >/dev/null
cmake --build --preset default --target qfx_words qfx

cd js
npm ci --no-audit --no-fund
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
node scripts/build.mjs --bundle "$fresh/qfx.js"
# The page's bundle is committed so the folder works as it is (file://); a change to the library or
# the catalogue makes it stale until it is rebuilt, and users would run what CI does not test.
if ! cmp -s "$fresh/qfx.js" ../docs/playground/qfx.js; then
  echo "error: the committed docs/playground/qfx.js is not the bundle of this library and catalogue:" \
       "run node js/scripts/build.mjs after the wasm build and commit it" >&2
  exit 1
fi
QFX_NATIVE_WORDS="$PWD/../build/default/tests/qfx_words" QFX_CHROMIUM="$(command -v chromium)" \
  QFX_CLI="$PWD/../build/default/tools/qfx/qfx" QFX_PYTHON_LIBRARY="$PWD/../build/default/libquorvalith_fx.so.1" \
  node scripts/check.mjs

# The packed package installs without the network and runs.
scratch=$fresh
tarball=$(npm pack --silent --pack-destination "$scratch" | tail -n 1)
mkdir "$scratch/consumer"
(cd "$scratch/consumer" && npm init -y >/dev/null && npm install --offline --no-audit --no-fund "$scratch/$tarball" >/dev/null &&
  node --input-type=module -e '
    import { load } from "quorvalith-fx";
    const qfx = await load();
    const img = { data: new Uint8ClampedArray([200, 100, 50, 255]), width: 1, height: 1 };
    qfx.tone_map_aces(img, { exposure: 1 });
    if (img.data.join() !== "190,136,74,255" || qfx.heapInUse() !== 0) throw new Error("packed package: " + img.data);
    console.log("packed package " + process.argv[1] + " works");' "$tarball")
