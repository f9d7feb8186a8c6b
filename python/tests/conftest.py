import numpy as np
import pytest

import quorvalith_fx as qfx


def requires(*effects):
    """Skips a test or case while the loaded library lacks one of the effects it calls."""
    missing = [e for e in effects if not qfx.available(e)]
    reason = "library lacks " + ", ".join("tq_fx_" + e for e in missing)
    return pytest.mark.skipif(bool(missing), reason=reason)


def case(effect, **kwargs):
    """A parametrize entry that applies `effect` with `kwargs`, skipped while it is missing."""
    label = effect + "".join(f"-{k}={v}" for k, v in kwargs.items())
    return pytest.param(effect, kwargs, id=label, marks=requires(effect))


# One call per effect with settings that make every pixel depend on its neighbours, its position or
# the noise stream, so a wrong geometry shows up in the words.
EFFECT_CALLS = [
    ("gaussian_blur", dict(sigma=1.5)),
    ("bloom", dict(threshold=0.3, intensity=0.8, sigma=2.0, tint_color=0xFFFFC080)),
    ("bloom", dict(threshold=0.2, intensity=1.5, sigma=5.0)),
    ("tone_map_aces", dict(exposure=1.3)),
    ("chromatic_aberration", dict(amount_x=2.0, amount_y=1.0, angle=0.4)),
    ("vignette", dict(strength=0.8, radius=0.2, softness=0.6, vignette_color=0xFF204060)),
    ("film_grain", dict(amount=0.2, seed=7)),
    ("color_grade", dict(brightness=0.05, contrast=1.2, saturation=0.7, gamma=1.4)),
    ("scanlines", dict(spacing=2, intensity=0.6)),
    ("glitch_displacement", dict(band_count=3, max_shift=4, seed=5)),
    ("drop_shadow", dict(offset_x=1.0, offset_y=2.0, sigma=1.0, shadow_color=0xC0102030)),
    ("box_blur_integral", dict(box_radius=1)),
]
EFFECTS = [case(effect, **kwargs) for effect, kwargs in EFFECT_CALLS]


def apply(effect, img, kwargs):
    return getattr(qfx, effect)(img, **kwargs)


def random_words(rng, height, width):
    return rng.integers(0, 2**32, size=(height, width), dtype=np.uint32)


def words_to_bgra(words):
    return np.ascontiguousarray(words).view(np.uint8).reshape(words.shape + (4,))


def bgra(*pixels_rgba, width=None):
    """A one-row (or `width`-column) uint32 image from (r, g, b, a) tuples."""
    row = np.array([qfx.color(*p) for p in pixels_rgba], dtype=np.uint32)
    return row.reshape(-1, width) if width else row.reshape(1, -1)


def channel(words, name):
    shift = {"b": 0, "g": 8, "r": 16, "a": 24}[name]
    return ((words >> shift) & 0xFF).astype(np.int64)


def grey(values, alpha=255):
    """A one-row uint32 image whose R, G and B are each of `values`."""
    v = np.asarray(values, dtype=np.uint32)
    return ((np.uint32(alpha) << 24) | (v << 16) | (v << 8) | v).reshape(1, -1)


@pytest.fixture
def rng():
    return np.random.default_rng(20261222)
