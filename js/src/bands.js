// The parallel library's bands on several threads: instances of the shared-memory module, one on
// the calling thread and one in each helper (a Web Worker or a Node worker thread), all on one
// WebAssembly memory. The calling instance's qfx_run_bands import hands the bands of a pass out
// through a small control block of shared integers; every thread, the caller included, takes bands
// until none is left, and the caller waits until all have returned. Which thread computes a band
// does not change its words. No imports: the playground's bundle embeds this file as it is.

// The control block: the generation of the current pass, the next band to take (the generation's
// low 18 bits above a 12-bit band index, so that a thread still looking at an older pass can take
// nothing of a newer one), the pass's task, context and band count, the bands done, and a stop flag.
const GENERATION = 0, NEXT = 1, TASK = 2, CONTEXT = 3, COUNT = 4, DONE = 5, STOP = 6, CONTROL_WORDS = 8;
const INDEX_BITS = 12, INDEX_MASK = (1 << INDEX_BITS) - 1, TAG_MASK = (1 << 18) - 1;
// Each helper's stack, obtained from the module's allocator once.
const HELPER_STACK = 1 << 20;

// Takes and runs bands of `generation` until none is left (or a newer pass has begun).
function takeBands(control, exports, generation) {
    const tag = (generation & TAG_MASK) << INDEX_BITS;
    const task = Atomics.load(control, TASK), context = Atomics.load(control, CONTEXT), count = Atomics.load(control, COUNT);
    for (;;) {
        const next = Atomics.load(control, NEXT);
        if ((next & ~INDEX_MASK) !== tag || (next & INDEX_MASK) >= count) return;
        if (Atomics.compareExchange(control, NEXT, next, next + 1) !== next) continue;
        exports.qfx_wasm_run_band(task, context, next & INDEX_MASK);
        Atomics.add(control, DONE, 1);
        Atomics.notify(control, DONE);
    }
}

// A helper's whole life, given { module, memory, control, stackTop }; `ready` is called once its
// instance is made. It does not run the module's constructors (the caller's instance did, in the
// same memory) and takes a stack of its own; then it waits for passes until told to stop.
function bandHelper(data, ready) {
    const control = new Int32Array(data.control);
    const fail = () => { throw new Error("a helper has no bands to hand out"); };
    const instance = new WebAssembly.Instance(data.module, {
        env: { memory: data.memory, emscripten_notify_memory_growth() {}, qfx_run_bands: fail },
    });
    instance.exports.stackRestore(data.stackTop);
    ready();
    let seen = Atomics.load(control, GENERATION);
    for (;;) {
        Atomics.wait(control, GENERATION, seen);
        if (Atomics.load(control, STOP)) return;
        const generation = Atomics.load(control, GENERATION);
        if (generation === seen) continue;
        seen = generation;
        takeBands(control, instance.exports, generation);
    }
}

// The text a helper runs: the two functions above and a start that waits for its data.
export function bandHelperSource(start) {
    return `"use strict";\nconst GENERATION = ${GENERATION}, NEXT = ${NEXT}, TASK = ${TASK}, CONTEXT = ${CONTEXT}, ` +
        `COUNT = ${COUNT}, DONE = ${DONE}, STOP = ${STOP};\nconst INDEX_BITS = ${INDEX_BITS}, INDEX_MASK = ${INDEX_MASK}, ` +
        `TAG_MASK = ${TAG_MASK};\n${takeBands.toString()}\n${bandHelper.toString()}\n${start}\n`;
}

// True where threads can share a WebAssembly memory (in browsers: a cross-origin isolated page).
export function canShareMemory() {
    try {
        if (typeof SharedArrayBuffer !== "function" || typeof Atomics !== "object") return false;
        new WebAssembly.Memory({ initial: 1, maximum: 1, shared: true });
        return typeof globalThis.crossOriginIsolated !== "boolean" || globalThis.crossOriginIsolated;
    } catch {
        return false;
    }
}

// Instantiates the shared-memory module `module` (a WebAssembly.Module) on this thread and in
// `helpers` helpers made by spawn(data) (which returns a promise settled once the helper's instance
// is made, and a stop function). Returns { exports, workers, stackBytes, close }.
export async function startBands(module, imports, helpers, spawn) {
    const memory = new WebAssembly.Memory({ initial: 256, maximum: 32768, shared: true });
    const control = new Int32Array(new SharedArrayBuffer(4 * CONTROL_WORDS));
    let generation = 0, exports = null;
    const runBands = (count, task, context) => {
        generation++;
        Atomics.store(control, NEXT, (generation & TAG_MASK) << INDEX_BITS);
        Atomics.store(control, TASK, task);
        Atomics.store(control, CONTEXT, context);
        Atomics.store(control, COUNT, count);
        Atomics.store(control, DONE, 0);
        Atomics.store(control, GENERATION, generation);
        Atomics.notify(control, GENERATION);
        takeBands(control, exports, generation);
        for (let done; (done = Atomics.load(control, DONE)) < count;) Atomics.wait(control, DONE, done);
    };
    const instance = await WebAssembly.instantiate(module, {
        ...imports, env: { ...imports.env, memory, qfx_run_bands: runBands },
    });
    exports = instance.exports;
    if (typeof exports._initialize === "function") exports._initialize();
    const stops = [];
    const inUse = () => exports.qfx_wasm_heap_in_use() >>> 0;
    const before = inUse();
    try {
        for (let i = 0; i < helpers; i++) {
            const stack = exports.malloc(HELPER_STACK) >>> 0;
            if (stack === 0) throw new Error("no memory for a helper's stack");
            const { started, stop } = spawn({ module, memory, control: control.buffer, stackTop: (stack + HELPER_STACK) & ~15 });
            stops.push(stop);
            await started;
        }
    } catch (error) {
        close();
        throw error;
    }
    function close() {
        Atomics.store(control, STOP, 1);
        Atomics.add(control, GENERATION, 1);
        Atomics.notify(control, GENERATION);
        for (const stop of stops) stop();
    }
    return { exports: { ...exports, memory }, workers: helpers + 1, stackBytes: inUse() - before, close };
}
