"""Decompose a batch of signals across worker processes.

modesift holds Python's global interpreter lock for the whole of every call,
so threads do not make a batch faster; processes do. The module's functions
pickle by reference (by their qualified name, like functions of a .py module),
so they can be handed straight to a process pool or to Dask: each worker
imports modesift itself, and only the signals and the results travel.

    python examples/batch.py                      # concurrent.futures, one process per CPU
    python examples/batch.py --workers 4 --count 64
    python examples/batch.py --dask               # Dask: local cluster of 2 worker processes
    python examples/batch.py --dask --scheduler tcp://10.0.0.5:8786   # an existing cluster

Dask (`pip install "dask[distributed]"`, or the package's `dask` extra) is
only needed for --dask. Use kEMD and kFFT in workers; the drawing functions
open figures and wait for their windows, which a worker has no use for.
"""
import argparse
import concurrent.futures
import itertools
import os
import sys
import time

import numpy as np

import modesift

FS = 200  # Hz


def make_signals(count, n=400, fs=FS, seed=0):
    """`count` variants of the demo signal: random tone frequencies, chirp
    rate, trend and a little noise, each `n` samples at `fs`."""
    rng = np.random.default_rng(seed)
    t = np.arange(1, n + 1) / fs
    signals = []
    for _ in range(count):
        f1, f2 = rng.uniform(16, 24), rng.uniform(6, 9)
        rate = rng.uniform(0.5, 1.5)
        x = (0.5 * np.sin(2 * np.pi * f1 * t) + np.sin(2 * np.pi * f2 * t)
             + 1.2 * np.sin(2 * np.pi * (t + 0.5 * rate * t ** 2))
             + rng.uniform(-1, 1) * t + 0.05 * rng.standard_normal(n))
        signals.append(x)
    return signals


def decompose_serial(signals):
    return [modesift.kEMD(x) for x in signals]


def decompose_processes(signals, workers=None, mp_context=None):
    """kEMD of every signal in a pool of worker processes, results in order.
    On platforms that start workers by spawning (Windows, macOS) the calling
    script needs the usual `if __name__ == "__main__":` guard."""
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers,
                                                mp_context=mp_context) as pool:
        return list(pool.map(modesift.kEMD, signals))


def spectra_processes(signals, fs, workers=None, mp_context=None):
    """kFFT of every signal, (amp, fre) pairs in order: pool.map with the
    sampling rate repeated as the second argument."""
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers,
                                                mp_context=mp_context) as pool:
        return list(pool.map(modesift.kFFT, signals, itertools.repeat(fs)))


def decompose_dask(client, signals, function=modesift.kEMD):
    """kEMD of every signal on a Dask cluster, results in order (or another
    function of one signal, e.g. functools.partial(modesift.kFFT, fs=FS)).

    The signals go to the workers first (`client.scatter`, straight from
    this process to the workers), so the task graph holds only a reference
    per signal instead of the samples themselves: 200 signals of 20,000
    samples would otherwise make a 30 MiB graph that the scheduler has to
    receive, keep and forward. hash=False: every signal gets its own key,
    even when two are equal.

    Each result comes back as soon as its call ends (as_completed), so the
    components (8 bytes x samples x components each, 320 MB for those 200
    signals) travel while the other calls still run, instead of all at
    once after the last one. The first failed call raises its exception
    here, as client.gather would."""
    from dask.distributed import as_completed

    data = client.scatter(list(signals), hash=False)
    # pure=False: every call is computed, even for equal signals.
    futures = client.map(function, data, pure=False)
    place = {future.key: i for i, future in enumerate(futures)}
    results = [None] * len(futures)
    try:
        for future, result in as_completed(futures, with_results=True):
            results[place[future.key]] = result
        return results
    finally:
        del futures, data  # releases the signals and results on the workers


# Three of Dask's defaults that slow kEMD down, changed for the workers;
# docs/guides.md ("The worker settings") says why.
WORKER_SETTINGS = {"distributed.nanny.pre-spawn-environ.MALLOC_TRIM_THRESHOLD_": None,
                   "distributed.worker.profile.enabled": False,
                   "distributed.admin.tick.interval": "1s"}


def local_cluster(workers=2):
    """A Dask cluster of `workers` single-threaded worker processes on this
    machine, listening on loopback only, without the dashboard, its workers
    started with WORKER_SETTINGS."""
    import logging

    import dask
    from dask.distributed import LocalCluster

    with dask.config.set(WORKER_SETTINGS):
        return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                            host="127.0.0.1", dashboard_address=None,
                            silence_logs=logging.ERROR)


def summary(imfs):
    counts = [imf.shape[0] for imf in imfs]
    return "%d signals, %d to %d components each" % (len(imfs), min(counts), max(counts))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=32, help="number of signals (default 32)")
    parser.add_argument("--length", type=int, default=2000,
                        help="samples per signal, at %d Hz (default 2000)" % FS)
    parser.add_argument("--workers", type=int, default=None,
                        help="worker processes (default: one per CPU; 2 for the local Dask cluster)")
    parser.add_argument("--dask", action="store_true", help="use Dask's distributed scheduler")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="with --dask: connect to this scheduler instead of starting a local cluster")
    args = parser.parse_args(argv)

    signals = make_signals(args.count, args.length)

    start = time.perf_counter()
    serial = decompose_serial(signals)
    print("serial: %s in %.2f s" % (summary(serial), time.perf_counter() - start))

    if not args.dask:
        start = time.perf_counter()
        parallel = decompose_processes(signals, args.workers)
        label = "process pool (%d workers)" % (args.workers or os.cpu_count() or 1)
    else:
        try:
            from dask.distributed import Client
        except ImportError:
            sys.exit("--dask needs Dask's distributed scheduler: pip install \"dask[distributed]\"")
        if args.scheduler:
            cluster, client = None, Client(args.scheduler)
        else:
            cluster = local_cluster(args.workers or 2)
            client = Client(cluster)
        try:
            label = "dask (%d workers)" % len(client.scheduler_info()["workers"])
            start = time.perf_counter()
            parallel = decompose_dask(client, signals)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    elapsed = time.perf_counter() - start

    same = all(np.array_equal(a, b) for a, b in zip(serial, parallel))
    print("%s: %s in %.2f s; identical to serial: %s"
          % (label, summary(parallel), elapsed, "yes" if same else "NO"))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
