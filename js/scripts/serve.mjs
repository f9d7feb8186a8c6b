// Serves docs/playground on 127.0.0.1 with the headers that make the page cross-origin isolated
// (Cross-Origin-Opener-Policy: same-origin, Cross-Origin-Embedder-Policy: require-corp), so that its
// worker may share the module's memory with helper threads and run the effects' bands on all cores.
//   node js/scripts/serve.mjs [port]       then open http://127.0.0.1:PORT/
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "../../docs/playground");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };

export function servePlayground(port = 0) {
    const server = createServer((req, res) => {
        const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
        const file = join(root, path === "/" ? "index.html" : path);
        if (!file.startsWith(root) || !existsSync(file)) { res.writeHead(404); res.end(); return; }
        res.writeHead(200, { "content-type": TYPES[extname(file)] || "application/octet-stream",
                             "cross-origin-opener-policy": "same-origin", "cross-origin-embedder-policy": "require-corp" });
        res.end(readFileSync(file));
    });
    return new Promise((resolve) => server.listen(port, "127.0.0.1", () => resolve(server)));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const server = await servePlayground(Number(process.argv[2] || 8000));
    console.log(`http://127.0.0.1:${server.address().port}/ (cross-origin isolated)`);
}
