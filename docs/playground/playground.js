// The playground page: an image, a chain of effects with controls made from the effect catalogue,
// the work in a Web Worker, the result against the original, the same chain for qfx and Python.
// Classic scripts only (the page also works opened from the folder, where modules and fetch are
// refused): qfx.js defines qfxBundle, and the worker is started from that function's own text.
"use strict";

// Runs in the worker: applies a chain to the pixels it is sent and sends them back.
function playgroundWorker(scope) {
    qfxBundle(scope);
    const ready = scope.QFX.load();
    scope.onmessage = async (event) => {
        const { id, width, height, buffer, chain } = event.data;
        try {
            const api = await ready;
            const started = performance.now();
            api.applyChain({ data: new Uint8ClampedArray(buffer), width, height }, chain);
            scope.postMessage({ id, buffer, ms: performance.now() - started, variant: api.variant }, [buffer]);
        } catch (error) {
            scope.postMessage({ id, error: String((error && error.message) || error) });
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
    let source = null;        // ImageData of the original
    let sourceName = "input.png";
    const chain = [];         // [{ effect, params: { name: value } }], values as the controls hold them
    let nextStepId = 1;

    // ---- the worker ----
    const workerUrl = URL.createObjectURL(new Blob(
        [`"use strict";\n${qfxBundle.toString()}\n(${playgroundWorker.toString()})(self);\n`],
        { type: "text/javascript" }));
    const worker = new Worker(workerUrl);
    let jobId = 0, running = null, pending = null, shown = 0;
    worker.onmessage = (event) => {
        const { id, buffer, ms, variant, error } = event.data;
        if (running && running.id === id) {
            if (error) showError(error);
            else if (source && running.width === source.width && running.height === source.height) {
                $("result").getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(buffer), running.width, running.height), 0, 0);
                $("status").textContent = `${running.steps} effect${running.steps === 1 ? "" : "s"} in ${ms.toFixed(1)} ms (${variant} module)`;
                clearError();
            }
            shown++;
            body.dataset.results = String(shown);
        }
        running = null;
        if (pending) { const job = pending; pending = null; start(job); }
        else body.dataset.state = "idle";
    };
    worker.onerror = (event) => { showError("The worker failed: " + (event.message || "unknown error")); body.dataset.state = "idle"; };

    function start(job) {
        running = job;
        body.dataset.state = "busy";
        const buffer = source.data.buffer.slice(0);
        worker.postMessage({ id: job.id, width: job.width, height: job.height, buffer, chain: job.chain }, [buffer]);
    }

    // Sends the chain to the worker; while it works, only the newest request waits.
    function schedule() {
        updateCode();
        const checked = checkChain();
        if (!checked || !source) return;
        const job = { id: ++jobId, chain: checked, width: source.width, height: source.height, steps: checked.length };
        if (running) { pending = job; body.dataset.state = "busy"; }
        else start(job);
    }

    // ---- errors ----
    function showError(text) { const box = $("error"); box.textContent = text; box.hidden = false; }
    function clearError() { const box = $("error"); box.textContent = ""; box.hidden = true; }

    // The chain as the library takes it, or null after showing what is wrong.
    function checkChain() {
        const problems = [];
        const out = [];
        document.querySelectorAll(".param input.bad").forEach((el) => el.classList.remove("bad"));
        chain.forEach((step, index) => {
            try {
                QFX.resolveArguments(catalogue, step.effect, step.params);
                out.push({ effect: step.effect, params: { ...step.params } });
            } catch (error) {
                problems.push(`step ${index + 1}, ${error.message}`);
                const match = /^\w+: (\w+)/.exec(error.message);
                if (match) document.querySelectorAll(`[data-step="${step.id}"][data-param="${match[1]}"]`).forEach((el) => el.classList.add("bad"));
            }
        });
        if (problems.length) { showError(problems.join("\n")); return null; }
        return out;
    }

    // ---- controls from the catalogue ----
    const entryOf = (name) => catalogue.effects.find((e) => e.name === name);
    const libraryParams = (entry) => entry.params.filter((p) => p.library);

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
        for (const p of libraryParams(entry)) params[p.name] = p.default;
        return params;
    }

    function addStep(effect, params) {
        const entry = entryOf(effect);
        chain.push({ id: nextStepId++, effect: entry.name, params: { ...defaults(entry), ...(params || {}) } });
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
        }
        const typical = p.type === "real" || p.type === "integer" ? `typical ${p.min} .. ${p.max}, ` : "";
        const unit = p.unit ? ` [${p.unit}]` : "";
        row.append(el("div", { className: "hint", textContent: `${p.meaning}${unit} (${typical}default ${show(p, p.default)})` }));
        return row;
    }

    function renderChain() {
        const list = $("chain");
        list.replaceChildren();
        chain.forEach((step, index) => {
            const entry = entryOf(step.effect);
            const up = el("button", { type: "button", textContent: "↑", title: "earlier", disabled: index === 0 });
            const down = el("button", { type: "button", textContent: "↓", title: "later", disabled: index === chain.length - 1 });
            const remove = el("button", { type: "button", textContent: "✕", title: "remove" });
            up.addEventListener("click", () => { chain.splice(index - 1, 0, chain.splice(index, 1)[0]); renderChain(); schedule(); });
            down.addEventListener("click", () => { chain.splice(index + 1, 0, chain.splice(index, 1)[0]); renderChain(); schedule(); });
            remove.addEventListener("click", () => { chain.splice(index, 1); renderChain(); schedule(); });
            const item = el("li", {}, el("div", { className: "title" }, el("span", { textContent: `${index + 1}. ${entry.name}`, title: entry.summary }), up, down, remove));
            item.dataset.effect = entry.name;
            const params = libraryParams(entry);
            if (!params.length) item.append(el("div", { className: "hint", textContent: entry.summary + " (the image is unchanged)" }));
            for (const p of params) item.append(parameterControl(step, p));
            list.append(item);
        });
    }

    // ---- the same chain for qfx and for Python ----
    function show(p, value) {
        if (p.type === "color") return QFX.formatColor(value);
        return String(value);
    }
    function updateCode() {
        const cli = ["qfx", sourceName, "output.png"];
        const py = ["import numpy as np", "from PIL import Image", "import quorvalith_fx as qfx", "",
                    `img = qfx.from_rgba(np.array(Image.open(${JSON.stringify(sourceName)}).convert("RGBA")))`];
        for (const step of chain) {
            const entry = entryOf(step.effect);
            const changed = libraryParams(entry).filter((p) => step.params[p.name] !== p.default);
            cli.push(step.effect + (changed.length ? ":" + changed.map((p) => `${p.name}=${show(p, step.params[p.name])}`).join(",") : ""));
            const args = changed.map((p) => `${p.name}=${p.type === "color" ? "0x" + (step.params[p.name] >>> 0).toString(16).toUpperCase().padStart(8, "0") : String(step.params[p.name])}`);
            py.push(step.effect === "integral_image" ? "tables = qfx.integral_image(img)" : `qfx.${step.effect}(${["img", ...args].join(", ")})`);
        }
        py.push(`Image.fromarray(qfx.to_rgba(img)).save("output.png")`);
        $("cli").textContent = cli.join(" ");
        $("python").textContent = py.join("\n");
    }

    // ---- images ----
    function setSource(image, name) {
        source = image;
        sourceName = name;
        for (const id of ["original", "result"]) {
            const canvas = $(id);
            canvas.width = image.width;
            canvas.height = image.height;
            canvas.getContext("2d").putImageData(image, 0, 0);
        }
        $("image-info").textContent = `${name}, ${image.width} × ${image.height}`;
        schedule();
    }

    async function openFile(file) {
        if (!file) return;
        try {
            const bitmap = await createImageBitmap(file);
            const canvas = document.createElement("canvas");
            canvas.width = bitmap.width;
            canvas.height = bitmap.height;
            const context = canvas.getContext("2d", { willReadFrequently: true });
            context.drawImage(bitmap, 0, 0);
            setSource(context.getImageData(0, 0, bitmap.width, bitmap.height), file.name || "pasted.png");
        } catch (error) {
            showError(`Cannot open ${file.name || "that"} as an image: ${error.message || error}`);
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

    // ---- view ----
    function setSplit() {
        const at = Number($("split").value) / 10;
        $("stage").style.setProperty("--split", at + "%");
        $("original").parentElement.style.clipPath = $("stage").classList.contains("split") ? `inset(0 ${100 - at}% 0 0)` : "";
    }
    $("split").addEventListener("input", setSplit);
    document.querySelectorAll('input[name="mode"]').forEach((radio) => radio.addEventListener("change", () => {
        $("stage").className = radio.value === "split" ? "split" : "side";
        setSplit();
    }));

    $("save").addEventListener("click", () => {
        $("result").toBlob((blob) => {
            if (!blob) { showError("The result could not be encoded as PNG"); return; }
            const link = el("a", { href: URL.createObjectURL(blob), download: sourceName.replace(/\.[^.]*$/, "") + "-qfx.png" });
            document.body.append(link);
            link.click();
            link.remove();
            setTimeout(() => URL.revokeObjectURL(link.href), 10000);
        }, "image/png");
    });

    // ---- start ----
    for (const entry of catalogue.effects)
        $("add-effect").append(el("option", { value: entry.name, textContent: entry.name + (entry.alias ? ` (${entry.alias})` : ""), title: entry.summary }));
    $("add").addEventListener("click", () => addStep($("add-effect").value));
    body.dataset.results = "0";
    body.dataset.state = "idle";
    setSplit();
    setSource(testImage(720, 450), "test.png");
    addStep("color_grade", { contrast: 1.15, saturation: 1.2 });
    addStep("vignette", { strength: 0.6 });

    // For tests and the curious: the chain as the page holds it.
    window.playground = { chain, addStep, catalogue, setImage: setSource };
})();
