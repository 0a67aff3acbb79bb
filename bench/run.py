"""Benchmark of modesift against its floor and against plain Python.

    make bench                      # everything; writes docs/performance-results.md
    .venv/3.12/bin/python bench/run.py --quick        # a short smoke run
    .venv/3.12/bin/python bench/run.py --only callgrind
    .venv/3.12/bin/python bench/run.py --module-path build/x   # a variant build

Sections (all by default, in this order):

  timing     interleaved wall-clock timing, one process per comparison;
             per-round median ratios with their IQR and min-max, and
             minor page faults per call (getrusage):
             * each function against its floor (the same library calls
               inline) and against the Python baseline (bench/bodies.py):
               kFFT at N = 8, 4096, 65,536, 100,000, 131,072 and 10**6,
               kEMD at N = 256, pEMD and pEMDandFFT on Agg with a fixed
               IMF array;
             * the glue paths (bench/glue.py) against the Python baseline,
               with C-level and with Python-level callees.
  callgrind  instructions per call of the glue paths and of kFFT at N = 8
             (valgrind --tool=callgrind), stable where wall-clock time is not.
  alloc      what survives 10,000 calls of each path (tracemalloc totals).
  import     the module's own load work (python -X importtime).
  breakdown  where each function's time goes, statement by statement.
  hht        modesift_tools.hht against the other Python EMD packages'
             instantaneous-frequency and Hilbert-Huang routines at
             N = 10**4, 10**5, 10**6 (bench/hht_peers.py): time and peak
             memory, each candidate in interpreters of its own.
  long       kEMD on long signals, a clean and a noisy one, at N = 10**4,
             10**5, 10**6: time, peak memory and components, each run in an
             interpreter of its own; then the 10**6 signals cut into 8 and
             16 segments (with and without a margin) on a process pool
             (modesift_tools.batch.decompose): time, and how far the
             components near the cuts differ from the whole signal's
             (bench/long_signals.py). Reported, without a target.
  engine     the native engine, modesift_tools.sift, against PyEMD and the
             emd package: one thread at N = 10**3 to 10**6, many signals on
             threads against PyEMD's process pool, EEMD and CEEMDAN against
             PyEMD's serial and parallel ones (bench/engine.py). Run it
             with MODESIFT_JOBS=1, one version at a time: it takes the
             whole machine.

The targets are checked at the end; a missed target is reported, not
raised: the exit status is 0 whenever the benchmark itself ran.

A full run writes its version's section of docs/performance-results.md; a
run of `--only long` or `--only engine` writes only that part of it
(bench/report.py).
"""
import argparse
import gc
import json
import os
import platform
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SECTIONS = ("timing", "callgrind", "alloc", "import", "breakdown", "hht", "long", "engine")


def _args():
    import report

    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--quick", action="store_true", help="few rounds and short samples (a smoke run)")
    p.add_argument("--only", action="append", choices=SECTIONS, help="run only these sections (repeatable)")
    p.add_argument("--callgrind", action="store_true", help="same as --only callgrind")
    p.add_argument("--no-callgrind", action="store_true", help="skip the callgrind section")
    p.add_argument("--rounds", type=int, help="rounds of the timing groups (default 30, --quick 5)")
    p.add_argument("--module-path", help="directory holding a modesift build to measure instead")
    p.add_argument("--keep-callgrind", metavar="DIR", help="leave the callgrind dumps in DIR")
    p.add_argument("--cache-sim", action="store_true",
                   help="callgrind with --cache-sim=yes: instruction-cache misses per call as well")
    p.add_argument("--json", metavar="FILE", help="write all results to FILE")
    p.add_argument("--results-page", metavar="FILE",
                   help="write this version's section of the results page to FILE (default: "
                        "docs/performance-results.md after a full run or one of --only long or engine, which "
                        "replaces only its part; none after another partial one)")
    p.add_argument("--target", type=float, help=argparse.SUPPRESS)
    p.add_argument("--comparison", help=argparse.SUPPRESS)  # one timing comparison, in this process
    a = p.parse_args()
    sections = list(a.only or SECTIONS)
    if a.callgrind:
        sections = ["callgrind"]
    if a.no_callgrind and "callgrind" in sections:
        sections.remove("callgrind")
    a.sections = sections
    a.partial = sections != list(SECTIONS)
    # Only a run of the installed module speaks for its version: a full one,
    # or one of the sections whose part of the page stands on its own.
    measured = not (a.quick or a.rounds or a.module_path or a.cache_sim)
    if a.results_page is None and measured and not a.comparison and (
            not a.partial or report.on_their_own(sections)):
        a.results_page = os.path.join(os.path.dirname(HERE), "docs", "performance-results.md")
    if a.results_page and not a.comparison:
        why = report.refusal(a.results_page, "%d.%d" % sys.version_info[:2], sections, a.partial)
        if why:
            p.error(why)
    return a


