"""The results page of bench/run.py: one section per CPython version, each
stamped with the commit, date, machine and load of the run that wrote it.

A full run (`make bench`) rewrites its own version's section of
docs/performance-results.md and leaves the other versions' sections as they
are, so the page holds the latest full run of every version measured. A run
of only the sections in ON_THEIR_OWN (`--only long`) replaces only their
parts of its version's section, each stamped with that run's commit, date,
machine and load, and keeps the rest. The figures are written from the
run's results only; nothing on the page is kept by hand.
"""
import datetime
import fcntl
import os
import re
import statistics
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE = os.path.join(ROOT, "docs", "performance-results.md")

HEAD = """# Performance results

Written by `make bench` (bench/run.py, through bench/report.py): each full
run replaces the section of its CPython version, so every section says which
commit, machine and load its figures come from; a run of `--only long`
replaces only the part on long signals, with a stamp of its own. What is
measured and the targets: [performance.md](performance.md). Do not edit by
hand.
"""

# Sections of bench/run.py whose figures stand on their own, with the title
# of their part of a version's section: no target of theirs is judged, and no
# table of theirs holds another section's figures, so a run of these alone
# can replace their part and keep the rest of the full run's.
ON_THEIR_OWN = {"long": "kEMD on long signals", "engine": "The native engine, modesift_tools.sift"}


def _git(*args):
    try:
        return subprocess.run(["git", "-C", ROOT, *args], capture_output=True, text=True,
                              timeout=30, check=True).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return None


# What decides the figures: the module's sources and build, the companion
# package (the hht and long sections run it), its pinned dependencies, and
# the benchmark itself.
MEASURED = ("src", "stubs", "modesift_tools", "CMakeLists.txt", "pyproject.toml", "constraints", "bench")


def commit():
    """The commit measured, and whether the files that decide the figures
    differed from it. Taken when the run starts."""
    head = _git("rev-parse", "--short=12", "HEAD")
    if head is None:
        return "unknown (not a git checkout)"
    changed = _git("status", "--porcelain", "--untracked-files=no", "--", *MEASURED)
    subject = _git("log", "-1", "--format=%s", "HEAD") or ""
    text = "`%s` (%s)" % (head, subject[:72] + ("…" if len(subject) > 72 else ""))
    return text + (", with uncommitted changes" if changed else "")


def _load_now():
    try:
        with open("/proc/loadavg") as fh:
            return fh.read().split()[:3]
    except OSError:
        return None


def _ratio(c):
    return "%.3f (%.3f–%.3f; %.3f–%.3f)" % (c["median"], c["q1"], c["q3"], c["lo"], c["hi"])


def _num(x, digits=2):
    return "{:,.{}f}".format(x, digits if x < 1000 else 0)


def _library(groups):
    out = ["| Comparison | floor µs | modesift µs | python µs | modesift / python: median (IQR; min–max) "
           "| modesift / floor: median | noise band | faults per call: modesift / python / floor |",
           "|---|---:|---:|---:|---|---:|---:|---|"]
    for g in groups:
        c = g["candidates"]
        faults = " / ".join("%.1f" % c[k]["faults"]["median"] for k in ("modesift", "python", "floor"))
        out.append("| %s | %s | %s | %s | %s | %.3f | ±%.1f %% | %s |" % (
            g["title"], _num(c["floor"]["min_us"]), _num(c["modesift"]["min_us"]),
            _num(c["python"]["min_us"]), _ratio(g["vs_python"]), g["vs_floor"]["median"],
            g["noise"] * 100, faults))
    return out


def _glue(paths, callgrind):
    out = ["| Path | modesift ns | python ns | modesift / python: median (IQR; min–max) "
           "| modesift Ir | own Ir | python Ir | Ir ratio |",
           "|---|---:|---:|---|---:|---:|---:|---:|"]
    for w in paths:
        ir = (callgrind or {}).get(w["path"])
        counts = ("%s | %s | %s | %.3f" % (_num(ir["module"], 0), _num(ir["_own"]["module"], 0),
                                           _num(ir["python"], 0), ir["module"] / ir["python"])
                  if ir else "– | – | – | –")
        out.append("| `%s` | %s | %s | %s | %s |" % (
            w["path"], _num(w["modesift_ns"], 0), _num(w["python_ns"], 0),
            _ratio(w["vs_python"]), counts))
    return out


