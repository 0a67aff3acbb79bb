"""kEMD on long signals, and what cutting a long recording into segments
costs.

    .venv/3.12/bin/python bench/long_signals.py [--quick] [--json FILE]   # alone
    make bench BENCH_ARGS="--only long"       # as the "long" section of bench/run.py

The signals, 200 Hz like examples/demo.py's, the demo's ingredients spread
over the whole record:

  clean  tones of 20 Hz (amplitude 0.5) and 8 Hz (1.0), a chirp whose
         frequency rises from 1 Hz at the start to 3 Hz at the end (1.2),
         and a linear trend from -0.5 to 0.7;
  noisy  the same plus white Gaussian noise at 10 dB SNR (its power a tenth
         of the clean signal's variance; seed SEED).

1. The whole signal: kEMD(x) at N = 10**4, 10**5 and 10**6, every run in a
   fresh interpreter of its own, after a warm-up call on 1,000 samples
   (imports, first-call caches): wall time of the call, CPU time of its
   thread, peak memory as the rise of the process's peak resident set
   (VmHWM, reset through /proc/self/clear_refs) over its resident set, and
   the number of components. 5 runs at 10**4, 3 at 10**5 (medians), one at
   10**6: a noisy 10**6 call takes minutes.

2. Segments: the 10**6 signals cut into K = 8 and 16 equal segments, each
   extended by a margin of 0 or 1,000 samples on both sides (never past the
   record's ends), decomposed by modesift_tools.batch.decompose on
   min(K, CPUs this process may use) workers, the margins dropped, the
   segments put back end to end (stitch()). One run each, in a fresh
   interpreter, timed from the signal in hand to the stitched array, the
   pool's start included. Each segment's call is wrapped (measured_kEMD) to
   read its wall and CPU time and the rise of its worker's peak resident set.

   Segments of one signal need not give as many components as each other or
   as the whole signal: the stitched array has the fewest count of any
   segment, each segment's extra (slowest) rows added into its last row, so
   that the rows still add up to the signal. IMF 1 to IMF COMPARED are
   matched with the whole signal's by their index, fastest first.

3. Differences at the cuts (cut_differences()): for each compared IMF, the
   RMS of (stitched IMF - whole signal's IMF) over the samples at a given
   distance from the nearest cut, relative to the RMS of the whole signal's
   IMF over the record: within NEAR samples of a cut, in the distance bins
   of EDGES, and in the interior (samples at least a quarter of a segment
   from every cut), the level away from the cuts. `back_at` is the distance
   from which every bin stays within twice the interior level.

4. A control for the interior level, at CONTROL_N noisy samples cut into 4
   without a margin: the same comparison with PyEMD's EMD(FIXE=10) (ten
   siftings per IMF, whatever the span) on both sides instead of kEMD's
   default stop tests, which add up over the span they are given.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

from harness import reset_peak, status_kib
from report import _load_now, _pct

HERE = os.path.dirname(os.path.abspath(__file__))

FS = 200.0
SNR_DB = 10.0
SEED = 20261225
SIGNALS = ("clean", "noisy")
SIZES = (10 ** 4, 10 ** 5, 10 ** 6)
SIZES_QUICK = (10 ** 3, 10 ** 4)
CUT_N, CUT_N_QUICK = 10 ** 6, 10 ** 4
SEGMENTS, SEGMENTS_QUICK = (8, 16), (4,)
MARGINS = (0, 1000)
CONTROL_N, CONTROL_N_QUICK = 10 ** 5, 10 ** 4
CONTROL_SIFTINGS = 10
COMPARED = 3
NEAR = 1000
# Distance bins from the nearest cut, in samples: [0, 10), [10, 30), ...
EDGES = (0, 10, 30, 100, 300, 1000, 3000, 10000)


def runs(n, quick):
    if quick or n >= 10 ** 6:
        return 1
    return 5 if n <= 10 ** 4 else 3


def signal(kind, n):
    """The clean or noisy benchmark signal of n samples at FS."""
    t = np.arange(1, n + 1) / FS
    duration = n / FS
    x = (0.5 * np.sin(2 * np.pi * 20 * t) + 1.0 * np.sin(2 * np.pi * 8 * t)
         # instantaneous frequency 1 + 2 t / duration: 1 Hz to 3 Hz
         + 1.2 * np.sin(2 * np.pi * (t + t ** 2 / duration))
         + 1.2 * t / duration - 0.5)
    if kind == "noisy":
        power = np.var(x) / 10 ** (SNR_DB / 10)
        x = x + np.sqrt(power) * np.random.default_rng(SEED).standard_normal(n)
    elif kind != "clean":
        raise ValueError(kind)
    return x


# -- cutting and stitching ---------------------------------------------------------

def bounds(n, k):
    """The k + 1 segment boundaries of n samples, 0 first and n last."""
    return [round(i * n / k) for i in range(k + 1)]


def segments(x, k, margin):
    """x cut into k segments, each extended by margin samples on both sides
    where the record goes on."""
    b = bounds(len(x), k)
    return [x[max(lo - margin, 0):hi + margin] for lo, hi in zip(b, b[1:])]


def stitch(parts, n, k, margin):
    """The decompositions of segments(x, k, margin), margins dropped, end to
    end: as many rows as the fewest of any part, a part's extra rows added
    into its last one."""
    b = bounds(n, k)
    rows = min(len(p) for p in parts)
    out = []
    for lo, hi, part in zip(b, b[1:], parts):
        start = lo - max(lo - margin, 0)
        kept = np.asarray(part)[:, start:start + hi - lo]
        out.append(np.vstack([kept[:rows - 1], kept[rows - 1:].sum(axis=0)]))
    return np.hstack(out)


# -- differences at the cuts -------------------------------------------------------

def distances(n, k):
    """Each sample's distance to the nearest cut between segments (the
    record's own ends are no cuts)."""
    cuts = np.array(bounds(n, k)[1:-1])
    i = np.arange(n)
    at = np.searchsorted(cuts, i)
    left = np.abs(i - cuts[np.clip(at - 1, 0, len(cuts) - 1)])
    right = np.abs(cuts[np.clip(at, 0, len(cuts) - 1)] - i)
    return np.minimum(left, right)


