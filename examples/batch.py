"""Decompose a batch of signals across worker processes, with
modesift_tools.batch, and check every result against the serial call.

    python examples/batch.py                      # a process pool, one process per CPU
    python examples/batch.py --workers 4 --count 64
    python examples/batch.py --dask               # Dask: local cluster of 2 worker processes
    python examples/batch.py --dask --scheduler tcp://10.0.0.5:8786 --workers 3   # an existing cluster
    python examples/batch.py --dask --scheduler tls://10.0.0.5:8786 --workers 3 \
        --tls-ca-file ca.pem --tls-cert client.pem --tls-key client.key          # ... over TLS

Dask (`pip install "dask[distributed]"`, or the package's `dask` extra) is
only needed for --dask. The guide's "Many signals" section says what
decompose does when a worker is lost or stops.
"""
import argparse
import sys
import time

import numpy as np

import modesift
from modesift_tools import batch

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


def summary(imfs):
    counts = [imf.shape[0] for imf in imfs]
    return "%d signals, %d to %d components each" % (len(imfs), min(counts), max(counts))


def identical(got, expected):
    return len(got) == len(expected) and all(np.array_equal(a, b) for a, b in zip(got, expected))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=32, help="number of signals (default 32)")
    parser.add_argument("--length", type=int, default=2000,
                        help="samples per signal, at %d Hz (default 2000)" % FS)
    parser.add_argument("--workers", type=int, default=None,
                        help="worker processes (default: one per CPU; 2 for the local Dask cluster)")
    parser.add_argument("--quiet", action="store_true", help="no progress bar (there is none "
                        "either when stderr is not a terminal)")
    parser.add_argument("--timeout", type=float, default=None, metavar="SECONDS",
                        help="give up on a batch not done after this long (default: no limit)")
    dask_options = parser.add_argument_group("Dask")
    dask_options.add_argument("--dask", action="store_true", help="use Dask's distributed scheduler")
    dask_options.add_argument("--scheduler", metavar="ADDRESS",
                              help="connect to this scheduler (tcp://host:8786, tls://host:8786) "
                                   "instead of starting a local cluster")
    dask_options.add_argument("--host", default="127.0.0.1",
                              help="the address the local cluster's scheduler and workers listen "
                                   "on (default 127.0.0.1: this machine only)")
    dask_options.add_argument("--wait", type=float, default=60, metavar="SECONDS",
                              help="wait at most this long for the workers (--workers of them with "
                                   "--scheduler, default 1) before checking their versions (default 60)")
    for name, what in (("ca-file", "the certificate authority that signed the peers' certificates"),
                       ("cert", "this process's certificate"), ("key", "its private key")):
        dask_options.add_argument("--tls-" + name, metavar="FILE",
                                  help="TLS with mutual certificates: " + what)
    args = parser.parse_args(argv)
    tls = (args.tls_ca_file, args.tls_cert, args.tls_key)
    if any(tls) and not all(tls):
        parser.error("TLS needs all three of --tls-ca-file, --tls-cert and --tls-key")
    progress = False if args.quiet else None

    signals = make_signals(args.count, args.length)

    start = time.perf_counter()
    serial = [modesift.kEMD(x) for x in signals]
    print("serial: %s in %.2f s" % (summary(serial), time.perf_counter() - start))

    try:
        if not args.dask:
            workers = args.workers or batch.available_cpus()
            label = "process pool (%d workers)" % workers
            start = time.perf_counter()
            parallel = batch.decompose(signals, workers=workers, timeout=args.timeout, progress=progress)
        else:
            try:
                from dask.distributed import Client
            except ImportError:
                sys.exit("--dask needs Dask's distributed scheduler: pip install \"dask[distributed]\"")
            security = batch.tls_security(*tls) if all(tls) else None
            if args.scheduler:
                cluster, client = None, Client(args.scheduler, security=security, timeout=args.wait)
            else:
                cluster = batch.local_cluster(args.workers or 2, args.host, security)
                client = Client(cluster, security=security)
            try:
                batch.check_cluster(client, args.workers or (1 if args.scheduler else 2), timeout=args.wait)
                label = "dask (%d workers)" % len(client.scheduler_info()["workers"])
                start = time.perf_counter()
                parallel = batch.decompose(signals, client=client, timeout=args.timeout, progress=progress)
            finally:
                client.close()
                if cluster is not None:
                    cluster.close()
    except batch.BatchError as exc:
        sys.exit("error: %s" % exc)
    elapsed = time.perf_counter() - start

    same = identical(parallel, serial)
    print("%s: %s in %.2f s; identical to serial: %s"
          % (label, summary(parallel), elapsed, "yes" if same else "NO"))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
