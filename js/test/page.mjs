// Shared by the playground's tests: a static server for docs/playground, and reading the page.
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

export const root = join(dirname(fileURLToPath(import.meta.url)), "../../docs/playground");
export const chromiumPath = process.env.QFX_CHROMIUM || "/usr/bin/chromium";
export const skip = existsSync(chromiumPath) ? false : `no Chromium at ${chromiumPath}`;
export const repo = join(root, "../..");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };

// The page's bundle: the committed one, or a fresh build (QFX_BUNDLE) served in its place.
export const bundle = process.env.QFX_BUNDLE;

// `isolated`: with the headers that make the page cross-origin isolated (shared memory, threads).
export function serve({ isolated = false } = {}) {
    const headers = isolated ? { "cross-origin-opener-policy": "same-origin", "cross-origin-embedder-policy": "require-corp" } : {};
    const server = createServer((req, res) => {
        const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
        const file = bundle && path === "/qfx.js" ? bundle : join(root, path === "/" ? "index.html" : path);
        if (!(file.startsWith(root) || file === bundle) || !existsSync(file)) { res.writeHead(404); res.end(); return; }
        res.writeHead(200, { ...headers, "content-type": TYPES[extname(file)] || "application/octet-stream" });
        res.end(readFileSync(file));
    });
    return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

export async function settled(page, results) {
    await page.waitForFunction((n) => document.body.dataset.state === "idle" && Number(document.body.dataset.results) >= n,
                               results, { timeout: 30000 });
}

// RGBA bytes leave the page as base64 (far quicker through the protocol than an array of numbers).
export const toBase64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
};

export const pixels = async (page, id) => Buffer.from(await page.evaluate(([canvasId, encode]) => {
    const canvas = document.getElementById(canvasId);
    return new Function("return " + encode)()(canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data);
}, [id, toBase64.toString()]), "base64");

// The RGBA bytes of a PNG (base64), decoded by the browser.
export const decodePng = async (page, base64) => Buffer.from(await page.evaluate(async ([b64, encode]) => {
    const bitmap = await createImageBitmap(await (await fetch("data:image/png;base64," + b64)).blob());
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    context.drawImage(bitmap, 0, 0);
    return new Function("return " + encode)()(context.getImageData(0, 0, bitmap.width, bitmap.height).data);
}, [base64, toBase64.toString()]), "base64");

// RGBA bytes to pixel words.
export function words(rgba) {
    const out = new Uint32Array(rgba.length / 4);
    for (let i = 0; i < out.length; i++)
        out[i] = ((rgba[4 * i + 3] << 24) | (rgba[4 * i] << 16) | (rgba[4 * i + 1] << 8) | rgba[4 * i + 2]) >>> 0;
    return out;
}