def back_at(profile, interior, edges=EDGES):
    """The distance from which every bin of the profile stays within twice
    the interior level (empty bins count as within); None if the last one
    does not."""
    if interior is None:
        return None
    at = None
    for lo, value in zip(edges, profile):
        if value is not None and value > 2 * interior:
            at = None
        elif at is None:
            at = lo
    return at


def cut_differences(whole, stitched, k, near=NEAR, edges=EDGES):
    """Per row of whole (IMF 1 first): the RMS of stitched - whole near the
    cuts, per distance bin and in the interior, relative to the RMS of the
    whole row."""
    whole, stitched = np.asarray(whole, dtype=float), np.asarray(stitched, dtype=float)
    n = whole.shape[1]
    d = distances(n, k)
    interior = d >= n / k / 4
    bins = [(d >= lo) & (d < hi) for lo, hi in zip(edges, list(edges[1:]) + [np.inf])]
    out = []
    for j, (w, s) in enumerate(zip(whole, stitched)):
        scale = np.sqrt(np.mean(w ** 2))
        diff = (s - w) ** 2

        def rel(mask):
            return float(np.sqrt(np.mean(diff[mask])) / scale) if mask.any() else None

        profile = [rel(m) for m in bins]
        level = rel(interior)
        out.append({"imf": j + 1, "near": rel(d < near), "interior": level, "profile": profile,
                    "back_at": back_at(profile, level, edges)})
    return out


# -- the runs, each in an interpreter of its own -------------------------------------

def measured_kEMD(segment):
    """kEMD of one segment in a worker, with its wall and CPU time and the
    rise of the worker's peak resident set."""
    import modesift

    before = reset_peak()
    started, cpu = time.perf_counter(), time.thread_time()
    imf = modesift.kEMD(segment)
    stats = {"wall_s": time.perf_counter() - started, "cpu_s": time.thread_time() - cpu,
             "peak_bytes": (status_kib("VmHWM") - before) * 1024}
    return imf, stats


def child(spec):
    """One case: {"case": "whole" | "segments" | "control", ...}; saves the
    compared rows to spec["save"] where given."""
    import modesift

    x = signal(spec["signal"], spec["n"])
    if spec["case"] == "whole":
        modesift.kEMD(signal(spec["signal"], 1000))       # imports, first-call caches
        imf, res = measured_kEMD(x)
        res["components"] = len(imf)
        rows = imf[:COMPARED]
    elif spec["case"] == "segments":
        from modesift_tools.batch import decompose

        k, margin, workers = spec["k"], spec["margin"], spec["workers"]
        started = time.perf_counter()
        done = decompose(segments(x, k, margin), workers=workers, function=measured_kEMD, progress=False)
        rows = stitch([imf for imf, _ in done], len(x), k, margin)
        wall = time.perf_counter() - started
        calls = [stats for _, stats in done]
        res = {"wall_s": wall, "workers": workers, "components": [len(imf) for imf, _ in done],
               "stitched": len(rows), "longest_call_s": max(c["wall_s"] for c in calls),
               "calls_cpu_s": sum(c["cpu_s"] for c in calls),
               "peak_bytes": max(c["peak_bytes"] for c in calls)}
        rows = rows[:COMPARED]
    elif spec["case"] == "control":
        from PyEMD import EMD

        k = spec["k"]
        whole = EMD(FIXE=CONTROL_SIFTINGS)(x)
        parts = [EMD(FIXE=CONTROL_SIFTINGS)(s) for s in segments(x, k, 0)]
        rows = stitch(parts, len(x), k, 0)
        res = {"components": len(whole), "segments": [len(p) for p in parts],
               "rows": cut_differences(whole[:COMPARED], rows[:COMPARED], k)}
        rows = None
    else:
        raise ValueError(spec["case"])
    if spec.get("save") and rows is not None:
        np.save(spec["save"], rows)
    return res


