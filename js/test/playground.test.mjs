// The playground page in headless Chromium: served from a static server on 127.0.0.1 and opened from
// its folder, a chain built through the page's controls gives, on its canvas, the native library's
// words for the same chain on the same image; an invalid value shows an error and keeps the picture.
// The qfx command line and the Python call the page shows give the same picture when run.
// Needs Chromium (QFX_CHROMIUM, or /usr/bin/chromium); the native comparison needs QFX_NATIVE_WORDS,
// running the shown command QFX_CLI (the qfx program), the shown Python QFX_PYTHON_LIBRARY (the
// shared library for the binding in python/; the interpreter QFX_PYTHON, or /usr/bin/python3).
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { createServer } from "node:http";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { CATALOGUE, firstDifference, nativeProgram, runNative } from "./words.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "../../docs/playground");
const chromiumPath = process.env.QFX_CHROMIUM || "/usr/bin/chromium";
const skip = existsSync(chromiumPath) ? false : `no Chromium at ${chromiumPath}`;

const repo = join(root, "../..");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };

// The page's bundle: the committed one, or a fresh build (QFX_BUNDLE) served in its place.
const bundle = process.env.QFX_BUNDLE;

function serve() {
    const server = createServer((req, res) => {
        const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
        const file = bundle && path === "/qfx.js" ? bundle : join(root, path === "/" ? "index.html" : path);
        if (!(file.startsWith(root) || file === bundle) || !existsSync(file)) { res.writeHead(404); res.end(); return; }
        res.writeHead(200, { "content-type": TYPES[extname(file)] || "application/octet-stream" });
        res.end(readFileSync(file));
    });
    return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function settled(page, results) {
    await page.waitForFunction((n) => document.body.dataset.state === "idle" && Number(document.body.dataset.results) >= n,
                               results, { timeout: 30000 });
}

// RGBA bytes leave the page as base64 (far quicker through the protocol than an array of numbers).
const toBase64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
};

const pixels = async (page, id) => Buffer.from(await page.evaluate(([canvasId, encode]) => {
    const canvas = document.getElementById(canvasId);
    return new Function("return " + encode)()(canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data);
}, [id, toBase64.toString()]), "base64");

// The RGBA bytes of a PNG (base64), decoded by the browser.
const decodePng = async (page, base64) => Buffer.from(await page.evaluate(async ([b64, encode]) => {
    const bitmap = await createImageBitmap(await (await fetch("data:image/png;base64," + b64)).blob());
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    context.drawImage(bitmap, 0, 0);
    return new Function("return " + encode)()(context.getImageData(0, 0, bitmap.width, bitmap.height).data);
}, [base64, toBase64.toString()]), "base64");

// RGBA bytes to pixel words.
function words(rgba) {
    const out = new Uint32Array(rgba.length / 4);
    for (let i = 0; i < out.length; i++)
        out[i] = ((rgba[4 * i + 3] << 24) | (rgba[4 * i] << 16) | (rgba[4 * i + 1] << 8) | rgba[4 * i + 2]) >>> 0;
    return out;
}

// The chain through the native library, one step after the other.
function nativeChain(image, width, height, chain) {
    let current = image;
    for (const step of chain) {
        const entry = CATALOGUE.effects.find((e) => e.name === step.effect);
        const params = entry.params.map((p) => step.params[p.name]);
        if (entry.call === "tables") continue;  // leaves the image as it is
        [{ words: current }] = runNative([{ effect: step.effect, width, height, stride: width * 4, params, separate: false, words: current }]);
    }
    return current;
}

