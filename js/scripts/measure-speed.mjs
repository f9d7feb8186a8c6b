// Each effect through the package (the SIMD module, straight-alpha conversion and copies included)
// on one thread and on N threads, against the native library on one thread at its AVX2 tier
// (QFX_ISA=avx2, timed through Python's ctypes in a child process on the same image and settings),
// at 1920 x 1080 and 3840 x 2160: the median of five calls each, one run, with the machine and its
// load printed beside the figures.
//   node js/scripts/measure-speed.mjs [path/to/libquorvalith_fx.so] [threads]
import { spawnSync } from "node:child_process";
import { cpus, loadavg } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { catalogue, instantiate, instantiateThreads } from "../src/index.js";
import { resolveArguments, resolveChain } from "../src/core.js";

const repo = join(dirname(fileURLToPath(import.meta.url)), "../..");
const library = process.argv[2] || join(repo, "build/default/libquorvalith_fx.so");
const threads = Number(process.argv[3] || cpus().length);
const SIZES = [[1920, 1080], [3840, 2160]];
const SETTINGS = {
    gaussian_blur: { sigma: 3 }, bloom: { sigma: 3 }, tone_map_aces: {}, chromatic_aberration: {}, vignette: {},
    film_grain: {}, color_grade: { saturation: 1.2 }, scanlines: {}, glitch_displacement: {}, drop_shadow: {},
    integral_image: {}, box_blur_integral: { box_radius: 5 },
};
const RUNS = 5;
const median = (times) => times.sort((a, b) => a - b)[times.length >> 1];

function image(width, height) {
    const data = new Uint8ClampedArray(width * height * 4);
    const words = new Uint32Array(data.buffer);
    for (let i = 0; i < words.length; i++) words[i] = (Math.imul(i, 2654435761) >>> 0) | 0xff000000;
    return { data, width, height };
}

function timePackage(api, effect, width, height) {
    const source = image(width, height);
    const times = [];
    for (let k = 0; k <= RUNS; k++) {
        const img = { ...source, data: source.data.slice() };
        const t0 = performance.now();
        api.apply(img, effect, SETTINGS[effect]);
        if (k > 0) times.push(performance.now() - t0);  // the first call grows the memory
    }
    return median(times);
}

// The module's own call on words already in its memory (no copies, no conversion).
function timeModule(api, effect, width, height) {
    const steps = resolveChain(catalogue, [{ effect, params: SETTINGS[effect] }]);
    const words = new Uint32Array(image(width, height).data.buffer);
    const times = [];
    for (let k = 0; k < RUNS; k++) {
        const start = { t: 0 };  // the call alone: the words are put in place first
        const ex = api.raw;
        const ptr = ex.malloc(width * height * 4) >>> 0;
        new Uint32Array(ex.memory.buffer, ptr, width * height).set(words);
        const e = catalogue.effects.find((x) => x.name === effect);
        const args = e.signature.map((n) => steps[0].values[n]);
        start.t = performance.now();
        if (e.call === "tables") {
            const cells = (width + 1) * (height + 1), t = ex.malloc(cells * 24) >>> 0;
            start.t = performance.now();
            ex.tq_fx_integral_image(ptr, t, t + cells * 8, t + cells * 16, width, height, width);
            times.push(performance.now() - start.t);
            ex.free(t);
        } else {
            if (e.call === "source_to_destination") ex["tq_fx_" + effect](ptr, ptr, width, height, width * 4, ...args);
            else ex["tq_fx_" + effect](ptr, width, height, width * 4, ...args);
            times.push(performance.now() - start.t);
        }
        ex.free(ptr);
    }
    return median(times);
}

// The native calls: one Python process per size, every effect, the same settings as C arguments.
function timeNative(width, height) {
    const calls = catalogue.effects.map((e) => {
        const { values } = resolveArguments(catalogue, e.name, SETTINGS[e.name]);
        return { name: e.name, fn: e.name === "integral_image" ? "tq_fx_integral_image" : "tq_fx_" + e.name, call: e.call,
                 args: e.signature.map((n) => [e.params.find((p) => p.name === n).type, values[n]]) };
    });
    const script = `
import ctypes, json, sys, time
import numpy as np
lib = ctypes.CDLL(sys.argv[1])
w, h, runs = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
calls = json.loads(sys.stdin.read())
kinds = {"real": ctypes.c_double, "integer": ctypes.c_int32, "seed": ctypes.c_uint32, "color": ctypes.c_uint32}
base = (np.arange(w * h, dtype=np.uint64) * 2654435761 % 2**32).astype(np.uint32) | np.uint32(0xFF000000)
out = {}
for c in calls:
    f = getattr(lib, c["fn"]); f.restype = ctypes.c_int32
    args = [kinds[t](v) for t, v in c["args"]]
    times = []
    for k in range(runs + 1):
        img = base.copy(); p = img.ctypes.data_as(ctypes.c_void_p)
        if c["call"] == "tables":
            t = np.empty(3 * (w + 1) * (h + 1), dtype=np.uint64); cells = (w + 1) * (h + 1)
            t0 = time.perf_counter(); f(p, t.ctypes.data_as(ctypes.c_void_p), ctypes.c_void_p(t.ctypes.data + 8 * cells), ctypes.c_void_p(t.ctypes.data + 16 * cells), w, h, w)
        elif c["call"] == "source_to_destination":
            t0 = time.perf_counter(); f(p, p, w, h, 4 * w, *args)
        else:
            t0 = time.perf_counter(); f(p, w, h, 4 * w, *args)
        if k: times.append((time.perf_counter() - t0) * 1000)
    out[c["name"]] = sorted(times)[len(times) // 2]
print(json.dumps(out))
`;
    const run = spawnSync("/usr/bin/python3", ["-c", script, library, String(width), String(height), String(RUNS)],
                          { input: JSON.stringify(calls), encoding: "utf8", env: { ...process.env, QFX_ISA: "avx2" }, maxBuffer: 1 << 24 });
    if (run.status !== 0) throw new Error(run.stderr);
    return JSON.parse(run.stdout);
}

const one = await instantiate("simd128");
const many = await instantiateThreads(threads);
console.log(`${cpus()[0].model}, ${cpus().length} cores, Node ${process.version}; load average before: ${loadavg().map((v) => v.toFixed(1)).join(" ")}`);
console.log(`package: SIMD module, straight alpha converted, 1 thread and ${many.workers} threads; native: ${library}, QFX_ISA=avx2, 1 thread; ms, median of ${RUNS}`);
console.log("| effect | size | native AVX2 | module call, 1 thread | ratio | package, 1 thread | ratio | package, " + many.workers + " threads | ratio |");
console.log("|---|---|---|---|---|---|---|---|---|");
for (const [width, height] of SIZES) {
    const native = timeNative(width, height);
    for (const e of catalogue.effects) {
        const m = timeModule(one, e.name, width, height);
        const a = timePackage(one, e.name, width, height), b = timePackage(many, e.name, width, height), n = native[e.name];
        console.log(`| ${e.name} | ${width}×${height} | ${n.toFixed(2)} | ${m.toFixed(2)} | ${(m / n).toFixed(1)} | ${a.toFixed(1)} | ${(a / n).toFixed(1)} | ${b.toFixed(1)} | ${(b / n).toFixed(1)} |`);
    }
}
console.log(`load average after: ${loadavg().map((v) => v.toFixed(1)).join(" ")}`);
many.close();
