// The parallel library's bands on Node's worker threads give the serial module's words: every
// effect, at every worker count tried, on images large enough to be cut into 2 to 16 bands (the
// bands are at least 128 K words) and a small one that stays serial, with random settings; padding
// is no concern here (the package passes rows without it), every word is compared.
import { test } from "node:test";
import assert from "node:assert/strict";

import { instantiate, instantiateThreads } from "../src/index.js";
import { resolveChain } from "../src/core.js";
import { catalogue } from "../src/index.js";
import { catalogueSettings, firstDifference, generator } from "./words.mjs";

const SIZES = [[1920, 1080], [1031, 517], [733, 401], [61, 37]];
const SETTINGS = {
    gaussian_blur: (g) => ({ sigma: g.pick([0.5, g.real(0.6, 6), g.real(6, 40)]) }),
    bloom: (g) => ({ threshold: g.real(0, 1), intensity: g.real(0, 3), sigma: g.pick([g.real(0.5, 4), g.real(4, 20)]), tint_color: g.u32() }),
    tone_map_aces: (g) => ({ exposure: g.real(0, 4) }),
    chromatic_aberration: (g) => ({ amount_x: g.real(-30, 30), amount_y: g.real(-30, 30), angle: g.real(-4, 4) }),
    vignette: (g) => ({ strength: g.real(0, 1.2), radius: g.real(0, 1), softness: g.real(0, 1), vignette_color: g.u32() }),
    film_grain: (g) => ({ amount: g.real(0, 0.5), seed: g.u32() }),
    color_grade: (g) => ({ brightness: g.real(-0.3, 0.3), contrast: g.real(0.3, 2), saturation: g.real(0, 2), gamma: g.real(0.3, 3) }),
    scanlines: (g) => ({ spacing: g.int(1, 9), intensity: g.real(0, 1) }),
    glitch_displacement: (g) => ({ band_count: g.int(1, 40), max_shift: g.int(0, 80), seed: g.u32() }),
    drop_shadow: (g) => ({ offset_x: g.real(-20, 20), offset_y: g.real(-20, 20), sigma: g.real(0.5, 12), shadow_color: g.u32() }),
    integral_image: () => ({}),
    box_blur_integral: (g) => ({ box_radius: g.int(1, 30) }),
};

// An effect without settings above: each within its typical range, by name.
const settingsOf = (name) => SETTINGS[name] ?? ((g) => {
    const values = catalogueSettings(name)(g);
    return Object.fromEntries(catalogue.effects.find((e) => e.name === name).signature.map((n, i) => [n, values[i]]));
});

test("bands on worker threads give the serial words at every worker count", { timeout: 600000 }, async () => {
    const serial = await instantiate("simd128");
    const g = generator(4242);
    const words = new Map();
    for (const [width, height] of SIZES) {
        const w = new Uint32Array(width * height);
        for (let i = 0; i < w.length; i++) w[i] = g.chance(0.8) ? (0xff000000 | g.u32()) >>> 0 : g.u32();
        words.set(`${width}x${height}`, w);
    }
    for (const count of [2, 3, 4, 7]) {
        const threads = await instantiateThreads(count);
        try {
            assert.equal(threads.workers, count);
            for (const effect of catalogue.effects) {
                for (const [width, height] of SIZES) {
                    const steps = resolveChain(catalogue, [{ effect: effect.name, params: settingsOf(effect.name)(g) }]);
                    const input = words.get(`${width}x${height}`);
                    const what = `${effect.name} ${JSON.stringify(steps[0].values)} ${width}x${height} on ${count} threads`;
                    if (effect.call === "tables") {
                        const image = { data: new Uint8ClampedArray(input.buffer.slice(0)), width, height };
                        const a = serial[effect.name](image, { alpha: "premultiplied" });
                        const b = threads[effect.name](image, { alpha: "premultiplied" });
                        for (const k of ["r", "g", "b"]) assert.equal(firstDifference(a[k], b[k]), -1, `${what}: table ${k}`);
                        continue;
                    }
                    const expected = serial.runChainWords(input, width, height, steps);
                    const got = threads.runChainWords(input, width, height, steps);
                    const at = firstDifference(got, expected);
                    assert.equal(at, -1, `${what}: word ${at} is ${got[at]?.toString(16)}, serially ${expected[at]?.toString(16)}`);
                }
            }
            assert.equal(threads.heapInUse(), serial.heapInUse());
        } finally {
            threads.close();
        }
    }
});
