"""quorvalith_fx - the raster image effects of libquorvalith_fx on numpy arrays.

An image is either a (H, W, 4) uint8 array whose bytes run B, G, R, A (the library's pixel words in
memory order) or a (H, W) uint32 array of pixel words (A in bits 24-31, then R, G, B). Every effect
works in place and returns the array it was given. Rows may be strided (a view of a larger array) as
long as the pixels within each row are contiguous; no byte outside the array's own pixels changes.
Effects whose pass covers the whole buffer (tone_map_aces, color_grade, film_grain, bloom,
drop_shadow) process a view whose rows are not adjacent through a contiguous copy, so the result is
always that of the same image stored contiguously.

Arrays and settings are checked before the library is called: TypeError or ValueError, naming the
argument, and nothing changed. Scratch memory the library cannot obtain raises MemoryError, with the
image unchanged. from_rgb, from_rgba, to_rgb and to_rgba convert to and from the R, G, B(, A) arrays
of Pillow and imageio. Library calls release the GIL, so threads can process different images in
parallel.
"""

import numpy as np

from . import _image
from ._image import Walk as _Walk
from ._library import FUNCTIONS as _FUNCTIONS, LIBRARY_PATH as library_path

__all__ = [
    "gaussian_blur", "bloom", "tone_map_aces", "chromatic_aberration", "vignette", "film_grain",
    "color_grade", "scanlines", "glitch_displacement", "drop_shadow", "integral_image",
    "box_blur_integral", "from_rgb", "from_rgba", "to_rgb", "to_rgba", "as_words", "as_bytes",
    "color", "available", "library_path",
]

__version__ = "1.0.0"

_double, _int32, _uint32 = _image.double, _image.int32, _image.uint32


def available(effect):
    """True when the loaded library exports tq_fx_<effect>."""
    return _FUNCTIONS.get(effect) is not None


def _function(effect):
    function = _FUNCTIONS[effect]
    if function is None:
        raise NotImplementedError(f"{library_path} does not export tq_fx_{effect}")
    return function


# ------------------------------------------------------------------------------------------------
# Effects


def gaussian_blur(img, sigma=2.0):
    """Blur in place with three box passes approximating a Gaussian of `sigma` pixels.

    All four channels, alpha included, are blurred. sigma <= 0 raises ValueError; a sigma up to
    about 0.577 (or NaN) leaves the image unchanged. Row passes: a strided view is blurred in place,
    one with a negative row stride through a copy.
    """
    function = _function("gaussian_blur")
    sigma = _double(sigma, "sigma")
    if sigma <= 0:
        raise ValueError(f"sigma must be > 0, got {sigma}")
    return _image.run(img, _Walk.ROWS, "gaussian_blur",
                      lambda p, w, h, s: function(p, w, h, s, sigma), zero_status=True)


def bloom(img, threshold=0.75, intensity=1.0, sigma=8.0, tint_color=0xFFFFFFFF):
    """Make bright areas glow: a tinted bright layer, blurred, screen-composited back; alpha kept.

    threshold: luma threshold as a fraction of 255 (brighter pixels glow); intensity: gain of the
    blurred layer (negative darkens); sigma: its blur (above 4.0, on images of at least 10 x 10, at
    half resolution); tint_color: pixel word whose R, G, B scale the layer.
    A whole-buffer pass: a view whose rows are not adjacent is processed through a contiguous copy.
    """
    function = _function("bloom")
    args = (_double(threshold, "threshold"), _double(intensity, "intensity"),
            _double(sigma, "sigma"), _uint32(tint_color, "tint_color"))
    return _image.run(img, _Walk.WHOLE, "bloom", lambda p, w, h, s: function(p, w, h, s, *args))


def tone_map_aces(img, exposure=1.0):
    """Exposure gain and the ACES filmic curve on every R, G and B byte; alpha kept.

    With exposure 1: 0 -> 0, 64 -> 95, 128 -> 157, 255 -> 204. A whole-buffer pass: a view whose
    rows are not adjacent is processed through a contiguous copy.
    """
    function = _function("tone_map_aces")
    exposure = _double(exposure, "exposure")
    return _image.run(img, _Walk.WHOLE, "tone_map_aces",
                      lambda p, w, h, s: function(p, w, h, s, exposure))


def chromatic_aberration(img, amount_x=3.0, amount_y=3.0, angle=0.0):
    """Red from (x + round(h), y + round(v)), blue from the opposite offset, edges clamped.

    h = cos(angle) * amount_x, v = sin(angle) * amount_y; green and alpha stay. Row pass: a
    strided view is processed in place.
    """
    function = _function("chromatic_aberration")
    args = (_double(amount_x, "amount_x"), _double(amount_y, "amount_y"), _double(angle, "angle"))
    return _image.run(img, _Walk.ROWS, "chromatic_aberration",
                      lambda p, w, h, s: function(p, w, h, s, *args))


