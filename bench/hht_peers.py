"""The Hilbert-Huang analysis against the other Python EMD packages.

    .venv/3.12/bin/python bench/hht_peers.py [--quick]   # alone
    make bench                                           # as the "hht" section of bench/run.py

The same 10 components (amplitude-modulated tones and chirps, kEMD's layout
with a residue row last) at N = 10**4, 10**5 and 10**6 samples, 1 kHz,
through:

  modesift_tools   instantaneous(), then hilbert_spectrum(bins=256)
  emd              emd.spectra.frequency_transform(..., "hilbert"), then
                   emd.spectra.hilberthuang(..., sum_time=False,
                   sum_imfs=True, mode="amplitude", return_sparse=True)

and, on its own, the instantaneous part: modesift_tools' instantaneous(),
emd's frequency_transform, and PyEMD's Visualisation._calc_inst_freq
(order=False, alpha=None; frequency only, and PyEMD has no Hilbert
spectrum).

Each candidate and size runs in a fresh interpreter of its own (so that one
package's heap and JIT caches never fall on another), in passes that rotate
the order of the candidates; a pass times a warm-up call, then `rounds`
calls, and keeps the minimum. Peak memory, in a fresh interpreter of its
own after a warm-up call on 1,000 samples (imports, JIT compilation): the
rise of the process's peak resident set (VmHWM, reset through
/proc/self/clear_refs) over its resident set, for one call at N; memory
allocated outside Python (numba's, the sparse packages') counts as well.

The peers are installed for the benchmark only, into build/X.Y/bench-peers/
(`pip install --target`, at the versions of bench/peers.txt and this
version's constraints), and put at the end of the children's sys.path, so
that the environment's own NumPy and SciPy are the ones measured. A peer
that does not install on this CPython is reported as such.
"""
import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

from harness import reset_peak, status_kib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
VERSION = "%d.%d" % sys.version_info[:2]
PEERS_DIR = os.path.join(ROOT, "build", VERSION, "bench-peers")
PEERS_FILE = os.path.join(HERE, "peers.txt")

FS = 1000.0
COMPONENTS = 10
BINS = 256
SIZES = (10 ** 4, 10 ** 5, 10 ** 6)
SIZES_QUICK = (10 ** 4, 10 ** 5)

# The candidates of each comparison; a candidate's first word is the package it needs.
FULL = ("modesift_tools", "emd")
INSTANTANEOUS = ("modesift_tools instantaneous", "emd frequency_transform", "PyEMD _calc_inst_freq")


def components(n):
    """10 components, highest frequency first, and a residue row."""
    t = np.arange(1, n + 1) / FS
    rows = []
    for k in range(COMPONENTS):
        f0 = 400.0 / 1.7 ** k
        envelope = 1.0 + 0.3 * np.cos(2 * np.pi * 0.5 * t + k)
        chirp = 0.05 * f0 * np.sin(2 * np.pi * 0.2 * t)        # +-5 % frequency swing
        rows.append(envelope * np.cos(2 * np.pi * f0 * t + chirp / (0.2 * 2 * np.pi) + k))
    rows.append(0.01 * t)
    return np.vstack(rows)


def work(candidate, imf):
    """The callable that a round times."""
    edges = np.linspace(0.0, FS / 2, BINS + 1)
    if candidate.startswith("modesift_tools"):
        from modesift_tools import hht

        if candidate == "modesift_tools":
            def run():
                hht.instantaneous(imf, FS)
                return hht.hilbert_spectrum(imf, FS, bins=BINS)
        else:
            def run():
                return hht.instantaneous(imf, FS)
        return run
    if candidate.startswith("emd"):
        import emd

        comps = np.ascontiguousarray(imf[:-1].T)          # emd's layout: samples x components
        if candidate == "emd":
            def run():
                _, IF, IA = emd.spectra.frequency_transform(comps, FS, "hilbert")
                return emd.spectra.hilberthuang(IF, IA, edges, sum_time=False, sum_imfs=True,
                                                mode="amplitude", return_sparse=True)
        else:
            def run():
                return emd.spectra.frequency_transform(comps, FS, "hilbert")
        return run
    if candidate.startswith("PyEMD"):
        from PyEMD import Visualisation

        comps = imf[:-1]
        t = np.arange(1, imf.shape[1] + 1) / FS
        vis = Visualisation()

        def run():
            return vis._calc_inst_freq(comps, t, order=False, alpha=None)
        return run
    raise ValueError(candidate)


def peak_bytes(run):
    """The rise of the peak resident set over the resident set, for one call."""
    before = reset_peak()
    run()
    return (status_kib("VmHWM") - before) * 1024


def child(candidate, n, rounds):
    """Timing (rounds > 0) or peak memory (rounds == 0) of one candidate."""
    sys.path.append(PEERS_DIR)
    if rounds == 0:
        work(candidate, components(1000))()       # imports, JIT compilation
        return {"peak_bytes": peak_bytes(work(candidate, components(n)))}
    run = work(candidate, components(n))
    started = time.perf_counter()
    run()                                # warm-up: imports, JIT compilation, plans
    first = time.perf_counter() - started
    times = []
    for _ in range(rounds):
        started = time.perf_counter()
        run()
        times.append(time.perf_counter() - started)
    return {"first_s": first, "min_s": min(times), "times_s": times}


