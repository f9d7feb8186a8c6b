#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_effects: for every effect a few well-formed calls (a padded image,
a bottom-up or odd-sized one, edge settings), in the byte layout that fuzz_effects.cpp decodes. The
effects and their numbers come from the catalogue (catalogue/registry.py, the header's order); an
effect without calls of its own below gets two with its catalogue defaults."""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "effects")
sys.path.insert(0, os.path.join(HERE, os.pardir, "catalogue"))
sys.dont_write_bytecode = True
import registry  # noqa: E402

EFFECTS = registry.effects(os.path.join(HERE, os.pardir, "include", "quorvalith_fx.h"))
NUMBER = {e["name"]: k for k, e in enumerate(EFFECTS)}


def dim(n):            # small dimension 1..24
    return bytes([((n - 1) << 3) | 0])


def stride(mode, delta):
    return bytes([(delta << 3) | mode])


def small(v):          # a double in steps of 1/256
    return bytes([0x02]) + struct.pack("<h", int(round(v * 256)))


def edge(k):           # an edge double from the table (0 NaN, 1 +inf, 3 zero, 5 DBL_MAX, 13 4.000000001)
    return bytes([(k << 3) | 0])


def integer(v):        # -4..59
    return bytes([((v + 4) << 2) | 2])


def call(name, w, h, stride_bytes, doubles, ints, colour, flags=0x02, seed=0):
    rng = random.Random(seed)
    body = bytes([NUMBER[name], flags]) + dim(w) + dim(h) + stride_bytes
    body += b"".join(doubles) + b"".join(ints) + struct.pack("<I", colour)
    return body + bytes(rng.randrange(256) for _ in range(64))


PADDED = stride(0, 8)      # two padding words
EXACT_PLUS3 = stride(0, 3)
BOTTOM_UP = stride(4, 4)   # one padding word, rows at decreasing addresses
seeds = {
    "gaussian_blur": [call("gaussian_blur", 9, 7, PADDED, [small(2.0)] + [small(0)] * 3, [integer(0)] * 2, 0),
                      call("gaussian_blur", 24, 3, EXACT_PLUS3, [small(30.0)] + [small(0)] * 3, [integer(0)] * 2, 0, seed=1)],
    "bloom": [call("bloom", 12, 12, PADDED, [small(0.3), small(1.0), small(6.0), small(0)], [integer(0)] * 2, 0xFFFFC080),
              call("bloom", 7, 5, PADDED, [small(-0.5), small(2.0), small(1.5), small(0)], [integer(0)] * 2, 0x80FFFFFF, seed=1)],
    "tone_map_aces": [call("tone_map_aces", 17, 3, PADDED, [small(1.0)] + [small(0)] * 3, [integer(0)] * 2, 0),
                      call("tone_map_aces", 5, 5, PADDED, [edge(0)] + [small(0)] * 3, [integer(0)] * 2, 0, seed=1)],
    "chromatic_aberration": [call("chromatic_aberration", 11, 9, PADDED, [small(3.0), small(-2.0), small(0.7), small(0)], [integer(0)] * 2, 0),
                             call("chromatic_aberration", 6, 13, PADDED, [edge(5), small(40.0), edge(1), small(0)], [integer(0)] * 2, 0, seed=1)],
    "vignette": [call("vignette", 13, 9, PADDED, [small(0.8), small(0.4), small(0.3), small(0)], [integer(0)] * 2, 0xFF102030),
                 call("vignette", 8, 6, BOTTOM_UP, [small(1.5), small(-0.2), small(-1.0), small(0)], [integer(0)] * 2, 0x00FFFFFF, seed=1)],
    "film_grain": [call("film_grain", 10, 4, PADDED, [small(0.2)] + [small(0)] * 3, [integer(0)] * 2, 7),
                   call("film_grain", 3, 3, PADDED, [small(-1.0)] + [small(0)] * 3, [integer(0)] * 2, 0, seed=1)],
    "color_grade": [call("color_grade", 9, 5, PADDED, [small(0.1), small(1.3), small(0.5), small(2.2)], [integer(0)] * 2, 0),
                    call("color_grade", 16, 2, PADDED, [small(0), small(1.0), small(1.0), small(-1.0)], [integer(0)] * 2, 0, seed=1)],
    "scanlines": [call("scanlines", 9, 11, PADDED, [small(0.5)] + [small(0)] * 3, [integer(3), integer(0)], 0),
                  call("scanlines", 4, 9, BOTTOM_UP, [small(0.25)] + [small(0)] * 3, [integer(2), integer(0)], 0, seed=1)],
    "glitch_displacement": [call("glitch_displacement", 15, 20, PADDED, [small(0)] * 4, [integer(5), integer(7)], 42),
                            call("glitch_displacement", 6, 21, PADDED, [small(0)] * 4, [integer(50), integer(0)], 0, seed=1)],
    "drop_shadow": [call("drop_shadow", 10, 8, PADDED, [small(2.0), small(-3.0), small(1.5), small(0)], [integer(0)] * 2, 0x80000000),
                    call("drop_shadow", 7, 7, PADDED, [small(1.0), small(1.0), small(0), small(0)], [integer(0)] * 2, 0xFF203040, flags=0x03, seed=1)],
    "integral_image": [call("integral_image", 9, 6, PADDED, [small(0)] * 4, [integer(0)] * 2, 0),
                       call("integral_image", 5, 4, BOTTOM_UP, [small(0)] * 4, [integer(0)] * 2, 0, seed=1)],
    "box_blur_integral": [call("box_blur_integral", 12, 9, PADDED, [small(0)] * 4, [integer(2), integer(0)], 0),
                          call("box_blur_integral", 7, 5, BOTTOM_UP, [small(0)] * 4, [integer(40), integer(0)], 0, seed=1)],
}


def defaults(effect, seed):
    """A padded call with the effect's default settings, in the slots fuzz_effects reads them from."""
    doubles, ints, colour = [], [], 0
    for p in effect["params"]:
        if p["type"] == "number":
            doubles.append(small(p["default"]))
        elif p["type"] == "integer":
            ints.append(integer(max(-4, min(59, p["default"]))))
        else:
            colour = registry.generate.colour_word(p["default"]) if p["type"] == "colour" else p["default"]
    doubles += [small(0)] * (4 - len(doubles))
    ints += [integer(0)] * (2 - len(ints))
    return call(effect["name"], 9 + seed, 7, PADDED if seed == 0 else EXACT_PLUS3, doubles, ints, colour, seed=seed)


for effect in EFFECTS:
    seeds.setdefault(effect["name"], [defaults(effect, 0), defaults(effect, 1)])
os.makedirs(OUT, exist_ok=True)
for name, inputs in seeds.items():
    for k, data in enumerate(inputs):
        with open(os.path.join(OUT, f"{name}-{k}"), "wb") as f:
            f.write(data)
