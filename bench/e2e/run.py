#!/usr/bin/python3
"""End-to-end benchmark: whole commands, process start to finish, on generated photographs and flat
graphics, PNG to PNG and JPEG to JPEG, each with a Gaussian blur of sigma 3, on one core and on all
cores. Prints a Markdown table of wall times (median of --runs) and output sizes, qfx beside vips and
ImageMagick.

    bench/e2e/run.py [--qfx build/default/tools/qfx/qfx] [--images DIR] [--runs 3] [--sizes ...]
    bench/e2e/run.py --levels      qfx's PNG levels instead: size and time of each against level 6
    bench/e2e/run.py --batch 24    a batch of 24 copies of each image instead: qfx -o against one
                                   qfx or vips process per file, all cores

One core means `taskset -c 0` for every program, with VIPS_CONCURRENCY=1 and ImageMagick's
`-limit thread 1` besides. Settings: qfx at its defaults (PNG level 4, adaptive filters; JPEG quality
92); vips at its defaults for PNG (zlib level 6, no filter) and Q=92 for JPEG; ImageMagick through
libpng at zlib level 6 with adaptive filters (`-quality 65`, the serial reference for PNG sizes) and
quality 92 for JPEG, `-strip` so it adds no metadata.
"""
import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def machine():
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model}, {len(os.sched_getaffinity(0))} cores available, {platform.system()} {platform.release()}"


def commands(tool, source, target, one_core):
    ext = os.path.splitext(target)[1]
    if tool == "qfx":
        return [ARGS.qfx, source, target, "gaussian_blur:sigma=3"], {}
    if tool == "vips":
        env = {"VIPS_CONCURRENCY": "1"} if one_core else {}
        out = target + "[Q=92]" if ext == ".jpg" else target
        return ["vips", "gaussblur", source, out, "3"], env
    limit = ["-limit", "thread", "1"] if one_core else []
    quality = "92" if ext == ".jpg" else "65"
    return ["convert", *limit, source, "-blur", "0x3", "-strip", "-quality", quality, target], {}


