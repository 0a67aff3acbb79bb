"""Benchmark of modesift against its floor and against plain Python.

    make bench                      # everything, about 2½ minutes
    .venv/3.12/bin/python bench/run.py --quick        # a short smoke run
    .venv/3.12/bin/python bench/run.py --only callgrind
    .venv/3.12/bin/python bench/run.py --module-path build/x   # a variant build

Sections (all by default, in this order):

  timing     interleaved wall-clock timing, ratios of minima:
             * each function against its floor (the same library calls
               inline) and against the Python baseline (bench/bodies.py):
               kFFT at N = 8 and N = 4096, kEMD against EMD()(x) at N = 256,
               pEMD and pEMDandFFT on Agg with a fixed IMF array;
             * the glue paths (bench/glue.py) against the Python baseline.
  callgrind  instructions per call of the glue paths and of kFFT at N = 8
             (valgrind --tool=callgrind), stable where wall-clock time is not.
  alloc      what survives 10,000 calls of each path (tracemalloc totals).
  import     the module's own load work (python -X importtime).
  breakdown  where each function's time goes, statement by statement.

The targets are checked at the end; a missed target is reported, not
raised: the exit status is 0 whenever the benchmark itself ran.
"""
import argparse
import gc
import json
import os
import platform
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SECTIONS = ("timing", "callgrind", "alloc", "import", "breakdown")


def _args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--quick", action="store_true", help="few rounds and short samples (a smoke run)")
    p.add_argument("--only", action="append", choices=SECTIONS, help="run only these sections (repeatable)")
    p.add_argument("--callgrind", action="store_true", help="same as --only callgrind")
    p.add_argument("--no-callgrind", action="store_true", help="skip the callgrind section")
    p.add_argument("--rounds", type=int, help="rounds of the timing groups (default 30, --quick 5)")
    p.add_argument("--module-path", help="directory holding a modesift build to measure instead")
    p.add_argument("--keep-callgrind", metavar="DIR", help="leave the callgrind dumps in DIR")
    p.add_argument("--json", metavar="FILE", help="write all results to FILE")
    a = p.parse_args()
    sections = list(a.only or SECTIONS)
    if a.callgrind:
        sections = ["callgrind"]
    if a.no_callgrind and "callgrind" in sections:
        sections.remove("callgrind")
    a.sections = sections
    return a


ARGS = _args()
os.environ["MPLBACKEND"] = "Agg"
if ARGS.module_path:
    ARGS.module_path = os.path.abspath(ARGS.module_path)
    sys.path.insert(0, ARGS.module_path)
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [ARGS.module_path, os.environ.get("PYTHONPATH")]))
sys.path.insert(0, HERE)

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

def library_groups():
    """Each function against its floor (twice: the A/A pair gives the noise
    band) and against the Python baseline."""
    groups = []
    for n in (8, 4096):
        args = {"data": np.random.default_rng(n).standard_normal(n), "fs": 1000}
        ns = {"np": np}
        groups.append(Group(f"kFFT(x, 1000), N = {n}", [
            Candidate("floor", floors.KFFT, ns, args),
            Candidate("floor (again)", floors.KFFT, ns, args),
            Candidate("modesift", "r = f(data, fs)", {}, {"f": modesift.kFFT, **args}),
            Candidate("python", "r = f(data, fs)", {}, {"f": bodies.kFFT, **args}),
        ], empty=True))

    args = {"data": signal(256, 256)}
    groups.append(Group("kEMD(x), N = 256", [
        Candidate("floor", floors.KEMD, {"EMD": EMD}, args),
        Candidate("floor (again)", floors.KEMD, {"EMD": EMD}, args),
        Candidate("modesift", "r = f(data)", {}, {"f": modesift.kEMD, **args}),
        Candidate("python", "r = f(data)", {}, {"f": bodies.kEMD, **args}),
    ]))

    # Drawing: a fixed IMF array stands in for EMD on every side.
    data = signal(1000, 1000)
    imf = EMD()(data)
    fixed = standins.fixed_kEMD(imf)
    ns = {"np": np, "plt": pylab, "kEMD": fixed}
    args = {"data": data, "FsOrT": 1000}
    for fname, floor in (("pEMD", floors.PEMD), ("pEMDandFFT", floors.PEMDANDFFT)):
        groups.append(Group(f"{fname}(x, 1000) on Agg, N = 1000, {imf.shape[0]} IMF rows", [
            Candidate("floor", floor, ns, args),
            Candidate("floor (again)", floor, ns, args),
            Candidate("modesift", "r = f(data, FsOrT)", {}, {"f": getattr(modesift, fname), **args}),
            Candidate("python", "r = f(data, FsOrT)", {}, {"f": getattr(bodies, fname), **args}),
        ], mode="each", cleanup=lambda: pylab.close("all"), per_round=gc.collect,
            binding=lambda fixed=fixed: standins.bound(kEMD=fixed)))
    return groups


