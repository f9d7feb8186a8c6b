"""quorvalith_fx - the raster image effects of libquorvalith_fx on numpy arrays.

An image is either a (H, W, 4) uint8 array whose bytes run B, G, R, A (the library's pixel words in
memory order) or a (H, W) uint32 array of pixel words (A in bits 24-31, then R, G, B). Every effect
works in place and returns the array it was given. Rows may be strided (a view of a larger array) as
long as the pixels within each row are contiguous; no byte outside the array's own pixels changes.
Effects whose pass covers the whole buffer (tone_map_aces, color_grade, film_grain, bloom,
drop_shadow) process a view whose rows are not adjacent through a contiguous copy, so the result is
always that of the same image stored contiguously.

The effects work on premultiplied alpha (each colour channel already multiplied by alpha), as qfx
does. from_rgb, from_rgba, to_rgb and to_rgba convert to and from the straight R, G, B(, A) arrays of
Pillow and imageio, in exactly qfx's integers (see from_rgba), so a file read, processed and written
through them holds the words qfx writes; premultiplied=True skips the conversion for data that is
already premultiplied.

Arrays and settings are checked before the library is called: TypeError or ValueError, naming the
argument, and nothing changed; a misspelt keyword gets the closest name. Scratch memory the library
cannot obtain raises MemoryError, with the image unchanged. Library calls release the GIL, so threads
can process different images in parallel.

Every effect also takes `threads`: 1 (the default) runs the serial library on the calling thread;
0 uses every core the process may use, N at most N threads, through libquorvalith_fx_parallel, with
exactly the same result. The default is 1 so that a program that already runs effects from a pool
of threads or processes does not multiply its threads by the cores; ask for more explicitly.
Without the parallel library (parallel_path is None) a thread count other than 1 raises RuntimeError
saying so, rather than running on one thread.
"""

import importlib.util
import inspect
import os
import sys

import numpy as np


def _checkout_catalogue():
    # A source checkout: the catalogue's reader is the repository's catalogue/reader.py, which building
    # or installing the package copies in as _catalogue.py.
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                        "catalogue", "reader.py")
    found = importlib.util.spec_from_file_location(__name__ + "._catalogue", os.path.normpath(path))
    if found is None or not os.path.exists(found.origin):
        raise ImportError("quorvalith_fx: the catalogue reader _catalogue.py is missing (and no "
                          f"checkout's {os.path.normpath(path)})")
    module = importlib.util.module_from_spec(found)
    sys.modules[found.name] = module
    found.loader.exec_module(module)
    return module


if os.path.exists(os.path.join(os.path.dirname(os.path.abspath(__file__)), "_catalogue.py")):
    from . import _catalogue
else:
    _catalogue = _checkout_catalogue()

from . import _image  # noqa: E402
from ._image import Walk as _Walk  # noqa: E402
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
    if threads == 1:
        return function
    parallel = _PARALLEL_FUNCTIONS.get(effect)
    if parallel is None:
        where = ("is not found (install it beside libquorvalith_fx or set "
                 "QUORVALITH_FX_PARALLEL_LIBRARY)" if parallel_path is None
                 else f"{parallel_path} does not export tq_fx_parallel_{effect}")
        raise RuntimeError(f"threads={threads} needs the parallel library libquorvalith_fx_parallel, "
                           f"which {where}; pass threads=1 to run on the calling thread")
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


def _edits(a, b):
    """Insertions, deletions, substitutions and swaps of two neighbours that turn a into b."""
    d = [[i + j if i * j == 0 else 0 for j in range(len(b) + 1)] for i in range(len(a) + 1)]
    for i in range(1, len(a) + 1):
        for j in range(1, len(b) + 1):
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1]))
            if i > 1 and j > 1 and a[i - 1] == b[j - 2] and a[i - 2] == b[j - 1]:
                d[i][j] = min(d[i][j], d[i - 2][j - 2] + 1)
    return d[len(a)][len(b)]


