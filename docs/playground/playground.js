// The playground page: an image, a chain of effects with controls made from the effect catalogue,
// the work in a Web Worker that keeps every step's result (a change recomputes only the steps from
// the changed one on), the result against the original with zoom and pan, the chain in the URL and
// as qfx and Python code, exact PNG export. Classic scripts only (the page also works opened from
// the folder, where modules and fetch are refused): qfx.js defines qfxBundle, and the worker is
// started from that function's own text.
"use strict";

// How far the Gaussian blur reaches: the sum of its three box radii, planned as the library plans
// them (src/blur/gaussian_radii.hpp), the same double operations in the same order.
function gaussianReach(sigma) {
    if (!(sigma > 0) || !Number.isFinite(sigma)) return 0;
    const p = (12.0 * sigma) * sigma;
    const s = Math.sqrt(p / 3.0 + 1.0);
    const largest = (2147483647 - 1) / 2;
    if (!(s < 2147483646.0)) return 3 * largest;
    const n = Math.floor(s);
    const wl = n % 2 !== 0 ? n : n - 1;
    const wu = wl + 2;
    const q = (((-12.0 * wl) + (p + (-3.0 * wl) * wl)) + (-9.0)) / (wl * (-4.0) + (-4.0));
    const small = Math.min(3, Math.max(0, Math.round(q)));
    let reach = 0;
    for (let i = 0; i < 3; i++) reach += ((i < small ? wl : wu) - 1) / 2;
    return reach;
}

// The margins qfx's grow adds around the picture before a drop shadow: the blur's reach beyond the
// offset source, and one transparent pixel more, on each side where that falls outside.
function growMargins(values) {
    const whole = (v) => Math.trunc(Math.max(-4e9, Math.min(4e9, v)));
    const round = (v) => Math.sign(v) * Math.round(Math.abs(v));
    const margin = values.sigma > 0 ? Math.min(gaussianReach(values.sigma), 4e9) + 1 : 0;
    const ox = whole(round(values.offset_x)), oy = whole(round(values.offset_y));
    return { left: Math.max(0, margin - ox), right: Math.max(0, margin + ox), top: Math.max(0, margin - oy), bottom: Math.max(0, margin + oy) };
}

