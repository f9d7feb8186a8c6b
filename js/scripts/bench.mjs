// Speed of the two WebAssembly modules in this Node.js, per effect, as nanoseconds per pixel (median
// of seven runs) on a 1920 x 1080 image, and the ratio portable / simd128.
//   node scripts/bench.mjs
import { createApi, decodeBase64, IMPORTS, resolveArguments } from "../src/core.js";
import { catalogue } from "../src/index.js";
import { wasmBase64, wasmSimd128Base64 } from "../lib/wasm.js";

async function api(bytes) {
    const { instance } = await WebAssembly.instantiate(bytes, IMPORTS);
    return createApi(instance.exports, catalogue);
}
const modules = [["portable", await api(decodeBase64(wasmBase64))], ["simd128", await api(decodeBase64(wasmSimd128Base64))]];

const W = 1920, H = 1080;
const settings = {
    gaussian_blur: { sigma: 3 }, bloom: { sigma: 3 }, tone_map_aces: {}, chromatic_aberration: {}, vignette: {},
    film_grain: {}, color_grade: { saturation: 1.2 }, scanlines: {}, glitch_displacement: {}, drop_shadow: {},
    integral_image: {}, box_blur_integral: { box_radius: 5 },
};
function time(q, effect) {
    const ex = q.raw;
    const ptr = ex.malloc(W * H * 4) >>> 0;
    new Uint32Array(ex.memory.buffer, ptr, W * H).forEach((_, i, a) => { a[i] = (Math.imul(i, 2654435761) >>> 0) | 0xff000000; });
    const times = [];
    for (let k = 0; k < 7; k++) {
        const t0 = process.hrtime.bigint();
        if (effect === "integral_image") {
            const t = ex.malloc((W + 1) * (H + 1) * 24) >>> 0;
            ex.tq_fx_integral_image(ptr, t, t + (W + 1) * (H + 1) * 8, t + (W + 1) * (H + 1) * 16, W, H, W);
            ex.free(t);
        } else {
            const v = resolve(effect);
            if (effect === "drop_shadow") ex.tq_fx_drop_shadow(ptr, ptr, W, H, W * 4, ...v);
            else ex["tq_fx_" + effect](ptr, W, H, W * 4, ...v);
        }
        times.push(Number(process.hrtime.bigint() - t0));
    }
    ex.free(ptr);
    return times.sort((a, b) => a - b)[3] / (W * H);
}
function resolve(effect) {
    const r = resolveArguments(catalogue, effect, settings[effect]);
    return catalogue.effects.find((e) => e.name === r.effect).signature.map((n) => r.values[n]);
}
console.log(`ns per pixel, ${W} x ${H}, Node ${process.version}`);
console.log(["effect", ...modules.map(([n]) => n), modules.length > 1 ? "ratio" : ""].join("\t"));
for (const effect of Object.keys(settings)) {
    const t = modules.map(([, q]) => time(q, effect));
    console.log([effect, ...t.map((x) => x.toFixed(2)), t.length > 1 ? (t[0] / t[1]).toFixed(2) : ""].join("\t"));
}
