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
import { copyFileSync, cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

import { bundle, chromiumPath, decodePng, pixels, repo, root, serve, settled, skip, words } from "./page.mjs";
import { CATALOGUE, firstDifference, nativeProgram, runNative } from "./words.mjs";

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
        await settled(local, 1);
        assert.equal(await local.isVisible("#error"), false);
        // Not cross-origin isolated there: one thread, and the page says why.
        assert.match(await local.textContent("#threads"), /^The effects run on one thread: the page is not cross-origin isolated/);
        if (folder !== root) rmSync(folder, { recursive: true, force: true });
        assert.deepEqual(errors, []);
    } finally {
        await browser.close();
        server.close();
    }
});
