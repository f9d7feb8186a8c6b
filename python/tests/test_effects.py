"""Each effect on small images with values the library's definition pins down."""

import math

import numpy as np
import pytest

import quorvalith_fx as qfx
from conftest import bgra, channel, grey, requires


@requires("tone_map_aces")
@pytest.mark.parametrize("exposure, mapping", [
    (1.0, {0: 0, 16: 16, 32: 43, 64: 95, 128: 157, 192: 187, 255: 204}),
    (2.0, {16: 43, 64: 157, 128: 205, 255: 233}),
    (0.5, {64: 43, 128: 95, 255: 157}),
])
def test_tone_map_values_keep_alpha(exposure, mapping):
    img = grey(list(mapping), alpha=128)
    assert qfx.tone_map_aces(img, exposure) is img
    for c in "rgb":
        assert channel(img, c)[0].tolist() == list(mapping.values())
    assert (channel(img, "a") == 128).all()


@requires("tone_map_aces")
def test_uint8_bgra_layout_is_the_word_layout():
    img = np.zeros((1, 2, 4), dtype=np.uint8)
    img[0, 0] = (64, 128, 255, 7)    # B, G, R, A
    img[0, 1] = (0, 16, 192, 255)
    qfx.tone_map_aces(img)
    assert img.tolist() == [[[95, 157, 204, 7], [0, 16, 187, 255]]]


@requires("gaussian_blur")
@pytest.mark.parametrize("at, expected", [
    ((2, 2), {(y, x): 28 for y in (1, 2, 3) for x in (1, 2, 3)}),
    ((0, 0), {(0, 0): 113, (0, 1): 56, (1, 0): 56, (1, 1): 28}),
])
def test_gaussian_blur_single_white_pixel(at, expected):
    img = np.zeros((5, 5, 4), dtype=np.uint8)
    img[at] = 255
    qfx.gaussian_blur(img, sigma=1.0)
    want = np.zeros((5, 5), dtype=np.uint8)
    for pos, value in expected.items():
        want[pos] = value
    for c in range(4):  # alpha is blurred like colour
        np.testing.assert_array_equal(img[..., c], want)


@requires("gaussian_blur")
@pytest.mark.parametrize("width", [1, 7, 8, 17, 40])
def test_gaussian_blur_keeps_a_uniform_image(width):
    # Radii 1, 1, 2 divide every uniform window sum back to its value; wide rows take the fast path.
    img = np.full((9, width), 0x80FF4001, dtype=np.uint32)
    qfx.gaussian_blur(img, sigma=2.0)
    assert (img == 0x80FF4001).all()


@requires("gaussian_blur")
@pytest.mark.parametrize("sigma", [0.5, 0.577])
def test_gaussian_blur_without_passes_changes_nothing(rng, sigma):
    img = rng.integers(0, 2**32, size=(6, 7), dtype=np.uint32)
    before = img.copy()
    qfx.gaussian_blur(img, sigma)
    np.testing.assert_array_equal(img, before)


@requires("bloom")
def test_bloom_without_glow_still_screens_each_channel():
    # No pixel passes a threshold of 1; the composite with an empty layer lowers some levels by one.
    levels = [0, 1, 4, 5, 9, 12, 17, 21, 100, 101, 102, 117, 118, 255]
    img = grey(levels, alpha=77)
    qfx.bloom(img, threshold=1.0, intensity=1.0, sigma=2.0)
    lowered = {1, 4, 9, 17, 100, 101, 117}
    expected = [v - 1 if v in lowered else v for v in levels]
    for c in "rgb":
        assert channel(img, c)[0].tolist() == expected
    assert (channel(img, "a") == 77).all()


@requires("bloom")
@pytest.mark.parametrize("tint, expected_rgb", [
    (0xFFFFFFFF, (248, 224, 134)),
    (0x00FF8000, (248, 212, 99)),
])
def test_bloom_unblurred_layer_on_one_pixel(tint, expected_rgb):
    # sigma 0 composites the bright layer unblurred: luma 200 over threshold level 127 gives the
    # layer 136, 114, 57 (white tint) or 136, 57, 0 (orange), screened over 240, 200, 100.
    img = bgra((240, 200, 100, 128))
    qfx.bloom(img, threshold=0.5, intensity=1.0, sigma=0.0, tint_color=tint)
    assert [channel(img, c)[0, 0] for c in "rgba"] == [*expected_rgb, 128]


