// The TypeScript declarations compile against a use of every part of the interface (test/usage.ts),
// with strict checks; wrong settings are type errors.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const pkg = join(dirname(fileURLToPath(import.meta.url)), "..");
const tsc = join(pkg, "node_modules/typescript/bin/tsc");

test("the declarations type a use of the package", { skip: existsSync(tsc) ? false : "typescript not installed (npm ci)" }, () => {
    const run = spawnSync(process.execPath, [tsc, "--noEmit", "--strict", "--target", "es2022", "--module", "nodenext",
        "--moduleResolution", "nodenext", "--lib", "es2022,dom", "--skipLibCheck", join(pkg, "test/usage.ts")], { cwd: pkg, encoding: "utf8" });
    assert.equal(run.status, 0, run.stdout + run.stderr);
});
