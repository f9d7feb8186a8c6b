"""threads= gives the serial words for every thread count, and the Dask batch recipe writes what the
binding computes, on a local cluster of two worker processes."""

import os

import numpy as np
import pytest

import quorvalith_fx as qfx
from conftest import EFFECT_CALLS, apply, random_words


@pytest.mark.skipif(qfx.parallel_path is None, reason="no parallel library")
def test_every_thread_count_gives_the_serial_words(rng):
    for effect, kwargs in EFFECT_CALLS:
        # Large enough to be cut into bands; odd width and a strided view for the row passes.
        base = random_words(rng, 613, 1031)
        serial = apply(effect, base.copy()[:, :1029], kwargs)
        for threads in (0, 2, 7):
            got = apply(effect, base.copy()[:, :1029], dict(kwargs, threads=threads))
            for a, b in zip(got if isinstance(got, tuple) else (got,),
                            serial if isinstance(serial, tuple) else (serial,)):
                np.testing.assert_array_equal(a, b, err_msg=f"{effect} threads={threads}")


@pytest.mark.parametrize("value, error", [(-1, ValueError), (1025, ValueError), (1.5, TypeError),
                                          ("2", TypeError), (10**400, ValueError)])
def test_bad_thread_counts_name_the_argument(value, error):
    img = np.zeros((4, 4), np.uint32)
    with pytest.raises(error, match="threads"):
        qfx.tone_map_aces(img, threads=value)


def test_dask_batch_on_a_local_cluster(tmp_path):
    distributed = pytest.importorskip("dask.distributed")
    Image = pytest.importorskip("PIL.Image")
    from quorvalith_fx import batch

    rng = np.random.default_rng(5)
    inputs = []
    for k in range(4):
        rgba = rng.integers(0, 256, size=(40 + k, 57, 4), dtype=np.uint8)
        path = tmp_path / f"in{k}.png"
        Image.fromarray(rgba).save(path)
        inputs.append(path)
    chain = [("gaussian_blur", {"sigma": 2.5}), ("vignette", {"strength": 0.6})]
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, host="127.0.0.1",
                                       dashboard_address=None, processes=True)
    with cluster, distributed.Client(cluster) as client:
        written = batch.run(client, [str(p) for p in inputs], str(tmp_path / "out"), chain, threads=2)
        workers = {w for w in client.has_what() if client.has_what()[w] is not None}
    assert len(workers) == 2
    for source, target in zip(inputs, written):
        with Image.open(source) as opened:
            img = qfx.from_rgba(np.asarray(opened.convert("RGBA")))
        for effect, settings in chain:
            getattr(qfx, effect)(img, **settings)
        with Image.open(target) as opened:
            np.testing.assert_array_equal(np.asarray(opened), qfx.to_rgba(img))
    assert sorted(os.listdir(tmp_path / "out")) == [f"in{k}.png" for k in range(4)]


def test_dask_batch_command_against_a_scheduler_address(tmp_path):
    """The command line against a scheduler and a worker started as separate programs, as on a
    real cluster (here on the loopback address)."""
    pytest.importorskip("dask.distributed")
    Image = pytest.importorskip("PIL.Image")
    import socket
    import subprocess
    import sys
    import time

    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    address = f"tcp://127.0.0.1:{port}"
    env = dict(os.environ)
    started = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host",
                                 "127.0.0.1", "--port", str(port), "--dashboard-address", ":0",
                                 "--no-dashboard"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)]
    try:
        time.sleep(1.0)
        started.append(subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", address,
                                         "--nthreads", "1", "--no-dashboard"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        rgba = np.random.default_rng(9).integers(0, 256, size=(33, 21, 4), dtype=np.uint8)
        Image.fromarray(rgba).save(tmp_path / "a.png")
        run = subprocess.run([sys.executable, "-m", "quorvalith_fx.batch", "--scheduler", address,
                              "-o", str(tmp_path / "out"), str(tmp_path / "a.png"), "film_grain:amount=0.3,seed=4"],
                             env=env, capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stderr
        img = qfx.from_rgba(rgba)
        qfx.film_grain(img, amount=0.3, seed=4)
        with Image.open(tmp_path / "out" / "a.png") as opened:
            np.testing.assert_array_equal(np.asarray(opened), qfx.to_rgba(img))
    finally:
        for process in reversed(started):
            process.terminate()
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
