"""The native engine, modesift_tools.sift, against PyEMD (whose output it
reproduces bit for bit) and, for context, the emd package's sift.

    .venv/3.13/bin/python bench/engine.py [--quick] [--json FILE]   # alone
    make bench MODESIFT_JOBS=1 BENCH_ARGS="--only engine"           # as a section of bench/run.py

1. One thread: PyEMD's EMD()(x), sift.emd(x) and emd.sift.sift(x) on the
   clean and noisy signals of bench/long_signals.py at N = 10**3 to 10**6,
   ROUNDS interleaved rounds (the order rotating), each round timing every
   candidate once (repeated up to REPEAT_S where one call is shorter), the
   ratio PyEMD / engine made round by round; the rise of the peak resident
   set over one call of each; whether the engine's rows are PyEMD's bits.

2. Many signals: examples/batch.py's 200 signals x 20,000 samples (the batch
   benchmark's), sift.emd_many on 1, 2, 4, 8 and 15 threads against PyEMD
   serially and on a process pool of as many workers (started and warmed
   before it is timed), in MANY_ROUNDS rounds.

3. Ensembles: EEMD (100 trials x 20,000 samples) and CEEMDAN (100 trials x
   CEEMDAN_N samples) of the noisy signal: the engine on 1, 4, 8 and 15
   threads against PyEMD serially (parallel=False) and with parallel=True on
   as many processes (PyEMD makes its pool in each call, as its users meet
   it), in ENSEMBLE_ROUNDS rounds.

Thread counts above the CPUs this process may use are left out. Every
measured call runs in this process; the peak is read from /proc (VmHWM,
reset before each call).
"""
import argparse
import json
import os
import statistics
import sys
import time
import warnings

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "examples"))
import batch as example  # noqa: E402  (examples/batch.py: the batch benchmark's signals)
import hht_peers  # noqa: E402  (the emd package, installed for the benchmark)
from harness import reset_peak, status_kib  # noqa: E402
from long_signals import signal  # noqa: E402

SIZES, SIZES_QUICK = (10 ** 3, 10 ** 4, 10 ** 5, 10 ** 6), (10 ** 3, 10 ** 4)
ROUNDS, ROUNDS_QUICK = 5, 2
REPEAT_S = 0.2
THREADS = (1, 2, 4, 8, 15)
ENSEMBLE_THREADS = (1, 4, 8, 15)
MANY, MANY_N, MANY_ROUNDS = 200, 20_000, 3
MANY_QUICK = (16, 2_000, 1)
TRIALS, EEMD_N, CEEMDAN_N, ENSEMBLE_ROUNDS = 100, 20_000, 5_000, 3
ENSEMBLE_QUICK = (8, 2_000, 1_000, 1)
SEED = 20270104


def cpus():
    from modesift_tools import sift

    return sift.available_cpus()


def timed(call, repeat=1):
    """(seconds per call, peak rise in bytes, the last result)."""
    before = reset_peak()
    started = time.perf_counter()
    for _ in range(repeat):
        result = call()
    elapsed = (time.perf_counter() - started) / repeat
    return elapsed, (status_kib("VmHWM") - before) * 1024, result


def _pyemd_emd(x):
    from PyEMD import EMD

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return EMD()(x)


def _emd_package():
    """emd.sift.sift, or None where the package does not install."""
    sys.path.append(hht_peers.PEERS_DIR)
    try:
        import emd
    except ImportError:
        return None
    import logging

    logging.getLogger("emd").setLevel(logging.ERROR)

    def sift(x):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # its own np.log10(where=) warnings
            return emd.sift.sift(x)

    return sift


def _spread(xs):
    return {"min": min(xs), "median": statistics.median(xs), "max": max(xs)}


# -- 1. one thread -------------------------------------------------------------------


