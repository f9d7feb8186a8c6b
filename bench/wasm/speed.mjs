// The browser package against the native library, per effect, in one run: the package's call on an
// RGBA image (the 128-bit SIMD module on one thread, conversions and copies included) beside the
// exported function of the native library capped at its AVX2 tier (QFX_ISA=avx2, one thread), on the
// same settings, at 1920 x 1080 and 3840 x 2160. Medians of nine runs, milliseconds.
//   node bench/wasm/speed.mjs [build/default]     (js/lib built: node js/scripts/build.mjs)
import { spawnSync } from "node:child_process";
import { cpus, loadavg } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { catalogue, instantiate } from "../../js/src/index.js";
import { resolveArguments } from "../../js/src/core.js";

const repo = join(dirname(fileURLToPath(import.meta.url)), "../..");
const build = process.argv[2] || join(repo, "build/default");
const nativeTimes = join(build, "bench/qfx_native_times");
const runs = 9;
// Settings beside the defaults, as the native benchmarks time them.
const settings = { gaussian_blur: { sigma: 3 }, bloom: { sigma: 3 }, color_grade: { saturation: 1.2 },
                   box_blur_integral: { box_radius: 5 } };

function native(index, width, height, values) {
    const out = spawnSync(nativeTimes, [index, width, height, runs, ...values].map(String),
                          { env: { ...process.env, QFX_ISA: "avx2" }, encoding: "utf8" });
    if (out.status !== 0) throw new Error(`${nativeTimes}: ${out.stderr}`);
    return Number(out.stdout.split(" ")[0]);
}

function packaged(api, effect, width, height, options) {
    const data = new Uint8ClampedArray(width * height * 4);
    let state = 2463534242;
    const times = [];
    for (let run = 0; run < runs; run++) {
        for (let i = 0; i < data.length; i += 4) {
            state ^= state << 13; state ^= state >>> 17; state ^= state << 5;
            data[i] = state & 255; data[i + 1] = (state >>> 8) & 255; data[i + 2] = (state >>> 16) & 255; data[i + 3] = 255;
        }
        const image = { data, width, height };
        const start = process.hrtime.bigint();
        api[effect](image, options);
        times.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    return times.sort((a, b) => a - b)[runs >> 1];
}

// The native program numbers the effects in the header's order.
const numbers = spawnSync(join(build, "tests/qfx_words"), ["--effects"], { encoding: "utf8" }).stdout.trim().split("\n");
const api = await instantiate("simd128");
console.log(`${cpus()[0].model}, ${cpus().length} cores, load ${loadavg().map((l) => l.toFixed(1)).join(" ")}; ` +
            `Node ${process.version}; medians of ${runs} runs, ms`);
console.log("| effect | size | native AVX2 | WebAssembly SIMD (package) | ratio |");
console.log("|---|---|---|---|---|");
for (const entry of catalogue.effects) {
    const index = numbers.indexOf(entry.name);
    const options = settings[entry.name] || {};
    const { values } = resolveArguments(catalogue, entry.name, options);
    const args = entry.signature.map((name) => values[name]);
    for (const [width, height] of [[1920, 1080], [3840, 2160]]) {
        const n = native(index, width, height, args);
        const w = packaged(api, entry.name, width, height, options);
        console.log(`| ${entry.name} | ${width}×${height} | ${n.toFixed(2)} | ${w.toFixed(2)} | ${(w / n).toFixed(1)}× |`);
    }
}