def _alloc(rows):
    sides = {}
    for r in rows:
        sides.setdefault(r["side"], []).append(r)
    mod = sides.get("module", [])
    worst = {side: max(rs, key=lambda r: (r["bytes"], r["blocks"])) for side, rs in sides.items()}
    text = ["%s calls of each of %d paths (tracemalloc; the smaller of two passes): the module left "
            "at most %d bytes in %d blocks (%s)" % (
                "{:,}".format(mod[0]["calls"]), len(mod), worst["module"]["bytes"],
                worst["module"]["blocks"], worst["module"]["path"])]
    if "python" in worst:
        text.append(", the Python baseline at most %d bytes in %d blocks"
                    % (worst["python"]["bytes"], worst["python"]["blocks"]))
    return ["".join(text) + "."]


def _import(i):
    cold, warm = i["cold"], i["libraries first"]
    sc, sw = i["steps_cold_us"], i["steps_warm_us"]
    return [
        "| Measure | µs |", "|---|---:|",
        "| `-X importtime` self time, cold (%d runs): min / median / max | %d / %d / %d |"
        % (len(cold["self_us"]), cold["self_min"], cold["self_median"], max(cold["self_us"])),
        "| the same with the libraries imported first: min / median | %d / %d |"
        % (warm["self_min"], warm["self_median"]),
        "| of these, the two `rcParams` stores | %.1f |" % i["rcparams_us"],
        "| host steps, libraries first: `find_spec` / create / exec slot | %.0f / %.0f / %.0f |"
        % (sw["find"], sw["create"], sw["exec"]),
        "| host steps, cold: `find_spec` / create | %.0f / %.0f |" % (sc["find"], sc["create"]),
        "| `dlopen(\"libstdc++.so.6\")` in a fresh interpreter (for comparison) | %.0f |"
        % i["libstdcxx_dlopen_us"],
        "",
        "Shared libraries the module needs: %s." % ", ".join("`%s`" % n for n in i["needed"]),
    ]


def _breakdown(b):
    out = ["| Function | statement | time | share |", "|---|---|---:|---:|"]
    for name, rows in b.items():
        if isinstance(rows, dict):  # the drawing functions: per-group minima, in s
            total = sum(rows.values())
            for label, t in sorted(rows.items(), key=lambda kv: -kv[1]):
                out.append("| %s | %s | %.3f ms | %.1f %% |" % (name, label, t * 1e3, t / total * 100))
            continue
        steps = sum(t for label, t in rows if not label.startswith("whole"))
        for label, t in rows:
            if label.startswith("whole"):
                out.append("| %s | %s | %.2f µs | |" % (name, label, t * 1e6))
            else:
                out.append("| %s | `%s` | %.2f µs | %.1f %% |" % (name, label, t * 1e6, t / steps * 100))
    return out


def _version(results):
    return ".".join(results["machine"]["python"].split(".")[:2])


def _stamp(results):
    m = results["machine"]
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    load_end = _load_now()
    return [
        "| | |", "|---|---|",
        "| commit | %s |" % results.get("commit", "unknown"),
        "| date | %s |" % date,
        "| machine | %s, %s CPUs; %s |" % (m["cpu"], m["nproc"], m["platform"]),
        "| load average (1, 5, 15 min) | at the start %s; at the end %s |"
        % (" ".join(m["load"] or ["?"]), " ".join(load_end or ["?"])),
        "| run | `%s`, %.0f s |" % (" ".join(["bench/run.py", *results["argv"]]), results["elapsed_s"]),
        "| Python, NumPy, SciPy, Matplotlib, PyEMD | %s, %s, %s, %s, %s |"
        % (m["python"], m["numpy"], m["scipy"], m["matplotlib"], m["PyEMD"]),
    ]


