// The package's interface: byte order, defaults and ranges from the catalogue, errors naming the
// argument, memory given back after every call, drop shadow into a second image, integral tables.
import { test } from "node:test";
import assert from "node:assert/strict";

import { catalogue, formatColor, instantiate, load, parseColor } from "../src/index.js";

// An image whose data claims width * height * 4 bytes without holding them (the size check reads
// only the length; the conversion never starts when the module has no room).
function fakeImage(width, height) {
    const data = new Uint8ClampedArray(4);
    Object.defineProperty(data, "length", { value: width * height * 4 });
    return { data, width, height };
}

function image(width, height, fill) {
    const data = new Uint8ClampedArray(width * height * 4);
    for (let i = 0; i < data.length; i++) data[i] = fill(i);
    return { data, width, height };
}

test("RGBA bytes reach the library as words A R G B and come back in place", async () => {
    const qfx = await load();
    // scanlines at intensity 1 blacken R, G, B of row 0 and keep alpha; row 1 is untouched.
    const img = image(2, 2, (i) => [10, 20, 30, 200][i % 4] + (i >> 2));
    const before = img.data.slice();
    assert.equal(qfx.scanlines(img, { spacing: 2, intensity: 1 }, { alpha: "premultiplied" }), img);
    assert.deepEqual([...img.data.subarray(0, 8)], [0, 0, 0, 200, 0, 0, 0, 201]);
    assert.deepEqual(img.data.subarray(8), before.subarray(8));
    // The vignette toward pure red on a 1x1 image takes the colour completely: R is byte 0 in RGBA.
    const one = image(1, 1, (i) => (i === 3 ? 255 : 0));
    qfx.vignette(one, { strength: 1, radius: 0, softness: 1, vignette_color: "#FF0000" });
    assert.deepEqual([...one.data], [255, 0, 0, 255]);
});

test("views at every byte offset give the words of an aligned copy, R and B in place", async () => {
    const qfx = await load();
    // R != B, so reading or writing them swapped on the byte-wise path shows; translucent pixels
    // take the alpha conversion on that path too.
    const pixels = [200, 100, 50, 255, 30, 140, 220, 128, 90, 10, 250, 3];
    for (const Type of [Uint8ClampedArray, Uint8Array]) {
        for (const offset of [0, 1, 2, 3, 5]) {
            const data = new Type(new ArrayBuffer(offset + pixels.length + 3), offset, pixels.length);
            data.set(pixels);
            const aligned = { data: Type.from(pixels), width: 3, height: 1 };
            qfx.tone_map_aces({ data, width: 3, height: 1 });
            qfx.tone_map_aces(aligned);
            assert.deepEqual([...data], [...aligned.data], `${Type.name} at offset ${offset}`);
            assert.deepEqual([...data.subarray(0, 4)], [190, 136, 74, 255], `${Type.name} at offset ${offset}`);
        }
    }
});

test("an image's fields are read once: getters that change after the check change nothing", async () => {
    const qfx = await instantiate();
    const data = new Uint8ClampedArray([200, 100, 50, 255]);
    const shifty = () => {
        let reads = { width: 0, height: 0 };
        return {
            data,
            get width() { return reads.width++ === 0 ? 1 : 1024; },
            get height() { return reads.height++ === 0 ? 1 : 256; },
        };
    };
    const guard = qfx.raw.malloc(1 << 20) >>> 0;  // what lies after a 4-byte allocation
    new Uint8Array(qfx.raw.memory.buffer, guard, 1 << 20).fill(7);
    qfx.tone_map_aces(shifty());
    qfx.applyChain(shifty(), [{ effect: "grade", params: { contrast: 2 } }, { effect: "scanlines" }]);
    qfx.drop_shadow(shifty(), {}, shifty());
    qfx.integral_image(shifty());
    assert.ok(new Uint8Array(qfx.raw.memory.buffer, guard, 1 << 20).every((v) => v === 7), "memory beyond the image written");
    qfx.raw.free(guard);
    assert.equal(qfx.heapInUse(), 0);
});

