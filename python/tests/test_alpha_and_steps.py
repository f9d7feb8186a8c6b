"""Straight and premultiplied alpha exactly as qfx converts them, grey arrays, the step syntax shared
with qfx, misspelt keywords, threads= without the parallel library, and the batch's file modes."""

import os
import subprocess
import sys

import numpy as np
import pytest

import quorvalith_fx as qfx
from conftest import requires

QFX = os.environ.get("QFX_BINARY")
needs_qfx = pytest.mark.skipif(not QFX, reason="QFX_BINARY (the built qfx) is not set")


def every_colour_and_alpha():
    """A 256 x 256 straight RGBA image: row a has alpha a, column c colour values c, 255 - c and a
    third channel mixing both, so every (colour, alpha) pair occurs in every channel's role."""
    c, a = np.meshgrid(np.arange(256), np.arange(256))
    rgba = np.stack([c, 255 - c, (c * 7 + a) % 256, a], axis=-1)
    return rgba.astype(np.uint8)


def qfx_result(tmp_path, rgba, *steps):
    Image = pytest.importorskip("PIL.Image")
    source, target = tmp_path / "in.png", tmp_path / "out.png"
    Image.fromarray(rgba, "RGBA").save(source)
    subprocess.run([QFX, str(source), str(target), *steps], check=True, capture_output=True)
    with Image.open(target) as written:
        return np.asarray(written.convert("RGBA"))


def test_premultiplied_words_come_back_unchanged():
    # Every word whose colour channels are at most its alpha survives to_rgba then from_rgba.
    rgba = every_colour_and_alpha()
    words = qfx.as_words(qfx.from_rgba(rgba, premultiplied=True)).copy()
    alpha = words >> 24
    valid = np.all([(words >> s) & 0xFF <= alpha for s in (0, 8, 16)], axis=0)
    back = qfx.as_words(qfx.from_rgba(qfx.to_rgba(words)))
    np.testing.assert_array_equal(back[valid], words[valid])
    # Alpha 0 is transparent black however the colour reads; opaque pixels are never touched.
    assert (qfx.to_rgba(words)[alpha == 0] == 0).all() and (back[alpha == 0] == 0).all()
    np.testing.assert_array_equal(qfx.to_rgba(words)[255], rgba[255])


@needs_qfx
@requires("glitch_displacement")
def test_round_trip_gives_the_words_qfx_writes(tmp_path):
    # A glitch that shifts nothing: qfx premultiplies, runs it and converts back.
    rgba = every_colour_and_alpha()
    want = qfx_result(tmp_path, rgba, "glitch:max_shift=0")
    np.testing.assert_array_equal(qfx.to_rgba(qfx.from_rgba(rgba)), want)
    # Without the conversion, every translucent pixel whose colour is above its alpha differs.
    assert (qfx.to_rgba(qfx.from_rgba(rgba, premultiplied=True), premultiplied=True) != want).any()


@needs_qfx
@requires("gaussian_blur", "vignette")
def test_pillow_recipe_on_a_translucent_image_matches_qfx(tmp_path):
    # White under alpha 0 beside a half-transparent red: without premultiplying, the blur carries
    # the hidden white into the visible pixels as a halo.
    Image = pytest.importorskip("PIL.Image")
    rng = np.random.default_rng(9)
    rgba = np.zeros((61, 83, 4), np.uint8)
    rgba[...] = (255, 255, 255, 0)
    rgba[15:45, 20:60] = (230, 20, 10, 128)
    rgba[30:, 40:, 3] = rng.integers(0, 256, rgba[30:, 40:, 3].shape)
    rgba[:5] = rng.integers(0, 256, rgba[:5].shape)
    want = qfx_result(tmp_path, rgba, "gaussian_blur:sigma=3", "vignette:strength=0.5")

    source = tmp_path / "in.png"
    with Image.open(source) as opened:
        img = qfx.from_rgba(np.asarray(opened.convert("RGBA")))
    qfx.gaussian_blur(img, sigma=3)
    qfx.vignette(img, strength=0.5)
    np.testing.assert_array_equal(qfx.to_rgba(img), want)


