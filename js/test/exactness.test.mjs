// The WebAssembly module gives the native library's words: every effect on random images of awkward
// sizes with random settings (padding words included), and the settings where the C library's last
// bit is known to differ between platforms (pow in the colour grade, hypot in the vignette, sin and
// cos in the chromatic aberration). Needs QFX_NATIVE_WORDS, the path of tests/words/qfx_words.
import { test } from "node:test";
import assert from "node:assert/strict";

import { instantiate, variants } from "../src/index.js";
import { CATALOGUE, EFFECTS, catalogueSettings, countDifferences, firstDifference, generator, nativeProgram, runNative, runWasm } from "./words.mjs";

const skip = nativeProgram ? false : "QFX_NATIVE_WORDS is not set";
const SIZES = [1, 2, 3, 5, 7, 8, 9, 13, 16, 17, 31, 33, 47, 64, 65];

function randomImage(g, count) {
    const words = new Uint32Array(count);
    const style = g.int(0, 3);
    const flat = g.u32();
    for (let i = 0; i < count; i++) {
        if (style === 0) words[i] = g.u32();
        else if (style === 1) words[i] = flat;
        else if (style === 2) words[i] = (0xff000000 | g.u32()) >>> 0;
        else words[i] = g.chance(0.7) ? flat : g.u32();
    }
    return words;
}

function angle(g) {
    return g.chance(0.3) ? g.int(-16, 16) * (Math.PI / 8) : g.real(-8, 8);
}

const SETTINGS = {
    gaussian_blur: (g) => [g.pick([g.real(0.05, 6), g.real(6, 40), 0.5, 1, 2.5, 0, -1, NaN])],
    bloom: (g) => [g.real(-0.3, 1.1), g.real(-2, 4), g.pick([0, g.real(0.2, 4), g.real(4, 14), NaN]), g.u32()],
    tone_map_aces: (g) => [g.pick([g.real(0, 8), 1, 0, NaN, Infinity])],
    chromatic_aberration: (g) => [g.real(-40, 40), g.real(-40, 40), angle(g)],
    vignette: (g) => [g.real(-0.5, 1.5), g.real(-0.2, 1.2), g.real(-0.1, 1.5), g.u32()],
    film_grain: (g) => [g.real(-1, 1), g.u32()],
    color_grade: (g) => [g.real(-0.5, 0.5), g.real(0, 3), g.pick([1, g.real(0, 3)]), g.pick([1, g.real(0.05, 6), -1])],
    scanlines: (g) => [g.int(0, 9), g.real(-0.2, 1.2)],
    glitch_displacement: (g) => [g.int(0, 40), g.pick([g.int(-5, 60), 2147483647, -2147483648]), g.u32()],
    drop_shadow: (g) => [g.real(-20, 20), g.real(-20, 20), g.pick([0, g.real(0.3, 9), NaN]), g.u32()],
    integral_image: () => [],
    box_blur_integral: (g) => [g.pick([g.int(0, 40), 1, 2147483647])],
};

// The effects that serve bottom-up images (a negative stride).
const BOTTOM_UP = new Set(CATALOGUE.effects.filter((e) => e.walk === "rows_or_bottom_up").map((e) => e.name));

function randomCall(g, effect) {
    const width = g.pick(SIZES);
    const height = g.pick(SIZES);
    const padWords = g.pick([0, 0, 1, 3]);
    let stride = 4 * (width + padWords) + g.int(0, 3);
    if (BOTTOM_UP.has(effect) && g.chance(0.3)) stride = -stride;
    // The integral image takes a row pitch in words: any, 0 and negative (bottom-up) included.
    const { call } = CATALOGUE.effects.find((e) => e.name === effect);
    if (call === "tables") stride = 4 * g.pick([width + padWords, -(width + padWords), g.int(0, width)]);
    const count = height * Math.abs(Math.trunc(stride / 4)) + (call === "tables" ? width : 0);
    const words = randomImage(g, count);
    const params = (SETTINGS[effect] ?? catalogueSettings(effect, 0.25))(g);
    if (effect === "vignette" && g.chance(0.5)) params[3] = words[0];  // flat colour = vignette colour
    const separate = call === "source_to_destination" && g.chance(0.5);
    return { effect, width, height, stride, params, separate, words, dst: separate ? randomImage(g, count) : null };
}

function compare(api, calls) {
    const native = runNative(calls);
    calls.forEach((call, i) => {
        const mine = runWasm(api, call);
        const where = firstDifference(mine.words, native[i].words);
        const about = `${call.effect} ${call.width}x${call.height} stride ${call.stride} params ${call.params.join(", ")}`;
        assert.equal(mine.status, native[i].status, `status of ${about}`);
        assert.equal(where, -1, `${about}: ${countDifferences(mine.words, native[i].words)} words differ, ` +
            `first at ${where}: ${mine.words[where]?.toString(16)} against ${native[i].words[where]?.toString(16)}`);
    });
}