def vignette(img, strength=0.8, radius=0.5, softness=0.5, vignette_color=0xFF000000):
    """Fade toward the R, G, B of vignette_color with the distance from the centre; alpha kept.

    The distance is normalised so that the top-left pixel is at 1; the fade runs from `radius` over
    `softness` and is weighted by `strength`. Row pass: strided and bottom-up views work in place.
    """
    function = _function("vignette")
    args = (_double(strength, "strength"), _double(radius, "radius"),
            _double(softness, "softness"), _uint32(vignette_color, "vignette_color"))
    return _image.run(img, _Walk.ROWS_EITHER, "vignette",
                      lambda p, w, h, s: function(p, w, h, s, *args))


def film_grain(img, amount=0.08, seed=1):
    """Add seeded monochrome noise of up to amount * 255 to R, G and B (one offset per pixel).

    The noise stream advances once per word in memory order, so a view whose rows are not adjacent
    is processed through a contiguous copy: its grain is that of the same image stored
    contiguously, not that of the larger buffer it is a view of. seed 0 selects the library's
    default seed (the same grain as 123456789).
    """
    function = _function("film_grain")
    args = (_double(amount, "amount"), _uint32(seed, "seed"))
    return _image.run(img, _Walk.WHOLE, "film_grain",
                      lambda p, w, h, s: function(p, w, h, s, *args))


def color_grade(img, brightness=0.0, contrast=1.0, saturation=1.0, gamma=1.0):
    """Brightness, contrast and gamma through a 256-entry table, then saturation around the luma.

    The neutral settings are not an exact identity: twenty low levels drop by one. A whole-buffer
    pass: a view whose rows are not adjacent is processed through a contiguous copy.
    """
    function = _function("color_grade")
    args = (_double(brightness, "brightness"), _double(contrast, "contrast"),
            _double(saturation, "saturation"), _double(gamma, "gamma"))
    return _image.run(img, _Walk.WHOLE, "color_grade",
                      lambda p, w, h, s: function(p, w, h, s, *args))


def scanlines(img, spacing=2, intensity=0.5):
    """Darken rows 0, spacing, 2 * spacing, ...: R, G, B times 1 - clamp(intensity, 0, 1).

    spacing < 1 raises ValueError. Row pass: strided and bottom-up views work in place.
    """
    function = _function("scanlines")
    spacing = _int32(spacing, "spacing", minimum=1)
    intensity = _double(intensity, "intensity")
    return _image.run(img, _Walk.ROWS_EITHER, "scanlines",
                      lambda p, w, h, s: function(p, w, h, s, spacing, intensity),
                      zero_status=True)


def glitch_displacement(img, band_count=8, max_shift=24, seed=1):
    """Shift `band_count` seeded bands of rows sideways by up to max_shift pixels, edges repeated.

    The bands depend only on seed, the height and band_count; shifts lie in [-max_shift,
    max_shift - 1] (max_shift 0 shifts nothing). band_count < 1 raises ValueError. Row pass: a
    strided view is processed in place.
    """
    function = _function("glitch_displacement")
    args = (_int32(band_count, "band_count", minimum=1), _int32(max_shift, "max_shift"),
            _uint32(seed, "seed"))
    return _image.run(img, _Walk.ROWS, "glitch_displacement",
                      lambda p, w, h, s: function(p, w, h, s, *args), zero_status=True)


def box_blur_integral(img, box_radius=3):
    """Exact mean of R, G, B over the (2 * box_radius + 1)^2 window cut at the edges; alpha kept.

    box_radius < 1 raises ValueError. Row pass: strided and bottom-up views work in place.
    """
    function = _function("box_blur_integral")
    radius = _int32(box_radius, "box_radius", minimum=1)
    return _image.run(img, _Walk.ROWS_EITHER, "box_blur_integral",
                      lambda p, w, h, s: function(p, w, h, s, radius), zero_status=True)


def drop_shadow(img, offset_x=8.0, offset_y=8.0, sigma=6.0, shadow_color=0xB4000000, out=None):
    """Composite `img` over its shadow: the source alpha, moved by the offsets (rounded), times the
    alpha of shadow_color, painted in its R, G, B and blurred with `sigma` when sigma > 0.

    Without `out` the result replaces `img`; otherwise it goes to `out` (same height and width,
    either layout; it may be `img` itself or overlap it) and `img` is only read (it may be
    read-only). Returns the array written. The composite is a whole-buffer pass: arrays whose rows
    are not adjacent are processed through contiguous copies.
    """
    function = _function("drop_shadow")
    args = (_double(offset_x, "offset_x"), _double(offset_y, "offset_y"), _double(sigma, "sigma"),
            _uint32(shadow_color, "shadow_color"))
    if out is None:
        return _image.run(img, _Walk.WHOLE, "drop_shadow",
                          lambda p, w, h, s: function(p, p, w, h, s, *args))
    src = _image.words_of(img, "img", writable=False)
    dst = _image.words_of(out, "out", writable=True)
    if src.shape != dst.shape:
        raise ValueError(f"out must have the height and width of img: {dst.shape} != {src.shape}")
    if src.ctypes.data == dst.ctypes.data and src.strides == dst.strides:
        _image.run(out, _Walk.WHOLE, "drop_shadow",
                   lambda p, w, h, s: function(p, p, w, h, s, *args))
        return out
    height, width = src.shape
    src_block = _image.packed_or_none(src)
    if src_block is None or np.may_share_memory(src, dst):
        src_block = np.array(src, dtype=np.uint32, order="C", copy=True)
    dst_block = _image.packed_or_none(dst)
    if dst_block is None:
        dst_block = np.empty((height, width), dtype=np.uint32)
    status = function(src_block.ctypes.data, dst_block.ctypes.data, width, height, 4 * width,
                      *args)
    _image.check_status(status, "drop_shadow", zero_status=False)
    if dst_block is not dst:
        dst[...] = dst_block
    return out


