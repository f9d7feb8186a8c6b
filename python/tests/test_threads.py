"""Library calls release the GIL: threads on distinct images give exactly the serial results."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np

import quorvalith_fx as qfx
from conftest import EFFECT_CALLS, apply, random_words


def _chain(img):
    for effect, kwargs in EFFECT_CALLS:
        if qfx.available(effect):
            apply(effect, img, kwargs)
    return img


def test_threads_match_serial_results(rng):
    images = [random_words(rng, 96 + i, 80 + 3 * i) for i in range(12)]
    serial = [_chain(img.copy()) for img in images]
    # Strided views too, so the copy paths run concurrently as well.
    bases = [np.zeros((img.shape[0], img.shape[1] + 5), np.uint32) for img in images]
    views = [base[:, 2:2 + img.shape[1]] for base, img in zip(bases, images)]
    for view, img in zip(views, images):
        view[...] = img
    with ThreadPoolExecutor(max_workers=6) as pool:
        results = list(pool.map(_chain, [img.copy() for img in images] + views))
    for got, want in zip(results, serial + serial):
        np.testing.assert_array_equal(got, want)