test("a seed above 2^31 reaches the library as it is", async () => {
    const qfx = await load();
    // film grain and glitch with seeds 2^31 .. 2^32 - 1 differ from the same seeds taken modulo 2^31
    // and equal the raw call with the seed as an unsigned 32-bit value.
    const base = image(16, 12, (i) => (i * 29) % 256 | (i % 4 === 3 ? 255 : 0));
    for (const [effect, params] of [["film_grain", { amount: 0.5 }], ["glitch_displacement", { band_count: 6, max_shift: 5 }]]) {
        for (const seed of [2 ** 31, 2 ** 31 + 12345, 2 ** 32 - 1]) {
            const high = { ...base, data: base.data.slice() };
            const low = { ...base, data: base.data.slice() };
            qfx[effect](high, { ...params, seed });
            qfx[effect](low, { ...params, seed: seed - 2 ** 31 });
            assert.notDeepEqual(high.data, low.data, `${effect} seed ${seed}`);
        }
    }
});

test("allocation failures carry the library's status; chain errors name their step", async () => {
    const qfx = await instantiate();
    // 536 million pixels pass the size check, but the module's 2 GiB memory cannot hold their words.
    for (const [effect, status] of [["gaussian_blur", -2], ["tone_map_aces", -1]]) {
        assert.throws(() => qfx.apply(fakeImage(23170, 23170), effect),
                      (e) => e.status === status && new RegExp(`^${effect}: the library could not obtain room for the image`).test(e.message),
                      effect);
    }
    assert.equal(qfx.heapInUse(), 0);
    const img = image(2, 2, () => 9);
    assert.throws(() => qfx.applyChain(img, [{ effect: "blur" }, { effect: "vignette", params: { strength: NaN } }]),
                  (e) => e instanceof RangeError && /^chain\[1\] vignette: strength=NaN is out of range/.test(e.message) && e.step === 1);
    assert.throws(() => qfx.applyChain(img, [{ effect: "glow", params: { tint: 1 } }]),
                  (e) => e instanceof TypeError && /^chain\[0\] bloom: unknown parameter 'tint'/.test(e.message));
});

test("defaults come from the catalogue and equal explicit values", async () => {
    const qfx = await load();
    for (const effect of catalogue.effects) {
        if (effect.name === "integral_image") continue;
        const params = {};
        for (const p of effect.params) if (p.library) params[p.name] = p.default;
        const a = image(9, 7, (i) => (i * 37) % 251);
        const b = { ...a, data: a.data.slice() };
        qfx[effect.name](a);
        qfx[effect.name](b, params);
        assert.deepEqual(a.data, b.data, effect.name);
    }
});

