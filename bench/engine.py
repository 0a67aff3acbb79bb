"""The native engine, modesift_tools.sift, against PyEMD (whose output it
reproduces bit for bit) and, for context, the emd package's sift.

    .venv/3.13/bin/python bench/engine.py [--quick] [--json FILE]   # alone
    make bench MODESIFT_JOBS=1 BENCH_ARGS="--only engine"           # as a section of bench/run.py

1. One thread: PyEMD's EMD()(x), sift.emd(x) and emd.sift.sift(x) on the
   clean and noisy signals of bench/long_signals.py at N = 10**3 to 10**6,
   ROUNDS interleaved rounds (the order rotating), each round timing every
   candidate once (repeated up to REPEAT_S where one call is shorter), the
   ratio PyEMD / engine made round by round, of wall time and of the
   calling thread's CPU time (which other load on the machine moves less);
   the rise of the peak resident set over one call of each; whether the
   engine's rows are PyEMD's bits.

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
measured call runs in a fresh interpreter of its own (after a small call
that imports and warms up what it uses), which times it and reads its peak
from /proc (VmHWM, reset before the call): the peak of a call made after
others would depend on what they left the allocator holding.
"""
import argparse
import hashlib
import json
import os
import statistics
import subprocess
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
    """{"wall": seconds per call, "cpu": this thread's CPU seconds per call,
    "peak": the rise of the peak resident set in bytes}, and the last
    result."""
    before = reset_peak()
    started, thread = time.perf_counter(), time.thread_time()
    for _ in range(repeat):
        result = call()
    return {"wall": (time.perf_counter() - started) / repeat, "cpu": (time.thread_time() - thread) / repeat,
            "peak": (status_kib("VmHWM") - before) * 1024}, result


def digest(result):
    """The bits of a result (an array, or a list of them)."""
    h = hashlib.sha256()
    for a in result if isinstance(result, list) else [result]:
        h.update(repr(a.shape).encode())
        h.update(np.ascontiguousarray(a).tobytes())
    return h.hexdigest()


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


# -- the measured calls, each in an interpreter of its own --------------------------


def _call(spec):
    """The call a spec names, and a small one of the same kind to warm up with."""
    from modesift_tools import sift

    kind = spec["kind"]
    if kind == "single":
        x, small = signal(spec["signal"], spec["n"]), signal(spec["signal"], 1000)
        if spec["who"] == "PyEMD":
            return (lambda: _pyemd_emd(x)), (lambda: _pyemd_emd(small))
        if spec["who"] == "engine":
            return (lambda: sift.emd(x)), (lambda: sift.emd(small))
        emd_sift = _emd_package()
        return (lambda: emd_sift(x)), (lambda: emd_sift(small))
    if kind == "many":
        signals = example.make_signals(spec["count"], spec["n"])
        if spec["who"] == "engine":
            return (lambda: sift.emd_many(signals, threads=spec["threads"])), (lambda: sift.emd_many(signals[:2]))
        if spec["who"] == "PyEMD serial":
            return (lambda: [_pyemd_emd(s) for s in signals]), (lambda: _pyemd_emd(signals[0]))
        pool = _pool(spec["threads"])
        return (lambda: list(pool.map(_pyemd_emd, signals, chunksize=1))), (lambda: None)
    # eemd, ceemdan
    x = signal("noisy", spec["n"])
    if spec["who"] == "engine":
        method = getattr(sift, kind)
        return ((lambda: method(x, trials=spec["trials"], seed=SEED, threads=spec["threads"])),
                (lambda: method(x[:500], trials=2, seed=SEED)))
    made = _pyemd_ensemble(kind, spec["trials"], spec.get("threads"))
    return (lambda: made(x)), (lambda: None)


def child(spec):
    """One measured call in this fresh interpreter: its peak from its first
    run; its time from that run, or from as many as fill REPEAT_S where one
    is shorter."""
    call, warm_up = _call(spec)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")   # PyEMD's own divisions by zero; emd's np.log10(where=)
        warm_up()
        t, result = timed(call)
        repeat = int(REPEAT_S / max(t["wall"], 1e-9))
        if repeat > 1:
            peak = t["peak"]
            t, _ = timed(call, repeat)
            t["peak"] = peak
    t["digest"] = digest(result) if spec.get("digest") else None
    t["rows"] = len(result) if spec["kind"] == "single" else None
    return t


def run_child(spec):
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", json.dumps(spec)],
                          capture_output=True, text=True, env=dict(os.environ, MPLBACKEND="Agg"))
    if proc.returncode != 0:
        tail = (proc.stderr.strip().splitlines() or ["?"])[-1]
        raise RuntimeError("%s failed: %s" % (spec, tail[:300]))
    return json.loads(proc.stdout.strip().splitlines()[-1])


def _rounds(specs, rounds):
    """Each spec's results over `rounds` rounds, the order rotating."""
    out = {name: [] for name in specs}
    names = list(specs)
    for r in range(rounds):
        for name in names[r % len(names):] + names[:r % len(names)]:
            out[name].append(run_child(dict(specs[name], digest=(r == 0))))
    return out


def _ratios(numerator, denominator, field="wall"):
    return _spread([a[field] / b[field] for a, b in zip(numerator, denominator)])


# -- 1. one thread -------------------------------------------------------------------


