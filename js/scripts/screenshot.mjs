// The README's picture of the playground: the page from its folder in headless Chromium, the
// starting chain plus a bloom, written to docs/images/playground.png.
//   node scripts/screenshot.mjs [chromium]
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const repo = join(dirname(fileURLToPath(import.meta.url)), "../..");
const browser = await chromium.launch({ executablePath: process.argv[2] || "/usr/bin/chromium", args: ["--no-sandbox"] });
const page = await browser.newPage({ viewport: { width: 1360, height: 820 } });
await page.goto(pathToFileURL(join(repo, "docs/playground/index.html")).href);
await page.evaluate(() => window.playground.addStep("bloom", { threshold: 0.7, intensity: 1.5, sigma: 12 }));
await page.waitForFunction(() => document.body.dataset.state === "idle" && /^3 effects/.test(document.getElementById("status").textContent));
await page.screenshot({ path: join(repo, "docs/images/playground.png") });
await browser.close();