def _closest(name, candidates):
    """The candidate nearest to `name` as qfx picks it (a third of the letters may differ; a part of
    three letters or more counts as close), or None."""
    best, best_distance = None, 0
    for candidate in candidates:
        if not candidate:
            continue
        distance = 1 if len(name) >= 3 and name in candidate else _edits(name, candidate)
        if best is None or distance < best_distance:
            best, best_distance = candidate, distance
    if best is None or best_distance > max(1, min(len(name), len(best)) // 3):
        return None
    return best


def _did_you_mean(name, candidates):
    best = _closest(name, candidates)
    return f"; did you mean {best!r}?" if best else ""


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
        for key in kwargs:
            if key not in signature.parameters:
                raise TypeError(f"{name}() got an unexpected keyword argument {key!r}"
                                + _did_you_mean(key, list(signature.parameters)[1:]))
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
    "parse_step", "effect_name",
    "library_path", "parallel_path", "catalogue_path"]


# ------------------------------------------------------------------------------------------------
# Steps as the command line writes them


def effect_name(name):
    """The effect `name` stands for (its own name or qfx's short name), or None."""
    for effect in _catalogue.CATALOGUE["effects"]:
        if name in (effect["name"], effect["alias"]):
            return effect["name"]
    return None


def _step_value(step, param, text):
    kind = param["type"]
    try:
        if kind == "number":
            value = float(text.removeprefix("+"))
        elif kind == "colour":
            value = text
        else:
            value = int(text.removeprefix("+"), 10)
    except ValueError:
        raise ValueError(f"{step}: {param['name']}={text!r} is not "
                         + ("a number" if kind == "number" else "a whole number")) from None
    try:
        return _catalogue.convert(param, value)
    except (TypeError, ValueError) as error:
        raise ValueError(f"{step}: {error}") from None


def parse_step(text):
    """qfx's EFFECT[:name=value,...] as (effect, {name: value}), the effect by its name or short name
    ("blur:sigma=3" is ("gaussian_blur", {"sigma": 3.0})), each value converted and checked as the
    effect function would; settings not given keep their defaults. ValueError names what is wrong,
    with the closest name for a misspelt effect or setting."""
    head, colon, rest = text.partition(":")
    name = effect_name(head)
    if name is None:
        names = [n for e in _catalogue.CATALOGUE["effects"] for n in (e["name"], e["alias"])]
        raise ValueError(f"{text}: unknown effect {head!r}" + _did_you_mean(head, names))
    effect = _catalogue.EFFECTS[name]
    params = {p["name"]: p for p in effect["params"]}
    options = {o["name"] for o in effect.get("options", [])}
    if colon and not rest:
        raise ValueError(f"{text}: no settings after ':'")
    settings = {}
    for item in rest.split(",") if colon else []:
        key, equals, value = item.partition("=")
        if not equals or not key:
            raise ValueError(f"{text}: {item!r} is not of the form name=value")
        if key in options:
            raise ValueError(f"{text}: {key!r} is a setting of qfx only, not of the library")
        if key not in params:
            raise ValueError(f"{text}: unknown setting {key!r} of {name}"
                             + _did_you_mean(key, list(params))
                             + f" (it takes {', '.join(params) or 'none'})")
        if key in settings:
            raise ValueError(f"{text}: setting {key!r} given twice")
        if not value:
            raise ValueError(f"{text}: {key} has no value")
        settings[key] = _step_value(text, params[key], value)
    return name, settings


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


def _channels(array, name, counts):
    array = np.asarray(array)
    if array.dtype != np.uint8:
        raise TypeError(f"{name} must be uint8, not {array.dtype}")
    if array.ndim == 2 and 1 in counts:
        return array[..., np.newaxis]
    if array.ndim != 3 or array.shape[2] not in counts:
        shapes = " or ".join(["(H, W)"] * (1 in counts) + [f"(H, W, {c})" for c in counts])
        raise ValueError(f"{name} must have shape {shapes}, got {array.shape}")
    return array