def integral_image(img):
    """The summed-area tables of R, G and B: three (H + 1, W + 1) uint64 arrays (sum_r, sum_g,
    sum_b) whose entry [j, i] is the sum of the channel over the pixels of rows < j, columns < i.

    `img` is only read (it may be read-only); any row stride works, negative ones included.
    """
    function = _function("integral_image")
    words = _image.words_of(img, "img", writable=False)
    height, width = words.shape
    if (width + 1) * (height + 1) > _image.INT32_MAX:
        raise ValueError("img is too large: its tables would exceed 2**31 - 1 entries")
    stride = words.strides[0] if height > 1 else 4 * width
    if (words.ctypes.data % 4 or stride % 4
            or (height - 1) * abs(stride // 4) + width > _image.INT32_MAX):
        words = np.array(words, dtype=np.uint32, order="C", copy=True)
        stride = 4 * width
    tables = tuple(np.empty((height + 1, width + 1), dtype=np.uint64) for _ in range(3))
    status = function(words.ctypes.data, *(t.ctypes.data for t in tables), width, height,
                      stride // 4)
    _image.check_status(status, "integral_image", zero_status=False)
    return tables


# ------------------------------------------------------------------------------------------------
# Layouts


def color(r, g, b, a=255):
    """The pixel word of the given channel values (each 0-255)."""
    values = []
    for name, value in (("a", a), ("r", r), ("g", g), ("b", b)):
        value = _int32(value, name)
        if not 0 <= value <= 255:
            raise ValueError(f"{name} must lie in 0..255, got {value}")
        values.append(value)
    a, r, g, b = values
    return (a << 24) | (r << 16) | (g << 8) | b


def _channels(array, name, count):
    array = np.asarray(array)
    if array.dtype != np.uint8:
        raise TypeError(f"{name} must be uint8, not {array.dtype}")
    if array.ndim != 3 or array.shape[2] != count:
        raise ValueError(f"{name} must have shape (H, W, {count}), got {array.shape}")
    return array


def from_rgb(rgb, alpha=255):
    """A new (H, W, 4) B, G, R, A image from an (H, W, 3) R, G, B uint8 array, alpha `alpha`."""
    rgb = _channels(rgb, "rgb", 3)
    alpha = _int32(alpha, "alpha")
    if not 0 <= alpha <= 255:
        raise ValueError(f"alpha must lie in 0..255, got {alpha}")
    out = np.empty(rgb.shape[:2] + (4,), dtype=np.uint8)
    out[..., :3] = rgb[..., ::-1]
    out[..., 3] = alpha
    return out


def from_rgba(rgba):
    """A new (H, W, 4) B, G, R, A image from an (H, W, 4) R, G, B, A uint8 array."""
    rgba = _channels(rgba, "rgba", 4)
    out = np.empty(rgba.shape, dtype=np.uint8)
    out[..., :3] = rgba[..., 2::-1]
    out[..., 3] = rgba[..., 3]
    return out


def as_bytes(img):
    """The (H, W, 4) B, G, R, A uint8 view of an image (the array itself if it already is one)."""
    words = _image.words_of(img, "img", writable=False)
    return img if img.dtype == np.uint8 else words[..., np.newaxis].view(np.uint8)


def as_words(img):
    """The (H, W) uint32 pixel-word view of an image (the array itself if it already is one)."""
    return _image.words_of(img, "img", writable=False)


def _any_bytes(img):
    # The conversions copy anyway, so any (H, W, 4) uint8 array will do, whatever its strides.
    if isinstance(img, np.ndarray):
        if img.dtype == np.uint8 and img.ndim == 3 and img.shape[2] == 4:
            return img
        if img.dtype == np.uint32 and img.ndim == 2:
            img = np.ascontiguousarray(img)
    return as_bytes(img)


def to_rgb(img):
    """A new (H, W, 3) R, G, B uint8 array from an image; alpha is dropped."""
    return np.ascontiguousarray(_any_bytes(img)[..., 2::-1])


def to_rgba(img):
    """A new (H, W, 4) R, G, B, A uint8 array from an image."""
    data = _any_bytes(img)
    out = np.empty(data.shape, dtype=np.uint8)
    out[..., :3] = data[..., 2::-1]
    out[..., 3] = data[..., 3]
    return out