def single(quick, say):
    has_emd = _emd_package() is not None
    rows = []
    for n in SIZES_QUICK if quick else SIZES:
        for kind in ("clean", "noisy"):
            who = ("PyEMD", "engine") + (("emd",) if has_emd else ())
            runs = _rounds({w: {"kind": "single", "who": w, "n": n, "signal": kind} for w in who},
                           ROUNDS_QUICK if quick else ROUNDS)
            row = {"n": n, "signal": kind, "identical": runs["PyEMD"][0]["digest"] == runs["engine"][0]["digest"],
                   "components": runs["engine"][0]["rows"],
                   "times": {w: [r["wall"] for r in runs[w]] for w in who},
                   "cpu": {w: [r["cpu"] for r in runs[w]] for w in who},
                   "peaks": {w: max(r["peak"] for r in runs[w]) for w in who},
                   "ratio": _ratios(runs["PyEMD"], runs["engine"]),
                   "cpu_ratio": _ratios(runs["PyEMD"], runs["engine"], "cpu")}
            if has_emd:
                row["emd_ratio"] = _ratios(runs["emd"], runs["engine"])
            rows.append(row)
            say("  N = %-9s %-5s PyEMD / engine %5.1f (%.1f-%.1f), per CPU-second %.1f; engine %.4f s; identical %s"
                % ("{:,}".format(n), kind, row["ratio"]["median"], row["ratio"]["min"], row["ratio"]["max"],
                   row["cpu_ratio"]["median"], min(row["times"]["engine"]), row["identical"]))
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
    count, n, rounds = MANY_QUICK if quick else (MANY, MANY_N, MANY_ROUNDS)
    threads = [k for k in THREADS if k <= cpus()]
    base = {"kind": "many", "count": count, "n": n}
    specs = {"PyEMD serial": dict(base, who="PyEMD serial")}
    for k in threads:
        specs["engine %d" % k] = dict(base, who="engine", threads=k)
        specs["pool %d" % k] = dict(base, who="pool", threads=k)
    runs = _rounds(specs, rounds)
    serial = runs["PyEMD serial"]
    for k in threads:
        assert runs["engine %d" % k][0]["digest"] == serial[0]["digest"], "emd_many is not PyEMD's"
    out = {"count": count, "n": n, "rounds": rounds, "serial": [r["wall"] for r in serial],
           "peaks": {"PyEMD": max(r["peak"] for r in serial)}, "threads": []}
    for k in threads:
        engine, pool = runs["engine %d" % k], runs["pool %d" % k]
        out["threads"].append({"threads": k, "engine": [r["wall"] for r in engine], "pool": [r["wall"] for r in pool],
                               "peak": max(r["peak"] for r in engine), "ratio": _ratios(pool, engine),
                               "serial_ratio": _ratios(serial, engine)})
        say("  %2d threads: engine %.2f s, pool %.1f s: pool / engine %.1f" % (
            k, min(r["wall"] for r in engine), min(r["wall"] for r in pool), out["threads"][-1]["ratio"]["median"]))
    return out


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
    trials, eemd_n, ceemdan_n, rounds = ENSEMBLE_QUICK if quick else (TRIALS, EEMD_N, CEEMDAN_N, ENSEMBLE_ROUNDS)
    n = eemd_n if method == "eemd" else ceemdan_n
    threads = [k for k in ENSEMBLE_THREADS if k <= cpus()]
    base = {"kind": method, "trials": trials, "n": n}
    specs = {"PyEMD serial": dict(base, who="PyEMD")}
    for k in threads:
        specs["engine %d" % k] = dict(base, who="engine", threads=k)
        if k > 1:
            specs["PyEMD %d" % k] = dict(base, who="PyEMD", threads=k)
    runs = _rounds(specs, rounds)
    serial = runs["PyEMD serial"]
    out = {"trials": trials, "n": n, "rounds": rounds, "serial": [r["wall"] for r in serial],
           "peaks": {"PyEMD": max(r["peak"] for r in serial)},
           "identical": all(runs["engine %d" % k][0]["digest"] == serial[0]["digest"] for k in threads),
           "threads": []}
    for k in threads:
        engine = runs["engine %d" % k]
        row = {"threads": k, "engine": [r["wall"] for r in engine], "peak": max(r["peak"] for r in engine),
               "serial_ratio": _ratios(serial, engine)}
        if k > 1:
            parallel = runs["PyEMD %d" % k]
            row["pyemd"] = [r["wall"] for r in parallel]
            row["ratio"] = _ratios(parallel, engine)
        out["threads"].append(row)
        say("  %2d threads: engine %.2f s%s" % (k, min(row["engine"]), ", PyEMD parallel / engine %.1f"
                                                 % row["ratio"]["median"] if k > 1 else ""))
    return out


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
    p.add_argument("--child", metavar="SPEC", help=argparse.SUPPRESS)
    a = p.parse_args()
    if a.child:
        print(json.dumps(child(json.loads(a.child))))
        return
    results = measure(a.quick)
    for ok, text in verdicts(results):
        print("  %s  %s" % ("met   " if ok else "MISSED", text))
    if a.json:
        with open(a.json, "w") as fh:
            json.dump(results, fh, indent=1)


if __name__ == "__main__":
    _main()
