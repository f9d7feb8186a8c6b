// quorvalith-fx: the library's twelve effects on RGBA images, in Node and in browsers.
import { createApi, decodeBase64, formatColor, hasSimd128, IMPORTS, normalizeCatalogue, parseColor } from "./core.js";
import { wasmBase64, wasmSimd128Base64 } from "../lib/wasm.js";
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