def install_peers(say):
    """Installs the peers once per version; returns {package: version or None}."""
    stamp = os.path.join(PEERS_DIR, ".installed.json")
    wanted = open(PEERS_FILE).read()
    if os.path.exists(stamp):
        with open(stamp) as fh:
            done = json.load(fh)
        if done.get("requirements") == wanted:
            return done["versions"]
    os.makedirs(PEERS_DIR, exist_ok=True)
    constraints = os.path.join(ROOT, "constraints", VERSION + ".txt")
    versions = {}
    for line in wanted.splitlines():
        req = line.split("#", 1)[0].strip()
        if not req:
            continue
        name = req.split("=", 1)[0].strip("<>!~ ")
        say("installing %s for the benchmark into %s" % (req, os.path.relpath(PEERS_DIR, ROOT)))
        proc = subprocess.run(
            [sys.executable, "-m", "pip", "install", "--disable-pip-version-check", "-q",
             "--only-binary=:all:", "--target", PEERS_DIR, "--upgrade", "-c", constraints, req],
            capture_output=True, text=True)
        if proc.returncode != 0:
            tail = (proc.stderr.strip().splitlines() or ["?"])[-1]
            say("  %s does not install on CPython %s: %s" % (name, VERSION, tail))
            versions[name] = None
            continue
        versions[name] = req.split("==", 1)[1] if "==" in req else "?"
    with open(stamp, "w") as fh:
        json.dump({"requirements": wanted, "versions": versions}, fh)
    return versions


def measure(quick=False, say=print):
    """{"sizes": [...], "peers": {...}, "rows": {work: {candidate: {n: result}}}}."""
    import PyEMD

    peers = install_peers(say)
    peers["PyEMD"] = getattr(PyEMD, "__version__", "?")
    sizes = SIZES_QUICK if quick else SIZES
    passes = 2 if quick else 3
    groups = {"instantaneous + hilbert_spectrum": FULL, "instantaneous": INSTANTANEOUS}
    rows = {g: {c: {} for c in cands} for g, cands in groups.items()}
    for n in sizes:
        rounds = 3 if n >= 10 ** 6 else (5 if quick else 10)
        for p in range(passes):
            for g, cands in groups.items():
                cands = cands[p % len(cands):] + cands[:p % len(cands)]     # rotate the order
                for cand in cands:
                    package = cand.split()[0]
                    if peers.get(package, "here") is None:
                        rows[g][cand][n] = {"error": "does not install on CPython " + VERSION}
                        continue
                    rows[g][cand].setdefault(n, []).append(_run_child(cand, n, rounds))
        for g in groups:
            for cand, by_size in rows[g].items():
                by_size[n] = _combined(by_size[n])
                if "error" not in by_size[n]:
                    memory = _run_child(cand, n, 0)
                    by_size[n]["peak_bytes"] = memory.get("peak_bytes")
        for g, cands in groups.items():
            say("  N = %-9s %s" % ("{:,}".format(n), g))
            for cand in cands:
                r = rows[g][cand][n]
                if "error" in r:
                    say("    %-30s %s" % (cand, r["error"]))
                else:
                    say("    %-30s %9.4f s   peak %7.1f MB (%5.1f B per component-sample)"
                        % (cand, r["min_s"], r["peak_bytes"] / 1e6, r["peak_bytes"] / (COMPONENTS * n)))
    return {"sizes": list(sizes), "components": COMPONENTS, "bins": BINS, "peers": peers, "rows": rows}


def _combined(passes):
    """The fastest pass's time."""
    if isinstance(passes, dict):
        return passes
    failed = [r for r in passes if "error" in r]
    if failed:
        return failed[0]
    return {"min_s": min(r["min_s"] for r in passes),
            "first_s": min(r["first_s"] for r in passes),
            "passes_s": [r["min_s"] for r in passes]}


def _run_child(cand, n, rounds):
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", cand, str(n), str(rounds)],
                          capture_output=True, text=True, env=dict(os.environ, MPLBACKEND="Agg"))
    if proc.returncode != 0:
        tail = (proc.stderr.strip().splitlines() or ["?"])[-1]
        return {"error": "failed: " + tail[:200]}
    return json.loads(proc.stdout.strip().splitlines()[-1])


def verdicts(res):
    """(met, text) per size: modesift_tools at or below the fastest peer."""
    out = []
    rows = res["rows"]["instantaneous + hilbert_spectrum"]
    for n in res["sizes"]:
        ours = rows["modesift_tools"][n]
        peers = [(c, r[n]) for c, r in rows.items() if c != "modesift_tools" and "error" not in r[n]]
        size = "{:,}".format(n)
        if "error" in ours or not peers:
            out.append((False, "Hilbert-Huang analysis at N = %s: no peer to compare with" % size))
            continue
        name, best = min(peers, key=lambda cr: cr[1]["min_s"])
        ratio = ours["min_s"] / best["min_s"]
        memory = ours["peak_bytes"] / (res["components"] * n)
        out.append((ratio <= 1, "Hilbert-Huang analysis at N = %s: at or below the fastest peer "
                    "(%.3f x %s), peak memory %.0f B per component-sample" % (size, ratio, name, memory)))
    return out


def _main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--quick", action="store_true", help="N = 10**4 and 10**5 only, fewer rounds")
    p.add_argument("--json", metavar="FILE", help="write the results to FILE")
    p.add_argument("--child", nargs=3, metavar=("CANDIDATE", "N", "ROUNDS"), help=argparse.SUPPRESS)
    a = p.parse_args()
    if a.child:
        print(json.dumps(child(a.child[0], int(a.child[1]), int(a.child[2]))))
        return
    res = measure(a.quick, say=lambda *x: print(*x, flush=True))
    for ok, text in verdicts(res):
        print(("met   " if ok else "MISSED") + "  " + text)
    if a.json:
        with open(a.json, "w") as fh:
            json.dump(res, fh, indent=1)


if __name__ == "__main__":
    _main()