def _premultiply(bgr, alpha):
    """c * a / 255 rounded to nearest, in qfx's integers: (c * a + 127) // 255, in place."""
    a = alpha.astype(np.uint32)[..., np.newaxis]
    bgr[...] = (bgr.astype(np.uint32) * a + 127) // 255


def _unpremultiply(bgr, alpha):
    """c * 255 / a rounded to nearest (ties up) and at most 255; alpha 0 gives 0, in place."""
    a = alpha.astype(np.uint32)[..., np.newaxis]
    straight = np.minimum(255, (bgr.astype(np.uint32) * 255 + a // 2) // np.maximum(a, 1))
    bgr[...] = np.where(a == 0, 0, straight)


def _check_flag(value, name):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
    return bool(value)


def from_rgb(rgb, alpha=255, premultiplied=False):
    """A new (H, W, 4) B, G, R, A image from an (H, W, 3) R, G, B uint8 array, or a grey (H, W) or
    (H, W, 1) one (each value in R, G and B), with alpha `alpha`. Below 255 the colours are
    premultiplied by it as from_rgba does, unless premultiplied=True says they already are."""
    rgb = _channels(rgb, "rgb", (3, 1))
    alpha = _int32(alpha, "alpha")
    if not 0 <= alpha <= 255:
        raise ValueError(f"alpha must lie in 0..255, got {alpha}")
    premultiplied = _check_flag(premultiplied, "premultiplied")
    out = np.empty(rgb.shape[:2] + (4,), dtype=np.uint8)
    out[..., :3] = rgb[..., ::-1]
    out[..., 3] = alpha
    if alpha != 255 and not premultiplied:
        _premultiply(out[..., :3], out[..., 3])
    return out


def from_rgba(rgba, premultiplied=False):
    """A new (H, W, 4) B, G, R, A image from an (H, W, 4) R, G, B, A uint8 array.

    The array holds straight alpha, as files and Pillow do; the effects work on premultiplied words,
    so each colour channel c becomes round(c * a / 255) = (c * a + 127) // 255 (exact, never a tie),
    the integers qfx uses when it reads a file: the same file read here or by qfx gives the same
    words. Opaque pixels are unchanged. premultiplied=True copies the channels as they are, for data
    that is already premultiplied."""
    rgba = _channels(rgba, "rgba", (4,))
    premultiplied = _check_flag(premultiplied, "premultiplied")
    out = np.empty(rgba.shape, dtype=np.uint8)
    out[..., :3] = rgba[..., 2::-1]
    out[..., 3] = rgba[..., 3]
    if not premultiplied:
        _premultiply(out[..., :3], out[..., 3])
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


def _straight(img, premultiplied):
    """The image's B, G, R, A bytes as a new array, colours turned back to straight alpha."""
    premultiplied = _check_flag(premultiplied, "premultiplied")
    data = np.array(_any_bytes(img), dtype=np.uint8, copy=True)
    if not premultiplied:
        _unpremultiply(data[..., :3], data[..., 3])
    return data


def to_rgb(img, premultiplied=False):
    """A new (H, W, 3) R, G, B uint8 array from an image: the straight colours of to_rgba (alpha
    dropped, not composited; premultiplied=True keeps the premultiplied colours)."""
    return np.ascontiguousarray(_straight(img, premultiplied)[..., 2::-1])


def to_rgba(img, premultiplied=False):
    """A new (H, W, 4) R, G, B, A uint8 array of straight alpha from an image, as qfx writes a file:
    each colour channel c' of alpha a becomes min(255, round(c' * 255 / a)) =
    min(255, (c' * 255 + a // 2) // a), ties up, and alpha 0 gives 0 in every channel; opaque pixels
    are unchanged. A word whose channels are at most its alpha comes back from from_rgba(to_rgba(img))
    unchanged. premultiplied=True copies the channels as they are."""
    data = _straight(img, premultiplied)
    out = np.empty(data.shape, dtype=np.uint8)
    out[..., :3] = data[..., 2::-1]
    out[..., 3] = data[..., 3]
    return out
