// Run before `npm test`: makes lib/ from the WebAssembly modules, building them first where
// emscripten is installed, or says exactly what to run where it is not.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const pkg = join(dirname(fileURLToPath(import.meta.url)), "..");
const repo = join(pkg, "..");
const module = process.env.QFX_WASM || join(repo, "build/wasm/wasm/quorvalith_fx.wasm");
const run = (command, args, cwd) => {
    const result = spawnSync(command, args, { cwd, stdio: "inherit", env: { NODE_PATH: "/usr/share/nodejs", ...process.env } });
    if (result.status !== 0) process.exit(result.status ?? 1);
};
const found = (program) => spawnSync("sh", ["-c", `command -v ${program}`], { stdio: "ignore" }).status === 0;

if (!process.env.QFX_WASM && existsSync(join(repo, "CMakePresets.json"))) {
    if (found("emcc") && found("cmake")) {
        // Up to date in a second when nothing changed.
        if (!existsSync(join(repo, "build/wasm/build.ninja"))) run("cmake", ["--preset", "wasm"], repo);
        run("cmake", ["--build", "--preset", "wasm"], repo);
    } else if (!existsSync(module)) {
        console.error("The WebAssembly modules are not built and emscripten is not installed. In the repository's root:\n" +
                      "  apt-get install emscripten                              (Debian's, 3.1.6)\n" +
                      "  cmake --preset wasm && cmake --build --preset wasm\n" +
                      "then `npm test` again (or name built modules with QFX_WASM=path/to/quorvalith_fx.wasm).");
        process.exit(1);
    }
}
if (!existsSync(module)) {
    console.error(`no module at ${module}`);
    process.exit(1);
}
// The committed playground bundle is left alone: the page's test runs it, or QFX_BUNDLE's.
run(process.execPath, [join(pkg, "scripts/build.mjs"), "--no-bundle", module], pkg);
