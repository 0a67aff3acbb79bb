"""The module's own load work, from `python -X importtime -c "import modesift"`.

The importtime line of `modesift` gives its self time: the cumulative time
of the import minus the cumulative times of the imports nested in it
(PyEMD, numpy, scipy.signal, pylab and all they pull in). What is left is
finding and opening the shared object plus the exec step's own work, and the
two Matplotlib settings (Matplotlib's rcParams validation, timed separately
below so that it can be told apart). A second variant imports the libraries
first, so that the module's imports are only lookups in sys.modules.
"""
import os
import re
import statistics
import subprocess
import sys

_LINE = re.compile(r"^import time:\s+(\d+)\s+\|\s+(\d+)\s+\|(\s*)(\S.*)$")

VARIANTS = {
    "cold": "import modesift",
    "libraries first": "import PyEMD, numpy, scipy.signal, pylab; import modesift",
}

# The C++ runtime: a cold import loads it for the module (PyEMD's own
# libraries have not been loaded yet at that point), a warm one finds it loaded.
DLOPEN = """
import ctypes, time
t0 = time.perf_counter()
ctypes.CDLL("libstdc++.so.6")
print((time.perf_counter() - t0) * 1e6)
"""

# The load split into its host steps, in a process that has the libraries
# already (so exec is the module's own work plus sys.modules lookups), and
# the create step alone in a fresh process (dlopen with the C++ runtime).
BREAKDOWN = """
import sys, time, importlib.util
if sys.argv[1] == "warm":
    import PyEMD, numpy, scipy.signal, pylab
t = time.perf_counter
t0 = t(); spec = importlib.util.find_spec("modesift")
t1 = t(); module = importlib.util.module_from_spec(spec)
t2 = t()
if sys.argv[1] == "warm":
    spec.loader.exec_module(module)
t3 = t()
print((t1 - t0) * 1e6, (t2 - t1) * 1e6, (t3 - t2) * 1e6)
"""

RCPARAMS = """
import timeit, pylab as plt
n = 2000
t = min(timeit.repeat('plt.rcParams["font.sans-serif"] = ["SimHei"]; plt.rcParams["axes.unicode_minus"] = False',
                      globals={"plt": plt}, number=n, repeat=5)) / n
print(t * 1e6)
"""


def parse(stderr):
    """{package: (self_us, cumulative_us, depth)} of one -X importtime run."""
    out = {}
    for line in stderr.splitlines():
        m = _LINE.match(line)
        if m:
            depth = len(m.group(3)) // 2
            out.setdefault(m.group(4).strip(), (int(m.group(1)), int(m.group(2)), depth))
    return out


def needed_libraries():
    """The shared libraries the module's ELF file names as NEEDED (readelf)."""
    import shutil
    path = subprocess.run([sys.executable, "-c", "import modesift; print(modesift.__file__)"],
                          env=dict(os.environ, MPLBACKEND="Agg"), capture_output=True, text=True,
                          timeout=120).stdout.strip()
    if not shutil.which("readelf") or not path:
        return None
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def measure(runs=7, log=print):
    env = dict(os.environ, MPLBACKEND="Agg")
    result = {}
    for label, code in VARIANTS.items():
        selfs, cumuls, children = [], [], []
        for _ in range(runs):
            p = subprocess.run([sys.executable, "-X", "importtime", "-c", code], env=env,
                               capture_output=True, text=True, timeout=120, check=True)
            table = parse(p.stderr)
            s, c, _ = table["modesift"]
            selfs.append(s)
            cumuls.append(c)
            # The imports that modesift's exec step performs, directly nested in it.
            lines = p.stderr.splitlines()
            idx = next(i for i, ln in enumerate(lines) if ln.rstrip().endswith("| modesift"))
            direct = {}
            base = None
            for ln in reversed(lines[:idx]):
                m = _LINE.match(ln)
                if not m:
                    continue
                depth = len(m.group(3)) // 2
                if depth == 1:  # depth 0 is modesift itself
                    direct[m.group(4).strip()] = int(m.group(2))
                if base is None:
                    base = depth
                if depth == 0:
                    break
            children.append(direct)
        result[label] = {"self_us": selfs, "cumulative_us": cumuls, "children": children[-1],
                         "self_min": min(selfs), "self_median": statistics.median(selfs),
                         "cumulative_median": statistics.median(cumuls)}
    dl = []
    for _ in range(runs):
        p = subprocess.run([sys.executable, "-c", DLOPEN], env=env, capture_output=True, text=True,
                           timeout=120, check=True)
        dl.append(float(p.stdout.strip()))
    result["libstdcxx_dlopen_us"] = statistics.median(dl)
    result["needed"] = needed_libraries()
    for label in ("cold", "warm"):
        rows = []
        for _ in range(runs):
            p = subprocess.run([sys.executable, "-c", BREAKDOWN, label], env=env, capture_output=True,
                               text=True, timeout=120, check=True)
            rows.append([float(v) for v in p.stdout.split()])
        result[f"steps_{label}_us"] = {k: statistics.median(r[i] for r in rows)
                                       for i, k in enumerate(("find", "create", "exec"))}
    p = subprocess.run([sys.executable, "-c", RCPARAMS], env=env, capture_output=True, text=True,
                       timeout=120, check=True)
    result["rcparams_us"] = float(p.stdout.strip())
    return result