// Runs in the worker. It holds the source as premultiplied words and the words after each step of
// the last chain, each with the key of the chain up to it; a new chain starts after the longest
// prefix it shares with the kept one. Between steps it looks at its messages, so a newer chain or a
// cancel stops the old one there.
function playgroundWorker(scope) {
    qfxBundle(scope);
    const QFX = scope.QFX;
    // All the cores the page may use where threads can share the module's memory (a cross-origin
    // isolated page): the parallel library's bands on helper workers; else this one thread.
    const ready = (async () => {
        const cores = Math.min(16, (scope.navigator && scope.navigator.hardwareConcurrency) || 1);
        let why = "the page is not cross-origin isolated, so threads cannot share the module's memory";
        if (QFX.canShareMemory() && cores > 1) {
            const helper = URL.createObjectURL(new Blob([QFX.bandHelperSource(
                'self.onmessage = (event) => bandHelper(event.data, () => self.postMessage("ready"));')], { type: "text/javascript" }));
            const spawn = (data) => {
                const worker = new Worker(helper);
                const started = new Promise((resolve, reject) => { worker.onmessage = resolve; worker.onerror = reject; });
                worker.postMessage(data);
                return { started, stop: () => worker.terminate() };
            };
            try {
                const api = await QFX.loadThreads(cores - 1, spawn);
                scope.postMessage({ type: "ready", workers: api.workers, variant: api.variant });
                return api;
            } catch (error) {
                why = "the helper threads could not start: " + String((error && error.message) || error);
            }
        } else if (cores <= 1) {
            why = "the browser reports one core";
        }
        const api = await QFX.load();
        scope.postMessage({ type: "ready", workers: 1, variant: api.variant, why });
        return api;
    })();
    let source = null;        // { words, width, height }
    let sourceReady = Promise.resolve();
    let kept = [];            // [{ key, words, width, height }] after each step
    let newest = 0;           // id of the newest job; older ones stop at their next step
    const cancelled = new Set();
    const breath = () => new Promise((resolve) => setTimeout(resolve, 0));

    // qfx's grow option of the drop shadow: the picture onto a larger transparent canvas.
    function grow(input, values) {
        const { left, right, top, bottom } = growMargins(values);
        const width = input.width + left + right, height = input.height + top + bottom;
        if (width * height > 536870911) throw new RangeError(`drop_shadow: the grown canvas of ${width} x ${height} is too large`);
        const words = new Uint32Array(width * height);
        for (let y = 0; y < input.height; y++)
            words.set(input.words.subarray(y * input.width, (y + 1) * input.width), (y + top) * width + left);
        return { words, width, height };
    }

    async function run(job) {
        const api = await ready;
        await sourceReady;
        const started = performance.now();
        let from = 0;
        while (from < job.steps.length && from < kept.length && kept[from].key === job.steps[from].key) from++;
        kept.length = from;
        for (let i = from; i < job.steps.length; i++) {
            await breath();
            if (cancelled.has(job.id) || job.id !== newest) {
                cancelled.delete(job.id);
                scope.postMessage({ type: "cancelled", id: job.id, done: i - from });
                return;
            }
            const step = job.steps[i];
            let input = i === 0 ? source : kept[i - 1];
            try {
                const [checked] = QFX.resolveChain(api.catalogue, [{ effect: step.effect, params: step.params }]);
                if (step.grow) input = grow(input, checked.values);
                const words = api.runChainWords(input.words, input.width, input.height, [checked]);
                kept.push({ key: step.key, words, width: input.width, height: input.height });
            } catch (error) {
                scope.postMessage({ type: "error", id: job.id, step: i, message: String((error && error.message) || error) });
                return;
            }
            scope.postMessage({ type: "step", id: job.id, step: i });
        }
        const last = job.steps.length ? kept[job.steps.length - 1] : source;
        const rgba = api.bytesOf(last.words);
        // The picture to show is made here, off the page's thread; the bytes go along for export.
        const bitmap = typeof createImageBitmap === "function"
            ? await createImageBitmap(new ImageData(rgba, last.width, last.height)).catch(() => null) : null;
        scope.postMessage({ type: "done", id: job.id, buffer: rgba.buffer, bitmap, width: last.width, height: last.height,
                            ms: performance.now() - started, reused: from, computed: job.steps.length - from,
                            variant: api.variant }, bitmap ? [rgba.buffer, bitmap] : [rgba.buffer]);
    }

    scope.onmessage = (event) => {
        const message = event.data;
        if (message.type === "source") {
            // Converted once the module is there; a run waits for it.
            const data = new Uint8ClampedArray(message.buffer);
            sourceReady = ready.then((api) => {
                source = { words: api.wordsOf(data), width: message.width, height: message.height };
                kept = [];
            });
        } else if (message.type === "run") {
            newest = message.job.id;
            run(message.job);
        } else if (message.type === "cancel") {
            cancelled.add(message.id);
        }
    };
}

