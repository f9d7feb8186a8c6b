// Measures what docs/wasm.md states about the modules and rewrites those parts of it: the modules'
// sizes, and the exactness counts against the native library (scripts/measure-exactness.mjs on both
// modules). Each part sits between the marks <!-- measured NAME --> and <!-- /measured -->.
//   QFX_NATIVE_WORDS=build/default/tests/qfx_words node js/scripts/wasm-doc.mjs [calls per line]
import { spawnSync } from "node:child_process";
import { readFileSync, statSync, writeFileSync } from "node:fs";
import { cpus } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const pkg = join(dirname(fileURLToPath(import.meta.url)), "..");
const repo = join(pkg, "..");
const doc = join(repo, "docs/wasm.md");
const calls = Number(process.argv[2] || 200000);
const modules = { portable: join(repo, "build/wasm/wasm/quorvalith_fx.wasm"),
                  simd128: join(repo, "build/wasm/wasm/quorvalith_fx_simd128.wasm") };
const shared = join(repo, "build/wasm/wasm/quorvalith_fx_simd128_shared.wasm");
if (!process.env.QFX_NATIVE_WORDS) {
    console.error("QFX_NATIVE_WORDS must name the native words program (build/default/tests/qfx_words)");
    process.exit(1);
}
const kb = (path) => (statSync(path).size / 1000).toFixed(1);
const emcc = spawnSync("emcc", ["--version"], { encoding: "utf8" }).stdout?.split("\n")[0] ?? "emcc";

const sizes = `| module | size | what |
|---|---|---|
| \`quorvalith_fx.wasm\` | ${kb(modules.portable)} KB | WebAssembly 1.0 |
| \`quorvalith_fx_simd128.wasm\` | ${kb(modules.simd128)} KB | the same sources with \`-msimd128 -mnontrapping-fptoint -mbulk-memory -msign-ext\` and the hand-written 128-bit kernels |
| \`quorvalith_fx_simd128_shared.wasm\` | ${kb(shared)} KB | the SIMD module with atomics on an imported shared memory, and the band entries (\`wasm/bands.cpp\`) for several threads |

(emscripten ${(/\d+\.\d+\.\d+/.exec(emcc) || ["?"])[0]}; the package embeds all three as base64, about a third larger.)`;

const lines = {};
for (const [variant, path] of Object.entries(modules)) {
    const run = spawnSync(process.execPath, [join(pkg, "scripts/measure-exactness.mjs"), String(calls), path],
                          { encoding: "utf8", env: process.env, maxBuffer: 1 << 26 });
    if (run.status !== 0) { console.error(run.stderr); process.exit(1); }
    for (const line of run.stdout.split("\n")) {
        const m = /^(.*): (\d+) of (\d+) calls differ \((\d+) of (\d+) words\)$/.exec(line);
        if (m) (lines[m[1]] ??= {})[variant] = { calls: +m[2], of: +m[3], words: +m[4], wordsOf: +m[5] };
    }
}
const cell = (r) => (r.calls ? `${r.calls} calls (${r.words} of ${(r.wordsOf / 1e6).toFixed(1)} M words)` : `**0** of ${(r.wordsOf / 1e6).toFixed(1)} M words`);
const exactness = `Measured with ${calls.toLocaleString("en")} calls per line on ${cpus()[0].model}, Node ${process.versions.node}:

| calls | portable module | SIMD128 module |
|---|---|---|
${Object.entries(lines).map(([label, r]) => `| ${label} | ${cell(r.portable)} | ${cell(r.simd128)} |`).join("\n")}`;

let text = readFileSync(doc, "utf8");
for (const [name, body] of Object.entries({ sizes, exactness })) {
    const re = new RegExp(`(<!-- measured ${name} -->\\n)(?:(?!<!-- )[\\s\\S])*(<!-- /measured -->)`);
    if (!re.test(text)) { console.error(`docs/wasm.md has no <!-- measured ${name} --> part`); process.exit(1); }
    text = text.replace(re, (_, open, close) => open + body + "\n" + close);
}
writeFileSync(doc, text);
console.log(sizes + "\n\n" + exactness);
