// What `npm pack` puts in the package: the licence it declares (MIT) with its text, the sources and
// the generated modules.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import test from "node:test";
import { fileURLToPath } from "node:url";

const pkg = join(dirname(fileURLToPath(import.meta.url)), "..");

test("the package carries its MIT licence", () => {
    const manifest = JSON.parse(readFileSync(join(pkg, "package.json"), "utf8"));
    assert.equal(manifest.license, "MIT");
    const run = spawnSync("npm", ["pack", "--dry-run", "--json", "--ignore-scripts"], { cwd: pkg, encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    const files = JSON.parse(run.stdout)[0].files.map((f) => f.path);
    for (const file of ["LICENSE", "package.json", "README.md", "src/index.js", "lib/wasm.js", "lib/catalogue.js"]) {
        assert.ok(files.includes(file), `${file} is not packed: ${files.join(", ")}`);
    }
    assert.equal(readFileSync(join(pkg, "LICENSE"), "utf8"), readFileSync(join(pkg, "..", "LICENSE"), "utf8"));
});
