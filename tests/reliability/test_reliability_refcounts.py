"""Reference neutrality: a call, whether it succeeds or fails at any of its
statements, leaves the reference count of every argument and of every object
the stand-ins handed to the module as it found it.

The table in reliability_paths walks every binding refusal, every NameError and
every statement of the four bodies made to fail by a stand-in; the outcome of
each case is checked first (exception type and the module's traceback
entries), so that a case cannot silently take another path."""
import gc
import sys

import matplotlib.pyplot as pyplot
import numpy as np
import pytest

from reliability_paths import CASE_IDS, CASE_PARAMS, EXPECTED_RESULT, call_case
from standins import FUNCS
from tracebacks import module_entries

REPEATS = 3  # a reference kept per call shows as a difference of 3


def check_outcome(rig, c, outcome):
    """The case took the path it names."""
    if c.entries is None:
        assert outcome[0] == "returned", outcome
        result = outcome[1]
        if c.fn == "kFFT":
            assert type(result) is tuple and result[0] is rig.made["amp"] and result[1] is rig.made["fre"]
        else:
            assert result is rig.made[EXPECTED_RESULT[c.fn]]
        return
    kind, message, entries = outcome
    assert kind is c.exc, outcome
    assert entries == c.entries, outcome
    if c.msg is not None:
        assert message == c.msg, outcome


def changed(before, after):
    return {name: after[name] - before[name] for name in before if after[name] != before[name]}


@pytest.mark.parametrize("c", CASE_PARAMS, ids=CASE_IDS)
def test_reference_neutral(rig, c):
    if c.setup:
        c.setup(rig)
    outcome = call_case(rig, c)
    check_outcome(rig, c, outcome)
    del outcome
    gc.collect()
    before = rig.refcounts()
    for _ in range(REPEATS):
        outcome = call_case(rig, c)
    check_outcome(rig, c, outcome)
    del outcome
    gc.collect()
    assert changed(before, rig.refcounts()) == {}


# -- the same with the real libraries ---------------------------------------------

WAVE = np.sin(np.linspace(0.0, 12.0, 48)) + np.linspace(0.0, 1.0, 48)

REAL_CASES = [
    # (function, arguments, expected exception type or None, module entries)
    ("kFFT", lambda: (WAVE.copy(), float("1000.5")), None, None),
    ("kFFT", lambda: (list(WAVE), float("1000.5")), None, None),
    ("kFFT", lambda: (np.array([]), float("1000.5")), ValueError, [("modesift.kFFT", 50)]),
    ("kFFT", lambda: (WAVE.copy(), "abc" * 3), TypeError, [("modesift.kFFT", 54)]),
    ("kEMD", lambda: (WAVE.copy(),), None, None),
    ("kEMD", lambda: (list(WAVE),), AttributeError, [("modesift.kEMD", 36)]),
    ("pEMD", lambda: (WAVE.copy(), float("1000.5")), None, None),
    ("pEMD", lambda: (WAVE.copy(), [0.1, 0.2]), ValueError, [("modesift.pEMD", 87)]),
    ("pEMDandFFT", lambda: (WAVE.copy(), float("1000.5")), None, None),
    ("pEMDandFFT", lambda: (WAVE.copy(), [0.5]), IndexError, [("modesift.pEMDandFFT", 123)]),
]


def _run_real(func, args):
    try:
        result = func(*args)
    except BaseException as exc:  # noqa: B036
        return type(exc), module_entries(exc), None
    # The caller holds the only reference to what it got back (figures aside).
    pyplot.close("all")
    gc.collect()
    return None, None, sys.getrefcount(result) - 1


def _plain_callee(*args):
    return list(args)


def host_result_refs():
    """What `sys.getrefcount(result) - 1` says, in _run_real, of a result only
    the caller holds: 1 up to 3.13; 0 from 3.14, where the interpreter passes
    the local to getrefcount as a borrowed stack reference."""
    return _run_real(_plain_callee, (WAVE,))[2]


@pytest.mark.parametrize("fn, make, exc, entries", REAL_CASES,
                         ids=["%s-%d" % (c[0], i) for i, c in enumerate(REAL_CASES)])
def test_reference_neutral_real_libraries(fn, make, exc, entries):
    args = make()
    _run_real(FUNCS[fn], args)  # warm-up: the libraries' own first-use caches
    pyplot.close("all")
    gc.collect()
    before = [sys.getrefcount(a) for a in args]
    for _ in range(REPEATS):
        kind, got_entries, result_refs = _run_real(FUNCS[fn], args)
        assert kind is exc or (exc is not None and kind is not None and issubclass(kind, exc))
        assert got_entries == entries
        if exc is None:
            assert result_refs == host_result_refs()
    pyplot.close("all")
    gc.collect()
    assert [sys.getrefcount(a) for a in args] == before
