// The effects on RGBA bytes, over the library's WebAssembly module. This file has no imports: the
// package entry gives it the module bytes and the effect catalogue, and the playground's bundle
// embeds it as it is (its `export` words removed).

const TYPE_NAMES = { number: "real", real: "real", integer: "integer", seed: "seed", colour: "color", color: "color",
                     flag: "flag", path: "path" };
const INT32 = { min: -2147483648, max: 2147483647 };
const CALLS = new Set(["in_place", "source_to_destination", "tables"]);

// Parses "#RRGGBB" (alpha FF) or "#AARRGGBB" into a pixel word; null when the text is neither.
export function parseColor(text) {
    if (typeof text !== "string" || !/^#([0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(text)) return null;
    const word = Number.parseInt(text.slice(1), 16);
    return (text.length === 7 ? 0xff000000 + word : word) >>> 0;
}

export function formatColor(word) {
    return "#" + (word >>> 0).toString(16).toUpperCase().padStart(8, "0");
}

// The effect catalogue (catalogue/effects.json, schema 1) in the shape this package uses:
// { effects: [{ name, alias, summary, call, rejectedStatus, signature, params: [{ name, type, default,
// min, max, accept: { min, max, minExclusive }, channels, unit, meaning, library }] }] }. `min` ..
// `max` is the typical range (sliders), `accept` what the library defines and the package lets
// through; `library` is false for the options of one host (qfx's `grow`, `npy`, `show`), which are
// no arguments of the library. `call` is how the C function takes the image (in_place,
// source_to_destination or tables), `signature` the names of its arguments after the image, in
// order, and `rejectedStatus` what it returns for rejected arguments (0 or -1).
export function normalizeCatalogue(json) {
    if (!json || !Array.isArray(json.effects)) throw new Error("effect catalogue: no list of effects");
    if (json.schema !== undefined && json.schema !== 1) throw new Error(`effect catalogue: schema ${json.schema} is not 1`);
    const param = (p, library) => {
        const type = TYPE_NAMES[p.type];
        if (!type) throw new Error(`effect catalogue: ${p.name} has the unknown type '${p.type}'`);
        let value = p.default;
        if (type === "color") value = parseColor(String(value));
        else if (type === "flag") value = value === true;
        const accepts = p.accepts || {};
        const accept = type === "integer"
            ? { min: accepts.min ?? INT32.min, max: accepts.max ?? INT32.max, minExclusive: false }
            : type === "real"
                ? { min: accepts.above ?? accepts.min ?? -Number.MAX_VALUE, max: accepts.max ?? Number.MAX_VALUE,
                    minExclusive: accepts.above !== undefined }
                : undefined;
        return {
            name: p.name, type, default: value, min: p.min, max: p.max, accept,
            channels: p.channels, unit: p.unit, meaning: p.meaning || "", library,
        };
    };
    const effects = json.effects.map((e) => {
        if (!CALLS.has(e.call)) throw new Error(`effect catalogue: ${e.name} takes the image as '${e.call}'`);
        if (e.rejected_status !== 0 && e.rejected_status !== -1)
            throw new Error(`effect catalogue: ${e.name} has the rejection status ${e.rejected_status}`);
        const params = (e.params || []).map((p) => param(p, true)).concat((e.options || []).map((p) => param(p, false)));
        const signature = params.filter((p) => p.library).map((p) => p.name);
        return { name: e.name, alias: e.alias || null, summary: e.meaning || "", call: e.call,
                 rejectedStatus: e.rejected_status, signature, params };
    });
    return { effects };
}

// Describes a parameter's accepted values, as the error messages and the playground show them.
export function describeRange(p) {
    const bound = (v) => (Math.abs(v) === Number.MAX_VALUE ? null : v);
    switch (p.type) {
        case "real": {
            const lo = bound(p.accept.min), hi = bound(p.accept.max);
            if (lo === null && hi === null) return "any finite number";
            if (hi === null) return `a number ${p.accept.minExclusive ? "above" : "from"} ${lo}`;
            if (lo === null) return `a number up to ${hi}`;
            return `a number, ${p.accept.minExclusive ? "above " : ""}${lo} .. ${hi}`;
        }
        case "integer": return `a whole number, ${p.accept.min} .. ${p.accept.max}`;
        case "seed": return "a whole number, 0 .. 4294967295";
        case "color": return "a colour: a pixel word 0xAARRGGBB, '#RRGGBB' or '#AARRGGBB'";
        case "flag": return "true or false";
        default: return "text";
    }
}

// Checks one value against its catalogue entry; returns the value to pass to the library.
function checkValue(effect, p, value) {
    const where = `${effect}: ${p.name}`;
    const show = typeof value === "string" ? JSON.stringify(value) : String(value);
    switch (p.type) {
        case "real": {
            if (typeof value !== "number") throw new TypeError(`${where} must be a number, not ${typeof value}`);
            const low = p.accept.minExclusive ? !(value > p.accept.min) : !(value >= p.accept.min);
            if (!Number.isFinite(value) || low || !(value <= p.accept.max))
                throw new RangeError(`${where}=${show} is out of range (${describeRange(p)})`);
            return value;
        }
        case "integer":
        case "seed": {
            if (typeof value !== "number") throw new TypeError(`${where} must be a whole number, not ${typeof value}`);
            if (!Number.isInteger(value)) throw new RangeError(`${where}=${show} is not a whole number`);
            const min = p.type === "seed" ? 0 : p.accept.min;
            const max = p.type === "seed" ? 4294967295 : p.accept.max;
            if (value < min || value > max) throw new RangeError(`${where}=${show} is out of range (${describeRange(p)})`);
            return value;
        }
        case "color": {
            if (typeof value === "string") {
                const word = parseColor(value);
                if (word === null) throw new RangeError(`${where}=${show} is not a colour (${describeRange(p)})`);
                return word;
            }
            if (typeof value !== "number") throw new TypeError(`${where} must be a colour, not ${typeof value}`);
            if (!Number.isInteger(value) || value < 0 || value > 0xffffffff)
                throw new RangeError(`${where}=${show} is not a colour (${describeRange(p)})`);
            return value >>> 0;
        }
        case "flag":
            if (typeof value !== "boolean") throw new TypeError(`${where} must be true or false`);
            return value;
        default:
            if (typeof value !== "string") throw new TypeError(`${where} must be text`);
            return value;
    }
}

// The library's C arguments of one effect from an options object: defaults filled in, every
// value checked; unknown names are errors.
export function resolveArguments(catalogue, effect, options) {
    const entry = catalogue.effects.find((e) => e.name === effect || e.alias === effect);
    if (!entry) throw new TypeError(`unknown effect '${effect}'`);
    if (options !== undefined && (options === null || typeof options !== "object"))
        throw new TypeError(`${entry.name}: options must be an object`);
    const given = options || {};
    for (const key of Object.keys(given)) {
        const p = entry.params.find((q) => q.name === key && q.library);
        if (!p) {
            const known = entry.params.filter((q) => q.library).map((q) => q.name).join(", ") || "none";
            throw new TypeError(`${entry.name}: unknown parameter '${key}' (it takes ${known})`);
        }
    }
    const values = {};
    for (const name of entry.signature) {
        const p = entry.params.find((q) => q.name === name);
        const value = given[name] === undefined ? p.default : given[name];
        if (value === undefined) throw new TypeError(`${entry.name}: ${name} has no default and must be given`);
        values[name] = checkValue(entry.name, p, value);
    }
    return { effect: entry.name, values };
}

// Straight alpha <-> premultiplied words, as qfx converts them (tools/qfx/alpha.cpp):
// premultiplied c' = (c a + 127) / 255, straight c = min(255, (c' 255 + a / 2) / a), 0 under alpha 0,
// opaque words unchanged. Tables of a * 256 + c, made on first use.
let alphaTables = null;
export function alphaConversion() {
    if (alphaTables) return alphaTables;
    const premultiply = new Uint8Array(65536), unpremultiply = new Uint8Array(65536);
    for (let a = 0; a < 256; a++) {
        for (let c = 0; c < 256; c++) {
            premultiply[a * 256 + c] = a === 255 ? c : Math.floor((c * a + 127) / 255);
            unpremultiply[a * 256 + c] = a === 255 ? c : a === 0 ? 0 : Math.min(255, Math.floor((c * 255 + (a >>> 1)) / a));
        }
    }
    alphaTables = { premultiply, unpremultiply };
    return alphaTables;
}

// RGBA bytes (straight, or premultiplied when `premultiplied`) -> pixel words (A R G B from the top
// bit, in memory B G R A) in `words`, a Uint32Array.
export function rgbaToWords(data, words, premultiplied) {
    const n = words.length;
    const pm = premultiplied ? null : alphaConversion().premultiply;
    if ((data.byteOffset & 3) === 0) {
        const src = new Uint32Array(data.buffer, data.byteOffset, n);
        for (let i = 0; i < n; i++) {
            const v = src[i];
            const a = v >>> 24;
            if (a === 255 || pm === null) {
                words[i] = (v & 0xff00ff00) | ((v >>> 16) & 0xff) | ((v & 0xff) << 16);
            } else {
                const t = a << 8;
                words[i] = ((a << 24) | (pm[t | (v & 0xff)] << 16) | (pm[t | ((v >>> 8) & 0xff)] << 8) | pm[t | ((v >>> 16) & 0xff)]) >>> 0;
            }
        }
    } else {
        for (let i = 0, j = 0; i < n; i++, j += 4) {
            const a = data[j + 3];
            let r = data[j], g = data[j + 1], b = data[j + 2];
            if (a !== 255 && pm !== null) { const t = a << 8; r = pm[t | r]; g = pm[t | g]; b = pm[t | b]; }
            words[i] = ((a << 24) | (r << 16) | (g << 8) | b) >>> 0;
        }
    }
}

// Pixel words -> RGBA bytes, straight unless `premultiplied`; `data` may be a Uint8ClampedArray at
// any offset.
export function wordsToRgba(words, data, premultiplied) {
    const n = words.length;
    const un = premultiplied ? null : alphaConversion().unpremultiply;
    if ((data.byteOffset & 3) === 0) {
        const dst = new Uint32Array(data.buffer, data.byteOffset, n);
        for (let i = 0; i < n; i++) {
            const v = words[i];
            const a = v >>> 24;
            if (a === 255 || un === null) {
                dst[i] = (v & 0xff00ff00) | ((v >>> 16) & 0xff) | ((v & 0xff) << 16);
            } else {
                const t = a << 8;
                dst[i] = ((a << 24) | (un[t | (v & 0xff)] << 16) | (un[t | ((v >>> 8) & 0xff)] << 8) | un[t | ((v >>> 16) & 0xff)]) >>> 0;
            }
        }
    } else {
        for (let i = 0, j = 0; i < n; i++, j += 4) {
            const v = words[i];
            const a = v >>> 24;
            let r = (v >>> 16) & 0xff, g = (v >>> 8) & 0xff, b = v & 0xff;
            if (a !== 255 && un !== null) { const t = a << 8; r = un[t | r]; g = un[t | g]; b = un[t | b]; }
            data[j] = r; data[j + 1] = g; data[j + 2] = b; data[j + 3] = a;
        }
    }
}

// An image's fields, read once: everything after the check uses this snapshot, so getters that
// change their answer cannot make the library write past what was checked.
export function readImage(image, what) {
    if (image === null || typeof image !== "object")
        throw new TypeError(`${what} must be an ImageData or { data, width, height }`);
    const data = image.data, width = image.width, height = image.height;
    if (!(data instanceof Uint8ClampedArray || data instanceof Uint8Array))
        throw new TypeError(`${what}.data must be a Uint8ClampedArray or Uint8Array of RGBA bytes`);
    if (!Number.isInteger(width) || width < 1 || !Number.isInteger(height) || height < 1)
        throw new RangeError(`${what}: width and height must be whole numbers of at least 1 (got ${width} x ${height})`);
    if (width * height > 536870911)
        throw new RangeError(`${what}: ${width} x ${height} pixels is beyond what one call can take`);
    const length = data.length;
    if (length !== width * height * 4)
        throw new RangeError(`${what}.data holds ${length} bytes, not width * height * 4 = ${width * height * 4}`);
    return { data, width, height };
}

// The options argument of a chain: { target, alpha: "straight" | "premultiplied" }, or an image
// (the target) as before.
function readOptions(options) {
    if (options === undefined) return { target: undefined, premultiplied: false };
    if (options === null || typeof options !== "object") throw new TypeError("options must be { target, alpha }");
    if ("data" in options) return { target: options, premultiplied: false };
    const { target, alpha } = options;
    if (alpha !== undefined && alpha !== "straight" && alpha !== "premultiplied")
        throw new RangeError(`alpha must be "straight" or "premultiplied", not ${JSON.stringify(alpha)}`);
    return { target, premultiplied: alpha === "premultiplied" };
}

// The chain's steps checked, each error naming its step: [{ effect, values }].
export function resolveChain(catalogue, chain) {
    if (!Array.isArray(chain)) throw new TypeError("chain must be an array of { effect, params }");
    return chain.map((step, i) => {
        if (step === null || typeof step !== "object" || typeof step.effect !== "string")
            throw new TypeError(`chain[${i}] must be { effect, params }`);
        try {
            return resolveArguments(catalogue, step.effect, step.params);
        } catch (error) {
            error.message = `chain[${i}] ${error.message}`;
            error.step = i;
            throw error;
        }
    });
}

// The status the library reports for memory it cannot obtain: -2 from the functions whose rejection
// status is 0, -1 from the others.
export const outOfMemoryStatus = (entry) => (entry.rejectedStatus === 0 ? -2 : -1);

// Wraps an instantiated module: `exports` are the module's exports, `variant` its name.
// `options.workers` above 1 runs the band entries of the shared-memory module (already started:
// its constructors ran), whose bands the module's host hands to that many threads; `options.reserved`
// are the allocator's bytes the host keeps (the helpers' stacks), left out of heapInUse.
export function createApi(exports, catalogue, variant, options = {}) {
    const memory = exports.memory;
    const workers = options.workers > 1 ? options.workers : 1;
    const reserved = options.reserved || 0;
    if (workers === 1 && typeof exports._initialize === "function") exports._initialize();
    const entry = (effect) => exports[workers > 1 ? "qfx_wasm_bands_" + effect : "tq_fx_" + effect];
    const more = workers > 1 ? [workers] : [];

    function fail(effect, status, what = "its scratch memory") {
        const error = new Error(`${effect}: the library could not obtain ${what} (status ${status})`);
        error.status = status;
        throw error;
    }

    const entries = new Map(catalogue.effects.map((e) => [e.name, e]));

    function allocate(bytes, effect, what) {
        const ptr = exports.malloc(bytes) >>> 0;
        if (ptr === 0) fail(effect, outOfMemoryStatus(entries.get(effect)), `${what} (${bytes} bytes of WebAssembly memory)`);
        return ptr;
    }

    // Runs one effect on the words at ptr (width x height, no padding).
    function runWords(effect, values, ptr, width, height) {
        const entry = entries.get(effect);
        const stride = width * 4;
        const args = entry.signature.map((name) => values[name]);
        const run = exports["tq_fx_" + effect];
        let status;
        if (entry.call === "tables") return tableWords(run, effect, ptr, width, height);
        if (entry.call === "source_to_destination") status = run(ptr, ptr, width, height, stride, ...args);
        else status = run(ptr, width, height, stride, ...args);
        if (status !== 0) fail(effect, status);
        return undefined;
    }

    // The tables are made in the module and turned into doubles there (every entry is at most
    // 255 * width * height < 2^53, so doubles hold them exactly); the host copies each out once.
    function tableWords(run, effect, ptr, width, height) {
        const cells = (width + 1) * (height + 1);
        const tables = [];
        try {
            for (let k = 0; k < 3; k++) tables.push(allocate(cells * 8, effect, "its tables"));
            const status = run(ptr, tables[0], tables[1], tables[2], width, height, width);
            if (status !== 0) fail(effect, status);
            return tables.map((t) => {
                exports.qfx_wasm_u64_to_f64(t, cells);
                return new Float64Array(memory.buffer, t, cells).slice();
            });
        } finally {
            for (const t of tables) exports.free(t);
        }
    }

    // Applies a chain [{ effect, params }] to an image in place (or into `target`, an image of the
    // same size), converting its bytes once each way; on an error nothing is written. Returns the
    // integral tables of the last integral_image step, if any.
    // A single effect's errors name the effect alone, a chain's also the step (`single`).
    function applyChain(image, chain, options, single = false) {
        const { target, premultiplied } = readOptions(options);
        const source = readImage(image, "image");
        let into = source;
        if (target !== undefined && target !== image) {
            into = readImage(target, "target");
            if (into.width !== source.width || into.height !== source.height)
                throw new RangeError(`target is ${into.width} x ${into.height}, image ${source.width} x ${source.height}`);
        }
        const steps = single ? [resolveArguments(catalogue, chain[0].effect, chain[0].params)] : resolveChain(catalogue, chain);
        const { data, width, height } = source;
        if (steps.length === 0) {
            if (into !== source) into.data.set(data);
            return undefined;
        }
        const ptr = allocate(width * height * 4, steps[0].effect, "room for the image");
        let tables;
        try {
            // One copy in and one out; the byte order and alpha are converted in the module.
            new Uint8Array(memory.buffer, ptr, data.length).set(new Uint8Array(data.buffer, data.byteOffset, data.length));
            exports.qfx_wasm_from_rgba(ptr, width * height, premultiplied ? 1 : 0);
            for (const step of steps) {
                const result = runWords(step.effect, step.values, ptr, width, height);
                if (result) tables = { r: result[0], g: result[1], b: result[2], width: width + 1, height: height + 1 };
            }
            exports.qfx_wasm_to_rgba(ptr, width * height, premultiplied ? 1 : 0);
            new Uint8Array(into.data.buffer, into.data.byteOffset, data.length).set(new Uint8Array(memory.buffer, ptr, data.length));
        } finally {
            exports.free(ptr);
        }
        return tables;
    }

    // Runs checked steps ({ effect, values }, from resolveChain) on premultiplied words (a
    // Uint32Array of width * height, left unchanged), copied into the module once; after step i,
    // onStep(i, view) sees the words in the module's memory (valid during the call only: slice them
    // to keep them). Returns the words after the last step, a new array.
    function runChainWords(words, width, height, steps, onStep) {
        const n = width * height;
        if (words.length !== n) throw new RangeError(`words hold ${words.length} pixels, not ${width} x ${height}`);
        const ptr = allocate(n * 4, steps.length ? steps[0].effect : "chain", "room for the image");
        try {
            new Uint32Array(memory.buffer, ptr, n).set(words);
            steps.forEach((step, i) => {
                runWords(step.effect, step.values, ptr, width, height);
                if (onStep) onStep(i, new Uint32Array(memory.buffer, ptr, n));
            });
            return new Uint32Array(memory.buffer, ptr, n).slice();
        } finally {
            exports.free(ptr);
        }
    }

    // Straight (or premultiplied) RGBA bytes to pixel words and back through the module's memory:
    // one copy in, the conversion there, one copy out.
    function convert(input, bytes, toWords, premultiplied) {
        const ptr = allocate(bytes, "conversion", "room for the image");
        try {
            new Uint8Array(memory.buffer, ptr, bytes).set(new Uint8Array(input.buffer, input.byteOffset, bytes));
            exports[toWords ? "qfx_wasm_from_rgba" : "qfx_wasm_to_rgba"](ptr, bytes / 4, premultiplied ? 1 : 0);
            return new Uint8Array(memory.buffer, ptr, bytes).slice().buffer;
        } finally {
            exports.free(ptr);
        }
    }

    const api = {
        catalogue,
        variant,
        // RGBA bytes (any view) to a new Uint32Array of pixel words, and words to a new Uint8ClampedArray.
        wordsOf: (data, premultiplied = false) => new Uint32Array(convert(data, data.length, true, premultiplied)),
        bytesOf: (words, premultiplied = false) => new Uint8ClampedArray(convert(words, words.length * 4, false, premultiplied)),
        // The threads a call's bands run on (1: the calling thread only).
        workers,
        runChainWords,
        apply(image, effect, params, options) {
            applyChain(image, [{ effect, params }], options, true);
            return image;
        },
        applyChain: (image, chain, options) => applyChain(image, chain, options),
        // Low-level access for tests: the module's exports and its allocator's bytes in use.
        raw: exports,
        heapInUse: () => (exports.qfx_wasm_heap_in_use() >>> 0) - reserved,
    };
    for (const { name, call } of catalogue.effects) {
        if (call === "tables") {
            api[name] = (image, options) => applyChain(image, [{ effect: name }], options, true);
        } else if (call === "source_to_destination") {
            api[name] = (image, params, out) => {
                const target = out === undefined ? undefined : readOptions(out).target;
                if (target === undefined || target === image) return api.apply(image, name, params, out);
                applyChain(image, [{ effect: name, params }], out, true);
                return target;
            };
        } else {
            api[name] = (image, params, options) => api.apply(image, name, params, options);
        }
    }
    return api;
}

// The module's one import: it tells the host that its memory grew (a module reads no environment).
export const IMPORTS = { env: { emscripten_notify_memory_growth() {} } };

// True where the engine runs 128-bit SIMD: it validates a function that uses i8x16.popcnt.
export function hasSimd128() {
    return WebAssembly.validate(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10,
                                                10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]));
}

export function decodeBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
}
