"""Unbounded recursion through the module ends in RecursionError, leaves the
interpreter's depth count as it was and the module usable.

Run in a fresh interpreter so that a crash shows as a failed test instead
of taking the whole run down."""
import json

from tracebacks import CHILD_IMPORT

SCRIPT = r"""
import functools, json, sys
import numpy
import modesift

x = [0.0, 1.0, 0.0, -1.0]
T = [0.0, 1.0, 2.0, 3.0]
EMD, kEMD = modesift.EMD, modesift.kEMD
out = {}

def attempt(label, call):
    try:
        call()
    except RecursionError as e:
        entries = {"%s:%d" % entry for entry in module_entries(e)}
        out[label] = {"message": str(e), "entries": sorted(entries)}
    except BaseException as e:
        out[label] = {"other": repr(e)}
    else:
        out[label] = {"other": "no error"}

for round in range(3):
    # kEMD -> EMD() -> partial -> kEMD -> ...: C calls only.
    modesift.EMD = functools.partial(modesift.kEMD, x)
    attempt("partial-%d" % round, lambda: modesift.kEMD(x))
    modesift.EMD = EMD

# pEMD -> kEMD(data) -> partial(pEMD, FsOrT=T) -> pEMD -> ...: keyword calls.
modesift.kEMD = functools.partial(modesift.pEMD, FsOrT=T)
attempt("partial-keyword", lambda: modesift.pEMD(x, T))
modesift.kEMD = kEMD

# Through a Python function.
modesift.EMD = lambda: modesift.kEMD(x)
attempt("lambda", lambda: modesift.kEMD(x))
modesift.EMD = EMD

# The depth count is back where it was: nearly the whole limit is usable.
def down(n):
    return 0 if n == 0 else down(n - 1)
out["depth"] = down(sys.getrecursionlimit() - 60)

amp, fre = modesift.kFFT(x, 4)
out["kFFT"] = [list(amp), list(fre)]
wave = numpy.sin(numpy.linspace(0, 8 * numpy.pi, 100))
out["kEMD"] = list(modesift.kEMD(wave).shape)
print(json.dumps(out))
"""


def test_recursion_through_the_module(python):
    done = python(CHILD_IMPORT + SCRIPT, timeout=120)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout.strip().splitlines()[-1])
    for label in ["partial-0", "partial-1", "partial-2", "partial-keyword"]:
        assert out[label]["message"].startswith("maximum recursion depth exceeded"), out[label]
        assert out[label]["message"].endswith(" while calling a Python object"), out[label]
    assert out["partial-0"]["entries"] == ["modesift.kEMD:35"]
    assert out["partial-2"] == out["partial-0"]
    assert out["partial-keyword"]["entries"] == ["modesift.pEMD:79"]
    assert out["lambda"]["message"].startswith("maximum recursion depth exceeded"), out["lambda"]
    assert out["lambda"]["entries"] == ["modesift.kEMD:35"]
    assert out["depth"] == 0
    assert out["kFFT"] == [[0.0, 1.0], [0.0, 1.0]]
    assert out["kEMD"][1] == 100