def glue_group():
    cands = []
    for path in glue.PATHS:
        bind = (lambda p=path: standins.bound(**p.binding)) if path.binding else None
        for side, f in (("modesift", getattr(modesift, path.function)), ("python", getattr(bodies, path.baseline))):
            cands.append(Candidate(f"{path.name}|{side}", path.stmt, {}, {"f": f, **path.args}, binding=bind))
    return Group("glue paths", cands, empty=True)


def run_timing(rounds, target):
    out = {"library": [], "glue": []}
    say("\n== timing (interleaved; per-call minima; the empty loop's cost subtracted in loop-mode groups) ==")
    for g in library_groups():
        harness.measure(g, rounds, target, log=say)
        f, f2, m, p = (g.by_name(n) for n in ("floor", "floor (again)", "modesift", "python"))
        res = {
            "title": g.title, "rounds": rounds, "elapsed_s": g.elapsed,
            "loop_overhead_ns": g.loop_overhead * 1e9,
            "min_us": {c.name: min(c.samples) * 1e6 for c in g.candidates},
            "median_us": {c.name: _median(c.samples) * 1e6 for c in g.candidates},
            "vs_floor": harness.compare(m, f),
            "vs_python": harness.compare(m, p),
            "python_vs_floor": harness.compare(p, f),
            "noise": harness.noise(f, f2),
        }
        out["library"].append(res)
        say(f"  {'':26s}{'min µs':>12s}{'median µs':>12s}")
        for c in g.candidates:
            say(f"  {c.name:26s}{res['min_us'][c.name]:12.2f}{res['median_us'][c.name]:12.2f}")
        say(f"  modesift / floor   {_ratio(res['vs_floor'])}")
        say(f"  modesift / python  {_ratio(res['vs_python'])}")
        say(f"  python / floor     {_ratio(res['python_vs_floor'])}")
        say(f"  noise band (A/A)   ±{res['noise'] * 100:.2f} %\n")

    g = glue_group()
    harness.measure(g, rounds, target, log=say)
    say(f"  loop overhead subtracted: {g.loop_overhead * 1e9:.1f} ns per run")
    say(f"  {'path':42s}{'modesift ns':>12s}{'python ns':>11s}{'ratio':>8s}{'median':>8s}")
    for path in glue.PATHS:
        m = g.by_name(f"{path.name}|modesift")
        p = g.by_name(f"{path.name}|python")
        c = harness.compare(m, p)
        out["glue"].append({"path": path.name, "kind": path.kind, "modesift_ns": min(m.samples) * 1e9,
                            "python_ns": min(p.samples) * 1e9, "vs_python": c})
        say(f"  {path.name:42s}{min(m.samples) * 1e9:12.0f}{min(p.samples) * 1e9:11.0f}"
            f"{c['min']:8.3f}{c['median']:8.3f}")
    out["glue_elapsed_s"] = g.elapsed
    return out


