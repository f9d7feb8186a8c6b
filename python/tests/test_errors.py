"""Every error is raised before the library is called, names its argument and changes nothing."""

import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import quorvalith_fx as qfx
from conftest import EFFECTS, apply, random_words, requires


def _frozen(img):
    img.flags.writeable = False
    return img


def _overlapping_rows():
    return np.lib.stride_tricks.as_strided(np.ones(8, np.uint32), (3, 4), (4, 4))


# (label, image maker, error, words of the message)
BAD_IMAGES = [pytest.param(make, error, words, id=label) for label, make, error, words in [
    ("list", lambda: [[0, 1], [2, 3]], TypeError, "numpy array"),
    ("int32", lambda: np.zeros((3, 4), np.int32), TypeError, "uint8"),
    ("float32", lambda: np.zeros((3, 4, 4), np.float32), TypeError, "uint8"),
    ("big-endian", lambda: np.zeros((3, 4), ">u4"), TypeError, "byte order"),
    ("three-channels", lambda: np.zeros((3, 4, 3), np.uint8), ValueError, "shape"),
    ("uint32-3d", lambda: np.zeros((3, 4, 4), np.uint32), ValueError, "shape"),
    ("flat", lambda: np.zeros(12, np.uint32), ValueError, "shape"),
    ("no-rows", lambda: np.zeros((0, 4), np.uint32), ValueError, "no pixels"),
    ("no-columns", lambda: np.zeros((3, 0, 4), np.uint8), ValueError, "no pixels"),
    ("column-step", lambda: np.ones((3, 8), np.uint32)[:, ::2], ValueError, "contiguous"),
    ("fortran", lambda: np.ones((3, 4, 4), np.uint8, order="F"), ValueError, "contiguous"),
    ("byte-step", lambda: np.ones((3, 4, 8), np.uint8)[..., ::2], ValueError, "contiguous"),
    ("read-only", lambda: _frozen(np.ones((3, 4), np.uint32)), ValueError, "read-only"),
    ("overlapping-rows", _overlapping_rows, ValueError, "overlap"),
]]


@pytest.mark.parametrize("make, error, words", BAD_IMAGES)
@pytest.mark.parametrize("effect, kwargs", EFFECTS)
def test_bad_image(effect, kwargs, make, error, words):
    img = make()
    before = np.array(img, copy=True)
    with pytest.raises(error, match=words) as raised:
        apply(effect, img, kwargs)
    assert "img" in str(raised.value)
    np.testing.assert_array_equal(np.asarray(img), before)


@requires("drop_shadow")
@pytest.mark.parametrize("out, error, words", [
    (np.zeros((4, 6), np.uint32), ValueError, "height and width"),
    (_frozen(np.zeros((4, 5), np.uint32)), ValueError, "out is read-only"),
    (np.zeros((4, 5), np.float64), TypeError, "out must be"),
])
def test_drop_shadow_bad_out(out, error, words):
    img = np.ones((4, 5), np.uint32)
    with pytest.raises(error, match=words):
        qfx.drop_shadow(img, out=out)
    assert (out == 0).all() and (img == 1).all()


@requires("integral_image")
def test_integral_image_bad_image():
    with pytest.raises(ValueError, match="img.*contiguous"):
        qfx.integral_image(np.zeros((3, 8), np.uint32)[:, ::2])


# (effect, parameter, value, error): rejected settings, out-of-range integers and wrong types.
BAD_SETTINGS = [
    ("gaussian_blur", "sigma", 0.0, ValueError),
    ("gaussian_blur", "sigma", -1.0, ValueError),
    ("gaussian_blur", "sigma", "wide", TypeError),
    ("scanlines", "spacing", 0, ValueError),
    ("scanlines", "spacing", 2.0, TypeError),
    ("scanlines", "intensity", None, TypeError),
    ("glitch_displacement", "band_count", -3, ValueError),
    ("glitch_displacement", "max_shift", 2**31, ValueError),
    ("glitch_displacement", "seed", -1, ValueError),
    ("box_blur_integral", "box_radius", 0, ValueError),
    ("box_blur_integral", "box_radius", 2**31, ValueError),
    ("film_grain", "seed", 2**32, ValueError),
    ("bloom", "tint_color", 2**32, ValueError),
    ("vignette", "vignette_color", -1, ValueError),
    ("drop_shadow", "shadow_color", 1.5, TypeError),
    ("tone_map_aces", "exposure", [1.0], TypeError),
    ("color_grade", "gamma", "2", TypeError),
    ("chromatic_aberration", "angle", object(), TypeError),
    # A bool is not a count, an amount, a seed or a colour, though Python lets it be an int.
    ("scanlines", "spacing", True, TypeError),
    ("glitch_displacement", "seed", np.bool_(True), TypeError),
    ("gaussian_blur", "sigma", True, TypeError),
    ("bloom", "tint_color", False, TypeError),
    ("vignette", "vignette_color", (True, 0, 0), TypeError),
    ("tone_map_aces", "threads", True, TypeError),
]


