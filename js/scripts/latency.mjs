// How quickly the playground answers a change on a 12-megapixel picture (4000 x 3000) with a chain of
// five effects, in headless Chromium: served cross-origin isolated (the bands on every core the page
// may use) and opened from the folder (one thread). For a change to the last step and to the first,
// three times each: the time from the change to the new result on the canvas, and the longest gap
// between animation frames meanwhile. One run; the machine and its load are printed beside it.
//   node js/scripts/latency.mjs [chromium]
import { cpus, loadavg } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { servePlayground } from "./serve.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "../..");
const CHAIN = "color_grade:contrast=1.1,saturation=1.2 gaussian_blur:sigma=2 bloom:threshold=0.7,sigma=8 vignette:strength=0.5 film_grain:amount=0.05";
const browser = await chromium.launch({ executablePath: process.argv[2] || "/usr/bin/chromium", args: ["--no-sandbox"] });
const server = await servePlayground();
console.log(`${cpus()[0].model}, ${cpus().length} cores; load average before: ${loadavg().map((v) => v.toFixed(1)).join(" ")}`);
console.log(`chain: ${CHAIN}`);
for (const [label, url] of [["served cross-origin isolated", `http://127.0.0.1:${server.address().port}/`],
                            ["opened from the folder", pathToFileURL(join(repo, "docs/playground/index.html")).href]]) {
    const page = await browser.newPage({ viewport: { width: 1360, height: 820 } });
    await page.goto(url + "#chain=" + encodeURIComponent(CHAIN));
    await page.waitForFunction(() => document.body.dataset.state === "idle" && Number(document.body.dataset.results) >= 1 && document.body.dataset.workers);
    const result = await page.evaluate(async () => {
        const idle = (n) => new Promise((resolve) => {
            let last = performance.now(), worst = 0;
            const tick = () => {
                const now = performance.now();
                worst = Math.max(worst, now - last);
                last = now;
                if (document.body.dataset.state === "idle" && Number(document.body.dataset.results) > n) resolve(worst);
                else requestAnimationFrame(tick);
            };
            requestAnimationFrame(tick);
        });
        const w = 4000, h = 3000, d = new Uint8ClampedArray(w * h * 4);
        for (let i = 0; i < d.length; i++) d[i] = (i * 2654435761 >>> 24) | (i % 4 === 3 ? 255 : 0);
        let n = Number(document.body.dataset.results);
        let t0 = performance.now();
        window.playground.setImage(new ImageData(d, w, h), "big.png");
        const firstGap = await idle(n);
        const first = { ms: performance.now() - t0, gap: firstGap, status: document.getElementById("status").textContent };
        const change = async (index, name, value) => {
            n = Number(document.body.dataset.results);
            const id = window.playground.chain[index].id;
            const field = document.querySelector(`input[data-kind=number][data-step="${id}"][data-param="${name}"]`);
            const started = performance.now();
            field.value = String(value);
            field.dispatchEvent(new Event("input"));
            const gap = await idle(n);
            return { ms: performance.now() - started, gap, status: document.getElementById("status").textContent };
        };
        const last = [], firstStep = [];
        for (let k = 0; k < 3; k++) last.push(await change(4, "amount", 0.06 + 0.01 * k));
        for (let k = 0; k < 3; k++) firstStep.push(await change(0, "contrast", 1.2 + 0.1 * k));
        return { threads: document.getElementById("threads").textContent, first, last, firstStep };
    });
    console.log(`\n${label}: ${result.threads}`);
    const show = (r) => `${r.ms.toFixed(0)} ms (longest frame gap ${r.gap.toFixed(0)} ms; ${r.status})`;
    console.log(`  whole chain on a new picture: ${show(result.first)}`);
    result.last.forEach((r) => console.log(`  change to the last step:  ${show(r)}`));
    result.firstStep.forEach((r) => console.log(`  change to the first step: ${show(r)}`));
    await page.close();
}
console.log(`\nload average after: ${loadavg().map((v) => v.toFixed(1)).join(" ")}`);
await browser.close();
server.close();