test("bad settings throw before the library runs, naming the argument", async () => {
    const qfx = await load();
    const img = image(3, 3, () => 128);
    const before = img.data.slice();
    const cases = [
        ["gaussian_blur", { sigma: 0 }, RangeError, /gaussian_blur: sigma=0 is out of range \(a number above 0\)/],
        ["gaussian_blur", { sigma: NaN }, RangeError, /sigma=NaN/],
        ["gaussian_blur", { sigma: "2" }, TypeError, /sigma must be a number/],
        ["color_grade", { gamma: Infinity }, RangeError, /gamma=Infinity/],
        ["tone_map_aces", { exposure: -Infinity }, RangeError, /exposure=-Infinity is out of range \(any finite number\)/],
        ["box_blur_integral", { box_radius: 0 }, RangeError, /box_radius=0 is out of range \(a whole number, 1 \.\. 2147483647\)/],
        ["glitch_displacement", { max_shift: 2 ** 31 }, RangeError, /max_shift=2147483648/],
        ["box_blur_integral", { box_radius: 1.5 }, RangeError, /box_radius=1.5 is not a whole number/],
        ["scanlines", { spacing: 0 }, RangeError, /spacing=0/],
        ["film_grain", { seed: 2 ** 32 }, RangeError, /seed=4294967296/],
        ["film_grain", { seed: -1 }, RangeError, /seed=-1/],
        ["vignette", { vignette_color: "red" }, RangeError, /vignette_color="red" is not a colour/],
        ["bloom", { tint_color: 0x100000000 }, RangeError, /tint_color=4294967296/],
        ["bloom", { tint: 1 }, TypeError, /unknown parameter 'tint' \(it takes threshold, intensity, sigma, tint_color\)/],
        ["drop_shadow", { grow: true }, TypeError, /unknown parameter 'grow'/],
        ["vignette", 5, TypeError, /options must be an object/],
    ];
    // A single effect's error names the effect first (a chain's names its step before it).
    for (const [effect, params, type, message] of cases)
        assert.throws(() => qfx[effect](img, params), (e) => e instanceof type && message.test(e.message) && e.message.startsWith(effect + ":"),
                      `${effect} ${JSON.stringify(params)}`);
    assert.throws(() => qfx.apply(img, "blurr"), /unknown effect 'blurr'/);
    assert.throws(() => qfx.gaussian_blur({ data: new Uint8ClampedArray(10), width: 2, height: 2 }), /image.data holds 10 bytes/);
    assert.throws(() => qfx.gaussian_blur({ data: [1, 2, 3, 4], width: 1, height: 1 }), TypeError);
    assert.throws(() => qfx.gaussian_blur({ data: new Uint8ClampedArray(0), width: 0, height: 0 }), /at least 1/);
    assert.deepEqual(img.data, before);
    assert.equal(qfx.heapInUse(), 0);
});

test("every call gives back all the memory it took, also when a chain fails part way", async () => {
    const qfx = await instantiate();
    const img = image(40, 30, (i) => (i * 13) % 256);
    assert.equal(qfx.heapInUse(), 0);
    for (const effect of catalogue.effects) {
        qfx.apply(img, effect.name);
        assert.equal(qfx.heapInUse(), 0, effect.name);
    }
    qfx.applyChain(img, [{ effect: "bloom", params: { sigma: 12 } }, { effect: "drop_shadow" }, { effect: "integral_image" }]);
    assert.equal(qfx.heapInUse(), 0);
    assert.throws(() => qfx.applyChain(img, [{ effect: "blur" }, { effect: "blur", params: { sigma: -1 } }]), RangeError);
    assert.equal(qfx.heapInUse(), 0);
    // The module's memory grows for a large image and the words are still found after the growth.
    const big = image(1500, 1000, (i) => i & 255);
    qfx.gaussian_blur(big, { sigma: 3 });
    assert.equal(qfx.heapInUse(), 0);
});

test("drop shadow into a second image leaves the source alone; chains equal single calls", async () => {
    const qfx = await load();
    const src = image(12, 10, (i) => (i % 4 === 3 ? (i % 7 ? 255 : 0) : (i * 5) % 256));
    const keep = src.data.slice();
    const out = image(12, 10, () => 0);
    qfx.drop_shadow(src, { offset_x: 2, offset_y: -1, sigma: 1.5 }, out);
    assert.deepEqual(src.data, keep);
    const inPlace = { ...src, data: src.data.slice() };
    qfx.drop_shadow(inPlace, { offset_x: 2, offset_y: -1, sigma: 1.5 });
    assert.deepEqual(out.data, inPlace.data);
    assert.throws(() => qfx.drop_shadow(src, {}, image(3, 3, () => 0)), /target is 3 x 3, image 12 x 10/);
    const untouched = image(12, 10, () => 7);
    assert.throws(() => qfx.drop_shadow(src, { sigma: NaN }, untouched), RangeError);
    assert.ok(untouched.data.every((v) => v === 7));
    const chained = { ...src, data: src.data.slice() };
    qfx.applyChain(chained, [{ effect: "grade", params: { contrast: 1.3 } }, { effect: "vignette" }]);
    const single = { ...src, data: src.data.slice() };
    qfx.vignette(qfx.color_grade(single, { contrast: 1.3 }));
    assert.deepEqual(chained.data, single.data);
});