@pytest.mark.parametrize("effect, parameter, value, error", [
    pytest.param(*row, id=f"{row[0]}-{row[1]}={row[2]!r}", marks=requires(row[0]))
    for row in BAD_SETTINGS])
def test_bad_setting_names_the_parameter(effect, parameter, value, error):
    img = np.arange(20, dtype=np.uint32).reshape(4, 5)
    with pytest.raises(error, match=parameter):
        getattr(qfx, effect)(img, **{parameter: value})
    np.testing.assert_array_equal(img, np.arange(20).reshape(4, 5))


@requires("gaussian_blur", "glitch_displacement", "color_grade")
@pytest.mark.parametrize("call, changes", [
    (lambda img: qfx.gaussian_blur(img, sigma=1e300), True),  # three boxes of the largest size
    (lambda img: qfx.glitch_displacement(img, max_shift=0), False),
    (lambda img: qfx.glitch_displacement(img, max_shift=-2**31), False),
    (lambda img: qfx.color_grade(img, gamma=0.0), True),  # no gamma; the table lowers 1, 2, 5, ...
])
def test_accepted_edge_settings_do_not_raise(call, changes):
    img = np.arange(20, dtype=np.uint32).reshape(4, 5) * 0x01010101
    assert call(img) is img
    assert (img != np.arange(20).reshape(4, 5) * 0x01010101).any() == changes


def _number_settings():
    for effect in qfx._catalogue.CATALOGUE["effects"]:
        for param in effect["params"]:
            if param["type"] == "number":
                yield pytest.param(effect["name"], param["name"], id=f"{effect['name']}-{param['name']}",
                                   marks=requires(effect["name"]))


@pytest.mark.parametrize("effect, parameter", list(_number_settings()))
@pytest.mark.parametrize("value, words", [
    (math.nan, "finite"), (math.inf, "finite"), (-math.inf, "finite"), (np.float64("nan"), "finite"),
    (10**400, "too large"), (-10**400, "too large"),
])
def test_unusable_numbers_raise_value_error_naming_the_setting(effect, parameter, value, words):
    img = np.arange(20, dtype=np.uint32).reshape(4, 5)
    with pytest.raises(ValueError, match=f"{parameter}.*{words}"):
        getattr(qfx, effect)(img, **{parameter: value})
    np.testing.assert_array_equal(img, np.arange(20).reshape(4, 5))


@requires("bloom", "vignette", "drop_shadow")
@pytest.mark.parametrize("form", [
    "#FF8040", "#ff8040", "#FFFF8040", (255, 128, 64), (255, 128, 64, 255), [255, 128, 64],
    0xFFFF8040, np.uint32(0xFFFF8040),
])
@pytest.mark.parametrize("effect, parameter", [
    ("bloom", "tint_color"), ("vignette", "vignette_color"), ("drop_shadow", "shadow_color")])
def test_every_colour_form_gives_the_same_word(rng, effect, parameter, form):
    img = random_words(rng, 12, 12)
    expected = getattr(qfx, effect)(img.copy(), **{parameter: 0xFFFF8040})
    np.testing.assert_array_equal(getattr(qfx, effect)(img, **{parameter: form}), expected)


@requires("drop_shadow")
def test_colour_alpha_forms():
    img = np.full((3, 3), 0xFF000000, np.uint32)
    for form in ("#80102030", (16, 32, 48, 128), 0x80102030):
        np.testing.assert_array_equal(qfx.drop_shadow(img.copy(), shadow_color=form),
                                      qfx.drop_shadow(img.copy(), shadow_color=0x80102030))


