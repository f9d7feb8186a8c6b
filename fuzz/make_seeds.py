#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_effects: for every effect a few well-formed calls (a padded image,
a bottom-up or odd-sized one, edge settings), in the byte layout that fuzz_effects.cpp decodes."""
import os
import random
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "effects")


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


def call(fx, w, h, stride_bytes, doubles, ints, colour, flags=0x02, seed=0):
    rng = random.Random(seed)
    body = bytes([fx, flags]) + dim(w) + dim(h) + stride_bytes
    body += b"".join(doubles) + b"".join(ints) + struct.pack("<I", colour)
    return body + bytes(rng.randrange(256) for _ in range(64))


PADDED = stride(0, 8)      # two padding words
EXACT_PLUS3 = stride(0, 3)
BOTTOM_UP = stride(4, 4)   # one padding word, rows at decreasing addresses
seeds = {
    "gaussian_blur": [call(0, 9, 7, PADDED, [small(2.0)] + [small(0)] * 3, [integer(0)] * 2, 0),
                      call(0, 24, 3, EXACT_PLUS3, [small(30.0)] + [small(0)] * 3, [integer(0)] * 2, 0, seed=1)],
    "bloom": [call(1, 12, 12, PADDED, [small(0.3), small(1.0), small(6.0), small(0)], [integer(0)] * 2, 0xFFFFC080),
              call(1, 7, 5, PADDED, [small(-0.5), small(2.0), small(1.5), small(0)], [integer(0)] * 2, 0x80FFFFFF, seed=1)],
    "tone_map_aces": [call(2, 17, 3, PADDED, [small(1.0)] + [small(0)] * 3, [integer(0)] * 2, 0),
                      call(2, 5, 5, PADDED, [edge(0)] + [small(0)] * 3, [integer(0)] * 2, 0, seed=1)],
    "chromatic_aberration": [call(3, 11, 9, PADDED, [small(3.0), small(-2.0), small(0.7), small(0)], [integer(0)] * 2, 0),
                             call(3, 6, 13, PADDED, [edge(5), small(40.0), edge(1), small(0)], [integer(0)] * 2, 0, seed=1)],
    "vignette": [call(4, 13, 9, PADDED, [small(0.8), small(0.4), small(0.3), small(0)], [integer(0)] * 2, 0xFF102030),
                 call(4, 8, 6, BOTTOM_UP, [small(1.5), small(-0.2), small(-1.0), small(0)], [integer(0)] * 2, 0x00FFFFFF, seed=1)],
    "film_grain": [call(5, 10, 4, PADDED, [small(0.2)] + [small(0)] * 3, [integer(0)] * 2, 7),
                   call(5, 3, 3, PADDED, [small(-1.0)] + [small(0)] * 3, [integer(0)] * 2, 0, seed=1)],
    "color_grade": [call(6, 9, 5, PADDED, [small(0.1), small(1.3), small(0.5), small(2.2)], [integer(0)] * 2, 0),
                    call(6, 16, 2, PADDED, [small(0), small(1.0), small(1.0), small(-1.0)], [integer(0)] * 2, 0, seed=1)],
    "scanlines": [call(7, 9, 11, PADDED, [small(0.5)] + [small(0)] * 3, [integer(3), integer(0)], 0),
                  call(7, 4, 9, BOTTOM_UP, [small(0.25)] + [small(0)] * 3, [integer(2), integer(0)], 0, seed=1)],
    "glitch_displacement": [call(8, 15, 20, PADDED, [small(0)] * 4, [integer(5), integer(7)], 42),
                            call(8, 6, 21, PADDED, [small(0)] * 4, [integer(50), integer(0)], 0, seed=1)],
    "drop_shadow": [call(9, 10, 8, PADDED, [small(2.0), small(-3.0), small(1.5), small(0)], [integer(0)] * 2, 0x80000000),
                    call(9, 7, 7, PADDED, [small(1.0), small(1.0), small(0), small(0)], [integer(0)] * 2, 0xFF203040, flags=0x03, seed=1)],
    "integral_image": [call(10, 9, 6, PADDED, [small(0)] * 4, [integer(0)] * 2, 0),
                       call(10, 5, 4, BOTTOM_UP, [small(0)] * 4, [integer(0)] * 2, 0, seed=1)],
    "box_blur_integral": [call(11, 12, 9, PADDED, [small(0)] * 4, [integer(2), integer(0)], 0),
                          call(11, 7, 5, BOTTOM_UP, [small(0)] * 4, [integer(40), integer(0)], 0, seed=1)],
}
os.makedirs(OUT, exist_ok=True)
for name, inputs in seeds.items():
    for k, data in enumerate(inputs):
        with open(os.path.join(OUT, f"{name}-{k}"), "wb") as f:
            f.write(data)
