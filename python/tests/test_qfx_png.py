"""PNG files written by the qfx host's parallel encoder, read back by Pillow: exactly the pixels
written, for every colour type it writes (grey, grey + alpha, RGB, RGBA), every filter, several
levels and sizes whose strips do not divide the height."""
import os
import subprocess

import numpy as np
import pytest

PIL = pytest.importorskip("PIL.Image")

QFX = os.environ.get("QFX_BINARY")
pytestmark = pytest.mark.skipif(not QFX, reason="QFX_BINARY (the built qfx) is not set")

# (width, height): 1x1, single rows and columns, and sizes whose automatic strips (about 256 KiB of
# filtered rows) leave a short last strip.
SIZES = [(1, 1), (1, 9), (9, 1), (31, 17), (700, 211), (1500, 97)]


MODES = {"L": (1, False), "LA": (1, True), "RGB": (3, False), "RGBA": (3, True)}


def image(width, height, mode, seed):
    colours, alpha = MODES[mode]
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    smooth = ((x * 3 + y * 2) % 256)[..., None] + rng.integers(0, 4, (height, width, colours))
    noise = rng.integers(0, 256, (height, width, colours))
    rgb = np.where(rng.random((height, width, 1)) < 0.3, noise, smooth) % 256
    channels = [rgb.astype(np.uint8)]
    if alpha:
        a = rng.integers(0, 256, (height, width, 1)).astype(np.uint8)
        a[0, 0, 0] = 7  # never fully opaque
        channels.append(a)
    pixels = np.concatenate(channels, axis=2)
    return pixels[:, :, 0] if mode == "L" else pixels


@pytest.mark.parametrize("width,height", SIZES)
@pytest.mark.parametrize("mode", list(MODES))
def test_pillow_reads_the_pixels_written(tmp_path, width, height, mode):
    pixels = image(width, height, mode, width * 7 + height)
    source = tmp_path / "in.png"
    PIL.fromarray(pixels, mode).save(source)
    for level, png_filter in [(0, "none"), (1, "sub"), (4, "adaptive"), (6, "up"), (9, "paeth"),
                              (3, "average")]:
        out = tmp_path / f"out_{level}_{png_filter}.png"
        subprocess.run([QFX, str(source), str(out), "--png-level", str(level), "--png-filter", png_filter],
                       check=True, capture_output=True)
        with PIL.open(out) as written:
            assert written.mode == mode
            written.load()
            np.testing.assert_array_equal(np.asarray(written), pixels, err_msg=f"{level} {png_filter}")


def test_one_thread_and_all_threads_write_the_same_bytes(tmp_path):
    source = tmp_path / "in.png"
    PIL.fromarray(image(1200, 333, "RGBA", 1), "RGBA").save(source)
    one, many = tmp_path / "one.png", tmp_path / "many.png"
    subprocess.run(["taskset", "-c", "0", QFX, str(source), str(one)], check=True)
    subprocess.run([QFX, str(source), str(many)], check=True)
    assert one.read_bytes() == many.read_bytes()
