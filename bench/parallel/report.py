#!/usr/bin/env python3
"""Markdown tables of one run of qfx_bench_parallel: milliseconds per call at each thread count with
the speed-up over one thread, OpenCV at its default thread count beside the blurs, and the banded
memcpy and table store that bound the per-word effects and the integral image.

usage: bench/parallel/report.py RESULTS.json
       (qfx_bench_parallel --benchmark_format=json --benchmark_out=RESULTS.json --benchmark_out_format=json)
"""
import json
import sys

ROWS = [  # (benchmark, label, OpenCV benchmark and argument, OpenCV label)
    ("gaussian_blur_s1", "`tq_fx_gaussian_blur` σ 1", ("GaussianBlur", 1), "`GaussianBlur` σ 1"),
    ("gaussian_blur_s3", "σ 3", ("GaussianBlur", 3), "σ 3"),
    ("gaussian_blur_s10", "σ 10", ("GaussianBlur", 10), "σ 10"),
    ("gaussian_blur_s30", "σ 30", ("GaussianBlur", 30), "σ 30"),
    ("box_blur_r1", "`tq_fx_box_blur_integral` r 1", ("boxFilter", 1), "`boxFilter` r 1"),
    ("box_blur_r100", "r 100", ("boxFilter", 100), "r 100"),
    ("integral_image", "`tq_fx_integral_image`", ("integral", 0), "`integral` (3 channels, 64-bit)"),
    ("bloom_s3", "`tq_fx_bloom` σ 3", None, ""),
    ("bloom_s12", "σ 12", None, ""),
    ("drop_shadow_s4", "`tq_fx_drop_shadow` σ 4", None, ""),
    ("tone_map_aces", "`tq_fx_tone_map_aces`", None, ""),
    ("color_grade", "`tq_fx_color_grade` saturation 1", None, ""),
    ("color_grade_saturation", "saturation 0.8", None, ""),
    ("vignette", "`tq_fx_vignette`", None, ""),
    ("film_grain", "`tq_fx_film_grain`", None, ""),
    ("scanlines", "`tq_fx_scanlines`", None, ""),
    ("chromatic_aberration", "`tq_fx_chromatic_aberration`", None, ""),
    ("glitch_displacement", "`tq_fx_glitch_displacement`", None, ""),
    ("memcpy", "memcpy of the image, in the same bands", None, ""),
    ("store_integral_tables", "store of 24 bytes a pixel (the integral image's tables), in bands", None, ""),
]


def fmt(ms):
    return f"{ms:.3g}" if ms < 100 else f"{ms:.0f}"


def main():
    data = json.load(open(sys.argv[1]))
    times = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        parts = b["name"].split("/")
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        times[(parts[0], int(parts[1]), int(parts[2]), int(parts[3]))] = b["real_time"] * scale
    threads = sorted({k[3] for k in times if k[0].startswith("BM_parallel_")})
    for width, height in ((1920, 1080), (3840, 2160)):
        print(f"| {width} × {height} | " + " | ".join(str(t) for t in threads) + " | OpenCV, default threads |")
        print("|---|" + "---|" * (len(threads) + 1))
        for name, label, peer, peer_label in ROWS:
            key = "BM_parallel_" + name
            if (key, width, height, threads[0]) not in times:
                continue
            one = times[(key, width, height, threads[0])]
            cells = [fmt(one)]
            for t in threads[1:]:
                ms = times[(key, width, height, t)]
                cells.append(f"{fmt(ms)} ({one / ms:.1f}×)")
            other = ""
            if peer is not None:
                ms = times.get(("BM_opencv_default_" + peer[0], width, height, peer[1]))
                other = f"{peer_label}: {fmt(ms)}" if ms is not None else ""
            print(f"| {label} | " + " | ".join(cells) + f" | {other} |")
        print()


if __name__ == "__main__":
    main()
