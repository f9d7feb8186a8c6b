// The playground's features in headless Chromium: a translucent picture with a colour profile gives,
// in the page and in its saved PNG, the bytes the shown qfx command writes; a JPEG reads as qfx
// reads it; only the steps from a changed one are recomputed; steps switch off, move and go; the
// chain lives in the address, comes from a pasted command or a preset; errors sit beside their
// fields; export in three formats with quality; zoom, pan and 1:1; cancel; a 420-pixel-wide layout.
// Needs Chromium; the comparisons with qfx need QFX_CLI.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync, inflateSync } from "node:zlib";

import { decodePng, encodePng } from "../src/png.js";
import { chromiumPath, repo, serve, settled, skip } from "./page.mjs";
import { generator } from "./words.mjs";

const cli = process.env.QFX_CLI;

// A small well-formed RGB display profile (header, empty tag table, incompressible padding).
function iccProfile() {
    const g = generator(7);
    const p = Buffer.alloc(400);
    for (let i = 132; i < p.length; i++) p[i] = g.int(0, 255);
    p.writeUInt32BE(p.length, 0);
    p.writeUInt32BE(0x02100000, 8);
    p.write("mntrRGB XYZ ", 12, "latin1");
    p.write("acsp", 36, "latin1");
    p.writeUInt32BE(0x0000f6d6, 68); p.writeUInt32BE(0x00010000, 72); p.writeUInt32BE(0x0000d32d, 76);
    return p;
}

// A logo with soft alpha on a transparent field, and a profile.
async function logoPng(width, height, opaque = false) {
    const data = new Uint8ClampedArray(width * height * 4);
    for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) {
        const i = 4 * (y * width + x), d = Math.hypot(x - width / 2, y - height / 2);
        data[i] = 250 - (3 * x) % 200; data[i + 1] = 40 + (5 * y) % 200; data[i + 2] = (x * y) & 255;
        data[i + 3] = opaque ? 255 : Math.max(0, Math.min(255, Math.round(255 * (height / 2.5 - d) / 8)));
    }
    const iccp = new Uint8Array([...Buffer.from("Adobe RGB (1998)\0\0"), ...deflateSync(iccProfile())]);
    return Buffer.from(await encodePng(data, width, height, iccp));
}

const result = async (page) => Buffer.from(await page.evaluate(() => {
    const r = window.playground.result();
    let text = "";
    for (let i = 0; i < r.data.length; i += 0x8000) text += String.fromCharCode.apply(null, r.data.subarray(i, i + 0x8000));
    return btoa(text);
}), "base64");

async function download(page, format, quality) {
    await page.selectOption("#format", format);
    if (quality !== undefined) await page.fill("#quality", String(quality));
    const [file] = await Promise.all([page.waitForEvent("download"), page.click("#save")]);
    return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
}

const runs = (page) => page.evaluate(() => Number(document.body.dataset.results));
async function afterChange(page, change) {
    const before = await runs(page);
    await change();
    await settled(page, before + 1);
    return page.textContent("#status");
}

