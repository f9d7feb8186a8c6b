#!/usr/bin/env python3
"""Frames per second of the effects on video frames: through the GStreamer element qfx and through
`qfx --raw`, beside the equivalent ffmpeg filters, on the same frames in the same run, on one thread
and on every core, at 1920x1080 and 3840x2160.

    python3 bench/video/run.py [--build build/default] [--frames-hd 96] [--frames-uhd 24] [--repeat 2]

The frames are ffmpeg's testsrc2 as raw BGRA, written once to a scratch folder. Every tool reads them
from that file (in the page cache) and writes BGRA frames to a sink:
  ffmpeg     ffmpeg -f rawvideo -pix_fmt bgra -i FRAMES -vf FILTERS,format=bgra -f null -
  qfx --raw  qfx --raw WxH FRAMES /dev/null CHAIN
  element    gst-launch-1.0 filesrc ! rawvideoparse ! qfx effects=CHAIN ! fakesink
and fps is frames / wall time of the whole command (start-up and reading included), the best of
--repeat runs. `net` takes off the time of the same command passing the frames through untouched
(ffmpeg -vf format=bgra, qfx --raw with no effect, the element with none): the effect's own cost.
`in-process` is the element alone (qfx_element_bench: frames pushed through it in place, no reading),
beside a memcpy of one frame in the same process. Prints a Markdown table.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

# (name, qfx chain, ffmpeg filters or None)
CASES = [
    ("gaussian blur σ 3", "gaussian_blur:sigma=3", "gblur=sigma=3"),
    ("box blur r 10", "box_blur_integral:box_radius=10", "boxblur=10:1"),
    ("vignette", "vignette", "vignette"),
    ("film grain", "film_grain:amount=0.08", "noise=alls=20:allf=t"),
    ("colour grade", "color_grade:brightness=0.05,contrast=1.1,saturation=1.2,gamma=1.1",
     "eq=brightness=0.05:contrast=1.1:saturation=1.2:gamma=1.1"),
    ("chromatic aberration", "chromatic_aberration:amount_x=4,amount_y=0", "chromashift=cbh=4:crh=-4"),
    ("five-effect chain",
     "gaussian_blur:sigma=3 vignette film_grain:amount=0.08 "
     "color_grade:brightness=0.05,contrast=1.1,saturation=1.2,gamma=1.1 chromatic_aberration:amount_x=4,amount_y=0",
     "gblur=sigma=3,vignette,noise=alls=20:allf=t,eq=brightness=0.05:contrast=1.1:saturation=1.2:gamma=1.1,"
     "chromashift=cbh=4:crh=-4"),
    ("bloom", "bloom", None),
    ("scanlines", "scanlines", None),
    ("glitch", "glitch_displacement", None),
]
SIZES = [(1920, 1080), (3840, 2160)]


def best_wall(command, repeat, env=None):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--frames-hd", type=int, default=96)
    parser.add_argument("--frames-uhd", type=int, default=24)
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--only", help="run only the cases whose name contains this")
    parser.add_argument("--json", help="also write the measurements to this file")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    qfx = os.path.join(build, "tools/qfx/qfx")
    element_bench = os.path.join(build, "bench/video/qfx_element_bench")
    env = dict(os.environ, GST_PLUGIN_PATH=os.path.join(build, "gst/plugins"))
    for tool in (qfx, element_bench):
        if not os.access(tool, os.X_OK):
            sys.exit(f"{tool} is missing: build with GStreamer's development packages installed")
    cores = len(os.sched_getaffinity(0))
    cases = [c for c in CASES if not args.only or args.only in c[0]]

    with open("/proc/cpuinfo") as f:
        cpu = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), "?")
    variants = subprocess.run([qfx, "--version"], capture_output=True, text=True).stdout
    tier = "avx512" if "avx512" in variants else "avx2" if "avx2" in variants else "portable"
    print(f"{cpu}, {cores} cores, kernels {tier}; load before: {os.getloadavg()[0]:.1f}", flush=True)
    ffmpeg_version = subprocess.run(["ffmpeg", "-version"], capture_output=True, text=True).stdout.split("\n")[0]
    gst_version = subprocess.run(["gst-launch-1.0", "--version"], capture_output=True, text=True).stdout.split("\n")[1]
    print(f"{ffmpeg_version}; {gst_version}\n", flush=True)

    rows = []
    with tempfile.TemporaryDirectory(prefix="qfx_video_") as scratch:
        for width, height in SIZES:
            count = args.frames_hd if width <= 1920 else args.frames_uhd
            frames = os.path.join(scratch, f"{width}x{height}.raw")
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"testsrc2=size={width}x{height}:rate=30",
                            "-frames:v", str(count), "-pix_fmt", "bgra", "-f", "rawvideo", frames], check=True)
            size = f"{width}x{height}"
            frame_bytes = width * height * 4
            for threads in (1, 0):
                label = "1 thread" if threads == 1 else f"all {cores} cores"
                ffmpeg_threads = ["-threads", "1", "-filter_threads", "1"] if threads == 1 else []
                in_process = subprocess.run(
                    [element_bench, frames, size, "1.5"] + [f"{threads}:{c[1]}" for c in cases],
                    check=True, capture_output=True, text=True, env=env).stdout.splitlines()
                memcpy_ms = float(in_process[0].split("\t")[3])
                element_ms = {line.split("\t")[2]: float(line.split("\t")[3]) for line in in_process[1:]}
                def ffmpeg(filters):
                    return best_wall(["ffmpeg", "-v", "error"] + ffmpeg_threads +
                                     ["-f", "rawvideo", "-pix_fmt", "bgra", "-s", size, "-i", frames,
                                      "-vf", filters, "-f", "null", "-"], args.repeat)

                def raw(chain):
                    return best_wall([qfx, "--raw", size, "--threads", str(threads or cores), frames, "/dev/null"] +
                                     ([chain] if chain else []), args.repeat)

                def gst(chain):
                    return best_wall(
                        ["gst-launch-1.0", "-q", "filesrc", f"location={frames}", f"blocksize={frame_bytes}", "!",
                         "rawvideoparse", f"width={width}", f"height={height}", "format=bgra", "framerate=30/1", "!",
                         "qfx"] + ([f"effects={chain}"] if chain else []) + [f"threads={threads}", "!", "fakesink", "sync=false"],
                        args.repeat, env)

                def net(wall, passing):
                    return count / (wall - passing) if wall > passing else float("inf")

                pass_ff, pass_raw, pass_gst = ffmpeg("format=bgra"), raw(""), gst("")
                for name, chain, filters in cases:
                    row = dict(size=size, threads=label, name=name, filters=filters, ffmpeg=None, ffmpeg_net=None,
                               alone=1e3 / element_ms[chain], alone_ms=element_ms[chain], memcpy_ms=memcpy_ms)
                    if filters:
                        wall = ffmpeg(filters + ",format=bgra")
                        row.update(ffmpeg=count / wall, ffmpeg_net=net(wall, pass_ff))
                    wall = raw(chain)
                    row.update(raw=count / wall, raw_net=net(wall, pass_raw))
                    wall = gst(chain)
                    row.update(gst=count / wall, gst_net=net(wall, pass_gst))
                    rows.append(row)
                    print(f"{size} {label:>14} {name:<22} ffmpeg {row['ffmpeg'] or 0:7.1f} net {row['ffmpeg_net'] or 0:7.1f} "
                          f"qfx --raw {row['raw']:7.1f} net {row['raw_net']:7.1f}  element {row['gst']:7.1f} "
                          f"net {row['gst_net']:7.1f} in-process {row['alone']:7.1f} fps "
                          f"({element_ms[chain]:.2f} ms; memcpy {memcpy_ms:.2f} ms)", file=sys.stderr, flush=True)

    print(f"load after: {os.getloadavg()[0]:.1f}\n")
    print_table(rows)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)


def print_table(rows):
    def fps(v):
        return "–" if v is None else "∞" if v == float("inf") else f"{v:.0f}"

    def ratio(ours, theirs):
        return "–" if theirs is None else f"{ours / theirs:.1f}×"

    print("| effect | qfx chain | ffmpeg filters |\n|---|---|---|")
    for name, chain, filters in CASES:
        if any(r["name"] == name for r in rows):
            print(f"| {name} | `{chain}` | {f'`{filters}`' if filters else '(none)'} |")
    print("\nfps of whole commands, in brackets net of the same command passing the frames through untouched; "
          "in-process: the element alone\n")
    print("| size | threads | effect | ffmpeg | qfx --raw | element (gst-launch) | element in-process | "
          "qfx --raw ÷ ffmpeg | in-process ÷ ffmpeg net |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        print(f"| {r['size']} | {r['threads']} | {r['name']} | {fps(r['ffmpeg'])} ({fps(r['ffmpeg_net'])}) | "
              f"{fps(r['raw'])} ({fps(r['raw_net'])}) | {fps(r['gst'])} ({fps(r['gst_net'])}) | {fps(r['alone'])} | "
              f"{ratio(r['raw'], r['ffmpeg'])} | {ratio(r['alone'], r['ffmpeg_net'])} |")
    print("\nElement per-frame time with scanlines alone ÷ memcpy of one frame (in-process):")
    for r in rows:
        if r["name"] == "scanlines":
            print(f"- {r['size']}, {r['threads']}: {r['alone_ms']:.3f} ms ÷ {r['memcpy_ms']:.3f} ms = "
                  f"{r['alone_ms'] / r['memcpy_ms']:.2f}×")


if __name__ == "__main__":
    main()
