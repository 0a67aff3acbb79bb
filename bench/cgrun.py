"""Starts the callgrind driver and reads its dumps: instructions per call of
every glue path, for the module and for the Python baseline."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def available():
    """None if callgrind can run here, else the reason it cannot."""
    for tool in ("valgrind", "cc"):
        if not shutil.which(tool):
            return f"{tool} not found"
    if not os.path.exists("/usr/include/valgrind/callgrind.h"):
        return "valgrind headers (valgrind/callgrind.h) not found"
    return None


def _marker(workdir):
    out = os.path.join(workdir, "cgmark.so")
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", out, os.path.join(HERE, "cgmark.c")], check=True)
    return out


# Host functions whose calls mean a text being made from C bytes or a str
# being hashed: what the module may not do at call time for its constants.
WATCHED = ("PyUnicode_DecodeUTF8Stateful", "PyUnicode_InternInPlace", "_Py_HashBytes")
_NAMED = re.compile(r"^c?fn=\((\d+)\)(?: (.*))?$")


def count_calls(filename, names=WATCHED):
    """{name: number of calls} of the functions `names` in one dump."""
    ids, counts, target = {}, dict.fromkeys(names, 0), None
    with open(filename, encoding="utf-8", errors="replace") as fh:
        for line in fh:
            if line.startswith(("fn=", "cfn=")):
                m = _NAMED.match(line.rstrip("\n"))
                if m:
                    if m.group(2):
                        ids[m.group(1)] = m.group(2)
                    target = ids.get(m.group(1)) if line.startswith("cfn=") else None
            elif line.startswith("calls=") and target in counts:
                counts[target] += int(line.split()[0][6:])
                target = None
    return counts


_OB = re.compile(r"^(c?ob)=\((\d+)\)(?: (.*))?$")


def self_cost_by_object(filename):
    """{shared object: instructions executed in its own code} of one dump:
    the cost lines of each function, without the inclusive costs of the
    calls it makes (the line after each calls= line)."""
    names, costs, current, skip = {}, {}, None, False
    with open(filename, encoding="utf-8", errors="replace") as fh:
        for line in fh:
            c0 = line[:1]
            if c0.isdigit() or c0 in "+-*":
                if skip:
                    skip = False
                elif current is not None:
                    parts = line.split()
                    if len(parts) >= 2:
                        costs[current] = costs.get(current, 0) + int(parts[1])
                continue
            if line.startswith("calls="):
                skip = True
                continue
            m = _OB.match(line.rstrip("\n"))
            if m:
                if m.group(3):
                    names[m.group(2)] = m.group(3)
                if m.group(1) == "ob":
                    current = names.get(m.group(2))
    return costs


def measure(k=200, only="", keep=None, log=print, cache_sim=False):
    """{path: {side: instructions per call}}, the empty loop subtracted.
    `keep`: a directory to leave the dumps in (for callgrind_annotate).
    `cache_sim`: also simulate the caches (--cache-sim=yes); each path then
    has "_events": {side: {event: per call}} (Ir, I1mr, ILmr, D1mr, ...),
    the empty loop subtracted as well."""
    workdir = keep or tempfile.mkdtemp(prefix="modesift-cg-")
    os.makedirs(workdir, exist_ok=True)
    try:
        marker = _marker(workdir)
        env = dict(os.environ, PYTHONHASHSEED="0", MPLBACKEND="Agg", PYTHONMALLOC="pymalloc")
        cmd = ["valgrind", "--tool=callgrind", "--instr-atstart=no"] + (["--cache-sim=yes"] if cache_sim else []) + [
               f"--callgrind-out-file={os.path.join(workdir, 'cg.out')}",
               sys.executable, os.path.join(HERE, "callgrind_driver.py"), marker, str(k), only]
        p = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=1200)
        if p.returncode != 0:
            raise RuntimeError(f"callgrind run failed ({p.returncode}):\n{p.stdout}\n{p.stderr[-3000:]}")
        raw, events = {}, {}
        for fn in glob.glob(os.path.join(workdir, "cg.out.*")):
            with open(fn, encoding="utf-8", errors="replace") as fh:
                text = fh.read(8192)
            m = re.search(r"^desc: Trigger: Client Request: (.*)$", text, re.M)
            s = re.search(r"^summary: ([\d ]+)$", text, re.M)
            e = re.search(r"^events: (.*)$", text, re.M)
            if not (m and s):
                continue
            name, side, runs = m.group(1).rsplit("|", 2)
            values = [int(v) for v in s.group(1).split()]
            raw.setdefault(name, {})[side] = (values[0], int(runs), fn)
            if e:
                events.setdefault(name, {})[side] = (dict(zip(e.group(1).split(), values)), int(runs))
        result = {}
        for name, sides in raw.items():
            empty = sides["empty"][0] / sides["empty"][1]
            result[name] = {side: total / runs - empty for side, (total, runs, _) in sides.items()
                            if side != "empty"}
            result[name]["_files"] = {side: os.path.basename(f) for side, (_, _, f) in sides.items()}
            result[name]["_own"] = {
                side: sum(v for ob, v in self_cost_by_object(f).items() if "modesift" in os.path.basename(ob)) / runs
                for side, (_, runs, f) in sides.items() if side == "module"}
            empty_calls = count_calls(sides["empty"][2])
            result[name]["_made"] = {
                side: {fn: (c - empty_calls[fn]) / runs for fn, c in count_calls(f).items()}
                for side, (_, runs, f) in sides.items() if side != "empty"}
            if cache_sim and name in events:
                ev = events[name]
                e0, r0 = ev["empty"]
                result[name]["_events"] = {
                    side: {k: v / runs - e0.get(k, 0) / r0 for k, v in counts.items()}
                    for side, (counts, runs) in ev.items() if side != "empty"}
        return result
    finally:
        if not keep:
            shutil.rmtree(workdir, ignore_errors=True)
