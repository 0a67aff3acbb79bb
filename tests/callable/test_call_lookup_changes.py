"""A module-level name read by a body follows every way of changing the
module namespace, right at the next call after calls that have already read
it; also in an interpreter where the module finds no dict watcher to spare
and looks every name up afresh."""
import json
import sys

import pytest

from tracebacks import CHILD_IMPORT

SCRIPT = r"""
import json, sys
CHANGES = {
    "setattr": lambda m, v: setattr(m, "EMD", v),
    "dict item": lambda m, v: m.__dict__.__setitem__("EMD", v),
    "dict update": lambda m, v: m.__dict__.update(EMD=v),
    "pop, then setdefault": lambda m, v: (m.__dict__.pop("EMD"), m.__dict__.setdefault("EMD", v)),
    "exec in the namespace": lambda m, v: exec("global EMD\nEMD = v", m.__dict__, {"v": v}),
    "delete, then the builtins": lambda m, v: (delattr(m, "EMD"), setattr(__import__("builtins"), "EMD", v)),
}

def made(tag):
    return lambda: (lambda data: tag)

def run():
    import modesift
    real = modesift.EMD
    out = {}
    for label, change in CHANGES.items():
        modesift.EMD = made("before")
        seen = [modesift.kEMD([0.0]) for _ in range(3)]  # read, and read again
        change(modesift, made("after"))
        seen += [modesift.kEMD([0.0]) for _ in range(2)]
        out[label] = seen
        if "EMD" not in modesift.__dict__:
            del __import__("builtins").EMD
        modesift.EMD = real
    import numpy
    wave = numpy.sin(numpy.linspace(0, 8 * numpy.pi, 100))
    out["real"] = list(modesift.kEMD(wave).shape)
    return out
"""

EXHAUST_WATCHERS = r"""
import ctypes
Callback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
keep = Callback(lambda *args: 0)
add = ctypes.pythonapi.PyDict_AddWatcher
add.argtypes, add.restype = [Callback], ctypes.c_int
taken = 0
while True:
    try:
        add(keep)
    except RuntimeError:
        break
    taken += 1
assert taken > 0
"""


@pytest.mark.parametrize("watchers", ["free", "all taken"])
def test_every_change_shows_at_the_next_call(python, watchers):
    if watchers == "all taken" and sys.version_info < (3, 12):
        pytest.skip("dict watchers come with 3.12")
    head = EXHAUST_WATCHERS if watchers == "all taken" else ""
    done = python(CHILD_IMPORT + SCRIPT + head + "print(json.dumps(run()))\n", timeout=120)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout.strip().splitlines()[-1])
    assert out.pop("real")[1] == 100
    for label, seen in out.items():
        assert seen == ["before"] * 3 + ["after"] * 2, label
