// The package's whole suite, for ctest and CI: fails where the development packages are missing
// (npm ci) and where any test skips, so that nothing is left out silently.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const pkg = join(dirname(fileURLToPath(import.meta.url)), "..");
for (const dep of ["playwright-core", "typescript"]) {
    if (!existsSync(join(pkg, "node_modules", dep))) {
        console.error(`js/node_modules/${dep} is missing: run \`npm ci\` in js/ (from the committed lock file)`);
        process.exit(1);
    }
}
const files = readdirSync(join(pkg, "test")).filter((f) => f.endsWith(".test.mjs")).map((f) => join("test", f));
const run = spawnSync(process.execPath, ["--test", "--test-reporter=tap", ...files], { cwd: pkg, encoding: "utf8", maxBuffer: 1 << 28 });
process.stdout.write(run.stdout);
process.stderr.write(run.stderr);
const skipped = /^# skipped (\d+)/m.exec(run.stdout);
if (run.status !== 0) process.exit(run.status ?? 1);
if (!skipped || Number(skipped[1]) !== 0) {
    const reasons = run.stdout.split("\n").filter((line) => /# SKIP/.test(line));
    console.error(`${skipped ? skipped[1] : "an unknown number of"} test(s) skipped:\n${reasons.join("\n")}`);
    process.exit(1);
}
