"""The effect catalogue (effects.json): every effect's settings with their types, defaults and the
values the hosts accept, and the conversion of a Python setting to the C argument.

Standard library only. generate.py imports it from here; the Python binding carries a copy as
quorvalith_fx/_catalogue.py beside its copy of effects.json, made when the package is built or
installed."""

import json
import math
import operator
import os
import re

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "effects.json")


def _load():
    if not os.path.exists(PATH):
        raise ImportError(f"the effect catalogue {PATH} is missing")
    with open(PATH, encoding="utf-8") as f:
        return json.load(f)


CATALOGUE = _load()
EFFECTS = {effect["name"]: effect for effect in CATALOGUE["effects"]}

INT32 = (-2**31, 2**31 - 1)
UINT32 = (0, 2**32 - 1)


def accepted(param):
    """(low, low_exclusive, high) of the accepted values; None where unbounded."""
    kind = param["type"]
    if kind in ("seed", "colour"):
        return UINT32[0], False, UINT32[1]
    acc = param.get("accepts", {})
    low, exclusive = (acc["above"], True) if "above" in acc else (acc.get("min"), False)
    high = acc.get("max")
    if kind == "integer":
        low = INT32[0] if low is None else low
        high = INT32[1] if high is None else high
    return low, exclusive, high


def _range_words(param):
    low, exclusive, high = accepted(param)
    if param["type"] != "number":
        return f"lie in {low}..{high}"
    if high is None:
        return "be any finite number" if low is None else f"be {'>' if exclusive else '>='} {low}"
    return f"be <= {high}" if low is None else f"lie in {low}..{high}"


def _outside(value, param):
    low, exclusive, high = accepted(param)
    return ((low is not None and (value <= low if exclusive else value < low))
            or (high is not None and value > high))


def _is_bool(value):
    # True and False (and numpy's bool_) are not counts or amounts, though Python lets them be ints.
    return isinstance(value, bool) or type(value).__name__ == "bool_"


def _number(value, name, param):
    if isinstance(value, (str, bytes)) or _is_bool(value):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    try:
        number = float(value)
    except OverflowError:
        raise ValueError(f"{name} is too large for a double (it must "
                         f"{_range_words(param)})") from None
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}") from None
    if not math.isfinite(number):
        raise ValueError(f"{name} must be a finite number, got {number}")
    if _outside(number, param):
        raise ValueError(f"{name} must {_range_words(param)}, got {number}")
    return number


def _whole(value, name, param):
    if _is_bool(value):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        whole = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if _outside(whole, param):
        raise ValueError(f"{name} must {_range_words(param)}, got {whole}")
    return whole


_HEX = re.compile(r"#([0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})")
COLOUR_FORMS = "'#RRGGBB', '#AARRGGBB', (r, g, b), (r, g, b, a) or a pixel word 0xAARRGGBB"


def colour(value, name):
    """The pixel word of a colour given as text, a tuple of channels or a word."""
    if isinstance(value, str):
        if not _HEX.fullmatch(value):
            raise ValueError(f"{name}={value!r} is not a colour: use {COLOUR_FORMS}")
        word = int(value[1:], 16)
        return word | 0xFF000000 if len(value) == 7 else word
    if isinstance(value, (tuple, list)):
        if len(value) not in (3, 4):
            raise ValueError(f"{name} must have 3 or 4 channels (r, g, b[, a]), got {len(value)}")
        channels = []
        for channel_name, channel in zip("rgba", value):
            if _is_bool(channel):
                raise TypeError(f"{name}: channel {channel_name} must be an integer, not bool")
            try:
                channel = operator.index(channel)
            except TypeError:
                raise TypeError(f"{name}: channel {channel_name} must be an integer, "
                                f"not {type(channel).__name__}") from None
            if not 0 <= channel <= 255:
                raise ValueError(f"{name}: channel {channel_name} must lie in 0..255, got {channel}")
            channels.append(channel)
        r, g, b = channels[:3]
        a = channels[3] if len(channels) == 4 else 255
        return (a << 24) | (r << 16) | (g << 8) | b
    try:
        if _is_bool(value):
            raise TypeError
        word = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a colour ({COLOUR_FORMS}), "
                        f"not {type(value).__name__}") from None
    if not 0 <= word <= 0xFFFFFFFF:
        raise ValueError(f"{name} must fit a 32-bit pixel word, got {word}")
    return word


def convert(param, value):
    """The C argument for `value` of the catalogue parameter `param`, or TypeError/ValueError."""
    kind = param["type"]
    if kind == "number":
        return _number(value, param["name"], param)
    if kind == "colour":
        return colour(value, param["name"])
    return _whole(value, param["name"], param)


def default(param):
    """The Python default of a parameter: a float, an int or the colour text."""
    kind = param["type"]
    return float(param["default"]) if kind == "number" else param["default"]


def describe(param):
    """One line for a docstring: meaning, accepted and typical values, unit."""
    kind = param["type"]
    if kind == "colour":
        values = COLOUR_FORMS + ("; alpha unused" if param["channels"] == "rgb" else "")
    elif kind == "seed":
        values = "integer 0..4294967295"
    else:
        words = _range_words(param).removeprefix("be ").removeprefix("lie in ")
        values = f"{words}; typical {param['min']}..{param['max']}, {param['unit']}"
    return f"{param['name']}: {param['meaning']} ({values})"