test("straight alpha is premultiplied as qfx does it and back; premultiplied data passes as it is", async () => {
    const qfx = await load();
    // Every alpha and channel value: row a holds R = c, G = 255 - c, B = c ^ 0x5A over c = 0 .. 255.
    const img = image(256, 256, (i) => {
        const c = (i >> 2) & 255, a = i >> 10;
        return [c, 255 - c, c ^ 0x5a, a][i & 3];
    });
    const t = qfx.integral_image(img);
    const premultiplied = (c, a) => (a === 255 ? c : Math.floor((c * a + 127) / 255));
    const cell = (table, x, y) => table[y * 257 + x];
    for (let a = 0; a < 256; a++) {
        for (let c = 0; c < 256; c++) {
            const at = (table) => cell(table, c + 1, a + 1) - cell(table, c, a + 1) - cell(table, c + 1, a) + cell(table, c, a);
            assert.equal(at(t.r), premultiplied(c, a), `R ${c} alpha ${a}`);
            assert.equal(at(t.g), premultiplied(255 - c, a), `G ${255 - c} alpha ${a}`);
            assert.equal(at(t.b), premultiplied(c ^ 0x5a, a), `B alpha ${a}`);
        }
    }
    // Back to straight: min(255, (c' 255 + a / 2) / a), 0 under alpha 0. Scanlines at intensity 0
    // change no word, so a chain of it is the round trip alone.
    const round = { ...img, data: img.data.slice() };
    qfx.scanlines(round, { intensity: 0 });
    for (let i = 0; i < round.data.length; i += 4) {
        const a = img.data[i + 3];
        for (let k = 0; k < 3; k++) {
            const p = premultiplied(img.data[i + k], a);
            const back = a === 255 ? p : a === 0 ? 0 : Math.min(255, Math.floor((p * 255 + (a >> 1)) / a));
            assert.equal(round.data[i + k], back, `pixel ${i / 4} channel ${k}`);
        }
    }
    const raw = { ...img, data: img.data.slice() };
    qfx.scanlines(raw, { intensity: 0 }, { alpha: "premultiplied" });
    assert.deepEqual(raw.data, img.data);
    assert.throws(() => qfx.scanlines(raw, {}, { alpha: "linear" }), /alpha must be "straight" or "premultiplied"/);
});

test("integral tables hold the exact sums of R, G and B", async () => {
    const qfx = await load();
    const img = image(3, 2, (i) => [1, 2, 3, 9][i % 4] * (1 + (i >> 2)));
    const t = qfx.integral_image(img, { alpha: "premultiplied" });
    assert.equal(t.width, 4);
    assert.equal(t.height, 3);
    // Pixel k (0..5) has R = k + 1, G = 2 (k + 1), B = 3 (k + 1); the whole-image sums are 21, 42, 63.
    assert.equal(t.r[t.r.length - 1], 21);
    assert.equal(t.g[t.g.length - 1], 42);
    assert.equal(t.b[t.b.length - 1], 63);
    assert.deepEqual([...t.r.subarray(4, 8)], [0, 1, 3, 6]);
});

test("both module variants load; the best one is chosen by default", async () => {
    const { hasSimd128 } = await import("../src/core.js");
    assert.equal((await load()).variant, hasSimd128() ? "simd128" : "portable");
    assert.equal((await instantiate("portable")).variant, "portable");
    await assert.rejects(instantiate("sse"), /variant must be one of portable, simd128/);
});

test("colours parse as qfx writes them", () => {
    assert.equal(parseColor("#FF8000"), 0xffff8000);
    assert.equal(parseColor("#80FF8000"), 0x80ff8000);
    assert.equal(parseColor("#F80"), null);
    assert.equal(formatColor(0xb4000000), "#B4000000");
});