sys.path.insert(0, HERE)
ARGS = _args()
os.environ["MPLBACKEND"] = "Agg"
if ARGS.module_path:
    ARGS.module_path = os.path.abspath(ARGS.module_path)
    sys.path.insert(0, ARGS.module_path)
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [ARGS.module_path, os.environ.get("PYTHONPATH")]))

import matplotlib  # noqa: E402

matplotlib.use("Agg")

import numpy as np  # noqa: E402
from PyEMD import EMD  # noqa: E402
import pylab  # noqa: E402

import modesift  # noqa: E402

import bodies  # noqa: E402
import floors  # noqa: E402
import glue  # noqa: E402
import harness  # noqa: E402
import standins  # noqa: E402
from harness import Candidate, Group  # noqa: E402


def say(*a):
    print(*a, flush=True)


# -- the machine ---------------------------------------------------------------

def machine():
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as fh:
            for line in fh:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    import scipy
    return {
        "cpu": cpu,
        "nproc": os.cpu_count(),
        "load": open("/proc/loadavg").read().split()[:3] if os.path.exists("/proc/loadavg") else None,
        "python": platform.python_version(),
        "numpy": np.__version__,
        "scipy": scipy.__version__,
        "matplotlib": matplotlib.__version__,
        "PyEMD": getattr(sys.modules.get("PyEMD"), "__version__", "?"),
        "module": modesift.__file__,
        "platform": platform.platform(),
    }


# -- signals ---------------------------------------------------------------------

