"""Scaling of a batch of kEMD calls across worker processes (examples/batch.py):
serial against a concurrent.futures process pool and a Dask LocalCluster
(worker processes of one thread each, on 127.0.0.1), at several worker counts.

    .venv/bin/python bench/batch_scaling.py                 # 200 x 20,000, 2/4/8/all workers, ~6 min
    .venv/bin/python bench/batch_scaling.py --quick         # 45 x 4,000, 2/4 workers
    .venv/bin/python bench/batch_scaling.py --variants      # also the old way of handing data to Dask
    .venv/bin/python bench/batch_scaling.py --json out.json

What is timed is the batch itself, from the list of signals in this process
to the list of results in this process: pickling and sending the signals,
the calls, sending the results back. Starting the workers is not: the pool
and the cluster are started and warmed (every worker has imported modesift
and made one call) before the clock starts, and their start-up is reported
on its own line. Every result is compared with the serial one.

The Dask variants (--variants):
  scatter  examples/batch.py's decompose_dask: client.scatter, then one task
           per signal on the scattered futures;
  graph    client.map(kEMD, signals): every signal embedded in the task graph
           (the way the example did it before; Dask warns about the graph size).
and always, as "dask, Dask's env": the scatter variant on a cluster that
keeps Dask's default worker environment (MALLOC_TRIM_THRESHOLD_=65536), which
examples/batch.py's local_cluster leaves out (see there).
"""
import argparse
import concurrent.futures
import json
import logging
import multiprocessing
import os
import statistics
import sys
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "examples"))

import numpy as np  # noqa: E402

import modesift  # noqa: E402

import batch  # noqa: E402  (examples/batch.py)

FS = batch.FS


def say(*a):
    print(*a, flush=True)


def _warm_pool(pool, workers):
    # One short call per worker, submitted together, so that every worker
    # process exists and has made a call before the clock starts.
    short = np.sin(np.arange(200) / 7.0)
    list(pool.map(modesift.kEMD, [short] * (workers * 4), chunksize=1))


def time_pool(signals, workers, context):
    t0 = time.perf_counter()
    pool = concurrent.futures.ProcessPoolExecutor(max_workers=workers, mp_context=context)
    _warm_pool(pool, workers)
    startup = time.perf_counter() - t0
    try:
        t0 = time.perf_counter()
        results = list(pool.map(modesift.kEMD, signals))
        elapsed = time.perf_counter() - t0
    finally:
        pool.shutdown()
    return elapsed, startup, results


def _graph(client, signals):
    futures = client.map(modesift.kEMD, signals, pure=False)
    try:
        return client.gather(futures)
    finally:
        del futures


DASK_VARIANTS = {"scatter": batch.decompose_dask, "graph": _graph}


def _dask_default_cluster(workers):
    """The example's cluster, but with Dask's own worker environment
    (MALLOC_TRIM_THRESHOLD_=65536). The nannies also write that variable
    into this process's environment; it is taken out again at once, so that
    later clusters do not inherit it."""
    from distributed import LocalCluster

    before = os.environ.get("MALLOC_TRIM_THRESHOLD_")
    try:
        return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                            dashboard_address=None, silence_logs=logging.ERROR)
    finally:
        if before is None:
            os.environ.pop("MALLOC_TRIM_THRESHOLD_", None)
        else:
            os.environ["MALLOC_TRIM_THRESHOLD_"] = before


def time_dask(signals, workers, variants, make_cluster=batch.local_cluster):
    from distributed import Client

    t0 = time.perf_counter()
    cluster = make_cluster(workers)
    client = Client(cluster)
    out = {}
    try:
        client.wait_for_workers(workers, timeout=300)
        short = np.sin(np.arange(200) / 7.0)
        client.run(modesift.kEMD, short)  # every worker imports modesift and makes one call
        out["startup"] = time.perf_counter() - t0
        for name in variants:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                t0 = time.perf_counter()
                results = DASK_VARIANTS[name](client, signals)
                elapsed = time.perf_counter() - t0
            out[name] = (elapsed, results, [str(w.message).split("\n")[0] for w in caught])
    finally:
        client.close()
        cluster.close()
    return out


