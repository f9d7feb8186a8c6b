// quorvalith-fx: the library's twelve effects on RGBA images, in Node and in browsers.
import { createApi, decodeBase64, formatColor, hasSimd128, IMPORTS, normalizeCatalogue, parseColor } from "./core.js";
import { bandHelperSource, canShareMemory, startBands } from "./bands.js";
import { wasmBase64, wasmSharedBase64, wasmSimd128Base64 } from "../lib/wasm.js";
import catalogueJson from "../lib/catalogue.js";

export { formatColor, parseColor };
export { decodePng, encodePng, isPng } from "./png.js";

export const catalogue = normalizeCatalogue(catalogueJson);

// The module variants: both give the same words; the SIMD one is faster where the engine has it.
export const variants = ["portable", "simd128"];
const MODULES = { portable: wasmBase64, simd128: wasmSimd128Base64 };

function pick(variant) {
    const name = variant ?? (hasSimd128() ? "simd128" : "portable");
    if (!MODULES[name]) throw new TypeError(`variant must be one of ${variants.join(", ")}, not ${JSON.stringify(variant)}`);
    return name;
}

let loading = null;

// Compiles and instantiates the best module once; every later call returns the same API.
export function load() {
    if (!loading) loading = instantiate();
    return loading;
}

// A fresh instance with a memory of its own, of the given variant (the best one by default).
export async function instantiate(variant) {
    const name = pick(variant);
    const { instance } = await WebAssembly.instantiate(decodeBase64(MODULES[name]), IMPORTS);
    return createApi(instance.exports, catalogue, name);
}

// An instance whose calls run the parallel library's bands on `workers` threads (the calling one
// and workers - 1 worker threads of Node, sharing the module's memory), with the words of the
// serial call; `close()` stops the threads. Where memory cannot be shared (a browser page that is
// not cross-origin isolated), or for one worker, an ordinary instance. In browsers the calling
// thread must be a worker (it waits for its helpers), and helpers come from `spawn`.
export async function instantiateThreads(workers, spawn) {
    const count = Math.max(1, Math.trunc(Number(workers) || 1));
    if (count === 1 || !canShareMemory()) {
        const api = await instantiate();
        api.close = () => {};
        return api;
    }
    const module = await WebAssembly.compile(decodeBase64(wasmSharedBase64));
    spawn ??= await nodeSpawn();
    const host = await startBands(module, IMPORTS, count - 1, spawn);
    const api = createApi(host.exports, catalogue, "simd128", { workers: host.workers, reserved: host.stackBytes });
    api.close = host.close;
    return api;
}

async function nodeSpawn() {
    const { Worker } = await import("node:worker_threads");
    const source = bandHelperSource(
        'const { workerData, parentPort } = require("node:worker_threads");\n' +
        'bandHelper(workerData, () => parentPort.postMessage("ready"));');
    return (data) => {
        const worker = new Worker(source, { eval: true, workerData: data });
        worker.unref();
        const started = new Promise((resolve, reject) => {
            worker.once("message", resolve);
            worker.once("error", reject);
        });
        return { started, stop: () => void worker.terminate() };
    };
}
