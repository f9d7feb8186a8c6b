// Shared by the exactness tests: effect calls run on the module's raw exports and, through the
// native program tests/words/qfx_words (path in QFX_NATIVE_WORDS), on the shared library.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";

// Every effect of the catalogue, with how its function takes the image and how many settings follow.
export const CATALOGUE = JSON.parse(readFileSync(new URL("../../catalogue/effects.json", import.meta.url), "utf8"));
export const EFFECTS = CATALOGUE.effects.map((e) => e.name);
const ENTRY = Object.fromEntries(CATALOGUE.effects.map((e) => [e.name, e]));

// Settings for an effect without hand-picked ones, in catalogue order: numbers and integers across
// their typical range widened by `beyond` times its span at each end, seeds and colours any word.
export function catalogueSettings(effect, beyond = 0) {
    const params = ENTRY[effect].params;
    return (g) => params.map((p) => {
        if (p.type === "seed" || p.type === "colour") return g.u32();
        const span = p.max - p.min;
        return p.type === "integer" ? g.int(Math.round(p.min - span * beyond), Math.round(p.max + span * beyond))
                                    : g.real(p.min - span * beyond, p.max + span * beyond);
    });
}

export const nativeProgram = process.env.QFX_NATIVE_WORDS;

// A small deterministic generator (xorshift32), so every failure can be replayed from its seed.
export function generator(seed) {
    let s = seed >>> 0 || 1;
    const next = () => {
        s ^= s << 13; s >>>= 0;
        s ^= s >>> 17;
        s ^= s << 5; s >>>= 0;
        return s;
    };
    return {
        u32: next,
        int: (lo, hi) => lo + (next() % (hi - lo + 1)),
        real: (lo, hi) => lo + (next() / 4294967296) * (hi - lo),
        pick: (list) => list[next() % list.length],
        chance: (p) => next() / 4294967296 < p,
    };
}

// One call: { effect, width, height, stride, params: [4 numbers], separate, words, dst }; a negative
// stride (integral_image: row pitch stride / 4) is a bottom-up image whose first row is the last of
// `words`.
// Runs it on the module's exports; returns { status, words } (integral_image: the tables as
// pairs of 32-bit words, as the native program writes them).
export function runWasm(api, call) {
    const ex = api.raw;
    const n = call.words.length;
    const pitch = Math.trunc(call.stride / 4);
    const top = pitch < 0 ? (call.height - 1) * -pitch * 4 : 0;  // a bottom-up image starts at its last row
    const ptr = ex.malloc(Math.max(n, 1) * 4) >>> 0;
    const dptr = call.separate ? ex.malloc(Math.max(n, 1) * 4) >>> 0 : ptr;
    const mem = () => new Uint32Array(ex.memory.buffer);
    mem().set(call.words, ptr >>> 2);
    if (call.separate) mem().set(call.dst, dptr >>> 2);
    const { width: w, height: h, stride: s } = call;
    const p = call.params;
    let status;
    let out;
    const settings = p.slice(0, ENTRY[call.effect].params.length);
    switch (ENTRY[call.effect].call) {
        case "tables": {
            const cells = (w + 1) * (h + 1);
            const t = ex.malloc(cells * 24) >>> 0;
            status = ex[`tq_fx_${call.effect}`](ptr + top, t, t + cells * 8, t + cells * 16, w, h, pitch);
            out = new Uint32Array(ex.memory.buffer, t, cells * 6).slice();
            ex.free(t);
            break;
        }
        case "source_to_destination":
            status = ex[`tq_fx_${call.effect}`](ptr + top, dptr + top, w, h, s, ...settings);
            break;
        default: status = ex[`tq_fx_${call.effect}`](ptr + top, w, h, s, ...settings);
    }
    if (!out) out = new Uint32Array(ex.memory.buffer, dptr, n).slice();
    ex.free(ptr);
    if (call.separate) ex.free(dptr);
    return { status, words: out };
}

// The native program's numbers of the effects (the header's order), asked once.
let nativeNumbers;
function nativeNumber(effect) {
    if (!nativeNumbers) {
        const run = spawnSync(nativeProgram, ["--effects"]);
        if (run.status !== 0) throw new Error(`${nativeProgram} --effects failed: ${run.status} ${run.stderr}`);
        nativeNumbers = run.stdout.toString().trim().split("\n");
    }
    const number = nativeNumbers.indexOf(effect);
    if (number < 0) throw new Error(`${nativeProgram} does not know ${effect}`);
    return number;
}

// Runs all calls through the native program at once; returns [{ status, words }].
export function runNative(calls) {
    const parts = [];
    for (const c of calls) {
        const head = Buffer.alloc(20 + 32 + 4);
        head.writeUInt32LE(nativeNumber(c.effect), 0);
        head.writeInt32LE(c.width, 4);
        head.writeInt32LE(c.height, 8);
        head.writeInt32LE(c.stride, 12);
        head.writeUInt32LE(c.separate ? 1 : 0, 16);
        for (let i = 0; i < 4; i++) head.writeDoubleLE(c.params[i] ?? 0, 20 + 8 * i);
        head.writeUInt32LE(c.words.length, 52);
        parts.push(head, Buffer.from(c.words.buffer, c.words.byteOffset, c.words.byteLength));
        if (c.separate) parts.push(Buffer.from(c.dst.buffer, c.dst.byteOffset, c.dst.byteLength));
    }
    const run = spawnSync(nativeProgram, [], { input: Buffer.concat(parts), maxBuffer: 1 << 30 });
    if (run.status !== 0) throw new Error(`${nativeProgram} failed: ${run.status} ${run.stderr}`);
    const out = run.stdout;
    const results = [];
    let at = 0;
    for (let i = 0; i < calls.length; i++) {
        const status = out.readInt32LE(at);
        const count = out.readUInt32LE(at + 4);
        at += 8;
        const words = new Uint32Array(count);
        for (let k = 0; k < count; k++) words[k] = out.readUInt32LE(at + 4 * k);
        at += 4 * count;
        results.push({ status, words });
    }
    return results;
}

// Index of the first differing word, or -1.
export function firstDifference(a, b) {
    if (a.length !== b.length) return Math.min(a.length, b.length);
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return i;
    return -1;
}

export function countDifferences(a, b) {
    let n = 0;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) n++;
    return n;
}