def section(results):
    version = _version(results)
    lines = ["## CPython %s" % version, ""] + _stamp(results) + ["", "### Targets", ""]
    words = [v.split(None, 1)[0] for v in results["verdicts"]]
    lines += ["%d met, %d missed." % (words.count("met"), words.count("MISSED")), ""]
    for verdict in results["verdicts"]:
        word, text = verdict.split(None, 1)
        lines.append("- %s: %s" % ("**MISSED**" if word == "MISSED" else word, text))
    t = results.get("timing")
    if t:
        lines += ["", "### Functions against floor and baseline", "",
                  "µs per call: minima over the rounds. Ratios: medians of the per-round ratios, "
                  "with their IQR and range. Page faults: minor faults per call, median over the "
                  "samples.", ""]
        lines += _library(t["library"])
        lines += ["", "### Glue paths", "",
                  "ns per call (minima, empty loop subtracted) and the per-round ratio; Ir: "
                  "instructions per call under callgrind, *own* those in the module's own code.", ""]
        lines += _glue(t["glue"], results.get("callgrind"))
    if results.get("alloc"):
        lines += ["", "### Allocations", ""] + _alloc(results["alloc"])
    if results.get("import"):
        lines += ["", "### Load", ""] + _import(results["import"])
    if results.get("breakdown"):
        lines += ["", "### Where each function's time goes", "",
                  "The floor's statements timed one by one (minima).", ""]
        lines += _breakdown(results["breakdown"])
    if results.get("hht"):
        lines += ["", "### Hilbert-Huang analysis against the other EMD packages", ""]
        lines += _hht(results["hht"])
    for name, title in ON_THEIR_OWN.items():
        if results.get(name):
            lines += ["", "### " + title, ""] + _PARTS[name](results[name])
    return version, "\n".join(lines) + "\n"


def _hht(h):
    peers = ", ".join("%s %s" % (k, v or "(does not install here)") for k, v in sorted(h["peers"].items()))
    out = ["%d components and a residue, 1 kHz, %d bins (bench/hht_peers.py). Seconds per call: "
           "the fastest of the passes' minima; ratio: to the fastest other package in the same "
           "run; peak: the rise of the peak resident set for one call, in MB and in bytes per "
           "component-sample. Peers: %s." % (h["components"], h["bins"], peers), ""]
    for work, rows in h["rows"].items():
        out += ["%s:" % work, "", "| N | package | s per call | ratio | peak MB | B per component-sample |",
                "|---|---|---|---|---|---|"]
        for n in h["sizes"]:
            n_key = n if n in next(iter(rows.values())) else str(n)
            done = {c: r[n_key] for c, r in rows.items() if "error" not in r[n_key]}
            for cand, by_size in rows.items():
                r = by_size[n_key]
                if "error" in r:
                    out.append("| {:,} | {} | {} | | | |".format(n, cand, r["error"]))
                    continue
                others = [v["min_s"] for c, v in done.items() if c.split()[0] != cand.split()[0]]
                ratio = "%.3f" % (r["min_s"] / min(others)) if others else ""
                peak = r.get("peak_bytes") or 0
                out.append("| {:,} | {} | {:.4f} | {} | {:.1f} | {:.0f} |".format(
                    n, cand, r["min_s"], ratio, peak / 1e6, peak / (h["components"] * n)))
        out.append("")
    return out[:-1]


def _secs(x):
    return "%.0f" % x if x >= 100 else ("%.1f" % x if x >= 10 else ("%.2f" % x if x >= 1 else "%.3f" % x))


def _pct(x):
    if x is None:
        return "–"
    x *= 100
    return "%.0f %%" % x if x >= 10 else ("%.1f %%" % x if x >= 1 else "%.2f %%" % x)


def _bins(edges):
    labels = ["{:,}–{:,}".format(lo, hi - 1) for lo, hi in zip(edges, edges[1:])]
    return labels + ["≥ {:,}".format(edges[-1])]


