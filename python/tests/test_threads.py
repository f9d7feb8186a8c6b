"""Library calls release the GIL: a Python thread runs while a call does, and threads on distinct
images give exactly the serial results."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np

import quorvalith_fx as qfx
from conftest import EFFECT_CALLS, apply, random_words, requires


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


@requires("integral_image")
def test_a_python_thread_runs_while_a_call_does():
    # A Python thread samples the clock while another thread's call runs (a long one: tables of a
    # million rows). Were the GIL held through the call, the samples would stop for all of it.
    import threading
    import time

    img = random_words(np.random.default_rng(3), 1_000_000, 1)
    span = []

    def long_call():
        span.append(time.perf_counter())
        qfx.integral_image(img)
        span.append(time.perf_counter())

    samples = []
    worker = threading.Thread(target=long_call)
    worker.start()
    while worker.is_alive():
        samples.append(time.perf_counter())
    worker.join()
    start, end = span
    inside = [start] + [t for t in samples if start < t < end] + [end]
    longest_gap = max(b - a for a, b in zip(inside, inside[1:]))
    assert longest_gap < 0.5 * (end - start), (
        f"the sampling thread stopped for {longest_gap:.3f} s of the {end - start:.3f} s call")