@requires("bloom")
@pytest.mark.parametrize("sigma, half", [(5.0, True), (4.0, False)])
def test_bloom_half_resolution_takes_nearest_samples_and_keeps_alpha(sigma, half):
    # A bright block on the 2 x 2 grid: at half resolution each 2 x 2 cell gets one sample.
    img = np.full((12, 12), 0x40000000, dtype=np.uint32)
    img[4:6, 4:6] = 0xFFFFFFFF
    qfx.bloom(img, threshold=0.5, intensity=1.0, sigma=sigma)
    r = channel(img, "r")
    assert 0 < r[0, 0] < r[4, 4] == 255
    cells_uniform = (r[0::2] == r[1::2]).all() and (r[:, 0::2] == r[:, 1::2]).all()
    assert cells_uniform == half
    expected_alpha = np.full((12, 12), 0x40)
    expected_alpha[4:6, 4:6] = 0xFF
    np.testing.assert_array_equal(channel(img, "a"), expected_alpha)


@requires("drop_shadow")
def test_drop_shadow_composite_values():
    # Layer alpha 128 * 200 / 255 = 100 with the shadow's colour 20, 40, 60.
    img = bgra((200, 100, 50, 128))
    qfx.drop_shadow(img, offset_x=0, offset_y=0, sigma=0, shadow_color=qfx.color(20, 40, 60, 200))
    assert [channel(img, c)[0, 0] for c in "argb"] == [177, 209, 119, 79]


@requires("drop_shadow")
def test_drop_shadow_offset_into_out_leaves_source():
    src = np.zeros((3, 4), dtype=np.uint32)
    src[:, 0] = qfx.color(0, 0, 0, 255)
    before = src.copy()
    src.flags.writeable = False  # only read
    out = np.full((3, 4), 0x12345678, dtype=np.uint32)
    assert qfx.drop_shadow(src, offset_x=2.5, offset_y=0, sigma=0, shadow_color=0xFF0000FF,
                           out=out) is out
    np.testing.assert_array_equal(src, before)
    # Offset 2.5 rounds to 3: the shadow of column 0 lands on column 3 only.
    expected = before.copy()
    expected[:, 3] = 0xFF0000FF
    np.testing.assert_array_equal(out, expected)


@requires("drop_shadow")
@pytest.mark.parametrize("overlap", ["same", "shifted"])
def test_drop_shadow_out_may_alias_the_source(rng, overlap):
    base = rng.integers(0, 2**32, size=(6, 9), dtype=np.uint32)
    kwargs = dict(offset_x=1.0, offset_y=-1.0, sigma=1.2, shadow_color=0xA0302010)
    src = base[:, :8]
    expected = qfx.drop_shadow(src.copy(), **kwargs)
    out = src if overlap == "same" else base[:, 1:]
    qfx.drop_shadow(src, out=out, **kwargs)
    np.testing.assert_array_equal(out, expected)


@requires("chromatic_aberration")
def test_chromatic_aberration_opposite_horizontal_offsets():
    width = 6
    x = np.arange(width, dtype=np.uint32)
    img = ((np.uint32(0xFF) << 24) | ((10 * x) << 16) | ((20 + x) << 8) | (100 + x)).reshape(1, -1)
    qfx.chromatic_aberration(img, amount_x=1.5, amount_y=7.0, angle=0.0)  # red +2, blue -2
    assert channel(img, "r")[0].tolist() == [20, 30, 40, 50, 50, 50]
    assert channel(img, "b")[0].tolist() == [100, 100, 100, 101, 102, 103]
    assert channel(img, "g")[0].tolist() == [20, 21, 22, 23, 24, 25]


@requires("chromatic_aberration")
def test_chromatic_aberration_vertical_at_right_angle():
    y = np.arange(5, dtype=np.uint32).reshape(-1, 1)
    img = np.repeat((y << 16) | (y + 50), 3, axis=1).astype(np.uint32)
    qfx.chromatic_aberration(img, amount_x=3.0, amount_y=1.0, angle=math.pi / 2)
    assert channel(img, "r")[:, 0].tolist() == [1, 2, 3, 4, 4]
    assert channel(img, "b")[:, 0].tolist() == [50, 50, 51, 52, 53]


@requires("vignette")
@pytest.mark.parametrize("shape, expected", [
    ((1, 4), [[0, 111, 217, 111]]),
    ((3, 3), [[0, 41, 41], [41, 188, 188], [41, 188, 188]]),
    ((1, 1), [[0]]),
])
def test_vignette_on_white(shape, expected):
    img = np.full(shape, 0xC8FFFFFF, dtype=np.uint32)
    qfx.vignette(img, strength=1.0, radius=0.0, softness=1.0, vignette_color=0x00000000)
    for c in "rgb":
        assert channel(img, c).tolist() == expected
    assert (channel(img, "a") == 0xC8).all()


@requires("film_grain")
@pytest.mark.parametrize("amount, seed, expected", [
    (0.1, 0, [108, 132, 136, 107, 107, 127]),
    (0.1, 123456789, [108, 132, 136, 107, 107, 127]),
    (-0.1, 0, [147, 123, 119]),
    (1.0, 0, [0, 169, 213]),
])
def test_film_grain_stream(amount, seed, expected):
    img = grey([128] * len(expected), alpha=9)
    qfx.film_grain(img, amount=amount, seed=seed)
    for c in "rgb":
        assert channel(img, c)[0].tolist() == expected
    assert (channel(img, "a") == 9).all()