def _median(xs):
    s = sorted(xs)
    return s[len(s) // 2]


def _ratio(c):
    return f"{c['min']:.4f}  (per-round median {c['median']:.4f}, IQR {c['q1']:.4f}-{c['q3']:.4f})"


# -- other sections --------------------------------------------------------------

def run_callgrind(quick):
    import cgrun
    say("\n== callgrind: instructions per call (empty loop subtracted) ==")
    why = cgrun.available()
    if why:
        say(f"  skipped: {why}")
        return None
    t0 = time.perf_counter()
    res = cgrun.measure(k=50 if quick else 200, keep=ARGS.keep_callgrind)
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

            vf, nf = g["vs_floor"]["min"], band(g["vs_floor"])
            if "N = 8" in g["title"]:
                check(vf <= 1.01, f"{g['title']}: within 1 % of the floor ({vf:.4f})")
            else:
                check(vf - 1 <= nf, f"{g['title']}: within noise of the floor ({vf:.4f}, noise ±{nf * 100:.2f} %)")
            vp, np_ = g["vs_python"]["min"], band(g["vs_python"])
            if vp <= 1.0:
                check(True, f"{g['title']}: at or below the Python baseline ({vp:.4f})")
            else:
                check(vp - 1 <= np_, f"{g['title']}: at or below the Python baseline within noise "
                      f"({vp:.4f}, noise ±{np_ * 100:.2f} %)")
    c = results.get("callgrind") or {}
    glue_rows = {r["path"]: r for r in (t or {}).get("glue", [])}
    for path in glue.PATHS:
        wall = glue_rows.get(path.name)
        ir = c.get(path.name)
        parts, ok = [], True
        if wall:
            w = wall["vs_python"]
            half_iqr = (w["q3"] - w["q1"]) / 2
            if w["min"] <= 1.0:
                parts.append(f"wall clock {w['min']:.3f}")
            else:
                # Above 1 by less than the spread of its own per-round ratios:
                # a tie on the clock, left to the instruction count.
                parts.append(f"wall clock {w['min']:.3f}, noise ±{half_iqr * 100:.2f} %")
                ok &= w["min"] - 1.0 <= half_iqr and bool(ir)
        if ir:
            parts.append(f"instructions {ir['module']:.0f} vs {ir['python']:.0f} = {ir['module'] / ir['python']:.3f}")
            ok &= ir["module"] <= ir["python"]
        if parts:
            check(ok, f"glue {path.name}: at or below Python ({'; '.join(parts)})")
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
    results = {"machine": machine(), "argv": sys.argv[1:]}
    m = results["machine"]
    say(f"machine: {m['cpu']}, {m['nproc']} CPUs, load {m['load']}; Python {m['python']}, "
        f"NumPy {m['numpy']}, SciPy {m['scipy']}, Matplotlib {m['matplotlib']}, PyEMD {m['PyEMD']}")
    say(f"module:  {m['module']}")
    started = time.perf_counter()
    rounds = ARGS.rounds or (5 if ARGS.quick else 30)
    target = 0.004 if ARGS.quick else 0.02
    if "timing" in ARGS.sections:
        results["timing"] = run_timing(rounds, target)
    if "callgrind" in ARGS.sections:
        results["callgrind"] = run_callgrind(ARGS.quick)
    if "alloc" in ARGS.sections:
        results["alloc"] = run_alloc(ARGS.quick)
    if "import" in ARGS.sections:
        results["import"] = run_import(ARGS.quick)
    if "breakdown" in ARGS.sections:
        results["breakdown"] = run_breakdown(ARGS.quick)
    results["elapsed_s"] = time.perf_counter() - started
    say("\n== targets ==")
    results["verdicts"] = verdicts(results)
    for line in results["verdicts"]:
        say("  " + line)
    say(f"\n[total {results['elapsed_s']:.0f} s]")
    if ARGS.json:
        with open(ARGS.json, "w") as fh:
            json.dump(results, fh, indent=1, default=str)


if __name__ == "__main__":
    main()