def test_from_rgb_takes_grey_arrays():
    grey = np.arange(12, dtype=np.uint8).reshape(3, 4) * 20
    for array in (grey, grey[..., np.newaxis], np.asfortranarray(grey)):
        img = qfx.from_rgb(array)
        np.testing.assert_array_equal(img[..., :3], np.repeat(grey[..., np.newaxis], 3, axis=2))
        assert (img[..., 3] == 255).all()
    # With alpha below 255 the grey is premultiplied as any colour: (c * a + 127) // 255.
    half = qfx.from_rgb(grey, alpha=128)
    np.testing.assert_array_equal(half[..., 1], (grey.astype(int) * 128 + 127) // 255)
    with pytest.raises(ValueError, match=r"\(H, W\) or \(H, W, 3\)"):
        qfx.from_rgb(np.zeros((3, 4, 2), np.uint8))
    with pytest.raises(TypeError, match="premultiplied"):
        qfx.from_rgba(np.zeros((3, 4, 4), np.uint8), premultiplied="yes")


@requires("gaussian_blur")
@pytest.mark.parametrize("keyword, words", [
    ("sigm", "did you mean 'sigma'"),
    ("sigmas", "did you mean 'sigma'"),
    ("thraeds", "did you mean 'threads'"),
    ("zzzz", "unexpected keyword argument 'zzzz'$"),
])
def test_misspelt_keyword_gets_a_suggestion(keyword, words):
    img = np.ones((3, 4), np.uint32)
    with pytest.raises(TypeError, match=words):
        qfx.gaussian_blur(img, **{keyword: 3})
    assert (img == 1).all()


@pytest.mark.parametrize("text, effect, settings", [
    ("blur", "gaussian_blur", {}),
    ("blur:sigma=3", "gaussian_blur", {"sigma": 3.0}),
    ("gaussian_blur:sigma=+2.5", "gaussian_blur", {"sigma": 2.5}),
    ("glow:threshold=0.5,tint_color=#FF8040", "bloom", {"threshold": 0.5, "tint_color": 0xFFFF8040}),
    ("scanlines:spacing=3", "scanlines", {"spacing": 3}),
    ("grain:seed=4294967295", "film_grain", {"seed": 4294967295}),
])
def test_steps_as_qfx_writes_them(text, effect, settings):
    assert qfx.parse_step(text) == (effect, settings)


@pytest.mark.parametrize("text, words", [
    ("blurr:sigma=3", "unknown effect 'blurr'; did you mean 'blur'"),
    ("blur:sigm=3", "unknown setting 'sigm' of gaussian_blur; did you mean 'sigma'"),
    ("blur:sigma=3,sigma=4", "given twice"),
    ("blur:sigma=wide", "not a number"),
    ("blur:sigma=0", "sigma must be > 0"),
    ("blur:", "no settings"),
    ("blur:sigma", "not of the form name=value"),
    ("scanlines:spacing=2.5", "not a whole number"),
    ("grain:seed=-1", "seed must lie in 0..4294967295"),
    ("shadow:grow=1", "qfx only"),
])
def test_bad_steps_say_what_is_wrong(text, words):
    with pytest.raises(ValueError, match=words):
        qfx.parse_step(text)


def test_batch_takes_short_names_as_effects():
    from quorvalith_fx import batch
    assert batch.split_items(["a.png", "blur.png", "blur:sigma=2", "glow"]) == (
        ["a.png", "blur.png"], [("gaussian_blur", {"sigma": 2.0}), ("bloom", {})])


def test_threads_without_the_parallel_library_raise(tmp_path):
    probe = """
import numpy as np, quorvalith_fx as q
img = np.full((4, 5), 0xFF808080, np.uint32)
assert q.parallel_path is None
q.tone_map_aces(img, threads=1)
try:
    q.tone_map_aces(img, threads=0)
except RuntimeError as error:
    print(error)
"""
    env = dict(os.environ, QUORVALITH_FX_PARALLEL_LIBRARY=str(tmp_path / "none.so"))
    child = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, env=env,
                           timeout=60)
    assert child.returncode == 0, child.stderr
    assert "threads=0 needs the parallel library libquorvalith_fx_parallel" in child.stdout


@requires("vignette")
@pytest.mark.parametrize("umask, mode", [(0o022, 0o644), (0o077, 0o600), (0o002, 0o664)])
def test_batch_outputs_follow_the_umask(tmp_path, umask, mode):
    Image = pytest.importorskip("PIL.Image")
    from quorvalith_fx import batch
    source = tmp_path / "in.png"
    Image.fromarray(np.full((6, 7, 4), 200, np.uint8)).save(source)
    old = os.umask(umask)
    try:
        written = batch.process_file(str(source), str(tmp_path), [("vignette", {})], threads=1)
    finally:
        os.umask(old)
    assert os.stat(written).st_mode & 0o777 == mode
    assert [p for p in os.listdir(tmp_path) if p.endswith(".part")] == []