def _run_child(spec):
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", json.dumps(spec)],
                          capture_output=True, text=True, env=dict(os.environ, MPLBACKEND="Agg"))
    if proc.returncode != 0:
        tail = (proc.stderr.strip().splitlines() or ["?"])[-1]
        raise RuntimeError("%s failed: %s" % (spec, tail[:300]))
    return json.loads(proc.stdout.strip().splitlines()[-1])


def measure(quick=False, say=print):
    """{"whole": [...], "segments": [...], "control": {...}, ...}; see the
    module's docstring."""
    from modesift_tools.batch import available_cpus

    sizes = SIZES_QUICK if quick else SIZES
    cut_n = CUT_N_QUICK if quick else CUT_N
    ks = SEGMENTS_QUICK if quick else SEGMENTS
    control_n = CONTROL_N_QUICK if quick else CONTROL_N
    res = {"fs": FS, "snr_db": SNR_DB, "seed": SEED, "sizes": list(sizes), "cut_n": cut_n,
           "compared": COMPARED, "near": NEAR, "edges": list(EDGES), "cpus": available_cpus(),
           "load_start": _load_now(), "whole": [], "segments": []}
    if cut_n not in sizes:
        raise ValueError("the signal cut into segments is one of the whole signals measured")
    started = time.perf_counter()
    tmp = tempfile.mkdtemp(prefix="modesift-long-")
    try:
        saved = {}
        for n in sizes:
            for kind in SIGNALS:
                count = runs(n, quick)
                save = os.path.join(tmp, "%s-whole.npy" % kind) if n == cut_n else None
                done = [_run_child({"case": "whole", "signal": kind, "n": n, "save": save})
                        for _ in range(count)]
                if save:
                    saved[kind] = save
                walls = [r["wall_s"] for r in done]
                row = {"signal": kind, "n": n, "runs": done, "wall_s": statistics.median_high(walls),
                       "cpu_s": statistics.median_high([r["cpu_s"] for r in done]),
                       "peak_bytes": statistics.median_high([r["peak_bytes"] for r in done]),
                       "components": sorted({r["components"] for r in done})}
                res["whole"].append(row)
                say("  kEMD, %-5s N = %-9s %9.3f s (%d run%s, %.3f-%.3f), CPU %.3f s, peak %7.1f MB, "
                    "%s components" % (kind, "{:,}".format(n), row["wall_s"], count, "s" * (count > 1),
                                       min(walls), max(walls), row["cpu_s"], row["peak_bytes"] / 1e6,
                                       "/".join(map(str, row["components"]))))
        whole_s = {r["signal"]: r for r in res["whole"] if r["n"] == cut_n}
        for kind in SIGNALS:
            whole = np.load(saved[kind])
            for k in ks:
                for margin in MARGINS:
                    save = os.path.join(tmp, "%s-%d-%d.npy" % (kind, k, margin))
                    r = _run_child({"case": "segments", "signal": kind, "n": cut_n, "k": k,
                                    "margin": margin, "workers": min(k, res["cpus"]), "save": save})
                    r.update({"signal": kind, "k": k, "margin": margin,
                              "whole_components": whole_s[kind]["components"][0],
                              "rows": cut_differences(whole, np.load(save), k)})
                    os.unlink(save)
                    res["segments"].append(r)
                    say("  %s, %2d segments, margin %5d: %7.2f s on %d workers (whole %.2f s), longest call "
                        "%.2f s, peak per call %.1f MB, components %d-%d (whole %d)"
                        % (kind, k, margin, r["wall_s"], r["workers"], whole_s[kind]["wall_s"],
                           r["longest_call_s"], r["peak_bytes"] / 1e6, min(r["components"]),
                           max(r["components"]), r["whole_components"]))
                    for d in r["rows"]:
                        say("      IMF %d: within %d of a cut %s, interior %s, back within 2x from %s; by "
                            "distance %s" % (d["imf"], NEAR, _pct(d["near"]), _pct(d["interior"]),
                                             d["back_at"], " ".join(_pct(p) for p in d["profile"])))
        control = _run_child({"case": "control", "signal": "noisy", "n": control_n, "k": 4})
        control.update({"signal": "noisy", "n": control_n, "k": 4, "margin": 0,
                        "siftings": CONTROL_SIFTINGS})
        res["control"] = control
        say("  control: noisy, N = {:,}, 4 segments, EMD(FIXE={}) on both sides: interior {}".format(
            control_n, CONTROL_SIFTINGS, ", ".join(_pct(d["interior"]) for d in control["rows"])))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    res["load_end"] = _load_now()
    res["elapsed_s"] = time.perf_counter() - started
    return res


def _main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--quick", action="store_true", help="N = 10**3 and 10**4, 4 segments of 10**4")
    p.add_argument("--json", metavar="FILE", help="write the results to FILE")
    p.add_argument("--child", metavar="SPEC", help=argparse.SUPPRESS)
    a = p.parse_args()
    if a.child:
        print(json.dumps(child(json.loads(a.child))))
        return
    res = measure(a.quick, say=lambda *x: print(*x, flush=True))
    if a.json:
        with open(a.json, "w") as fh:
            json.dump(res, fh, indent=1)


if __name__ == "__main__":
    _main()
