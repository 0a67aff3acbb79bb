"""Unbounded recursion through the module ends in RecursionError, leaves the
interpreter's depth count as it was and the module usable.

Run in a fresh interpreter so that a crash shows as a failed test instead
of taking the whole run down."""
import json

from tracebacks import CHILD_IMPORT, message_form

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

# The host's own messages for the same two loops in plain Python: through C
# calls only, and through a Python function.
class Loop:
    pass
through_c = Loop()
Loop.__call__ = through_c
attempt("plain C", through_c)
Loop.__call__ = lambda self: through_c()
attempt("plain Python", through_c)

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
    # Each loop through the module ends as the same loop in plain Python does.
    plain_c = message_form(out["plain C"]["message"])
    assert plain_c.endswith(" while calling a Python object"), out["plain C"]
    for label in ["partial-0", "partial-1", "partial-2", "partial-keyword"]:
        assert message_form(out[label]["message"]) == plain_c, (out[label], out["plain C"])
    assert out["partial-0"]["entries"] == ["modesift.kEMD:35"]
    assert message_form(out["partial-2"]["message"]) == message_form(out["partial-0"]["message"])
    assert out["partial-2"]["entries"] == out["partial-0"]["entries"]
    assert out["partial-keyword"]["entries"] == ["modesift.pEMD:79"]
    # Which check trips first (the call's or the frame's) may add the suffix.
    plain_python = out["plain Python"]["message"].split(" while ")[0]
    assert out["lambda"]["message"].startswith(plain_python), (out["lambda"], out["plain Python"])
    assert out["lambda"]["entries"] == ["modesift.kEMD:35"]
    assert out["depth"] == 0
    assert out["kFFT"] == [[0.0, 1.0], [0.0, 1.0]]
    assert out["kEMD"][1] == 100
