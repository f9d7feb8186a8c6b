// quorvalith-fx: the library's twelve effects on RGBA images, in Node and in browsers.
import { createApi, decodeBase64, formatColor, IMPORTS, normalizeCatalogue, parseColor } from "./core.js";
import { wasmBase64 } from "../lib/wasm.js";
import catalogueJson from "../lib/catalogue.js";

export { formatColor, parseColor };

export const catalogue = normalizeCatalogue(catalogueJson);

let loading = null;

// Compiles and instantiates the module once; every later call returns the same API.
export function load() {
    if (!loading) {
        loading = WebAssembly.instantiate(decodeBase64(wasmBase64), IMPORTS).then(({ instance }) =>
            createApi(instance.exports, catalogue));
    }
    return loading;
}

// A fresh instance with memory of its own (for workers or tests that must not share a heap).
export async function instantiate() {
    const { instance } = await WebAssembly.instantiate(decodeBase64(wasmBase64), IMPORTS);
    return createApi(instance.exports, catalogue);
}