def signal(n, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(n) / n
    return (np.sin(2 * np.pi * 5 * t) + 0.5 * np.sin(2 * np.pi * 40 * t)
            + 0.3 * np.sin(2 * np.pi * 120 * t) + 0.1 * rng.standard_normal(n))


# -- timing groups ---------------------------------------------------------------
#
# Each comparison runs in a process of its own (run.py --comparison KEY), so
# that the heap, the arrays and the caches one comparison leaves behind never
# fall on the next one; within it, its candidates run in interleaved rounds.

KFFT_SIZES = (8, 4096, 65_536, 100_000, 131_072, 1_000_000)
KFFT_SIZES_QUICK = (8, 4096, 131_072)
# At large N the page faults depend on glibc's heap: its adaptive mmap
# threshold rises once a large block is freed, and from then on arrays of
# that size come from the heap. With any malloc threshold set in the
# environment (Dask's workers get MALLOC_TRIM_THRESHOLD_=65536) the adaptive
# threshold is off and every array above 128 KiB is mapped afresh. The
# "@mmap" comparisons run in a process started that way.
KFFT_SIZES_MMAP = (100_000, 131_072, 1_000_000)
MMAP_ENV = {"MALLOC_TRIM_THRESHOLD_": "65536"}


def _kfft_group(n, mmap=False):
    args = {"data": np.random.default_rng(n).standard_normal(n), "fs": 1000}
    ns = {"np": np}
    return Group(f"kFFT(x, 1000), N = {n:,}" + (", every array mapped (adaptive mmap threshold off)" if mmap else ""), [
        Candidate("floor", floors.KFFT, ns, args),
        Candidate("floor (again)", floors.KFFT, ns, args),
        Candidate("modesift", "r = f(data, fs)", {}, {"f": modesift.kFFT, **args}),
        Candidate("python", "r = f(data, fs)", {}, {"f": bodies.kFFT, **args}),
    ], empty=True)


def _kemd_group():
    args = {"data": signal(256, 256)}
    return Group("kEMD(x), N = 256", [
        Candidate("floor", floors.KEMD, {"EMD": EMD}, args),
        Candidate("floor (again)", floors.KEMD, {"EMD": EMD}, args),
        Candidate("modesift", "r = f(data)", {}, {"f": modesift.kEMD, **args}),
        Candidate("python", "r = f(data)", {}, {"f": bodies.kEMD, **args}),
    ])


def _drawing_group(fname):
    # Drawing: a fixed IMF array stands in for EMD on every side.
    data = signal(1000, 1000)
    imf = EMD()(data)
    fixed = standins.fixed_kEMD(imf)
    ns = {"np": np, "plt": pylab, "kEMD": fixed}
    args = {"data": data, "FsOrT": 1000}
    floor = floors.PEMD if fname == "pEMD" else floors.PEMDANDFFT
    return Group(f"{fname}(x, 1000) on Agg, N = 1000, {imf.shape[0]} IMF rows", [
        Candidate("floor", floor, ns, args),
        Candidate("floor (again)", floor, ns, args),
        Candidate("modesift", "r = f(data, FsOrT)", {}, {"f": getattr(modesift, fname), **args}),
        Candidate("python", "r = f(data, FsOrT)", {}, {"f": getattr(bodies, fname), **args}),
    ], mode="each", cleanup=lambda: pylab.close("all"), per_round=gc.collect,
        binding=lambda fixed=fixed: standins.bound(kEMD=fixed))


def _glue_group(callees):
    cands = []
    for path in glue.PATHS:
        if path.callees != callees:
            continue
        bind = (lambda p=path: standins.bound(**p.binding)) if path.binding else None
        for side, f in (("modesift", getattr(modesift, path.function)), ("python", getattr(bodies, path.baseline))):
            cands.append(Candidate(f"{path.name}|{side}", path.stmt, {}, {"f": f, **path.args}, binding=bind))
    return Group(f"glue paths, {callees}-level callees", cands, empty=True)


def comparisons(quick):
    """{key: group factory} in the order they run."""
    out = {f"kfft-{n}": (lambda n=n: _kfft_group(n)) for n in (KFFT_SIZES_QUICK if quick else KFFT_SIZES)}
    for n in KFFT_SIZES_MMAP[1:2] if quick else KFFT_SIZES_MMAP:
        out[f"kfft-{n}@mmap"] = lambda n=n: _kfft_group(n, mmap=True)
    out["kemd-256"] = _kemd_group
    out["pemd-agg"] = lambda: _drawing_group("pEMD")
    out["pemdandfft-agg"] = lambda: _drawing_group("pEMDandFFT")
    out["glue-C"] = lambda: _glue_group("C")
    out["glue-python"] = lambda: _glue_group("python")
    return out


def _stats(c):
    return {"min_us": min(c.samples) * 1e6, "median_us": _median(c.samples) * 1e6,
            "faults": harness.faults(c)}


def measure_comparison(key, rounds, target):
    """Runs one comparison in this process; returns its results."""
    g = comparisons(False).get(key) or comparisons(True)[key]
    g = g()
    harness.measure(g, rounds, target, log=say)
    res = {"key": key, "title": g.title, "rounds": rounds, "elapsed_s": g.elapsed,
           "loop_overhead_ns": g.loop_overhead * 1e9,
           "candidates": {c.name: _stats(c) for c in g.candidates}}
    if key.startswith("glue"):
        res["paths"] = []
        for path in glue.PATHS:
            try:
                m, p = g.by_name(f"{path.name}|modesift"), g.by_name(f"{path.name}|python")
            except StopIteration:
                continue
            res["paths"].append({"path": path.name, "kind": path.kind, "callees": path.callees,
                                 "modesift_ns": min(m.samples) * 1e9, "python_ns": min(p.samples) * 1e9,
                                 "vs_python": harness.compare(m, p)})
    else:
        f, f2, m, p = (g.by_name(n) for n in ("floor", "floor (again)", "modesift", "python"))
        res.update({"vs_floor": harness.compare(m, f), "vs_python": harness.compare(m, p),
                    "python_vs_floor": harness.compare(p, f), "noise": harness.noise(f, f2)})
    return res


def _child(key, rounds, target):
    """Runs `key` in a fresh interpreter; returns its results."""
    import subprocess
    import tempfile

    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as fh:
        out = fh.name
    try:
        cmd = [sys.executable, os.path.abspath(__file__), "--comparison", key, "--rounds", str(rounds),
               "--target", str(target), "--json", out]
        if ARGS.module_path:
            cmd += ["--module-path", ARGS.module_path]
        env = dict(os.environ, **(MMAP_ENV if key.endswith("@mmap") else {}))
        if not key.endswith("@mmap"):
            for name in MMAP_ENV:
                env.pop(name, None)
        subprocess.run(cmd, check=True, env=env)
        with open(out) as fh:
            return json.load(fh)
    finally:
        os.unlink(out)


def report_comparison(res):
    if "paths" in res:
        say(f"  loop overhead subtracted: {res['loop_overhead_ns']:.1f} ns per run")
        say(f"  {'path':44s}{'modesift ns':>12s}{'python ns':>11s}{'min':>8s}"
            f"{'median':>8s}{'IQR':>15s}{'min-max':>15s}")
        for r in res["paths"]:
            c = r["vs_python"]
            say(f"  {r['path']:44s}{r['modesift_ns']:12.0f}{r['python_ns']:11.0f}{c['min']:8.3f}"
                f"{c['median']:8.3f}{c['q1']:8.3f}-{c['q3']:.3f}{c['lo']:8.3f}-{c['hi']:.3f}")
        return
    say(f"  {'':22s}{'min µs':>12s}{'median µs':>12s}{'faults/call':>13s}{'(min-max)':>16s}")
    for name, c in res["candidates"].items():
        f = c["faults"]
        say(f"  {name:22s}{c['min_us']:12.2f}{c['median_us']:12.2f}{f['median']:13.1f}"
            f"{f['lo']:9.1f}-{f['hi']:.1f}")
    say(f"  modesift / python  {_ratio(res['vs_python'])}")
    say(f"  modesift / floor   {_ratio(res['vs_floor'])}")
    say(f"  python / floor     {_ratio(res['python_vs_floor'])}")
    say(f"  noise band (A/A)   ±{res['noise'] * 100:.2f} %\n")


def run_timing(rounds, target, quick):
    out = {"library": [], "glue": []}
    say("\n== timing (one process per comparison, interleaved rounds; ratios: per-round median,"
        " IQR, min-max, and the ratio of minima) ==")
    for key in comparisons(quick):
        res = _child(key, rounds, target)
        report_comparison(res)
        if "paths" in res:
            out["glue"].extend(res["paths"])
            out.setdefault("glue_elapsed_s", 0.0)
            out["glue_elapsed_s"] += res["elapsed_s"]
        else:
            out["library"].append(res)
    return out


def _median(xs):
    s = sorted(xs)
    return s[len(s) // 2]


def _ratio(c):
    return (f"median {c['median']:.4f}  IQR {c['q1']:.4f}-{c['q3']:.4f}  min-max {c['lo']:.4f}-{c['hi']:.4f}"
            f"  (ratio of minima {c['min']:.4f}, {c['rounds']} rounds)")


# -- other sections --------------------------------------------------------------

def run_callgrind(quick):
    import cgrun
    say("\n== callgrind: instructions per call (empty loop subtracted) ==")
    why = cgrun.available()
    if why:
        say(f"  skipped: {why}")
        return None
    t0 = time.perf_counter()
    res = cgrun.measure(k=50 if quick else 200, keep=ARGS.keep_callgrind, cache_sim=ARGS.cache_sim)
    say(f"  [{time.perf_counter() - t0:.1f} s]")
    say("  made: calls per call of PyUnicode_DecodeUTF8Stateful / PyUnicode_InternInPlace /"
        " _Py_HashBytes (texts made from C bytes, interned or hashed)")
    say("  own: instructions executed in the module's own code (the rest of its count is the host's and the stand-ins')")
    say(f"  {'path':42s}{'modesift':>10s}{'own':>7s}{'python':>10s}{'ratio':>8s}{'made':>10s}{'(python)':>10s}")
    order = [p.name for p in glue.PATHS] + ["kFFT(x, 1000) at N = 8"]
    for name in order:
        r = res[name]
        made = ["/".join(f"{v:g}" for v in r["_made"][side].values()) for side in ("module", "python")]
        say(f"  {name:42s}{r['module']:10.0f}{r['_own']['module']:7.0f}{r['python']:10.0f}"
            f"{r['module'] / r['python']:8.3f}{made[0]:>10s}{made[1]:>10s}"
            + (f"   floor {r['floor']:.0f}, modesift/floor {r['module'] / r['floor']:.4f}" if "floor" in r else ""))
    if ARGS.cache_sim:
        say("\n  simulated caches, per call (I1mr: first-level instruction-cache misses, ILmr: last-level;"
            " D1mr/D1mw: first-level data misses)")
        say(f"  {'path':44s}{'I1mr':>9s}{'(python)':>10s}{'ratio':>7s}{'ILmr':>7s}{'(python)':>10s}"
            f"{'D1mr+D1mw':>11s}{'(python)':>10s}")
        for name in order:
            ev = res[name].get("_events")
            if not ev:
                continue
            m, p = ev["module"], ev["python"]
            d = [e.get("D1mr", 0) + e.get("D1mw", 0) for e in (m, p)]
            say(f"  {name:44s}{m['I1mr']:9.1f}{p['I1mr']:10.1f}{m['I1mr'] / max(p['I1mr'], 1e-9):7.2f}"
                f"{m.get('ILmr', 0):7.1f}{p.get('ILmr', 0):10.1f}{d[0]:11.1f}{d[1]:10.1f}")
    return res


def run_alloc(quick):
    import alloc
    calls = 1000 if quick else alloc.CALLS
    say(f"\n== alloc: traced memory and allocated blocks left after {calls:,} calls ==")
    t0 = time.perf_counter()
    res = alloc.measure(calls)
    say(f"  [{time.perf_counter() - t0:.1f} s]")
    say("  (bytes, blocks left: the smaller of two passes; both passes in brackets)")
    say(f"  {'path':42s}{'modesift':>14s}{'':22s}{'python':>10s}")
    rows = {}
    for r in res:
        rows.setdefault(r["path"], {})[r["side"]] = r
    for name, sides in rows.items():
        m, p = sides["module"], sides["python"]
        say(f"  {name:42s}{m['bytes']:8d} B {m['blocks']:3d} bl {str(m['passes']):>18s}"
            f"{p['bytes']:8d} B {p['blocks']:3d} bl {str(p['passes']):>18s}")
    return res


def run_import(quick):
    import importtime
    say("\n== import: python -X importtime -c 'import modesift' ==")
    res = importtime.measure(runs=3 if quick else 9)
    for label in importtime.VARIANTS:
        r = res[label]
        say(f"  {label:16s} self µs: min {r['self_min']}, median {r['self_median']}  "
            f"(runs {r['self_us']}); cumulative median {r['cumulative_median']} µs")
    say(f"  direct children of modesift (cold, cumulative µs): {res['cold']['children']}")
    say(f"  of the self time, the two rcParams stores (Matplotlib's validation): {res['rcparams_us']:.1f} µs")
    say(f"  the module's ELF needs {res['needed']}; dlopen of libstdc++.so.6 in a fresh interpreter: "
        f"{res['libstdcxx_dlopen_us']:.0f} µs (median)")
    for label in ("cold", "warm"):
        st = res[f"steps_{label}_us"]
        say(f"  steps ({label}, median µs): find_spec {st['find']:.0f}, create (dlopen, PyInit, create slot) "
            f"{st['create']:.0f}" + (f", exec slot {st['exec']:.0f}" if label == "warm" else ""))
    return res


def run_breakdown(quick):
    import breakdown
    say("\n== breakdown: what each function's time is spent on (floor statements, minima) ==")
    out = {}
    for n in (8, 4096):
        rows = breakdown.kfft(n, {"whole call, modesift.kFFT": modesift.kFFT, "whole call, python kFFT": bodies.kFFT})
        out[f"kFFT N = {n}"] = rows
        steps = sum(t for label, t in rows if not label.startswith("whole"))
        say(f"  kFFT, N = {n}:")
        for label, t in rows:
            say(f"    {label:40s}{t * 1e6:10.2f} µs" + ("" if label.startswith("whole") else f"{t / steps * 100:7.1f} %"))
        say(f"    {'sum of the statements':40s}{steps * 1e6:10.2f} µs")
    data = signal(256, 256)
    rows = breakdown.kemd(data, {"whole call, modesift.kEMD": modesift.kEMD})
    out["kEMD N = 256"] = rows
    say("  kEMD, N = 256:")
    for label, t in rows:
        say(f"    {label:40s}{t * 1e6:10.1f} µs")
    data = signal(1000, 1000)
    imf = EMD()(data)
    for two, name in ((False, "pEMD"), (True, "pEMDandFFT")):
        best = breakdown.drawing(two, data, imf, calls=3 if quick else 8)
        out[name] = best
        total = sum(best.values())
        say(f"  {name}, N = 1000, {imf.shape[0]} IMF rows (per-group minima, total {total * 1e3:.1f} ms):")
        for label, t in sorted(best.items(), key=lambda kv: -kv[1]):
            say(f"    {label:40s}{t * 1e3:10.2f} ms{t / total * 100:7.1f} %")
    return out


# -- targets ---------------------------------------------------------------------

# A refusal or a NameError is a caller's bug: reported, with no speed target.
ERROR_PATHS = ("refusal", "name-error")


def verdicts(results):
    lines = []

    def check(ok, text):
        lines.append(("met   " if ok else "MISSED") + "  " + text)

    t = results.get("timing")
    if t:
        for g in t["library"]:
            # The noise band of a comparison: the A/A spread of the group's
            # floor, or the spread of the comparison's own per-round ratios.
            def band(c, g=g):
                return max(g["noise"], (c["q3"] - c["q1"]) / 2)

            vf, nf = g["vs_floor"]["median"], band(g["vs_floor"])
            if g["title"].endswith("N = 8"):
                check(vf <= 1.01, f"{g['title']}: within 1 % of the floor (per-round median {vf:.4f})")
            else:
                check(vf - 1 <= nf, f"{g['title']}: within noise of the floor (per-round median {vf:.4f}, "
                      f"noise ±{nf * 100:.2f} %)")
            vp = g["vs_python"]
            check(vp["median"] <= 1.0, f"{g['title']}: at or below the plain function (per-round median "
                  f"{vp['median']:.4f}, IQR {vp['q1']:.4f}-{vp['q3']:.4f})")
            if g["title"].startswith("kFFT"):
                fm = g["candidates"]["modesift"]["faults"]["median"]
                fp = g["candidates"]["python"]["faults"]["median"]
                check(fm <= fp + 0.5, f"{g['title']}: page faults per call at or below the plain function's "
                      f"({fm:.1f} vs {fp:.1f})")
    if results.get("hht"):
        import hht_peers
        for ok, text in hht_peers.verdicts(results["hht"]):
            check(ok, text)
    if results.get("engine"):
        import engine
        for ok, text in engine.verdicts(results["engine"]):
            check(ok, text)
    c = results.get("callgrind") or {}
    kinds = {p.name: p.kind for p in glue.PATHS}
    for w in (t or {}).get("glue", []):
        ir = c.get(w["path"])
        v = w["vs_python"]
        error_path = kinds.get(w["path"]) in ERROR_PATHS
        text = (f"glue {w['path']}: {'against' if error_path else 'at or below'} the plain function (per-round "
                f"median {v['median']:.3f}, IQR {v['q1']:.3f}-{v['q3']:.3f}")
        if ir:
            text += f"; instructions {ir['module']:.0f} vs {ir['python']:.0f} = {ir['module'] / ir['python']:.3f}"
        if error_path:
            lines.append("info    " + text + "; error paths have no target)")
        else:
            check(v["median"] <= 1.0, text + ")")
    if not t:
        for path in glue.PATHS:
            ir = c.get(path.name)
            if ir and path.kind not in ERROR_PATHS:
                check(ir["module"] <= ir["python"], f"glue {path.name}: instructions at or below the plain "
                      f"function's ({ir['module']:.0f} vs {ir['python']:.0f})")
    if c:
        calls = [p for p in glue.PATHS if p.kind == "binding"]
        made = {p.name: c[p.name]["_made"]["module"] for p in calls}
        check(all(v == 0 for m in made.values() for v in m.values()),
              "no text made from C bytes, interned or hashed during a call on the binding paths "
              f"({', '.join(f'{k}: {sum(v.values()):g}' for k, v in made.items())})")
        refusals = {p.name: c[p.name]["_made"]["module"]["PyUnicode_DecodeUTF8Stateful"]
                    for p in glue.PATHS if p.kind == "refusal"}
        lines.append("info    texts decoded from C bytes per refusal (the function name and constant parts "
                     f"of its message): {', '.join(f'{k}: {v:g}' for k, v in refusals.items())}")
    if "kFFT(x, 1000) at N = 8" in c:
        r = c["kFFT(x, 1000) at N = 8"]
        check(r["module"] <= r["floor"] * 1.01 and r["module"] <= r["python"],
              f"kFFT(x, 1000), N = 8, instructions: modesift/floor {r['module'] / r['floor']:.4f}, "
              f"modesift/python {r['module'] / r['python']:.4f}")
    a = results.get("alloc")
    if a:
        mod = [r for r in a if r["side"] == "module"]
        worst = max(mod, key=lambda r: r["bytes"])
        check(all(r["bytes"] <= 0 and r["blocks"] <= 0 for r in mod),
              f"nothing survives {worst['calls']:,} calls of any path (largest delta: "
              f"{worst['bytes']} B, {worst['blocks']} blocks, {worst['path']})")
    i = results.get("import")
    if i:
        own = i["cold"]["self_median"]
        check(own < 1000, f"own load work under 1 ms: importtime self, cold, median {own} µs "
              f"(libraries first: {i['libraries first']['self_median']} µs)")
    return lines


def main():
    if ARGS.comparison:
        rounds = ARGS.rounds or (5 if ARGS.quick else 30)
        res = measure_comparison(ARGS.comparison, rounds, ARGS.target or (0.004 if ARGS.quick else 0.02))
        with open(ARGS.json, "w") as fh:
            json.dump(res, fh)
        return
    results = {"machine": machine(), "argv": sys.argv[1:], "sections": ARGS.sections, "partial": ARGS.partial}
    if ARGS.results_page:
        import report
        results["commit"] = report.commit()
    m = results["machine"]
    say(f"machine: {m['cpu']}, {m['nproc']} CPUs, load {m['load']}; Python {m['python']}, "
        f"NumPy {m['numpy']}, SciPy {m['scipy']}, Matplotlib {m['matplotlib']}, PyEMD {m['PyEMD']}")
    say(f"module:  {m['module']}")
    started = time.perf_counter()
    rounds = ARGS.rounds or (5 if ARGS.quick else 30)
    target = 0.004 if ARGS.quick else 0.02
    if "timing" in ARGS.sections:
        results["timing"] = run_timing(rounds, target, ARGS.quick)
    if "callgrind" in ARGS.sections:
        results["callgrind"] = run_callgrind(ARGS.quick)
    if "alloc" in ARGS.sections:
        results["alloc"] = run_alloc(ARGS.quick)
    if "import" in ARGS.sections:
        results["import"] = run_import(ARGS.quick)
    if "breakdown" in ARGS.sections:
        results["breakdown"] = run_breakdown(ARGS.quick)
    if "hht" in ARGS.sections:
        import hht_peers
        say("\n== hht: modesift_tools.hht against the other EMD packages ==")
        results["hht"] = hht_peers.measure(ARGS.quick, say=say)
    if "long" in ARGS.sections:
        import long_signals
        say("\n== long: kEMD on long signals, whole and cut into segments ==")
        results["long"] = long_signals.measure(ARGS.quick, say=say)
    if "engine" in ARGS.sections:
        import engine
        say("\n== engine: modesift_tools.sift against PyEMD and the emd package ==")
        results["engine"] = engine.measure(ARGS.quick, say=say)
    results["elapsed_s"] = time.perf_counter() - started
    say("\n== targets ==")
    results["verdicts"] = verdicts(results)
    for line in results["verdicts"]:
        say("  " + line)
    say(f"\n[total {results['elapsed_s']:.0f} s]")
    if ARGS.json:
        with open(ARGS.json, "w") as fh:
            json.dump(results, fh, indent=1, default=str)
    if ARGS.results_page:
        import report
        say(f"results page: {report.write(results, ARGS.results_page)}")


if __name__ == "__main__":
    main()
