"""PNG files written by the qfx host's parallel encoder, read back by Pillow: exactly the pixels
written, for both colour types, every filter, several levels and sizes whose strips do not divide the
height."""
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


def image(width, height, alpha, seed):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    smooth = ((x * 3 + y * 2) % 256)[..., None] + rng.integers(0, 4, (height, width, 3))
    rgb = np.where(rng.random((height, width, 1)) < 0.3, rng.integers(0, 256, (height, width, 3)), smooth)
    channels = [rgb.astype(np.uint8)]
    if alpha:
        a = rng.integers(0, 256, (height, width, 1)).astype(np.uint8)
        a[0, 0, 0] = 7  # never fully opaque
        channels.append(a)
    return np.concatenate(channels, axis=2)


@pytest.mark.parametrize("width,height", SIZES)
@pytest.mark.parametrize("alpha", [False, True], ids=["rgb", "rgba"])
def test_pillow_reads_the_pixels_written(tmp_path, width, height, alpha):
    pixels = image(width, height, alpha, width * 7 + height)
    source = tmp_path / "in.png"
    PIL.fromarray(pixels, "RGBA" if alpha else "RGB").save(source)
    for level, png_filter in [(0, "none"), (1, "sub"), (4, "adaptive"), (6, "up"), (9, "paeth"),
                              (3, "average")]:
        out = tmp_path / f"out_{level}_{png_filter}.png"
        subprocess.run([QFX, str(source), str(out), "--png-level", str(level), "--png-filter", png_filter],
                       check=True, capture_output=True)
        with PIL.open(out) as written:
            assert written.mode == ("RGBA" if alpha else "RGB")
            written.load()
            np.testing.assert_array_equal(np.asarray(written), pixels, err_msg=f"{level} {png_filter}")


def test_one_thread_and_all_threads_write_the_same_bytes(tmp_path):
    source = tmp_path / "in.png"
    PIL.fromarray(image(1200, 333, True, 1), "RGBA").save(source)
    one, many = tmp_path / "one.png", tmp_path / "many.png"
    subprocess.run(["taskset", "-c", "0", QFX, str(source), str(one)], check=True)
    subprocess.run([QFX, str(source), str(many)], check=True)
    assert one.read_bytes() == many.read_bytes()
