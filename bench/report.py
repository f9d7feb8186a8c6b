#!/usr/bin/env python3
"""Runs the benchmark program once and prints a Markdown table: ns per pixel of every line and its
ratio to the memcpy line of the same image size measured in the same run.

usage: bench/report.py BUILD_DIR [--filter REGEX] [--all-sizes] [--min-time SECONDS]
"""
import argparse
import json
import os
import platform
import re
import subprocess
import sys


def run(build_dir, bench_filter, all_sizes, min_time, repetitions):
    exe = os.path.join(build_dir, "bench", "qfx_bench")
    env = dict(os.environ)
    if all_sizes:
        env["QFX_BENCH_ALL_SIZES"] = "1"
    cmd = [exe, "--benchmark_format=json", f"--benchmark_min_time={min_time}",
           f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true"]
    if bench_filter:
        cmd.append(f"--benchmark_filter=memcpy|{bench_filter}")
    out = subprocess.run(cmd, env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--filter", default="")
    parser.add_argument("--all-sizes", action="store_true")
    parser.add_argument("--min-time", default="0.2")
    parser.add_argument("--repetitions", type=int, default=3)
    args = parser.parse_args()
    data = run(args.build_dir, args.filter, args.all_sizes, args.min_time, args.repetitions)

    rows = []
    memcpy = {}
    for b in data["benchmarks"]:
        if args.repetitions > 1 and b.get("aggregate_name") != "median":
            continue
        name = re.sub(r"/real_time(_median)?$", "", b["run_name"] if "run_name" in b else b["name"])
        px = b.get("px")
        ns_per_px = b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]] / px
        size = f"{int(b['px'])}"
        m = re.search(r"/(\d+)/(\d+)", name)
        if m:
            size = f"{m.group(1)}x{m.group(2)}"
        if name.startswith("BM_memcpy/"):
            memcpy[size] = ns_per_px
        rows.append((name, size, ns_per_px))

    ctx = data["context"]
    print(f"Machine: {platform.processor() or platform.machine()}, {ctx.get('num_cpus')} CPUs at "
          f"{ctx.get('mhz_per_cpu')} MHz, one thread; medians of {args.repetitions} runs.\n")
    print("| benchmark | size | ns/px | × memcpy |")
    print("|---|---|---|---|")
    for name, size, ns in rows:
        ratio = f"{ns / memcpy[size]:.2f}" if size in memcpy else "–"
        print(f"| {name.removeprefix('BM_')} | {size} | {ns:.3f} | {ratio} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
