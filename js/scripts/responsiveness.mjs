// How the playground behaves on a 12-megapixel image in headless Chromium: the time of the starting
// chain in the worker, and the longest gap between animation frames on the page meanwhile.
//   node scripts/responsiveness.mjs [chromium]
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const repo = join(dirname(fileURLToPath(import.meta.url)), "../..");
const b = await chromium.launch({ executablePath: process.argv[2] || "/usr/bin/chromium", args: ["--no-sandbox"] });
const p = await b.newPage({ viewport: { width: 1360, height: 820 } });
await p.goto(pathToFileURL(join(repo, "docs/playground/index.html")).href);
await p.waitForFunction(() => document.body.dataset.state === "idle" && Number(document.body.dataset.results) >= 2);
const r = await p.evaluate(async () => {
  const w = 4000, h = 3000, d = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < d.length; i++) d[i] = (i * 2654435761 >>> 24) | (i % 4 === 3 ? 255 : 0);
  const n0 = Number(document.body.dataset.results);
  const t0 = performance.now();
  window.playground.setImage(new ImageData(d, w, h), "big.png");
  const tSet = performance.now() - t0;
  // main-thread responsiveness: largest gap between animation frames while the worker runs
  let last = performance.now(), worst = 0;
  await new Promise((resolve) => { const tick = () => { const now = performance.now(); worst = Math.max(worst, now - last); last = now; if (document.body.dataset.state === "idle" && Number(document.body.dataset.results) > n0) resolve(); else requestAnimationFrame(tick); }; requestAnimationFrame(tick); });
  return { tSet, total: performance.now() - t0, worstFrameGap: worst, status: document.getElementById("status").textContent };
});
console.log(r);
await b.close();