for (const variant of variants) {
test(`${variant}: every effect gives the native words on random images and settings`, { skip }, async () => {
    const api = await instantiate(variant);
    const g = generator(20261224);
    for (const effect of EFFECTS) {
        const calls = [];
        for (let k = 0; k < 80; k++) calls.push(randomCall(g, effect));
        compare(api, calls);
    }
    assert.equal(api.heapInUse(), 0);
});

test(`${variant}: settings where the C library's last bit differs between platforms give the native words`, { skip }, async () => {
    const api = await instantiate(variant);
    const g = generator(7);
    const calls = [];
    // Every byte value through many grade tables with gamma (pow).
    const levels = new Uint32Array(256 * 3);
    for (let i = 0; i < levels.length; i++) levels[i] = (0xff000000 | (i % 256) * 0x010101 + (i >> 8)) >>> 0;
    for (let k = 0; k < 2000; k++) {
        const gamma = g.pick([g.real(0.05, 6), 2.2, 1 / 2.2, 0.5, 2, 1.8, 0.45, g.int(1, 40) / 10]);
        calls.push({ effect: "color_grade", width: 256, height: 3, stride: 1024, separate: false,
                     params: [g.pick([0, g.real(-0.3, 0.3)]), g.pick([1, g.real(0.5, 2)]), 1, gamma], words: levels });
    }
    // Flat images in the vignette's own colour: the fade sits on byte boundaries (hypot).
    for (let k = 0; k < 300; k++) {
        const width = g.int(1, 300), height = g.int(1, 200);
        const colour = g.pick([0xffffffff, 0xff808080, g.u32()]);
        calls.push({ effect: "vignette", width, height, stride: width * 4, separate: false,
                     params: [g.real(0, 1.2), g.real(0, 1), g.real(0, 1), colour],
                     words: new Uint32Array(width * height).fill(colour) });
    }
    compare(api, calls);
});

// cos and sin: the module takes the correctly rounded values, glibc's own differ from them for about
// 0.13 % of angles, and an offset changes only where cos(angle) * amount lies within an ulp of a half
// pixel. Amounts chosen to put it there show that residue, bounded; the red and blue sampling is all
// that can differ.
test(`${variant}: offsets on a half pixel round as natively in all but a bounded residue`, { skip }, async () => {
    const api = await instantiate(variant);
    const g = generator(11);
    const image = randomImage(g, 40 * 30);
    const calls = [];
    for (let k = 0; k < 3000; k++) {
        const half = g.int(-20, 20) + 0.5;
        const a = angle(g);
        const c = Math.cos(a), s = Math.sin(a);
        calls.push({ effect: "chromatic_aberration", width: 40, height: 30, stride: 160, separate: false,
                     params: [Math.abs(c) > 1e-3 ? half / c : 1, Math.abs(s) > 1e-3 ? half / s : 1, a], words: image });
    }
    const native = runNative(calls);
    let differing = 0;
    calls.forEach((call, i) => {
        const mine = runWasm(api, call).words;
        if (firstDifference(mine, native[i].words) === -1) return;
        differing++;
        for (let w = 0; w < mine.length; w++)
            assert.equal(mine[w] & 0xff00ff00, native[i].words[w] & 0xff00ff00, "green and alpha never differ");
    });
    assert.ok(differing <= 15, `${differing} of 3000 half-pixel calls differ`);
});
}

// The two modules against each other, without the native program: every effect, larger images.
test("the SIMD module gives the portable module's words", async () => {
    const portable = await instantiate("portable");
    const simd = await instantiate("simd128");
    const g = generator(128);
    for (const effect of EFFECTS) {
        for (let k = 0; k < 30; k++) {
            const call = randomCall(g, effect);
            if (k % 3 === 0) {  // a larger image, where the vector loops run long
                call.width = g.int(60, 300); call.height = g.int(20, 120);
                call.stride = 4 * call.width + g.int(0, 7);
                call.words = randomImage(g, call.height * Math.trunc(call.stride / 4));
                if (call.separate) call.dst = randomImage(g, call.words.length);
            }
            const a = runWasm(portable, call), b = runWasm(simd, call);
            assert.equal(a.status, b.status);
            assert.equal(firstDifference(a.words, b.words), -1, `${effect} ${call.width}x${call.height} ${call.params.join(", ")}`);
        }
    }
});