@requires("color_grade")
def test_color_grade_neutral_table():
    lowered = {1, 2, 5, 9, 10, 13, 17, 18, 21, 25, 26, 29, 33, 34, 41, 42, 49, 50, 57, 58}
    img = grey(range(256))
    qfx.color_grade(img)
    assert channel(img, "g")[0].tolist() == [v - 1 if v in lowered else v for v in range(256)]


@requires("color_grade")
@pytest.mark.parametrize("kwargs, mapping", [
    (dict(gamma=2.0), {1: 15, 16: 63, 64: 127, 128: 180, 192: 221, 255: 255}),
    (dict(contrast=2.0), {64: 0, 65: 2, 127: 126, 128: 128, 191: 254, 192: 255}),
    (dict(brightness=0.1), {0: 25, 16: 41, 128: 153, 230: 255}),
])
def test_color_grade_table(kwargs, mapping):
    img = grey(list(mapping))
    qfx.color_grade(img, **kwargs)
    assert channel(img, "r")[0].tolist() == list(mapping.values())


@requires("color_grade")
@pytest.mark.parametrize("saturation, expected", [
    (2.0, (255, 75, 0)), (0.5, (162, 112, 86)), (-1.0, (48, 148, 199)),
])
def test_color_grade_saturation(saturation, expected):
    img = bgra((200, 100, 50, 3))
    qfx.color_grade(img, saturation=saturation)
    assert [channel(img, c)[0, 0] for c in "rgba"] == [*expected, 3]


@requires("scanlines")
def test_scanlines_darken_selected_rows():
    img = np.repeat(grey([255, 128, 3, 1], alpha=200), 5, axis=0)
    before = img.copy()
    qfx.scanlines(img, spacing=2, intensity=0.5)
    for y in (0, 2, 4):
        assert channel(img, "b")[y].tolist() == [127, 64, 1, 0]
    np.testing.assert_array_equal(img[1::2], before[1::2])
    assert (channel(img, "a") == 200).all()


@requires("glitch_displacement")
def test_glitch_bands():
    height, width = 100, 30
    x = np.arange(width, dtype=np.uint32)
    img = (np.arange(height, dtype=np.uint32).reshape(-1, 1) << 16) | x
    before = img.copy()
    qfx.glitch_displacement(img, band_count=3, max_shift=10, seed=0)
    expected = before.copy()
    for rows, shift in ((range(20, 27), 0), (range(81, 100), 9), (range(74, 79), -6)):
        for r in rows:
            expected[r] = before[r, np.clip(x.astype(np.int64) + shift, 0, width - 1)]
    np.testing.assert_array_equal(img, expected)


@requires("integral_image")
def test_integral_image_tables():
    img = np.array([[qfx.color(1, 10, 100, 255), qfx.color(2, 20, 200, 0)],
                    [qfx.color(3, 30, 0, 9), qfx.color(4, 40, 50, 1)]], dtype=np.uint32)
    r, g, b = qfx.integral_image(img)
    assert r.dtype == np.uint64 and r.shape == (3, 3)
    assert r.tolist() == [[0, 0, 0], [0, 1, 3], [0, 4, 10]]
    assert g.tolist() == [[0, 0, 0], [0, 10, 30], [0, 40, 100]]
    assert b.tolist() == [[0, 0, 0], [0, 100, 300], [0, 100, 350]]


@requires("integral_image")
def test_integral_image_ignores_alpha_and_reads_read_only_views():
    img = np.full((4, 6), 0xFF000000, dtype=np.uint32)
    img.flags.writeable = False
    assert all((t == 0).all() for t in qfx.integral_image(img[::-1, 1:]))


@requires("box_blur_integral")
@pytest.mark.parametrize("reds, radius, expected", [
    ([0, 30, 60], 1, [15, 30, 45]),
    ([1, 2], 1, [1, 1]),
    ([7], 5, [7]),
])
def test_box_blur_rows(reds, radius, expected):
    img = bgra(*[(r, 0, 0, 255) for r in reds])
    qfx.box_blur_integral(img, box_radius=radius)
    assert channel(img, "r")[0].tolist() == expected


@requires("box_blur_integral")
def test_box_blur_large_radius_gives_the_mean_and_keeps_alpha(rng):
    img = rng.integers(0, 2**32, size=(3, 4), dtype=np.uint32)
    alpha = channel(img, "a")
    means = {c: channel(img, c).sum() // 12 for c in "rgb"}
    qfx.box_blur_integral(img, box_radius=1000)
    for c in "rgb":
        assert (channel(img, c) == means[c]).all()
    np.testing.assert_array_equal(channel(img, "a"), alpha)