def single(quick, say):
    from modesift_tools import sift

    emd_sift = _emd_package()
    rows = []
    for n in SIZES_QUICK if quick else SIZES:
        for kind in ("clean", "noisy"):
            x = signal(kind, n)
            candidates = {"PyEMD": lambda: _pyemd_emd(x), "engine": lambda: sift.emd(x)}
            if emd_sift is not None:
                candidates["emd"] = lambda: emd_sift(x)
            # How many calls fill REPEAT_S, from one call each.
            repeat, results = {}, {}
            for name, call in candidates.items():
                t, _, results[name] = timed(call)
                repeat[name] = max(1, int(REPEAT_S / max(t, 1e-9)))
            identical = (results["PyEMD"].shape == results["engine"].shape
                         and results["PyEMD"].tobytes() == results["engine"].tobytes())
            times = {name: [] for name in candidates}
            peaks = {name: 0 for name in candidates}
            names = list(candidates)
            for r in range(ROUNDS_QUICK if quick else ROUNDS):
                for name in names[r % len(names):] + names[:r % len(names)]:
                    t, peak, _ = timed(candidates[name], repeat[name])
                    times[name].append(t)
                    peaks[name] = max(peaks[name], peak)
            ratios = [p / e for p, e in zip(times["PyEMD"], times["engine"])]
            row = {"n": n, "signal": kind, "identical": identical, "components": len(results["engine"]),
                   "times": times, "peaks": peaks, "ratio": _spread(ratios)}
            if "emd" in times:
                row["emd_ratio"] = _spread([m / e for m, e in zip(times["emd"], times["engine"])])
            rows.append(row)
            say("  N = %-9s %-5s PyEMD / engine %5.1f (%.1f-%.1f)  engine %.4f s  identical %s"
                % ("{:,}".format(n), kind, row["ratio"]["median"], row["ratio"]["min"], row["ratio"]["max"],
                   min(times["engine"]), identical))
    return rows


# -- 2. many signals -----------------------------------------------------------------


def _pool(workers):
    import concurrent.futures
    import multiprocessing

    pool = concurrent.futures.ProcessPoolExecutor(workers, mp_context=multiprocessing.get_context("forkserver"))
    # Started and warmed: every worker has imported PyEMD and decomposed once.
    list(pool.map(_pyemd_emd, [np.sin(np.arange(300) / 7.0)] * (4 * workers), chunksize=1))
    return pool


def many(quick, say):
    from modesift_tools import sift

    count, n, rounds = MANY_QUICK if quick else (MANY, MANY_N, MANY_ROUNDS)
    signals = example.make_signals(count, n)
    threads = [k for k in THREADS if k <= cpus()]
    serial, rows = [], {k: {"engine": [], "pool": [], "peak": 0} for k in threads}
    peaks = {"PyEMD": 0}
    for r in range(rounds):
        t, peak, expected = timed(lambda: [_pyemd_emd(s) for s in signals])
        serial.append(t)
        peaks["PyEMD"] = max(peaks["PyEMD"], peak)
        for k in threads:
            t, peak, got = timed(lambda: sift.emd_many(signals, threads=k))
            rows[k]["engine"].append(t)
            rows[k]["peak"] = max(rows[k]["peak"], peak)
            assert all(a.tobytes() == b.tobytes() for a, b in zip(expected, got)), "emd_many is not PyEMD's"
            with _pool(k) as pool:
                rows[k]["pool"].append(timed(lambda: list(pool.map(_pyemd_emd, signals, chunksize=1)))[0])
        say("  round %d: PyEMD serial %.1f s; %s" % (r + 1, serial[-1], "; ".join(
            "%d: engine %.2f s, pool %.1f s" % (k, rows[k]["engine"][-1], rows[k]["pool"][-1]) for k in threads)))
    return {"count": count, "n": n, "rounds": rounds, "serial": serial, "peaks": peaks,
            "threads": [{"threads": k, "engine": rows[k]["engine"], "pool": rows[k]["pool"], "peak": rows[k]["peak"],
                         "ratio": _spread([p / e for p, e in zip(rows[k]["pool"], rows[k]["engine"])]),
                         "serial_ratio": _spread([s / e for s, e in zip(serial, rows[k]["engine"])])}
                        for k in threads]}


# -- 3. ensembles --------------------------------------------------------------------


def _pyemd_ensemble(method, trials, processes):
    from PyEMD import CEEMDAN, EEMD

    cls = EEMD if method == "eemd" else CEEMDAN
    if processes is None:
        made = cls(trials=trials, parallel=False)
    else:
        made = cls(trials=trials, parallel=True, processes=processes)
    made.noise_seed(SEED)
    return made