def same(a, b):
    return len(a) == len(b) and all(x.dtype == y.dtype and x.shape == y.shape and np.array_equal(x, y)
                                    for x, y in zip(a, b))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--count", type=int, help="signals (default 200; --quick 45)")
    p.add_argument("--length", type=int, help="samples per signal (default 20,000; --quick 4,000)")
    p.add_argument("--workers", type=int, nargs="+", help="worker counts (default 2 4 8 and all CPUs)")
    p.add_argument("--repeat", type=int, default=1, help="timed runs per configuration (default 1)")
    p.add_argument("--quick", action="store_true")
    p.add_argument("--variants", action="store_true", help="also time the Dask graph variant")
    p.add_argument("--json", metavar="FILE")
    a = p.parse_args()
    count = a.count or (45 if a.quick else 200)
    length = a.length or (4000 if a.quick else 20000)
    cpus = os.cpu_count() or 1
    workers = a.workers or ([2, 4] if a.quick else sorted({2, 4, 8, cpus}))
    variants = ["scatter", "graph"] if a.variants else ["scatter"]
    context = multiprocessing.get_context("fork")
    logging.getLogger("distributed").setLevel(logging.ERROR)

    signals = batch.make_signals(count, length)
    say(f"{count} signals x {length:,} samples ({count * length * 8 / 2**20:.1f} MiB), kEMD; "
        f"{cpus} CPUs, load {open('/proc/loadavg').read().split()[:3]}")
    serial_t = []
    for _ in range(a.repeat):
        t0 = time.perf_counter()
        serial = batch.decompose_serial(signals)
        serial_t.append(time.perf_counter() - t0)
    ts = statistics.median(serial_t)
    say(f"serial: {ts:.2f} s (runs {', '.join(f'{t:.2f}' for t in serial_t)})")
    rows = []
    for w in workers:
        pool_t, dask_t, ok = [], {v: [] for v in variants}, True
        startup = {"pool": [], "dask": []}
        notes = set()
        for _ in range(a.repeat):
            t, s, res = time_pool(signals, w, context)
            pool_t.append(t)
            startup["pool"].append(s)
            ok &= same(res, serial)
            d = time_dask(signals, w, variants)
            d2 = time_dask(signals, w, ["scatter"], _dask_default_cluster)
            d["dask-env"] = d2["scatter"]
            startup["dask"].append(d["startup"])
            for v in variants + ["dask-env"]:
                dask_t.setdefault(v, []).append(d[v][0])
                ok &= same(d[v][1], serial)
                notes.update(f"{v}: {m}" for m in d[v][2])
        tp = statistics.median(pool_t)
        row = {"workers": w, "pool_s": tp, "pool_runs": pool_t, "pool_speedup": ts / tp,
               "pool_efficiency": ts / tp / w, "startup_s": {k: statistics.median(v) for k, v in startup.items()},
               "identical": ok, "warnings": sorted(notes)}
        for v in variants + ["dask-env"]:
            td = statistics.median(dask_t[v])
            row[f"dask_{v}_s"] = td
            row[f"dask_{v}_runs"] = dask_t[v]
            row[f"dask_{v}_speedup"] = ts / td
            row[f"dask_{v}_efficiency"] = ts / td / w
            row[f"dask_{v}_vs_pool"] = td / tp
        rows.append(row)
        say(f"{w:3d} workers: pool {tp:7.2f} s (x{ts / tp:5.2f}, eff {ts / tp / w * 100:5.1f} %)"
            + "".join(f" | dask {v} {row[f'dask_{v}_s']:7.2f} s (x{row[f'dask_{v}_speedup']:5.2f}, "
                      f"eff {row[f'dask_{v}_efficiency'] * 100:5.1f} %, {row[f'dask_{v}_vs_pool']:.3f} x pool)"
                      for v in variants + ["dask-env"])
            + f" | start-up pool {row['startup_s']['pool']:.2f} s, dask {row['startup_s']['dask']:.2f} s"
            + ("" if ok else "  RESULTS DIFFER"))
        for n in sorted(notes):
            say(f"      warning: {n[:160]}")
    say("\n| workers | process pool s | speed-up | efficiency | Dask s | speed-up | efficiency | Dask / pool "
        "| Dask, Dask's env s | / pool |")
    say("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    say(f"| 1 (serial) | {ts:.1f} | 1.00 | 100 % | | | | | | |")
    for r in rows:
        say(f"| {r['workers']} | {r['pool_s']:.1f} | {r['pool_speedup']:.2f} | {r['pool_efficiency'] * 100:.0f} % "
            f"| {r['dask_scatter_s']:.1f} | {r['dask_scatter_speedup']:.2f} | {r['dask_scatter_efficiency'] * 100:.0f} % "
            f"| {r['dask_scatter_vs_pool']:.3f} | {r['dask_dask-env_s']:.1f} | {r['dask_dask-env_vs_pool']:.3f} |")
    if a.json:
        with open(a.json, "w") as fh:
            json.dump({"count": count, "length": length, "serial_s": ts, "serial_runs": serial_t,
                       "rows": rows}, fh, indent=1)
    return 0 if all(r["identical"] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
