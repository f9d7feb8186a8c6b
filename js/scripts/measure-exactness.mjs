// Measures how often the WebAssembly module's words differ from the native library's where the C
// libraries' last bits differ (pow in the colour grade, hypot in the vignette, cos and sin in the
// chromatic aberration), over many random settings. Needs QFX_NATIVE_WORDS (tests/words/qfx_words).
//   QFX_NATIVE_WORDS=build/default/tests/qfx_words node js/scripts/measure-exactness.mjs [calls [module.wasm]]
import { readFileSync } from "node:fs";
import { createApi, IMPORTS } from "../src/core.js";
import { catalogue, instantiate } from "../src/index.js";
import { countDifferences, generator, runNative, runWasm } from "../test/words.mjs";

const N = Number(process.argv[2] || 100000);
const api = process.argv[3]
    ? createApi((await WebAssembly.instantiate(readFileSync(process.argv[3]), IMPORTS)).instance.exports, catalogue, process.argv[3])
    : await instantiate();
console.log(`module: ${api.variant}, ${N} calls per line`);
const g = generator(99);

function measure(label, make) {
    let calls = 0, callsDiffering = 0, words = 0, wordsDiffering = 0;
    for (let done = 0; done < N; done += 5000) {
        const batch = [];
        for (let k = 0; k < Math.min(5000, N - done); k++) batch.push(make());
        const native = runNative(batch);
        batch.forEach((call, i) => {
            const d = countDifferences(runWasm(api, call).words, native[i].words);
            calls++; words += call.words.length;
            if (d) { callsDiffering++; wordsDiffering += d; }
        });
    }
    console.log(`${label}: ${callsDiffering} of ${calls} calls differ (${wordsDiffering} of ${words} words)`);
}

const levels = new Uint32Array(256);
for (let i = 0; i < 256; i++) levels[i] = (0xff000000 | (i * 0x010101)) >>> 0;
measure("colour grade, every byte level, random brightness, contrast and gamma", () => ({
    effect: "color_grade", width: 256, height: 1, stride: 1024, separate: false, words: levels,
    params: [g.pick([0, g.real(-0.3, 0.3)]), g.pick([1, g.real(0.3, 2.5)]), 1,
             g.pick([g.real(0.05, 6), g.int(1, 60) / 10, 2.2, 1 / 2.2])],
}));
measure("colour grade, gammas that put one level's pow(v, 1 / gamma) * 255 on a whole number", () => {
    const i = g.int(1, 254), k = g.int(1, 254);
    return { effect: "color_grade", width: 256, height: 1, stride: 1024, separate: false, words: levels,
             params: [0, 1, 1, Math.log(i / 255) / Math.log(k / 255)] };
});
measure("vignette, flat image in the vignette colour, random size and settings", () => {
    const width = g.int(1, 64), height = g.int(1, 64), colour = g.pick([0xffffffff, g.u32()]);
    return { effect: "vignette", width, height, stride: width * 4, separate: false,
             params: [g.real(0, 1.5), g.real(0, 1), g.real(0, 1), colour],
             words: new Uint32Array(width * height).fill(colour) };
});
const image = new Uint32Array(64 * 4).map(() => g.u32());
measure("chromatic aberration, random amounts (-50 .. 50) and angles (-2 pi .. 2 pi)", () => ({
    effect: "chromatic_aberration", width: 64, height: 4, stride: 256, separate: false, words: image,
    params: [g.real(-50, 50), g.real(-50, 50), g.real(-2 * Math.PI, 2 * Math.PI)],
}));
measure("chromatic aberration, amounts that put both offsets on a half pixel", () => {
    const a = g.real(-2 * Math.PI, 2 * Math.PI), half = g.int(-30, 30) + 0.5;
    return { effect: "chromatic_aberration", width: 64, height: 4, stride: 256, separate: false, words: image,
             params: [half / Math.cos(a), half / Math.sin(a), a] };
});
