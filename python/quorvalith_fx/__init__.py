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

Every effect also takes `threads`: 1 (the default) runs the serial library on the calling thread;
0 uses every core the process may use, N at most N threads, through libquorvalith_fx_parallel, with
exactly the same result. The default is 1 so that a program that already runs effects from a pool
of threads or processes does not multiply its threads by the cores; ask for more explicitly.
Without the parallel library (parallel_path is None) every call runs serially.
"""

import inspect

import numpy as np

from . import _catalogue, _image
from ._image import Walk as _Walk
from ._library import FUNCTIONS as _FUNCTIONS, LIBRARY_PATH as library_path
from ._library import PARALLEL_FUNCTIONS as _PARALLEL_FUNCTIONS, PARALLEL_PATH as parallel_path

__version__ = "1.0.0"

catalogue_path = _catalogue.PATH
_int32 = _image.int32


def available(effect):
    """True when the loaded library exports tq_fx_<effect>."""
    return _FUNCTIONS.get(effect) is not None


def _function(effect, threads=1):
    function = _FUNCTIONS[effect]
    if function is None:
        raise NotImplementedError(f"{library_path} does not export tq_fx_{effect}")
    parallel = _PARALLEL_FUNCTIONS.get(effect)
    if threads == 1 or parallel is None:
        return function
    return lambda *args: parallel(*args, threads)


def _threads(value):
    threads = _int32(value, "threads")
    if not 0 <= threads <= 1024:
        raise ValueError(f"threads must lie in 0..1024 (0: every core), got {threads}")
    return threads


# ------------------------------------------------------------------------------------------------
# Effects: one function per catalogue entry, its settings converted and checked before the call.

_WALKS = {"whole": _Walk.WHOLE, "rows": _Walk.ROWS, "rows_or_bottom_up": _Walk.ROWS_EITHER}
_WALK_NOTES = {
    "whole": "A whole-buffer pass: a view whose rows are not adjacent is processed through a "
             "contiguous copy, so the result is that of the same image stored contiguously.",
    "rows": "A row pass: a strided view is processed in place (one with a negative row stride "
            "through a copy).",
    "rows_or_bottom_up": "A row pass: strided and bottom-up views work in place.",
    "read_only": "`img` is only read (it may be read-only); any row stride works.",
}
_CALL_NOTES = {
    "source_to_destination": "Without `out` the result replaces `img`; otherwise it goes to `out` "
                             "(same height and width, either layout; it may be `img` itself or "
                             "overlap it) and `img` is only read. Returns the array written.",
    "tables": "Returns the summed-area tables of R, G and B: three (H + 1, W + 1) uint64 arrays "
              "whose entry [j, i] is the sum of the channel over the rows < j, columns < i.",
}


def _in_place(effect, function, img, values, extra):
    walk = _WALKS[effect["walk"]]
    zero_status = effect["rejected_status"] == 0
    return _image.run(img, walk, effect["name"], lambda p, w, h, s: function(p, w, h, s, *values),
                      zero_status=zero_status)


def _source_to_destination(effect, function, img, values, extra):
    out = extra["out"]
    name = effect["name"]
    if out is None:
        return _image.run(img, _Walk.WHOLE, name,
                          lambda p, w, h, s: function(p, p, w, h, s, *values))
    src = _image.words_of(img, "img", writable=False)
    dst = _image.words_of(out, "out", writable=True)
    if src.shape != dst.shape:
        raise ValueError(f"out must have the height and width of img: {dst.shape} != {src.shape}")
    if src.ctypes.data == dst.ctypes.data and src.strides == dst.strides:
        _image.run(out, _Walk.WHOLE, name, lambda p, w, h, s: function(p, p, w, h, s, *values))
        return out
    height, width = src.shape
    src_block = _image.packed_or_none(src)
    if src_block is None or np.may_share_memory(src, dst):
        src_block = np.array(src, dtype=np.uint32, order="C", copy=True)
    dst_block = _image.packed_or_none(dst)
    if dst_block is None:
        dst_block = np.empty((height, width), dtype=np.uint32)
    status = function(src_block.ctypes.data, dst_block.ctypes.data, width, height, 4 * width,
                      *values)
    _image.check_status(status, name, zero_status=False)
    if dst_block is not dst:
        dst[...] = dst_block
    return out


def _tables(effect, function, img, values, extra):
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
                      stride // 4, *values)
    _image.check_status(status, effect["name"], zero_status=False)
    return tables


_CALLS = {"in_place": _in_place, "source_to_destination": _source_to_destination,
          "tables": _tables}
# Keyword arguments of the binding itself, after the effect's settings, by call kind.
_EXTRA = {"source_to_destination": {"out": None}}
# Keyword arguments every effect takes last.
_COMMON = {"threads": 1}


def _effect_function(effect):
    name = effect["name"]
    params = effect["params"]
    extra = {**_EXTRA.get(effect["call"], {}), **_COMMON}
    body = _CALLS[effect["call"]]
    kind = inspect.Parameter.POSITIONAL_OR_KEYWORD
    signature = inspect.Signature(
        [inspect.Parameter("img", kind)]
        + [inspect.Parameter(p["name"], kind, default=_catalogue.default(p)) for p in params]
        + [inspect.Parameter(key, kind, default=value) for key, value in extra.items()])

    def apply(*args, **kwargs):
        bound = signature.bind(*args, **kwargs)
        bound.apply_defaults()
        arguments = bound.arguments
        function = _function(name, _threads(arguments["threads"]))
        values = [_catalogue.convert(p, arguments[p["name"]]) for p in params]
        return body(effect, function, arguments["img"], values,
                    {key: arguments[key] for key in extra})

    lines = [effect["meaning"][:1].upper() + effect["meaning"][1:] + ".", ""]
    lines += ["    " + _catalogue.describe(p) for p in params]
    lines += ["    threads: 1 (default) serial; 0 every core; N at most N threads; the same result",
              "", _CALL_NOTES.get(effect["call"], "Works in place and returns `img`."),
              _WALK_NOTES[effect["walk"]],
              f"Calls {effect['function']}; settings outside the accepted values, NaN and "
              "infinities raise ValueError, other types TypeError, before the call."]
    apply.__name__ = apply.__qualname__ = name
    apply.__signature__ = signature
    apply.__doc__ = "\n".join(lines)
    apply.__module__ = __name__
    return apply


for _effect in _catalogue.CATALOGUE["effects"]:
    globals()[_effect["name"]] = _effect_function(_effect)
del _effect

__all__ = [effect["name"] for effect in _catalogue.CATALOGUE["effects"]] + [
    "from_rgb", "from_rgba", "to_rgb", "to_rgba", "as_words", "as_bytes", "color", "available",
    "library_path", "parallel_path", "catalogue_path"]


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
