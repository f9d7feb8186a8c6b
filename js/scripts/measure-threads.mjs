// How the bands spread over threads: three effects at 3840 x 2160, the shared-memory module's call
// (words already in its memory) on 1, 4, 8 and 15 threads beside the native parallel library at the
// same counts (through the Python binding's threads=, its fastest tier), in one run, ms, median of
// six; the load is printed beside it.
//   node js/scripts/measure-threads.mjs [path/to/libquorvalith_fx.so.1]
import { spawnSync } from "node:child_process";
import { loadavg } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { catalogue, instantiateThreads } from "../src/index.js";
import { resolveChain } from "../src/core.js";

const repo = join(dirname(fileURLToPath(import.meta.url)), "../..");
const library = process.argv[2] || join(repo, "build/default/libquorvalith_fx.so.1");
const W = 3840, H = 2160, COUNTS = [1, 4, 8, 15];
const EFFECTS = [["gaussian_blur", { sigma: 3 }], ["bloom", { sigma: 3 }], ["color_grade", { saturation: 1.2 }]];
const median = (t) => t.sort((a, b) => a - b)[t.length >> 1];
console.log(`load average before: ${loadavg().map((v) => v.toFixed(1)).join(" ")}`);
const words = new Uint32Array(W * H).map((_, i) => (Math.imul(i, 2654435761) >>> 0) | 0xff000000);
const wasm = {};
for (const n of COUNTS) {
    const api = await instantiateThreads(n);
    const ex = api.raw;
    for (const [effect, params] of EFFECTS) {
        const [step] = resolveChain(catalogue, [{ effect, params }]);
        const args = catalogue.effects.find((e) => e.name === effect).signature.map((k) => step.values[k]);
        const call = n > 1 ? ex["qfx_wasm_bands_" + effect] : ex["tq_fx_" + effect];
        const ptr = ex.malloc(W * H * 4) >>> 0;
        const times = [];
        for (let k = 0; k < 6; k++) {
            new Uint32Array(ex.memory.buffer, ptr, W * H).set(words);
            const t0 = performance.now();
            call(ptr, W, H, W * 4, ...args, ...(n > 1 ? [n] : []));
            times.push(performance.now() - t0);
        }
        ex.free(ptr);
        (wasm[effect] ??= {})[n] = median(times);
    }
    api.close();
}
const script = `
import json, sys, time
import numpy as np
import quorvalith_fx as qfx
effects, counts = json.loads(sys.argv[1]), json.loads(sys.argv[2])
base = ((np.arange(${W * H}, dtype=np.uint64) * 2654435761 % 2**32).astype(np.uint32) | np.uint32(0xFF000000)).reshape(${H}, ${W})
out = {}
for name, params in effects:
    for n in counts:
        times = []
        for k in range(6):
            img = base.copy(); t0 = time.perf_counter(); getattr(qfx, name)(img, threads=n, **params); times.append((time.perf_counter() - t0) * 1000)
        out.setdefault(name, {})[n] = sorted(times)[3]
print(json.dumps(out))
`;
const run = spawnSync("/usr/bin/python3", ["-c", script, JSON.stringify(EFFECTS), JSON.stringify(COUNTS)], {
    encoding: "utf8", env: { ...process.env, PYTHONPATH: join(repo, "python"), QUORVALITH_FX_LIBRARY: library } });
if (run.status !== 0) throw new Error(run.stderr);
const native = JSON.parse(run.stdout);
console.log(`| effect, 3840×2160 | ${COUNTS.map((n) => `wasm ${n}`).join(" | ")} | ${COUNTS.map((n) => `native ${n}`).join(" | ")} |`);
console.log(`|---|${COUNTS.map(() => "---").join("|")}|${COUNTS.map(() => "---").join("|")}|`);
for (const [effect] of EFFECTS) {
    const w = COUNTS.map((n) => `${wasm[effect][n].toFixed(1)} (${(wasm[effect][1] / wasm[effect][n]).toFixed(1)}×)`);
    const c = COUNTS.map((n) => `${native[effect][n].toFixed(1)} (${(native[effect][1] / native[effect][n]).toFixed(1)}×)`);
    console.log(`| ${effect} | ${w.join(" | ")} | ${c.join(" | ")} |`);
}
console.log(`load average after: ${loadavg().map((v) => v.toFixed(1)).join(" ")}`);
