"""A batch of image files on a Dask cluster through the binding: one task per file, on whichever
worker the scheduler picks, with the effects' own threads sized to share each machine's cores.

    from dask.distributed import Client
    from quorvalith_fx import batch
    client = Client("tcp://scheduler:8786")          # or Client(LocalCluster(...))
    written = batch.run(client, ["a.png", "b.jpg"], "out/",
                        [("gaussian_blur", {"sigma": 3}), ("vignette", {"strength": 0.6})])

or from a shell (`--scheduler` omitted: a local cluster of --workers processes):

    python3 -m quorvalith_fx.batch --scheduler tcp://scheduler:8786 -o out/ a.png b.jpg \\
        gaussian_blur:sigma=3 vignette:strength=0.6

Effects are written as for qfx (quorvalith_fx.parse_step): a name or short name, then settings.

Inputs and the output folder must be reachable under the same paths from every worker (a shared
file system); files are read and written with Pillow (PNG, JPEG, anything it reads), alpha kept.
Each result is written to a temporary name in the output folder and renamed, so a failed or
cancelled task leaves no partial file; outputs get mode 0666 less the umask, as qfx's do. Every effect runs with `threads` threads (default: the
worker machine's cores divided by the worker threads that run there, at least 1), so a machine
with several workers is not oversubscribed.
"""

import argparse
import os
import secrets
import sys

import numpy as np



def _threads_for_worker(threads):
    if threads is not None:
        return threads
    import quorvalith_fx as qfx
    if qfx.parallel_path is None:
        return 1
    try:
        from dask.distributed import get_worker
        worker = get_worker()
        local_threads = worker.state.nthreads if hasattr(worker, "state") else worker.nthreads
        peers = sum(1 for w in worker.scheduler_info.get("workers", {}).values()
                    if w.get("host") == worker.address.split("://")[-1].rsplit(":", 1)[0])
        busy = local_threads * max(peers, 1)
    except (ImportError, ValueError, AttributeError):
        busy = 1
    return max(1, len(os.sched_getaffinity(0)) // max(busy, 1))


def _create_temporary(out_dir):
    """A new file of a name no other writer uses, in out_dir, with mode 0666 less the umask (as the
    output's final mode, and as qfx writes), open for writing: (descriptor, path)."""
    for _ in range(100):
        path = os.path.join(out_dir, f".qfx-{secrets.token_hex(8)}.part")
        try:
            return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666), path
        except FileExistsError:
            continue
    raise FileExistsError(f"no free temporary name in {out_dir}")


def process_file(path, out_dir, chain, threads=None):
    """Reads `path`, runs `chain` ([(effect, {setting: value})]) on it and writes out_dir/<stem>.png
    (or the input's own extension for JPEG). Returns the output path. Runs on a worker."""
    from PIL import Image

    import quorvalith_fx as qfx

    threads = _threads_for_worker(threads)
    with Image.open(path) as opened:
        rgba = np.asarray(opened.convert("RGBA"))
    img = qfx.from_rgba(rgba)
    for effect, settings in chain:
        getattr(qfx, effect)(img, **settings, threads=threads)
    stem, ext = os.path.splitext(os.path.basename(path))
    jpeg = ext.lower() in (".jpg", ".jpeg")
    target = os.path.join(out_dir, stem + (".jpg" if jpeg else ".png"))
    result = Image.fromarray(qfx.to_rgb(img) if jpeg else qfx.to_rgba(img))
    fd, temporary = _create_temporary(out_dir)
    try:
        with os.fdopen(fd, "wb") as out:
            result.save(out, format="JPEG" if jpeg else "PNG")
        os.replace(temporary, target)
    except BaseException:
        os.unlink(temporary)
        raise
    return target


def run(client, paths, out_dir, chain, threads=None):
    """Submits one task per file to `client` (a dask.distributed.Client) and waits for them all.
    Returns the output paths in the order of `paths`; the first failure is raised."""
    os.makedirs(out_dir, exist_ok=True)
    futures = [client.submit(process_file, os.path.abspath(p), os.path.abspath(out_dir), chain, threads,
                             pure=False) for p in paths]
    return client.gather(futures)


def split_items(items):
    """(paths, chain) of a command line's items: as for qfx, the effects start at the first item
    that names one by its name or short name, and each is parsed by quorvalith_fx.parse_step."""
    import quorvalith_fx as qfx
    first = next((i for i, item in enumerate(items) if qfx.effect_name(item.partition(":")[0])),
                 len(items))
    return list(items[:first]), [qfx.parse_step(s) for s in items[first:]]


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m quorvalith_fx.batch", description=__doc__.split("\n\n")[0])
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=2, help="processes of the local cluster (default 2)")
    parser.add_argument("--threads", type=int, default=None, help="threads of each effect (default: shared)")
    parser.add_argument("-o", "--output-dir", required=True)
    parser.add_argument("items", nargs="+", help="input files, then effects as effect:name=value,...")
    args = parser.parse_args(argv)

    try:
        paths, chain = split_items(args.items)
    except ValueError as error:
        parser.error(str(error))
    if not paths:
        parser.error("no input files")

    from dask.distributed import Client, LocalCluster
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1, host="127.0.0.1",
                                     dashboard_address=None))
    with client:
        written = run(client, paths, args.output_dir, chain, args.threads)
    for path in written:
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