def ensemble(method, quick, say):
    from modesift_tools import sift

    trials, eemd_n, ceemdan_n, rounds = ENSEMBLE_QUICK if quick else (TRIALS, EEMD_N, CEEMDAN_N, ENSEMBLE_ROUNDS)
    n = eemd_n if method == "eemd" else ceemdan_n
    x = signal("noisy", n)
    engine = getattr(sift, method)
    threads = [k for k in ENSEMBLE_THREADS if k <= cpus()]
    serial, rows = [], {k: {"engine": [], "pyemd": [], "peak": 0} for k in threads}
    peaks = {"PyEMD": 0}
    identical = True
    for r in range(rounds):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            t, peak, expected = timed(lambda: _pyemd_ensemble(method, trials, None)(x))
        serial.append(t)
        peaks["PyEMD"] = max(peaks["PyEMD"], peak)
        for k in threads:
            t, peak, got = timed(lambda: engine(x, trials=trials, seed=SEED, threads=k))
            rows[k]["engine"].append(t)
            rows[k]["peak"] = max(rows[k]["peak"], peak)
            identical &= got.shape == expected.shape and got.tobytes() == expected.tobytes()
            if k > 1:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    rows[k]["pyemd"].append(timed(lambda: _pyemd_ensemble(method, trials, k)(x))[0])
        say("  round %d: PyEMD serial %.1f s; %s" % (r + 1, serial[-1], "; ".join(
            "%d: engine %.2f s%s" % (k, rows[k]["engine"][-1],
                                     ", PyEMD parallel %.1f s" % rows[k]["pyemd"][-1] if k > 1 else "")
            for k in threads)))
    out = []
    for k in threads:
        row = {"threads": k, "engine": rows[k]["engine"], "peak": rows[k]["peak"],
               "serial_ratio": _spread([s / e for s, e in zip(serial, rows[k]["engine"])])}
        if k > 1:
            row["pyemd"] = rows[k]["pyemd"]
            row["ratio"] = _spread([p / e for p, e in zip(rows[k]["pyemd"], rows[k]["engine"])])
        out.append(row)
    return {"trials": trials, "n": n, "rounds": rounds, "serial": serial, "peaks": peaks,
            "identical": identical, "threads": out}


# The targets: PyEMD / engine on one thread by N, and PyEMD's process
# pool (or its parallel=True) / engine at 4, 8 and 15 cores.
SINGLE_TARGETS = {10 ** 3: 8, 10 ** 4: 8, 10 ** 5: 4, 10 ** 6: 4}
POOL_TARGET = 5
POOL_CORES = (4, 8, 15)


def verdicts(res):
    """(ok, text) per target."""
    out = []
    for r in res["single"]:
        want = SINGLE_TARGETS.get(r["n"])
        if want:
            out.append((r["ratio"]["median"] >= want, "engine, one thread, N = {:,} {}: PyEMD / engine {:.1f} "
                        "(target >= {})".format(r["n"], r["signal"], r["ratio"]["median"], want)))
        out.append((r["identical"], "engine, N = {:,} {}: PyEMD's bits".format(r["n"], r["signal"])))
        out.append((r["peaks"]["engine"] <= r["peaks"]["PyEMD"], "engine, N = {:,} {}: peak {:.1f} MB, "
                    "PyEMD's {:.1f} MB".format(r["n"], r["signal"], r["peaks"]["engine"] / 1e6,
                                               r["peaks"]["PyEMD"] / 1e6)))
    for name in ("many", "eemd", "ceemdan"):
        for row in res[name]["threads"]:
            if row["threads"] in POOL_CORES and "ratio" in row:
                out.append((row["ratio"]["median"] >= POOL_TARGET, "%s on %d cores: PyEMD's pool / engine %.1f "
                            "(target >= %d)" % (name, row["threads"], row["ratio"]["median"], POOL_TARGET)))
        one = res[name]["threads"][0]
        out.append((one["peak"] <= res[name]["peaks"]["PyEMD"], "%s: peak on one thread %.1f MB, PyEMD's serial "
                    "%.1f MB" % (name, one["peak"] / 1e6, res[name]["peaks"]["PyEMD"] / 1e6)))
    return out


def measure(quick=False, say=print):
    import PyEMD

    peers = hht_peers.install_peers(say)
    say("  one thread:")
    results = {"cpus": cpus(), "pyemd": getattr(PyEMD, "__version__", "?"), "peers": peers,
               "single": single(quick, say)}
    say("  many signals:")
    results["many"] = many(quick, say)
    for method in ("eemd", "ceemdan"):
        say("  %s:" % method.upper())
        results[method] = ensemble(method, quick, say)
    return results


def _main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--quick", action="store_true", help="small sizes, one round (a smoke run)")
    p.add_argument("--json", metavar="FILE", help="write the results to FILE")
    a = p.parse_args()
    results = measure(a.quick)
    for ok, text in verdicts(results):
        print("  %s  %s" % ("met   " if ok else "MISSED", text))
    if a.json:
        with open(a.json, "w") as fh:
            json.dump(results, fh, indent=1)


if __name__ == "__main__":
    _main()