def _span(counts):
    lo, hi = min(counts), max(counts)
    return str(lo) if lo == hi else "%d–%d" % (lo, hi)


def _long(l):
    out = ["Signals at %g Hz (bench/long_signals.py): *clean*, tones of 20 Hz and 8 Hz, a chirp rising "
           "from 1 to 3 Hz over the record and a linear trend; *noisy*, the same plus white noise at "
           "%g dB SNR (seed %d). Each run in a fresh interpreter; s per call: the wall clock of one "
           "kEMD call, the median of the runs (one run at the longest N), with the CPU time of its "
           "thread beside it; peak: the rise of the peak resident set over the call."
           % (l["fs"], l["snr_db"], l["seed"]), "",
           "| N | signal | runs | s per call: median (min–max) | CPU s | peak MB | peak B per sample "
           "| components |", "|---:|---|---:|---|---:|---:|---:|---|"]
    whole = {}
    for r in l["whole"]:
        walls = [x["wall_s"] for x in r["runs"]]
        whole[(r["signal"], r["n"])] = r
        spread = " (%s–%s)" % (_secs(min(walls)), _secs(max(walls))) if len(walls) > 1 else ""
        out.append("| {:,} | {} | {} | {}{} | {} | {:.1f} | {:.0f} | {} |".format(
            r["n"], r["signal"], len(walls), _secs(r["wall_s"]), spread, _secs(r["cpu_s"]), r["peak_bytes"] / 1e6, r["peak_bytes"] / r["n"],
            "/".join(map(str, r["components"]))))
    out += ["", "Cut into segments: the {:,}-sample signals in K equal segments, each extended by the "
            "margin on both sides, decomposed by `modesift_tools.batch.decompose` on K workers or the {} "
            "CPUs available, the margins dropped, end to end again; one run each. s: from the signal to "
            "the stitched components, the pool's start included; longest call, CPU s of the calls and "
            "peak per call: each segment's kEMD call in its worker (the slowest, the sum, and the largest "
            "rise of a worker's peak resident set; up to as many calls as workers run at once). "
            "Components: of the segments (fewest–most) and of the whole signal; the stitched result has "
            "the fewest, a segment's extra rows added into its last row.".format(l["cut_n"], l["cpus"]), "",
            "| signal | K | margin | workers | s | whole s | whole / segments | longest call s "
            "| CPU s of the calls (whole) | peak per call MB | components: segments (whole) |",
            "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
    for r in l["segments"]:
        w = whole[(r["signal"], l["cut_n"])]
        out.append("| {} | {} | {:,} | {} | {} | {} | {:.2f} | {} | {} ({}) | {:.1f} | {} ({}) |".format(
            r["signal"], r["k"], r["margin"], r["workers"], _secs(r["wall_s"]), _secs(w["wall_s"]),
            w["wall_s"] / r["wall_s"], _secs(r["longest_call_s"]), _secs(r["calls_cpu_s"]),
            _secs(w["cpu_s"]), r["peak_bytes"] / 1e6, _span(r["components"]), r["whole_components"]))
    bins = _bins(l["edges"])
    out += ["", "Differences at the cuts: IMF 1 to IMF {n} of the stitched components against the whole "
            "signal's, matched by index: the RMS of the difference over the samples at a given distance "
            "from the nearest cut (in samples; {s:,} samples are {t:g} s), relative to the RMS of the "
            "whole signal's IMF over the record. Interior: the samples at least a quarter of a segment "
            "from every cut. Back from: the distance from which every bin stays within twice the "
            "interior level (– where the last one does not).".format(
                n=l["compared"], s=l["near"], t=l["near"] / l["fs"]), "",
            "| signal | K | margin | IMF | within {:,} | {} | interior | back from |".format(
                l["near"], " | ".join(bins)),
            "|---|---:|---:|---:|---:|" + "---:|" * len(bins) + "---:|---:|"]
    for r in l["segments"]:
        for d in r["rows"]:
            out.append("| {} | {} | {:,} | {} | {} | {} | {} | {} |".format(
                r["signal"], r["k"], r["margin"], d["imf"], _pct(d["near"]),
                " | ".join(_pct(p) for p in d["profile"]), _pct(d["interior"]),
                "–" if d["back_at"] is None else "{:,}".format(d["back_at"])))
    c = l.get("control")
    if c:
        out += ["", "Control for the interior level: the noisy signal at N = {:,} in {} segments without "
                "a margin, with PyEMD's `EMD(FIXE={})` (that many siftings per IMF, whatever the span) "
                "on both sides instead of kEMD's stop tests: interior {} for IMF 1 to IMF {} (components: "
                "segments {}, whole {}).".format(
                    c["n"], c["k"], c["siftings"], ", ".join(_pct(d["interior"]) for d in c["rows"]),
                    len(c["rows"]), _span(c["segments"]), c["components"])]
    return out


def _x(spread):
    return "%.1f (%.1f–%.1f)" % (spread["median"], spread["min"], spread["max"])


def _engine(e):
    import engine

    out = ["`modesift_tools.sift` against PyEMD %s (its output, bit for bit) and the emd package's `sift` "
           "(bench/engine.py), on %d CPUs. Ratios: the other's time over the engine's, made round by round, "
           "median (min–max); per CPU-second: the same of the calling thread's CPU time; peak: the rise of the "
           "peak resident set over one call." % (e["pyemd"], e["cpus"]),
           "", "One thread, the signals of the part on long signals, %d rounds:" % len(e["single"][0]["times"]["PyEMD"]),
           "", "| N | signal | engine s | PyEMD / engine | target | per CPU-second | emd / engine | PyEMD's bits "
           "| components | peak MB: engine, PyEMD, emd |", "|---:|---|---:|---|---:|---|---|---|---:|---|"]
    for r in e["single"]:
        want = engine.SINGLE_TARGETS.get(r["n"])
        peaks = r["peaks"]
        out.append("| {:,} | {} | {} | {} | {} | {} | {} | {} | {} | {} |".format(
            r["n"], r["signal"], _secs(min(r["times"]["engine"])), _x(r["ratio"]),
            "≥ %d%s" % (want, "" if r["ratio"]["median"] >= want else " (missed)") if want else "",
            _x(r["cpu_ratio"]), _x(r["emd_ratio"]) if "emd_ratio" in r else "–", "yes" if r["identical"] else "**no**", r["components"],
            ", ".join("%.1f" % (peaks[k] / 1e6) if k in peaks else "–" for k in ("engine", "PyEMD", "emd"))))
    m = e["many"]
    out += ["", "Many signals: {} signals × {:,} samples (examples/batch.py's), `emd_many` on k threads against "
            "PyEMD serially ({} s, median of {} rounds; peak {:.1f} MB) and on a process pool of k workers, "
            "started and warmed before it is timed; the engine's rows checked against PyEMD's.".format(
                m["count"], m["n"], _secs(statistics.median(m["serial"])), m["rounds"], m["peaks"]["PyEMD"] / 1e6), "",
            "| k | engine s | pool s | pool / engine | target | serial / engine | engine's peak MB |",
            "|---:|---:|---:|---|---:|---|---:|"]
    for row in m["threads"]:
        k = row["threads"]
        out.append("| {} | {} | {} | {} | {} | {} | {:.1f} |".format(
            k, _secs(statistics.median(row["engine"])), _secs(statistics.median(row["pool"])), _x(row["ratio"]),
            _target(row, k), _x(row["serial_ratio"]), row["peak"] / 1e6))
    for method, title in (("eemd", "EEMD"), ("ceemdan", "CEEMDAN")):
        r = e[method]
        out += ["", "{}: {} trials × {:,} samples of the noisy signal, the engine on k threads against PyEMD's "
                "`parallel=False` ({} s, median of {} rounds; peak {:.1f} MB) and `parallel=True, processes=k` "
                "(its pool made in each call); the engine's result {} PyEMD's serial one.".format(
                    title, r["trials"], r["n"], _secs(statistics.median(r["serial"])), r["rounds"],
                    r["peaks"]["PyEMD"] / 1e6, "is" if r["identical"] else "**is not**"), "",
                "| k | engine s | PyEMD parallel s | PyEMD parallel / engine | target | serial / engine "
                "| engine's peak MB |", "|---:|---:|---:|---|---:|---|---:|"]
        for row in r["threads"]:
            k = row["threads"]
            out.append("| {} | {} | {} | {} | {} | {} | {:.1f} |".format(
                k, _secs(statistics.median(row["engine"])),
                _secs(statistics.median(row["pyemd"])) if "pyemd" in row else "–",
                _x(row["ratio"]) if "ratio" in row else "–", _target(row, k), _x(row["serial_ratio"]),
                row["peak"] / 1e6))
    return out


def _target(row, k):
    import engine

    if k not in engine.POOL_CORES or "ratio" not in row:
        return ""
    return "≥ %d%s" % (engine.POOL_TARGET, "" if row["ratio"]["median"] >= engine.POOL_TARGET else " (missed)")


# How each part of ON_THEIR_OWN is written.
_PARTS = {"long": _long, "engine": _engine}


def _version_key(v):
    return tuple(int(p) for p in v.split("."))


def _sections(text):
    sections = {}
    for m in re.finditer(r"^## CPython (\d+\.\d+)\n.*?(?=^## CPython |\Z)", text, re.M | re.S):
        sections[m.group(1)] = m.group(0).rstrip("\n") + "\n"
    return sections


def _read(page):
    if not os.path.exists(page):
        return ""
    with open(page, encoding="utf-8") as fh:
        return fh.read()


def on_their_own(sections):
    """Whether a run of these sections replaces only their parts."""
    return bool(sections) and set(sections) <= set(ON_THEIR_OWN)


def refusal(page, version, sections, partial, on_page=None):
    """Why a run of `sections` must not write `page` (whose versions'
    sections are `on_page`, read from it if not given), or None: a partial
    run of sections with targets would drop the full run's figures."""
    if on_page is None:
        on_page = _sections(_read(page))
    if partial and not on_their_own(sections) and version in on_page:
        return ("a run of %s alone does not go onto %s, which holds CPython %s's section: its "
                "targets are judged with the other sections'; give another --results-page"
                % (", ".join(sections), page, version))
    return None


def _part(name, results):
    """A part written by a partial run, with the run's own stamp."""
    body = _PARTS[name](results[name])
    return "\n".join(["### " + ON_THEIR_OWN[name], ""] + _stamp(results) + [""] + body) + "\n"


def _replace_parts(old, results):
    text = old.rstrip("\n") + "\n"
    for name in results["sections"]:
        part = _part(name, results)
        heading = re.compile(r"^### %s\n.*?(?=^### |\Z)" % re.escape(ON_THEIR_OWN[name]), re.M | re.S)
        if heading.search(text):
            text = heading.sub(lambda m: part + ("\n" if m.end() < len(text) else ""), text, count=1)
        else:
            text += "\n" + part
    return text


def write(results, page=PAGE):
    """Replaces this version's section of the page (or adds it); a run of
    sections that stand on their own replaces only their parts of it."""
    version, text = section(results)
    run, partial = results.get("sections"), results.get("partial", False)
    with open(page, "a+", encoding="utf-8") as fh:
        # Versions run side by side write the same page: one at a time, each
        # reading what the one before wrote.
        fcntl.flock(fh, fcntl.LOCK_EX)
        fh.seek(0)
        sections = _sections(fh.read())
        why = refusal(page, version, run, partial, sections)
        if why:
            raise ValueError(why)
        if partial and on_their_own(run):
            head = "## CPython %s\n\n%s\n" % (version, "\n".join(_stamp(results)))
            sections[version] = _replace_parts(sections.get(version, head), results)
        else:
            sections[version] = text
        body = "\n".join(sections[v] for v in sorted(sections, key=_version_key))
        fh.seek(0)
        fh.truncate()
        fh.write(HEAD + "\n" + body)
    return page
