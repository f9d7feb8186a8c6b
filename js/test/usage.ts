// Compiled (not run) by types.test.mjs: the declarations describe the package as it is used.
import { catalogue, decodePng, encodePng, formatColor, instantiate, instantiateThreads, load, parseColor, variants, type ChainStep, type Qfx, type RgbaImage } from "quorvalith-fx";

async function main(): Promise<void> {
    const qfx: Qfx = await load();
    const image: RgbaImage = { data: new Uint8ClampedArray(16), width: 2, height: 2 };
    const same: RgbaImage = qfx.gaussian_blur(image, { sigma: 2 });
    qfx.vignette(same, { strength: 0.5, vignette_color: "#202040" }).data.fill(0);
    qfx.drop_shadow(image, { offset_x: 3, shadow_color: 0xb4000000 }, { data: new Uint8Array(16), width: 2, height: 2 });
    const tables = qfx.integral_image(image);
    const total: number = tables.r[tables.r.length - 1];
    qfx.applyChain(image, [{ effect: "bloom", params: { threshold: 0.5 } }, { effect: "scanlines" }]);
    // The README's chain: aliases are effect names, and params follow the effect named.
    qfx.applyChain(image, [{ effect: "blur", params: { sigma: 3 } }, { effect: "scanlines" }]);
    const chain: ChainStep[] = [{ effect: "glow", params: { tint_color: "#FFFF8000" } }, { effect: "grade", params: { gamma: 1.2 } }];
    qfx.applyChain(image, chain, { alpha: "premultiplied", target: { data: new Uint8ClampedArray(16), width: 2, height: 2 } });
    qfx.apply(image, "chroma", { angle: 1 });
    qfx.tone_map_aces(image, { exposure: 2 }, { alpha: "premultiplied" });
    // @ts-expect-error: a setting of another effect
    qfx.applyChain(image, [{ effect: "blur", params: { box_radius: 3 } }]);
    // @ts-expect-error: not an effect
    qfx.applyChain(image, [{ effect: "blurr" }]);
    const other = await instantiate("portable");
    const threads = await instantiateThreads(4);
    threads.color_grade(image, { gamma: 2 });
    const count: number = threads.workers;
    threads.close();
    const words: Uint32Array = qfx.runChainWords(new Uint32Array(4), 2, 2, [{ effect: "vignette", values: { strength: 1, radius: 0.5, softness: 0.5, vignette_color: 0 } }]);
    const png = await decodePng(await encodePng(image.data, 2, 2, null));
    void words; void png.iccp;
    void count;
    const names: string[] = catalogue.effects.map((e) => e.name);
    console.log(total, other.variant, names, variants, parseColor("#FFFFFF"), formatColor(0), qfx.heapInUse());
    // @ts-expect-error: an unknown setting
    qfx.gaussian_blur(image, { sigmaa: 2 });
    // @ts-expect-error: a colour is a word or text
    qfx.bloom(image, { tint_color: [255, 0, 0] });
}
void main;