test("the playground applies a chain exactly and reports invalid values", { skip, timeout: 120000 }, async () => {
    const { chromium } = await import("playwright-core");
    const server = await serve();
    const browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox"] });
    try {
        const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
        const errors = [];
        page.on("pageerror", (e) => errors.push(e.message));
        await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
        await settled(page, 1);
        assert.match(await page.textContent("#image-info"), /test\.png, 720 × 450/);

        // Replace the starting chain with one built through the controls.
        while (await page.locator("#chain > li").count()) await page.locator("#chain > li button[title=remove]").first().click();
        const add = async (effect) => { await page.selectOption("#add-effect", effect); await page.click("#add"); };
        const set = async (index, name, value) => {
            const step = await page.evaluate((i) => window.playground.chain[i].id, index);
            await page.fill(`input[data-kind=number][data-step="${step}"][data-param="${name}"]`, String(value));
        };
        await add("gaussian_blur"); await set(0, "sigma", 2.5);
        await add("chromatic_aberration"); await set(1, "amount_x", 4); await set(1, "angle", 0.3);
        await add("bloom"); await set(2, "threshold", 0.6);
        await add("vignette");
        await add("film_grain"); await set(4, "seed", 77);
        await add("glitch_displacement");
        await add("color_grade"); await set(6, "gamma", 1.8);
        let results = Number(await page.getAttribute("body", "data-results"));
        await settled(page, results);
        assert.equal(await page.textContent("#cli"),
            "qfx test.png output.png gaussian_blur:sigma=2.5 chromatic_aberration:amount_x=4,angle=0.3 " +
            "bloom:threshold=0.6 vignette film_grain:seed=77 glitch_displacement color_grade:gamma=1.8");
        assert.match(await page.textContent("#python"), /qfx\.gaussian_blur\(img, sigma=2\.5\)\nqfx\.chromatic_aberration\(img, amount_x=4, angle=0\.3\)/);

        const result = await pixels(page, "result");
        assert.equal(result.length, 720 * 450 * 4);
        if (nativeProgram) {
            const chain = await page.evaluate(() => window.playground.chain.map(({ effect, params }) => ({ effect, params })));
            const expected = nativeChain(words(await pixels(page, "original")), 720, 450, chain);
            const got = words(result);
            const at = firstDifference(got, expected);
            assert.equal(at, -1, `canvas word ${at}: ${got[at]?.toString(16)} against native ${expected[at]?.toString(16)}`);
        }
        if (process.env.QFX_SCREENSHOT) await page.screenshot({ path: process.env.QFX_SCREENSHOT });

        // The shown command line and Python call, run on the original saved as PNG, give the canvas.
        const hosts = [];
        if (process.env.QFX_CLI) {
            const [, ...args] = (await page.textContent("#cli")).split(" ");
            hosts.push(["qfx", process.env.QFX_CLI, args, {}]);
        }
        if (process.env.QFX_PYTHON_LIBRARY) {
            hosts.push(["python", process.env.QFX_PYTHON || "/usr/bin/python3", ["-c", await page.textContent("#python")],
                        { PYTHONPATH: join(repo, "python"), QUORVALITH_FX_LIBRARY: process.env.QFX_PYTHON_LIBRARY }]);
        }
        for (const [host, program, args, env] of hosts) {
            const dir = mkdtempSync(join(tmpdir(), "qfx-playground-"));
            try {
                const png = await page.evaluate(() => document.getElementById("original").toDataURL("image/png"));
                writeFileSync(join(dir, "test.png"), Buffer.from(png.split(",")[1], "base64"));
                const run = spawnSync(program, args, { cwd: dir, env: { ...process.env, ...env }, encoding: "utf8" });
                assert.equal(run.status, 0, `${host}: ${run.stderr}`);
                const out = readFileSync(join(dir, "output.png")).toString("base64");
                assert.equal(firstDifference(words(await decodePng(page, out)), words(result)), -1, `${host} output differs from the canvas`);
            } finally {
                rmSync(dir, { recursive: true, force: true });
            }
        }

        // Saved as PNG: the canvas's pixels.
        const [download] = await Promise.all([page.waitForEvent("download"), page.click("#save")]);
        assert.equal(download.suggestedFilename(), "test-qfx.png");
        const saved = readFileSync(await download.path()).toString("base64");
        assert.equal(firstDifference(words(await decodePng(page, saved)), words(result)), -1, "saved PNG");

        // An invalid value: the error names it, the result stays as it was.
        await set(0, "sigma", -3);
        assert.equal(await page.isVisible("#error"), true);
        assert.match(await page.textContent("#error"), /step 1, gaussian_blur: sigma=-3 is out of range \(a number above 0\)/);
        assert.equal(await page.locator("input.bad[data-kind=number][data-param=sigma]").count(), 1);
        await page.waitForTimeout(200);
        assert.deepEqual(await pixels(page, "result"), result);
        // Corrected, the chain runs again and the error goes.
        results = Number(await page.getAttribute("body", "data-results"));
        await set(0, "sigma", 2.5);
        await settled(page, results + 1);
        assert.equal(await page.isVisible("#error"), false);
        assert.deepEqual(await pixels(page, "result"), result);

        // A file that is no image: an error on the page, the picture kept.
        await page.setInputFiles("#file", { name: "notes.png", mimeType: "image/png", buffer: Buffer.from("not a picture") });
        await page.waitForSelector("#error:not([hidden])");
        assert.match(await page.textContent("#error"), /Cannot open notes\.png as an image/);
        assert.deepEqual(await pixels(page, "result"), result);

        // A real picture by the file picker replaces the image, and the chain runs on it.
        results = Number(await page.getAttribute("body", "data-results"));
        await page.setInputFiles("#file", join(repo, "docs/images/original.png"));
        await settled(page, results + 1);
        assert.match(await page.textContent("#image-info"), /^original\.png, \d+ × \d+$/);
        assert.match(await page.textContent("#cli"), /^qfx original\.png output\.png gaussian_blur:sigma=2\.5 /);
        assert.equal(await page.isVisible("#error"), false);

        // Opened from the folder itself (file://): the worker and the module start there too.
        const local = await browser.newPage();
        local.on("pageerror", (e) => errors.push(e.message));
        let folder = root;
        if (bundle) {
            folder = mkdtempSync(join(tmpdir(), "qfx-page-"));
            cpSync(root, folder, { recursive: true });
            copyFileSync(bundle, join(folder, "qfx.js"));
        }
        await local.goto(pathToFileURL(join(folder, "index.html")).href);
        await settled(local, 2);
        assert.equal(await local.isVisible("#error"), false);
        if (folder !== root) rmSync(folder, { recursive: true, force: true });
        assert.deepEqual(errors, []);
    } finally {
        await browser.close();
        server.close();
    }
});