@pytest.mark.parametrize("value, error, words", [
    ("#12345", ValueError, "not a colour"), ("red", ValueError, "#RRGGBB"),
    ("#GG0000", ValueError, "not a colour"), ((1, 2), ValueError, "3 or 4 channels"),
    ((256, 0, 0), ValueError, "channel r must lie in 0..255"), ((0, 0, 1.5), TypeError, "channel b"),
    (2**32, ValueError, "32-bit"), (-1, ValueError, "32-bit"), (1.5, TypeError, "colour"),
])
@requires("vignette")
def test_bad_colours_name_the_setting(value, error, words):
    img = np.zeros((2, 2), np.uint32)
    with pytest.raises(error, match=f"vignette_color.*{words}"):
        qfx.vignette(img, vignette_color=value)
    assert (img == 0).all()


@requires("tone_map_aces")
def test_read_only_error_says_how_to_get_a_writable_image():
    img = np.zeros((2, 3, 4), np.uint8)
    img.flags.writeable = False
    with pytest.raises(ValueError, match=r"read-only.*from_rgba.*np\.array\(img, copy=True\)"):
        qfx.tone_map_aces(img)


def test_signatures_and_defaults_come_from_the_catalogue():
    import inspect
    for effect in qfx._catalogue.CATALOGUE["effects"]:
        signature = inspect.signature(getattr(qfx, effect["name"]))
        names = list(signature.parameters)
        assert names[0] == "img" and names[1:1 + len(effect["params"])] == [
            p["name"] for p in effect["params"]]
        for p in effect["params"]:
            assert signature.parameters[p["name"]].default == p["default"]
        assert effect["function"] in getattr(qfx, effect["name"]).__doc__


# Runs in a child whose address space is capped just above its current size while each effect runs,
# so scratch memory the size of the 16 MB image cannot be obtained while Python's small allocations
# still succeed. An effect that needs less scratch may complete; its result must then be right.
_CHILD = r"""
import json, resource, sys, zlib
import numpy as np
import quorvalith_fx as qfx

original = np.random.default_rng(1).integers(0, 2**32, size=(2048, 2048), dtype=np.uint32)
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
results = {}
# A sigma whose boxes are wider than the vector kernels take: the blur needs a layer-sized buffer.
settings = {"gaussian_blur": {"sigma": 200.0}}
for effect in sys.argv[1:]:
    function = lambda image, f=getattr(qfx, effect), s=settings.get(effect, {}): f(image, **s)
    expected = zlib.crc32(function(original.copy()))
    img = original.copy()
    with open("/proc/self/statm") as statm:
        size = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (size + (4 << 20), hard))
    # Only the call runs under the cap: the comparisons afterwards allocate, and a comparison that
    # cannot allocate would report a difference.
    try:
        function(img)
        raised = False
    except MemoryError:
        raised = True
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    if raised:
        outcome = "MemoryError" if np.array_equal(img, original) else "MemoryError, image changed"
    else:
        outcome = "returned" if zlib.crc32(img) == expected else "returned a wrong result"
    results[effect] = outcome
print(json.dumps(results))
"""

# gaussian_blur (status -2) and drop_shadow (status -1) need image-sized scratch; others may not.
_MUST_FAIL = ["gaussian_blur"]
_MAY_FAIL = ["bloom", "drop_shadow", "chromatic_aberration", "glitch_displacement", "box_blur_integral",
             "tone_map_aces", "film_grain"]


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer's reservations do not fit under an address-space limit")
def test_scratch_failure_raises_memory_error_and_changes_nothing():
    effects = [e for e in _MUST_FAIL + _MAY_FAIL if qfx.available(e)]
    if not any(e in _MUST_FAIL for e in effects):
        pytest.skip("no effect with image-sized scratch memory in the library yet")
    child = subprocess.run([sys.executable, "-c", _CHILD, *effects], capture_output=True, text=True,
                           timeout=120, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert child.returncode == 0, child.stderr
    results = json.loads(child.stdout)
    for effect, outcome in results.items():
        allowed = ("MemoryError",) if effect in _MUST_FAIL else ("MemoryError", "returned")
        assert outcome in allowed, (effect, outcome)