(function () {
    const scope = {};
    qfxBundle(scope);
    const QFX = scope.QFX;
    const catalogue = QFX.catalogue;
    const $ = (id) => document.getElementById(id);
    const body = document.body;

    // ---- the built-in test image: computed, so it is the same everywhere ----
    function testImage(width, height) {
        const data = new Uint8ClampedArray(width * height * 4);
        for (let y = 0; y < height; y++) {
            for (let x = 0; x < width; x++) {
                const i = 4 * (y * width + x);
                const u = x / width, v = y / height;
                // sky to ground
                let r = 40 + 120 * v, g = 70 + 110 * v, b = 160 + 60 * (1 - v);
                if (v > 0.62) { r = 50 + 70 * u; g = 125 + 35 * Math.sin(9 * u + 3 * v); b = 40 + 20 * v; }
                // sun with a halo: bright enough for the bloom
                const ds = Math.hypot(x - width * 0.72, y - height * 0.28);
                if (ds < height * 0.09) { r = 255; g = 244; b = 200; }
                else if (ds < height * 0.16) { const k = 1 - (ds - height * 0.09) / (height * 0.07); r += (255 - r) * k * 0.8; g += (230 - g) * k * 0.8; b += (170 - b) * k * 0.6; }
                // colour bars
                if (y > height * 0.07 && y < height * 0.2 && x > width * 0.05 && x < width * 0.45) {
                    const bar = Math.floor((x - width * 0.05) / (width * 0.4) * 7);
                    r = bar & 1 ? 235 : 20; g = bar & 2 ? 235 : 20; b = bar & 4 ? 235 : 20;
                }
                // a grey ramp and a checker board for the blurs
                if (y > height * 0.24 && y < height * 0.3 && x > width * 0.05 && x < width * 0.45) {
                    r = g = b = Math.round(255 * (x - width * 0.05) / (width * 0.4));
                }
                if (y > height * 0.36 && y < height * 0.56 && x > width * 0.08 && x < width * 0.3) {
                    const c = ((x >> 3) + (y >> 3)) & 1 ? 240 : 30;
                    r = g = b = c;
                }
                // a red disc and a thin ring
                const dd = Math.hypot(x - width * 0.45, y - height * 0.74);
                if (dd < height * 0.12) { r = 220; g = 40; b = 50; }
                else if (Math.abs(dd - height * 0.16) < 1.5) { r = g = b = 250; }
                data[i] = r; data[i + 1] = g; data[i + 2] = b; data[i + 3] = 255;
            }
        }
        return new ImageData(data, width, height);
    }

    // ---- state ----
    let source = null;        // { data, width, height, iccp, translucent } of the original
    let sourceName = "input.png";
    let result = null;        // { data, width, height }: the exact bytes of the last result
    const chain = [];         // [{ id, effect, params: { name: value }, enabled }], values as the controls hold them
    let nextStepId = 1;

    // The effects a chain may hold: integral_image leaves the picture as it is and is left out.
    const entryOf = (name) => catalogue.effects.find((e) => e.name === name || e.alias === name);
    const pictureEffects = catalogue.effects.filter((e) => e.name !== "integral_image");
    const libraryParams = (entry) => entry.params.filter((p) => p.library);
    const hostParams = (entry) => entry.params.filter((p) => !p.library && p.type === "flag" && p.name === "grow");

    // ---- the worker ----
    const workerUrl = URL.createObjectURL(new Blob(
        [`"use strict";\n${qfxBundle.toString()}\n${gaussianReach.toString()}\n${growMargins.toString()}\n(${playgroundWorker.toString()})(self);\n`],
        { type: "text/javascript" }));
    const worker = new Worker(workerUrl);
    let jobId = 0, running = null, shown = 0;
    $("threads").textContent = "Starting the module…";

    worker.onmessage = (event) => {
        const message = event.data;
        if (message.type === "ready") {
            $("threads").textContent = message.workers > 1
                ? `The effects run on ${message.workers} threads (the parallel library's bands; ${message.variant} module).`
                : `The effects run on one thread: ${message.why} (${message.variant} module).`;
            body.dataset.workers = String(message.workers);
            return;
        }
        if (!running || message.id !== running.id) return;
        if (message.type === "step") {
            $("status").textContent = `step ${message.step + 1} of ${running.steps.length}…`;
            return;
        }
        if (message.type === "done") {
            result = { data: new Uint8ClampedArray(message.buffer), width: message.width, height: message.height };
            const canvas = $("result");
            if (canvas.width !== result.width || canvas.height !== result.height) {
                canvas.width = result.width; canvas.height = result.height;
                placeView();
            }
            const context = canvas.getContext("2d");
            if (message.bitmap) {
                context.clearRect(0, 0, canvas.width, canvas.height);
                context.drawImage(message.bitmap, 0, 0);
                message.bitmap.close();
            } else {
                context.putImageData(new ImageData(result.data, result.width, result.height), 0, 0);
            }
            const n = running.steps.length;
            $("status").textContent = `${n} effect${n === 1 ? "" : "s"} in ${message.ms.toFixed(1)} ms ` +
                `(${message.computed} computed, ${message.reused} kept; ${message.variant} module)`;
            clearError();
            shown++;
            body.dataset.results = String(shown);
        } else if (message.type === "error") {
            const step = running.steps[message.step];
            showError(`step ${step.index + 1}, ${message.message}`);
            markField(step.stepId, message.message);
        } else if (message.type === "cancelled") {
            $("status").textContent = "cancelled; the result shown is of the chain before";
        }
        running = null;
        $("cancel").disabled = true;
        body.dataset.state = "idle";
    };
    worker.onerror = (event) => { showError("The worker failed: " + (event.message || "unknown error")); body.dataset.state = "idle"; };

    function sendSource() {
        const buffer = source.data.buffer.slice(source.data.byteOffset, source.data.byteOffset + source.data.byteLength);
        worker.postMessage({ type: "source", width: source.width, height: source.height, buffer }, [buffer]);
    }

    // Sends the enabled steps to the worker; a newer job stops an older one at its next step.
    function schedule() {
        updateCode();
        updateUrl();
        const steps = checkChain();
        if (!steps || !source) return;
        let key = "";
        const job = {
            id: ++jobId,
            steps: steps.map((s) => {
                key += JSON.stringify([s.effect, s.params, s.grow]) + ";";
                return { ...s, key };
            }),
        };
        running = job;
        body.dataset.state = "busy";
        $("cancel").disabled = false;
        worker.postMessage({ type: "run", job });
    }

    $("cancel").addEventListener("click", () => { if (running) worker.postMessage({ type: "cancel", id: running.id }); });

    // ---- errors ----
    function showError(text) { const box = $("error"); box.textContent = text; box.hidden = false; }
    function clearError() { const box = $("error"); box.textContent = ""; box.hidden = true; }

    // Marks the field an error names and writes the error beside it.
    function markField(stepId, message) {
        const match = /^(?:chain\[\d+\] )?\w+: (\w+)/.exec(message);
        if (!match) return;
        document.querySelectorAll(`[data-step="${stepId}"][data-param="${match[1]}"]`).forEach((el) => el.classList.add("bad"));
        const box = document.querySelector(`.field-error[data-step="${stepId}"][data-param="${match[1]}"]`);
        if (box) box.textContent = message.replace(/^chain\[\d+\] /, "");
    }

    // The enabled steps as the library takes them, or null after showing what is wrong.
    function checkChain() {
        const problems = [];
        const out = [];
        document.querySelectorAll(".param input.bad").forEach((el) => el.classList.remove("bad"));
        document.querySelectorAll(".field-error").forEach((el) => { el.textContent = ""; });
        chain.forEach((step, index) => {
            const entry = entryOf(step.effect);
            const params = {};
            for (const p of libraryParams(entry)) params[p.name] = step.params[p.name];
            try {
                QFX.resolveArguments(catalogue, step.effect, params);
                if (step.enabled) out.push({ effect: step.effect, params, grow: step.params.grow === true, index, stepId: step.id });
            } catch (error) {
                problems.push(`step ${index + 1}, ${error.message}`);
                markField(step.id, error.message);
            }
        });
        if (problems.length) { showError(problems.join("\n")); return null; }
        return out;
    }

    // ---- controls from the catalogue ----
    // Sliders cover the catalogue's typical range; the number field takes every accepted value.
    function sliderRange(p) {
        const lo = p.min, hi = p.max;
        const step = p.type === "real" ? niceStep((hi - lo) / 500) : 1;
        return { lo, hi, step };
    }
    function niceStep(x) {
        const e = Math.pow(10, Math.floor(Math.log10(x)));
        return [1, 2, 5, 10].map((m) => m * e).find((s) => s >= x);
    }

    function defaults(entry) {
        const params = {};
        for (const p of libraryParams(entry).concat(hostParams(entry))) params[p.name] = p.default;
        return params;
    }

    function makeStep(effect, params, enabled = true) {
        const entry = entryOf(effect);
        return { id: nextStepId++, effect: entry.name, params: { ...defaults(entry), ...(params || {}) }, enabled };
    }

    function addStep(effect, params) {
        chain.push(makeStep(effect, params));
        renderChain();
        schedule();
    }

    function setChain(steps) {
        chain.splice(0, chain.length, ...steps);
        renderChain();
        schedule();
    }

    function el(tag, props, ...children) {
        const node = document.createElement(tag);
        Object.assign(node, props || {});
        for (const child of children) if (child != null) node.append(child);
        return node;
    }

    function parameterControl(step, p) {
        const row = el("div", { className: "param", title: p.meaning });
        const id = `p${step.id}-${p.name}`;
        row.append(el("label", { htmlFor: id, textContent: p.name }));
        const mark = (node) => { node.dataset.step = String(step.id); node.dataset.param = p.name; return node; };
        if (p.type === "real" || p.type === "integer") {
            const { lo, hi, step: inc } = sliderRange(p);
            const slider = mark(el("input", { type: "range", min: lo, max: hi, step: inc, value: step.params[p.name] }));
            slider.setAttribute("aria-label", p.name);
            const number = mark(el("input", { type: "number", id, step: "any", value: step.params[p.name] }));
            number.dataset.kind = "number";
            slider.addEventListener("input", () => { step.params[p.name] = Number(slider.value); number.value = slider.value; schedule(); });
            number.addEventListener("input", () => {
                const text = number.value.trim();
                step.params[p.name] = text === "" ? NaN : Number(text);
                if (Number.isFinite(step.params[p.name])) slider.value = String(step.params[p.name]);
                schedule();
            });
            row.append(slider, number);
        } else if (p.type === "seed") {
            const number = mark(el("input", { type: "number", id, min: 0, max: 4294967295, step: 1, value: step.params[p.name] }));
            number.dataset.kind = "number";
            number.addEventListener("input", () => { step.params[p.name] = number.value.trim() === "" ? NaN : Number(number.value); schedule(); });
            const dice = el("button", { type: "button", textContent: "random", title: "a random seed" });
            dice.addEventListener("click", () => {
                const seed = crypto.getRandomValues(new Uint32Array(1))[0];
                number.value = String(seed); step.params[p.name] = seed; schedule();
            });
            row.append(number, dice);
        } else if (p.type === "color") {
            const word = step.params[p.name] >>> 0;
            const picker = mark(el("input", { type: "color", id, value: "#" + (word & 0xffffff).toString(16).padStart(6, "0") }));
            const alphaShown = p.channels === "argb";
            const alpha = mark(el("input", { type: "number", min: 0, max: 255, step: 1, value: word >>> 24, title: "alpha 0 .. 255" }));
            const update = () => {
                const a = Math.max(0, Math.min(255, Math.round(Number(alpha.value) || 0)));
                step.params[p.name] = ((a << 24) >>> 0) + Number.parseInt(picker.value.slice(1), 16);
                schedule();
            };
            picker.addEventListener("input", update);
            alpha.addEventListener("input", update);
            const box = el("div", { className: "colour" }, picker, alphaShown ? el("span", { textContent: "alpha" }) : null);
            row.append(box, alphaShown ? alpha : el("span"));
        } else if (p.type === "flag") {
            const box = mark(el("input", { type: "checkbox", id, checked: step.params[p.name] === true }));
            box.dataset.kind = "flag";
            box.addEventListener("change", () => { step.params[p.name] = box.checked; schedule(); });
            row.append(box, el("span"));
        }
        const typical = p.type === "real" || p.type === "integer" ? `typical ${p.min} .. ${p.max}, ` : "";
        const unit = p.unit ? ` [${p.unit}]` : "";
        const where = p.library ? "" : " (qfx option, done by the page as qfx does it)";
        row.append(mark(el("div", { className: "field-error", role: "alert" })));
        row.append(el("div", { className: "hint", textContent: `${p.meaning}${unit} (${typical}default ${show(p, p.default)})${where}` }));
        return row;
    }

    function renderChain() {
        const list = $("chain");
        list.replaceChildren();
        chain.forEach((step, index) => {
            const entry = entryOf(step.effect);
            const on = el("input", { type: "checkbox", checked: step.enabled, title: "on / off" });
            on.setAttribute("aria-label", `step ${index + 1} on`);
            const up = el("button", { type: "button", textContent: "↑", title: "earlier", disabled: index === 0 });
            const down = el("button", { type: "button", textContent: "↓", title: "later", disabled: index === chain.length - 1 });
            const remove = el("button", { type: "button", textContent: "✕", title: "remove" });
            on.addEventListener("change", () => { step.enabled = on.checked; item.classList.toggle("off", !on.checked); schedule(); });
            up.addEventListener("click", () => { chain.splice(index - 1, 0, chain.splice(index, 1)[0]); renderChain(); schedule(); });
            down.addEventListener("click", () => { chain.splice(index + 1, 0, chain.splice(index, 1)[0]); renderChain(); schedule(); });
            remove.addEventListener("click", () => { chain.splice(index, 1); renderChain(); schedule(); });
            const item = el("li", { className: step.enabled ? "" : "off" },
                el("div", { className: "title" }, on, el("span", { textContent: `${index + 1}. ${entry.name}`, title: entry.summary }), up, down, remove));
            item.dataset.effect = entry.name;
            item.dataset.step = String(step.id);
            const params = libraryParams(entry).concat(hostParams(entry));
            for (const p of params) item.append(parameterControl(step, p));
            list.append(item);
        });
    }

    // ---- the chain as text: qfx's step syntax, for the command line, the URL and pasting ----
    function show(p, value) {
        if (p.type === "color") return QFX.formatColor(value);
        if (p.type === "flag") return value ? "1" : "0";
        return String(value);
    }
    function stepText(step) {
        const entry = entryOf(step.effect);
        const changed = libraryParams(entry).concat(hostParams(entry)).filter((p) => step.params[p.name] !== p.default);
        return step.effect + (changed.length ? ":" + changed.map((p) => `${p.name}=${show(p, step.params[p.name])}`).join(",") : "");
    }

    // Steps from qfx's syntax (`effect[:name=value,...]`, names or aliases); other words (the
    // program, files, options) are passed over. Throws naming what it cannot read.
    function parseSteps(text) {
        const steps = [];
        for (const word of text.trim().split(/\s+/).filter(Boolean)) {
            const enabled = !word.startsWith("!");
            const [name, list] = (enabled ? word : word.slice(1)).split(/:(.*)/s);
            const entry = entryOf(name);
            if (!entry) continue;
            if (entry.name === "integral_image") throw new Error("integral_image leaves the picture as it is: not a step of the page");
            const params = {};
            for (const pair of (list || "").split(",").filter(Boolean)) {
                const [key, value] = pair.split("=");
                const p = entry.params.find((q) => q.name === key && (q.library || q.name === "grow"));
                if (!p) throw new Error(`${entry.name}: unknown parameter '${key}'`);
                if (value === undefined) throw new Error(`${entry.name}: ${key} has no value`);
                if (p.type === "color") {
                    const word = QFX.parseColor(value);
                    if (word === null) throw new Error(`${entry.name}: ${key}=${value} is not a colour`);
                    params[key] = word;
                } else if (p.type === "flag") {
                    if (!["1", "true", "yes", "on", "0", "false", "no", "off"].includes(value)) throw new Error(`${entry.name}: ${key}=${value} is not a flag`);
                    params[key] = ["1", "true", "yes", "on"].includes(value);
                } else {
                    params[key] = value.trim() === "" ? NaN : Number(value);
                }
            }
            steps.push(makeStep(entry.name, params, enabled));
        }
        return steps;
    }

    function updateUrl() {
        const text = chain.map((s) => (s.enabled ? "" : "!") + stepText(s)).join(" ");
        history.replaceState(null, "", "#chain=" + encodeURIComponent(text));
    }

    function updateCode() {
        const enabled = chain.filter((s) => s.enabled);
        $("cli").textContent = ["qfx", sourceName, "output.png", ...enabled.map(stepText)].join(" ");
        // from_rgba and to_rgba premultiply and make straight again as qfx does.
        const py = ["import numpy as np", "from PIL import Image", "import quorvalith_fx as qfx", "",
                    `img = qfx.from_rgba(np.array(Image.open(${JSON.stringify(sourceName)}).convert("RGBA")))`];
        for (const step of enabled) {
            const entry = entryOf(step.effect);
            const changed = libraryParams(entry).filter((p) => step.params[p.name] !== p.default);
            const args = changed.map((p) => `${p.name}=${p.type === "color" ? "0x" + (step.params[p.name] >>> 0).toString(16).toUpperCase().padStart(8, "0") : String(step.params[p.name])}`);
            if (step.params.grow === true) {
                const values = QFX.resolveArguments(catalogue, step.effect, Object.fromEntries(libraryParams(entry).map((p) => [p.name, step.params[p.name]]))).values;
                const m = growMargins(values);
                py.push("# grow, as qfx does it: a transparent margin the shadow can reach",
                        `img = np.pad(img, ((${m.top}, ${m.bottom}), (${m.left}, ${m.right}), (0, 0)))`);
            }
            py.push(`qfx.${step.effect}(${["img", ...args].join(", ")})`);
        }
        py.push(`Image.fromarray(qfx.to_rgba(img)).save("output.png")`);
        $("python").textContent = py.join("\n");
    }

    // ---- presets ----
    const PRESETS = {
        "Film look": "tone_map_aces:exposure=1.2 color_grade:contrast=1.1,saturation=0.9 film_grain:amount=0.05 vignette:strength=0.5",
        "Retro monitor": "chromatic_aberration:amount_x=2,amount_y=1 scanlines:spacing=3,intensity=0.4 glitch_displacement:band_count=6,max_shift=10 vignette",
        "Dreamy glow": "gaussian_blur:sigma=1.5 bloom:threshold=0.6,intensity=1.4,sigma=10 color_grade:brightness=0.03,saturation=1.15",
        "Logo shadow": "drop_shadow:offset_x=6,offset_y=6,sigma=5,grow=1",
        "Soft focus": "box_blur_integral:box_radius=4 color_grade:contrast=0.95",
    };
    for (const name of Object.keys(PRESETS)) $("preset").append(el("option", { value: name, textContent: name }));
    $("preset").addEventListener("change", () => {
        const text = PRESETS[$("preset").value];
        $("preset").value = "";
        if (text) setChain(parseSteps(text));
    });

    $("command-apply").addEventListener("click", () => {
        try {
            const steps = parseSteps($("command").value);
            if (!steps.length) throw new Error("no effect in that command");
            setChain(steps);
        } catch (error) {
            showError(`The command: ${error.message}`);
        }
    });

    // ---- images ----
    function setSource(image, name, iccp = null) {
        let translucent = false;
        for (let i = 3; i < image.data.length; i += 4) if (image.data[i] !== 255) { translucent = true; break; }
        source = { data: image.data, width: image.width, height: image.height, iccp, translucent };
        sourceName = name;
        result = null;
        // The pixels are drawn once (a view of them, no copy); the result canvas copies the canvas.
        const original = $("original"), shown = $("result");
        for (const canvas of [original, shown]) { canvas.width = image.width; canvas.height = image.height; }
        original.getContext("2d").putImageData(image instanceof ImageData ? image : new ImageData(image.data, image.width, image.height), 0, 0);
        shown.getContext("2d").drawImage(original, 0, 0);
        $("image-info").textContent = `${name}, ${image.width} × ${image.height}`;
        fit();
        sendSource();
        schedule();
    }

    // PNG files are decoded by the page itself (the file's bytes, no colour conversion, straight
    // alpha kept exactly); other formats by the browser without colour conversion or premultiplying.
    async function openFile(file) {
        if (!file) return;
        const name = file.name || "pasted.png";
        try {
            const bytes = new Uint8Array(await file.arrayBuffer());
            if (QFX.isPng(bytes)) {
                const png = await QFX.decodePng(bytes);
                setSource(png, name, png.iccp);
                return;
            }
            const bitmap = await createImageBitmap(file, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
            const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
            const context = canvas.getContext("2d", { willReadFrequently: true });
            context.drawImage(bitmap, 0, 0);
            setSource(context.getImageData(0, 0, bitmap.width, bitmap.height), name);
        } catch (error) {
            showError(`Cannot open ${name} as an image: ${error.message || error}`);
        }
    }

    $("file").addEventListener("change", (event) => openFile(event.target.files[0]));
    $("builtin").addEventListener("click", () => setSource(testImage(720, 450), "test.png"));
    window.addEventListener("paste", (event) => {
        const item = [...(event.clipboardData?.items || [])].find((i) => i.type.startsWith("image/"));
        if (item) { event.preventDefault(); openFile(item.getAsFile()); }
    });
    let dragDepth = 0;
    window.addEventListener("dragenter", (event) => { event.preventDefault(); dragDepth++; $("drop-hint").hidden = false; });
    window.addEventListener("dragleave", () => { if (--dragDepth <= 0) { dragDepth = 0; $("drop-hint").hidden = true; } });
    window.addEventListener("dragover", (event) => event.preventDefault());
    window.addEventListener("drop", (event) => {
        event.preventDefault();
        dragDepth = 0;
        $("drop-hint").hidden = true;
        openFile(event.dataTransfer?.files?.[0]);
    });

    // ---- view: zoom, pan, split ----
    const view = { zoom: 1, x: 0, y: 0 };
    function placeView() {
        const stage = $("stage");
        const side = stage.classList.contains("side");
        for (const id of ["original", "result"]) {
            const canvas = $(id);
            // Both canvases share the original's frame; a grown result is centred on it.
            const dx = (source ? (canvas.width - source.width) / 2 : 0);
            const dy = (source ? (canvas.height - source.height) / 2 : 0);
            canvas.style.transform = `translate(${view.x - dx * view.zoom}px, ${view.y - dy * view.zoom}px) scale(${view.zoom})`;
        }
        const at = Number(stage.dataset.split || 50);
        stage.style.setProperty("--split", at + "%");
        $("pane-original").style.clipPath = side ? "" : `inset(0 ${100 - at}% 0 0)`;
        $("zoom").textContent = `${Math.round(view.zoom * 1000) / 10} %`;
        $("stage").dataset.zoom = String(view.zoom);
    }
    function paneSize() {
        const pane = $("pane-result");
        return { w: pane.clientWidth, h: pane.clientHeight };
    }
    function fit() {
        if (!source) return;
        const { w, h } = paneSize();
        view.zoom = Math.min(w / source.width, h / source.height, 1) || 1;
        view.x = (w - source.width * view.zoom) / 2;
        view.y = (h - source.height * view.zoom) / 2;
        placeView();
    }
    // Zooms to `zoom` keeping the image point under (px, py) of the pane in place.
    function zoomTo(zoom, px, py) {
        const { w, h } = paneSize();
        if (px === undefined) { px = w / 2; py = h / 2; }
        zoom = Math.max(1 / 64, Math.min(64, zoom));
        view.x = px - (px - view.x) * (zoom / view.zoom);
        view.y = py - (py - view.y) * (zoom / view.zoom);
        view.zoom = zoom;
        placeView();
    }
    $("zoom-fit").addEventListener("click", fit);
    $("zoom-1").addEventListener("click", () => {
        if (!source) return;
        const { w, h } = paneSize();
        view.zoom = 1; view.x = Math.round((w - source.width) / 2); view.y = Math.round((h - source.height) / 2);
        placeView();
    });
    $("zoom-in").addEventListener("click", () => zoomTo(view.zoom * 2));
    $("zoom-out").addEventListener("click", () => zoomTo(view.zoom / 2));
    $("stage").addEventListener("wheel", (event) => {
        event.preventDefault();
        const box = $("pane-result").getBoundingClientRect();
        zoomTo(view.zoom * Math.pow(2, -event.deltaY / 300), event.clientX - box.left, event.clientY - box.top);
    }, { passive: false });
    let drag = null;
    $("stage").addEventListener("pointerdown", (event) => {
        const stage = $("stage");
        const onDivider = event.target === $("divider");
        drag = { id: event.pointerId, x: event.clientX, y: event.clientY, vx: view.x, vy: view.y, divider: onDivider };
        stage.setPointerCapture(event.pointerId);
        stage.classList.add("dragging");
    });
    $("stage").addEventListener("pointermove", (event) => {
        if (!drag || drag.id !== event.pointerId) return;
        const stage = $("stage");
        if (drag.divider) {
            const box = stage.getBoundingClientRect();
            stage.dataset.split = String(Math.max(0, Math.min(100, 100 * (event.clientX - box.left) / box.width)));
        } else {
            view.x = drag.vx + event.clientX - drag.x;
            view.y = drag.vy + event.clientY - drag.y;
        }
        placeView();
    });
    const endDrag = () => { drag = null; $("stage").classList.remove("dragging"); };
    $("stage").addEventListener("pointerup", endDrag);
    $("stage").addEventListener("pointercancel", endDrag);
    document.querySelectorAll('input[name="mode"]').forEach((radio) => radio.addEventListener("change", () => {
        $("stage").className = radio.value === "split" ? "split" : "side";
        fit();
    }));
    window.addEventListener("resize", placeView);

    // ---- export ----
    const qualityShown = () => { $("quality-box").hidden = $("format").value === "png"; $("quality-value").textContent = $("quality").value; };
    $("format").addEventListener("change", qualityShown);
    $("quality").addEventListener("input", qualityShown);
    qualityShown();

    // PNG: the result's exact bytes, with the original's colour profile; JPEG and WebP: the
    // browser's encoders at the chosen quality (JPEG flattened onto white, as qfx does).
    async function encodeResult(format, quality) {
        if (!result) throw new Error("no result yet");
        if (format === "png") return new Blob([await QFX.encodePng(result.data, result.width, result.height, source.iccp)], { type: "image/png" });
        const canvas = new OffscreenCanvas(result.width, result.height);
        const context = canvas.getContext("2d");
        if (format === "jpeg") { context.fillStyle = "#fff"; context.fillRect(0, 0, result.width, result.height); }
        const bitmap = await createImageBitmap(new ImageData(new Uint8ClampedArray(result.data), result.width, result.height), { premultiplyAlpha: "none" });
        context.drawImage(bitmap, 0, 0);
        return canvas.convertToBlob({ type: "image/" + format, quality: quality / 100 });
    }

    $("save").addEventListener("click", async () => {
        const format = $("format").value;
        try {
            const blob = await encodeResult(format, Number($("quality").value));
            const extension = { png: "png", jpeg: "jpg", webp: "webp" }[format];
            const link = el("a", { href: URL.createObjectURL(blob), download: sourceName.replace(/\.[^.]*$/, "") + "-qfx." + extension });
            document.body.append(link);
            link.click();
            link.remove();
            setTimeout(() => URL.revokeObjectURL(link.href), 10000);
        } catch (error) {
            showError(`The result could not be saved as ${format.toUpperCase()}: ${error.message || error}`);
        }
    });

    // ---- start ----
    for (const entry of pictureEffects)
        $("add-effect").append(el("option", { value: entry.name, textContent: entry.name + (entry.alias ? ` (${entry.alias})` : ""), title: entry.summary }));
    $("add").addEventListener("click", () => addStep($("add-effect").value));
    body.dataset.results = "0";
    body.dataset.state = "idle";
    let initial = null;
    const hash = /^#chain=(.*)$/.exec(location.hash);
    if (hash) {
        try { initial = parseSteps(decodeURIComponent(hash[1])); } catch (error) { showError(`The chain in the address: ${error.message}`); }
    }
    chain.push(...(initial || [makeStep("color_grade", { contrast: 1.15, saturation: 1.2 }), makeStep("vignette", { strength: 0.6 })]));
    renderChain();
    setSource(testImage(720, 450), "test.png");

    // For tests and the curious: the chain as the page holds it, and the exact result bytes.
    window.playground = {
        chain, addStep, setChain, parseSteps, catalogue, setImage: setSource, openFile, encodeResult, view,
        result: () => result, source: () => source,
    };
})();
