"""Threads and interpreters: concurrent calls give the single-thread results,
a sub-interpreter is refused while the main one keeps working, and unbounded
recursion in a worker thread ends in RecursionError.

The interpreter and recursion cases run in fresh interpreters, so that a
crash shows as a failed test instead of taking the run down."""
import json
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

from standins import FUNCS
from subinterpreters import CHILD_IMPORT as SUBINTERPRETERS, KINDS, refusal_in
from tracebacks import CHILD_IMPORT, message_form, module_entries

THREADS = 8
ROUNDS = 6
SIGNALS = [np.sin(np.linspace(0.0, 10.0 + i, 64)) + 0.1 * i * np.linspace(0.0, 1.0, 64)
           for i in range(THREADS)]


def _failures(i):
    """Failing calls of all four functions, with the entries they must carry."""
    x = SIGNALS[i]
    return [
        (lambda: FUNCS["kFFT"](x), TypeError, [("modesift.kFFT", 39)]),
        (lambda: FUNCS["kFFT"](x[:0], 100), ValueError, [("modesift.kFFT", 50)]),
        (lambda: FUNCS["kEMD"](), TypeError, []),
        (lambda: FUNCS["kEMD"](None), TypeError, [("modesift.kEMD", 36)]),
        (lambda: FUNCS["pEMD"](x, 0), ZeroDivisionError, [("modesift.pEMD", 75)]),
        (lambda: FUNCS["pEMDandFFT"](x, [0.5]), IndexError, [("modesift.pEMDandFFT", 123)]),
    ]


def _work(i, barrier, results, problems):
    try:
        barrier.wait()
        out = []
        for r in range(ROUNDS):
            out.append((FUNCS["kEMD"](SIGNALS[i]), FUNCS["kFFT"](SIGNALS[i], 100 + i)))
            call, kind, entries = _failures(i)[(i + r) % 6]
            try:
                call()
            except kind as exc:
                if module_entries(exc) != entries:
                    problems.append((i, module_entries(exc), entries))
            else:
                problems.append((i, "no error", kind))
        results[i] = out
    except BaseException as exc:  # noqa: B036 - reported by the main thread
        problems.append((i, repr(exc)))


def test_eight_threads_give_the_single_thread_results():
    expected = [(FUNCS["kEMD"](s), FUNCS["kFFT"](s, 100 + i)) for i, s in enumerate(SIGNALS)]
    barrier = threading.Barrier(THREADS, timeout=60)
    results, problems = [None] * THREADS, []
    threads = [threading.Thread(target=_work, args=(i, barrier, results, problems), daemon=True)
               for i in range(THREADS)]
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)  # switch threads as often as the interpreter allows
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
    finally:
        sys.setswitchinterval(interval)
    assert not any(t.is_alive() for t in threads)
    assert problems == []
    for i, out in enumerate(results):
        imf, (amp, fre) = expected[i]
        assert len(out) == ROUNDS
        for got_imf, (got_amp, got_fre) in out:
            assert np.array_equal(got_imf, imf)
            assert np.array_equal(got_amp, amp) and np.array_equal(got_fre, fre)


SUBINTERPRETER = r"""
import json, sys
import numpy as np
import modesift

kind = sys.argv[1]
x = np.sin(np.linspace(0.0, 8.0, 40))
before = modesift.kFFT(x, 100)
out = {"refusals": [import_in_subinterpreter(kind)[0][0] for attempt in range(2)]}
out["same module"] = sys.modules["modesift"] is modesift
after = modesift.kFFT(x, 100)
out["kFFT unchanged"] = all((a == b).all() for a, b in zip(before, after))
out["kEMD rows"] = modesift.kEMD(x).shape[0]
try:
    modesift.kFFT(x)
except TypeError as exc:
    tb = traceback_list(exc)[-1]
    out["entry"] = [tb.tb_frame.f_code.co_name, tb.tb_lineno]
print(json.dumps(out))
"""


@pytest.mark.parametrize("kind", KINDS)
def test_subinterpreter_is_refused_and_the_main_one_keeps_working(kind):
    done = subprocess.run([sys.executable, "-c", CHILD_IMPORT + SUBINTERPRETERS + SUBINTERPRETER, kind],
                          capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, MPLBACKEND="Agg"))
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout.strip().splitlines()[-1])
    assert out["refusals"] == [refusal_in(kind)] * 2
    assert out["same module"] and out["kFFT unchanged"]
    assert out["kEMD rows"] >= 1
    assert out["entry"] == ["modesift.kFFT", 39]


THREAD_RECURSION = r"""
import functools, json, threading
import numpy as np
import modesift

x = np.sin(np.linspace(0.0, 8.0, 40))
out = {}

def deep():
    # kEMD -> EMD() -> partial -> kEMD -> ...: no Python frame in the loop
    modesift.EMD = functools.partial(modesift.kEMD, x)
    try:
        modesift.kEMD(x)
    except RecursionError as exc:
        out["message"] = str(exc)
    except BaseException as exc:
        out["other"] = repr(exc)
    # pEMDandFFT -> kEMD (rebound) -> pEMDandFFT(data, FsOrT=100) -> ...: keyword calls
    modesift.kEMD = functools.partial(modesift.pEMDandFFT, FsOrT=100)
    try:
        modesift.pEMDandFFT(x, 100)
    except RecursionError as exc:
        out["message2"] = str(exc)
    except BaseException as exc:
        out["other2"] = repr(exc)
    # The same loop of C calls in plain Python, for the host's own message.
    class Loop:
        pass
    loop = Loop()
    Loop.__call__ = loop
    try:
        loop()
    except RecursionError as exc:
        out["plain"] = str(exc)

worker = threading.Thread(target=deep)
worker.start()
worker.join(60)
out["joined"] = not worker.is_alive()
print(json.dumps(out))
"""


def test_recursion_in_a_thread_ends_in_RecursionError(python):
    done = python(THREAD_RECURSION, timeout=120)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout.strip().splitlines()[-1])
    assert out["joined"]
    assert "other" not in out and "other2" not in out, out
    # Up to 3.13 the depth count trips ("maximum recursion depth exceeded
    # while calling a Python object"); from 3.14 the thread's stack does
    # ("Stack overflow (used 8156 kB) while calling a Python object").
    plain = message_form(out["plain"])
    assert plain.endswith(" while calling a Python object"), out
    assert message_form(out["message"]) == plain, out
    # The keyword loop may trip where a keyword is compared (" in comparison").
    assert message_form(out["message2"]).startswith(plain.split(" while ")[0] + " "), out