def timed(argv, env, one_core, runs):
    if one_core:
        argv = ["taskset", "-c", str(min(os.sched_getaffinity(0))), *argv]
    full_env = dict(os.environ, **env)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv, env=full_env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--qfx", default=os.path.join(ROOT, "build/default/tools/qfx/qfx"))
    parser.add_argument("--images", default=os.path.join(tempfile.gettempdir(), "qfx-e2e-images"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", nargs="+", default=["1920x1080", "3840x2160"])
    parser.add_argument("--tools", nargs="+", default=["qfx", "vips", "magick"])
    parser.add_argument("--batch", type=int, default=0, metavar="N",
                        help="time a batch of N files per image instead (all cores)")
    parser.add_argument("--levels", action="store_true",
                        help="time qfx PNG to PNG (no effect) at every --png-level instead")
    global ARGS
    ARGS = parser.parse_args()
    if not os.access(ARGS.qfx, os.X_OK):
        sys.exit(f"no qfx at {ARGS.qfx} (build it first, or pass --qfx)")
    tools = [t for t in ARGS.tools if t == "qfx" or shutil.which("vips" if t == "vips" else "convert")]
    missing = [f"{k}_{s}.{e}" for s in ARGS.sizes for k in ("photo", "flat") for e in ("png", "jpg")
               if not os.path.exists(os.path.join(ARGS.images, f"{k}_{s}.{e}"))]
    if missing:
        subprocess.run([sys.executable, os.path.join(HERE, "make_images.py"), ARGS.images, *ARGS.sizes],
                       check=True, stdout=subprocess.DEVNULL)

    if ARGS.levels:
        return levels()
    if ARGS.batch:
        return batch(tools)
    print(f"Machine: {machine()}; median of {ARGS.runs} runs; Gaussian blur sigma 3; wall time in s, "
          "output in MB (10^6 bytes).\n")
    head = "| image | format | cores |" + "".join(f" {t} s | {t} MB |" for t in tools)
    if "qfx" in tools and "vips" in tools:
        head += " qfx / vips time |"
    print(head)
    print("|" + "---|" * (head.count("|") - 1))
    out_dir = tempfile.mkdtemp(prefix="qfx-e2e-")
    try:
        for size in ARGS.sizes:
            for kind in ("photo", "flat"):
                for ext in ("png", "jpg"):
                    source = os.path.join(ARGS.images, f"{kind}_{size}.{ext}")
                    for one_core in (True, False):
                        row = f"| {kind} {size} | {ext.upper().replace('JPG', 'JPEG')} | {'1' if one_core else 'all'} |"
                        # The tools take turns run by run, so load from elsewhere hits them alike.
                        samples = {tool: [] for tool in tools}
                        for _ in range(ARGS.runs):
                            for tool in tools:
                                argv, env = commands(tool, source, os.path.join(out_dir, f"{tool}.{ext}"), one_core)
                                samples[tool].append(timed(argv, env, one_core, 1))
                        seconds = {tool: statistics.median(samples[tool]) for tool in tools}
                        for tool in tools:
                            size_mb = os.path.getsize(os.path.join(out_dir, f"{tool}.{ext}")) / 1e6
                            row += f" {seconds[tool]:.3f} | {size_mb:.3f} |"
                        if "qfx" in seconds and "vips" in seconds:
                            row += f" {seconds['qfx'] / seconds['vips']:.2f} |"
                        print(row, flush=True)
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)


def batch(tools):
    """N copies of each image blurred and written in their format: `qfx -o` (files overlapping on one
    pool of threads) against one process per file, run as many at once as there are cores."""
    cores = len(os.sched_getaffinity(0))
    print(f"Machine: {machine()}; median of {ARGS.runs} runs; {ARGS.batch} files, Gaussian blur sigma 3, "
          f"all cores; one process per file runs {cores} at once (xargs -P {cores}).\n")
    head = "| files | qfx -o s |" + "".join(f" {t} per file s |" for t in tools)
    print(head)
    print("|" + "---|" * (head.count("|") - 1))
    work = tempfile.mkdtemp(prefix="qfx-e2e-")
    try:
        for size in ARGS.sizes:
            for kind in ("photo", "flat"):
                for ext in ("png", "jpg"):
                    source = os.path.join(ARGS.images, f"{kind}_{size}.{ext}")
                    inputs = os.path.join(work, "in")
                    shutil.rmtree(inputs, ignore_errors=True)
                    os.makedirs(inputs)
                    names = []
                    for i in range(ARGS.batch):
                        names.append(os.path.join(inputs, f"{i:03d}.{ext}"))
                        shutil.copyfile(source, names[-1])
                    out = os.path.join(work, "out")
                    os.makedirs(out, exist_ok=True)
                    fmt = ["--format", "jpeg"] if ext == "jpg" else []
                    row = f"| {ARGS.batch} × {kind} {size} {ext.upper().replace('JPG', 'JPEG')} |"
                    runs = {"qfx -o": ([ARGS.qfx, "-o", out, *fmt, *names, "gaussian_blur:sigma=3"], {})}
                    for tool in tools:
                        argv, env = commands(tool, "{}", os.path.join(out, "x"), False)
                        # one process per input, writing its output beside it
                        line = " ".join(a if a != "{}" else '"$0"' for a in argv)
                        line = line.replace(os.path.join(out, "x"), '"$0.out.' + ext + '"')
                        runs[tool] = (["sh", "-c", f"printf '%s\\n' \"$@\" | xargs -P {cores} -I@ sh -c '{line}' @",
                                       "sh", *names], env)
                    samples = {name: [] for name in runs}
                    for _ in range(ARGS.runs):  # taking turns, as in the main table
                        for name, (argv, env) in runs.items():
                            samples[name].append(timed(argv, env, False, 1))
                    for name in runs:
                        row += f" {statistics.median(samples[name]):.3f} |"
                    print(row, flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def levels():
    """qfx PNG to PNG without an effect at each level (adaptive filters), against level 6."""
    print(f"Machine: {machine()}; median of {ARGS.runs} runs; qfx IN.png OUT.png --png-level N; "
          "time and size relative to level 6 in brackets.\n")
    print("| image | level | 1 core s | all cores s | MB |")
    print("|---|---|---|---|---|")
    out_dir = tempfile.mkdtemp(prefix="qfx-e2e-")
    target = os.path.join(out_dir, "out.png")
    try:
        for size in ARGS.sizes:
            for kind in ("photo", "flat"):
                source = os.path.join(ARGS.images, f"{kind}_{size}.png")
                rows = {}
                for level in range(10):
                    argv = [ARGS.qfx, source, target, "--png-level", str(level)]
                    rows[level] = (timed(argv, {}, True, ARGS.runs), timed(argv, {}, False, ARGS.runs),
                                   os.path.getsize(target) / 1e6)
                ref = rows[6]
                for level, (one, many, mb) in rows.items():
                    print(f"| {kind} {size} | {level} | {one:.3f} ({one / ref[0]:.2f}) | {many:.3f} "
                          f"({many / ref[1]:.2f}) | {mb:.3f} ({mb / ref[2]:.2f}) |", flush=True)
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