test("the playground's features", { skip, timeout: 240000 }, async (t) => {
    const { chromium } = await import("playwright-core");
    const server = await serve({ isolated: true });
    const browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox"] });
    const dir = mkdtempSync(join(tmpdir(), "qfx-features-"));
    const base = `http://127.0.0.1:${server.address().port}/index.html`;
    const errors = [];
    try {
        const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
        page.on("pageerror", (e) => errors.push(e.message));
        await page.goto(base);
        await settled(page, 1);

        await t.test("served cross-origin isolated, the page runs the bands on all the cores it may use", async () => {
            assert.equal(await page.evaluate(() => self.crossOriginIsolated), true);
            await page.waitForFunction(() => document.body.dataset.workers !== undefined);
            const cores = await page.evaluate(() => Math.min(16, navigator.hardwareConcurrency));
            assert.equal(await page.getAttribute("body", "data-workers"), String(cores));
            assert.match(await page.textContent("#threads"), new RegExp(`^The effects run on ${cores} threads`));
        });

        await t.test("a translucent, profiled PNG: the page and its saved file equal qfx's output", { skip: cli ? false : "QFX_CLI is not set" }, async () => {
            writeFileSync(join(dir, "logo.png"), await logoPng(90, 60));
            await afterChange(page, () => page.setInputFiles("#file", join(dir, "logo.png")));
            await page.fill("#command", "qfx logo.png out.png drop_shadow:offset_x=3,offset_y=-2,sigma=2,grow=1 bloom:threshold=0.3,sigma=3");
            await afterChange(page, () => page.click("#command-apply"));
            const shown = await page.textContent("#cli");
            assert.equal(shown, "qfx logo.png output.png drop_shadow:offset_x=3,offset_y=-2,sigma=2,grow=1 bloom:threshold=0.3,sigma=3");
            const run = spawnSync(cli, shown.split(" ").slice(1), { cwd: dir, encoding: "utf8" });
            assert.equal(run.status, 0, run.stderr);
            const written = await decodePng(readFileSync(join(dir, "output.png")));
            const got = await result(page);
            const size = await page.evaluate(() => [window.playground.result().width, window.playground.result().height]);
            assert.deepEqual(size, [written.width, written.height], "the grown canvas");
            assert.ok(written.width > 90 && written.height > 60);
            let differ = 0;
            for (let i = 0; i < got.length; i++) if (got[i] !== written.data[i]) differ++;
            assert.equal(differ, 0, "bytes of the page's result differ from qfx's");
            const saved = await download(page, "png");
            assert.equal(saved.name, "logo-qfx.png");
            const file = await decodePng(saved.bytes);
            assert.deepEqual(Buffer.from(file.data), got, "the saved PNG");
            const profile = (chunk) => inflateSync(chunk.subarray(chunk.indexOf(0) + 2));
            assert.deepEqual(profile(file.iccp), profile(written.iccp), "the profile is carried as qfx carries it");
            const python = await page.textContent("#python");
            if (process.env.QFX_PYTHON_LIBRARY) {
                // The shown Python, run: the same bytes.
                const py = spawnSync(process.env.QFX_PYTHON || "/usr/bin/python3", ["-c", python], { cwd: dir, encoding: "utf8",
                    env: { ...process.env, PYTHONPATH: join(repo, "python"), QUORVALITH_FX_LIBRARY: process.env.QFX_PYTHON_LIBRARY } });
                assert.equal(py.status, 0, py.stderr);
                const fromPython = await decodePng(readFileSync(join(dir, "output.png")));
                assert.deepEqual([fromPython.width, fromPython.height], size);
                assert.deepEqual(Buffer.from(fromPython.data), got, "the shown Python's output");
            }
        });

        await t.test("a JPEG with a profile reads as qfx reads it", { skip: cli ? false : "QFX_CLI is not set" }, async () => {
            writeFileSync(join(dir, "photo.png"), await logoPng(67, 45, true));
            for (const args of [["photo.png", "photo.jpg"], ["photo.jpg", "decoded.png"]]) {
                const run = spawnSync(cli, args, { cwd: dir, encoding: "utf8" });
                assert.equal(run.status, 0, run.stderr);
            }
            const expected = await decodePng(readFileSync(join(dir, "decoded.png")));
            await afterChange(page, () => page.setInputFiles("#file", join(dir, "photo.jpg")));
            const source = Buffer.from(await page.evaluate(() => btoa(String.fromCharCode(...window.playground.source().data))), "base64");
            let differ = 0, worst = 0;
            for (let i = 0; i < source.length; i++) {
                const d = Math.abs(source[i] - expected.data[i]);
                if (d) differ++;
                worst = Math.max(worst, d);
            }
            assert.equal(differ, 0, `${differ} bytes differ from qfx's decode (at most ${worst})`);
        });

        await t.test("only the steps from a changed one run again; on/off, order and removal", async () => {
            await afterChange(page, () => page.click("#builtin"));
            await afterChange(page, () => page.evaluate(() => window.playground.setChain(
                window.playground.parseSteps("gaussian_blur:sigma=2 color_grade:contrast=1.2 vignette:strength=0.4"))));
            const field = async (index, name) => {
                const id = await page.evaluate((i) => window.playground.chain[i].id, index);
                return page.locator(`input[data-kind=number][data-step="${id}"][data-param="${name}"]`);
            };
            assert.match(await afterChange(page, async () => (await field(2, "strength")).fill("0.7")), /\(1 computed, 2 kept;/);
            assert.match(await afterChange(page, async () => (await field(1, "contrast")).fill("1.3")), /\(2 computed, 1 kept;/);
            assert.match(await afterChange(page, async () => (await field(0, "sigma")).fill("2.5")), /\(3 computed, 0 kept;/);
            // Off: left out of the commands, marked in the address.
            await afterChange(page, () => page.locator("#chain > li").nth(1).locator("input[type=checkbox]").first().uncheck());
            assert.equal(await page.textContent("#cli"), "qfx test.png output.png gaussian_blur:sigma=2.5 vignette:strength=0.7");
            assert.match(decodeURIComponent(new URL(page.url()).hash), /^#chain=gaussian_blur:sigma=2\.5 !color_grade:contrast=1\.3 vignette:strength=0\.7$/);
            // Moved and removed.
            await afterChange(page, () => page.locator("#chain > li").nth(0).locator("button[title=later]").click());
            assert.equal(await page.textContent("#cli"), "qfx test.png output.png gaussian_blur:sigma=2.5 vignette:strength=0.7");
            assert.deepEqual(await page.evaluate(() => window.playground.chain.map((s) => s.effect)), ["color_grade", "gaussian_blur", "vignette"]);
            await afterChange(page, () => page.locator("#chain > li").nth(2).locator("button[title=remove]").click());
            assert.equal(await page.textContent("#cli"), "qfx test.png output.png gaussian_blur:sigma=2.5");
        });

        await t.test("the chain from the address, a pasted command and a preset", async () => {
            const shared = await browser.newPage({ viewport: { width: 1200, height: 800 } });
            shared.on("pageerror", (e) => errors.push(e.message));
            await shared.goto(base + "#chain=" + encodeURIComponent("blur:sigma=1.5 !scanlines:spacing=3 shadow:grow=1,shadow_color=#80102030"));
            await settled(shared, 1);
            assert.equal(await shared.textContent("#cli"), "qfx test.png output.png gaussian_blur:sigma=1.5 drop_shadow:shadow_color=#80102030,grow=1");
            assert.equal(await shared.locator("#chain > li.off").count(), 1);
            await shared.fill("#command", "qfx -j 2 in.jpg out.png aces:exposure=1.3 grain:seed=3000000000,amount=0.1");
            await afterChange(shared, () => shared.click("#command-apply"));
            assert.equal(await shared.textContent("#cli"), "qfx test.png output.png tone_map_aces:exposure=1.3 film_grain:amount=0.1,seed=3000000000");
            await shared.fill("#command", "qfx in.png out.png blur:sigmaa=2");
            await shared.click("#command-apply");
            assert.match(await shared.textContent("#error"), /The command: gaussian_blur: unknown parameter 'sigmaa'/);
            await afterChange(shared, () => shared.selectOption("#preset", "Film look"));
            assert.equal(await shared.locator("#chain > li").count(), 4);
            assert.deepEqual(await shared.evaluate(() => [...document.querySelectorAll("#add-effect option")].map((o) => o.value).filter((v) => v === "integral_image")), []);
            await shared.close();
        });

        await t.test("an error sits beside its field, and the picture stays", async () => {
            const before = await result(page);
            const id = await page.evaluate(() => window.playground.chain.find((s) => s.effect === "gaussian_blur").id);
            await page.fill(`input[data-kind=number][data-step="${id}"][data-param="sigma"]`, "-3");
            assert.match(await page.textContent(`.field-error[data-step="${id}"][data-param="sigma"]`), /^gaussian_blur: sigma=-3 is out of range/);
            assert.ok(await page.isVisible(`.field-error[data-step="${id}"][data-param="sigma"]`));
            assert.deepEqual(await result(page), before);
            await afterChange(page, () => page.fill(`input[data-kind=number][data-step="${id}"][data-param="sigma"]`, "2.5"));
            assert.equal(await page.textContent(`.field-error[data-step="${id}"][data-param="sigma"]`), "");
        });

        await t.test("export as PNG, JPEG and WebP with quality", async () => {
            const png = await download(page, "png");
            assert.deepEqual(Buffer.from((await decodePng(png.bytes)).data), await result(page));
            assert.equal(await page.isHidden("#quality-box"), true);
            const low = await download(page, "jpeg", 20), high = await download(page, "jpeg", 95);
            assert.equal(low.name, "test-qfx.jpg");
            assert.deepEqual([...low.bytes.subarray(0, 3)], [0xff, 0xd8, 0xff]);
            assert.ok(low.bytes.length < high.bytes.length, "quality changes the JPEG");
            const webp = await download(page, "webp", 50);
            assert.equal(webp.name, "test-qfx.webp");
            assert.equal(webp.bytes.subarray(8, 12).toString("latin1"), "WEBP");
        });

        await t.test("zoom, 1:1 with pixelated rendering, pan", async () => {
            const transform = () => page.evaluate(() => getComputedStyle(document.getElementById("result")).transform);
            assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("result")).imageRendering), "pixelated");
            await page.click("#zoom-1");
            assert.equal(await page.getAttribute("#stage", "data-zoom"), "1");
            await page.click("#zoom-in");
            await page.click("#zoom-in");
            assert.equal(await page.getAttribute("#stage", "data-zoom"), "4");
            assert.match(await page.textContent("#zoom"), /^400 %$/);
            const before = await transform();
            const box = await page.locator("#pane-result").boundingBox();
            await page.mouse.move(box.x + box.width * 0.7, box.y + 50);
            await page.mouse.down();
            await page.mouse.move(box.x + box.width * 0.7 - 120, box.y + 90, { steps: 4 });
            await page.mouse.up();
            const after = await transform();
            assert.notEqual(after, before);
            const [, , , , x0, y0] = before.match(/-?[\d.]+/g).map(Number), [, , , , x1, y1] = after.match(/-?[\d.]+/g).map(Number);
            assert.deepEqual([x1 - x0, y1 - y0], [-120, 40], "the picture follows the pointer");
            await page.mouse.move(box.x + 100, box.y + 100);
            await page.mouse.wheel(0, 300);
            assert.equal(await page.getAttribute("#stage", "data-zoom"), "2");
            if (process.env.QFX_SCREENSHOTS) {
                await page.evaluate(() => scrollTo(0, 0));
                await page.screenshot({ path: join(process.env.QFX_SCREENSHOTS, "playground-zoom.png") });
            }
            await page.click("#zoom-fit");
        });

        await t.test("cancel stops a chain between steps and keeps the last result", async () => {
            const before = await result(page);
            const status = await page.textContent("#status");
            // The cancel reaches the worker before its first step (it reads its messages between steps).
            await page.evaluate(() => {
                window.playground.setChain(window.playground.parseSteps("blur:sigma=30 glow:sigma=30 shadow:sigma=30"));
                document.getElementById("cancel").click();
            });
            await page.waitForFunction(() => document.body.dataset.state === "idle", null, { timeout: 60000 });
            assert.match(await page.textContent("#status"), /^cancelled; the result shown is of the chain before$/);
            assert.notEqual(status, await page.textContent("#status"));
            assert.equal(await page.isDisabled("#cancel"), true);
            assert.deepEqual(await result(page), before);
            // The next change runs the whole chain.
            assert.match(await afterChange(page, () => page.locator("#chain > li").nth(0).locator("input[type=number]").first().fill("20")),
                         /\(3 computed, 0 kept;/);
        });

        await t.test("420 pixels wide: nothing runs off the side", async () => {
            const narrow = await browser.newPage({ viewport: { width: 420, height: 860 } });
            narrow.on("pageerror", (e) => errors.push(e.message));
            await narrow.goto(base + "#chain=" + encodeURIComponent("glow:threshold=0.6 shadow vignette"));
            await settled(narrow, 1);
            const widths = await narrow.evaluate(() => ({
                page: document.documentElement.scrollWidth,
                widest: Math.max(...[...document.querySelectorAll("#controls *, #view *")].map((e) => e.getBoundingClientRect().right)),
            }));
            assert.ok(widths.page <= 420, `the page is ${widths.page} px wide`);
            assert.ok(widths.widest <= 420, `an element reaches ${widths.widest} px`);
            const stage = await narrow.locator("#stage").boundingBox();
            assert.ok(stage.width > 300 && stage.height > 200, "the picture keeps its room");
            if (process.env.QFX_SCREENSHOTS) await narrow.screenshot({ path: join(process.env.QFX_SCREENSHOTS, "playground-narrow.png"), fullPage: false });
            await narrow.close();
        });
        if (process.env.QFX_SCREENSHOTS) {
            const shot = await browser.newPage({ viewport: { width: 1400, height: 900 } });
            await shot.goto(base + "#chain=" + encodeURIComponent("color_grade:contrast=1.15,saturation=1.2 bloom:threshold=0.7,intensity=1.5,sigma=12 vignette:strength=0.6"));
            await settled(shot, 1);
            await shot.screenshot({ path: join(process.env.QFX_SCREENSHOTS, "playground.png") });
            await shot.close();
        }
        assert.deepEqual(errors, []);
    } finally {
        rmSync(dir, { recursive: true, force: true });
        await browser.close();
        server.close();
    }
});
