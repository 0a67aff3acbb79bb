"""A representative run of the module for memory checkers (tools/valgrind.sh):
every path of the reliability table, the real libraries' main paths and
failures, generated calls against the binding model, and a few threads.

    tools/valgrind.sh tests/reliability/valgrind_workload.py

Prints one line per part and exits non-zero if any outcome differs from the
one expected, so that a run under a checker is also a run of the checks."""
import os
import sys
import threading

os.environ.setdefault("MPLBACKEND", "Agg")
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.dirname(HERE)]  # reliability_paths, then standins and tracebacks

import matplotlib  # noqa: E402

matplotlib.use("Agg")

import numpy as np  # noqa: E402
from hypothesis import given, settings  # noqa: E402

import modesift  # noqa: E402
import test_reliability_fuzz as fuzz  # noqa: E402
from reliability_paths import CASE_PARAMS, call_case  # noqa: E402
from standins import FUNCS, BindingProbe, Rig  # noqa: E402
from tracebacks import module_entries  # noqa: E402


def table():
    saved = dict(modesift.__dict__)
    wrong = []
    for c in CASE_PARAMS:
        rig = Rig()
        rig.install(modesift)
        if c.setup:
            c.setup(rig)
        for _ in range(3):
            got = call_case(rig, c)
            want = "returned" if c.entries is None else c.exc
            if got[0] != want or (c.entries is not None and got[2] != c.entries):
                wrong.append((c.fn, c.id, got))
    modesift.__dict__.update(saved)
    return len(CASE_PARAMS), wrong


def real():
    import matplotlib.pyplot as pyplot

    x = np.sin(np.linspace(0.0, 12.0, 48)) + np.linspace(0.0, 1.0, 48)
    wrong = []
    imf = FUNCS["kEMD"](x)
    amp, fre = FUNCS["kFFT"](x, 1000)
    if len(amp) != 24 or imf.shape[1] != 48:
        wrong.append("shapes")
    for fn in ("pEMD", "pEMDandFFT"):
        if FUNCS[fn](x, 1000.0).shape != imf.shape or FUNCS[fn](x, list(np.arange(48) / 1000)) is None:
            wrong.append(fn)
        pyplot.close("all")
    for call, line in [(lambda: FUNCS["kFFT"](x[:0], 1), ("modesift.kFFT", 50)),
                       (lambda: FUNCS["kFFT"](x, "fs"), ("modesift.kFFT", 54)),
                       (lambda: FUNCS["kEMD"](None), ("modesift.kEMD", 36)),
                       (lambda: FUNCS["pEMD"](x, [0.5]), ("modesift.pEMD", 87)),
                       (lambda: FUNCS["pEMDandFFT"](x, [0.5]), ("modesift.pEMDandFFT", 123))]:
        try:
            call()
        except Exception as exc:
            if module_entries(exc)[:1] != [line]:
                wrong.append(line)
        else:
            wrong.append(line)
        pyplot.close("all")
    return wrong


def fuzzed(examples):
    saved = dict(modesift.__dict__)
    probe = BindingProbe()
    probe.install(modesift)
    count = [0]

    @settings(max_examples=examples, deadline=None, database=None)
    @given(fuzz.calls())
    def check(call):
        args, kwargs = call
        for fname in FUNCS:
            expected = fuzz.model(fname, args, kwargs)
            got, _ = fuzz.observe(probe, fname, args, kwargs)
            count[0] += 1
            assert fuzz._same(expected, got), (fname, expected, got)

    check()
    modesift.__dict__.update(saved)
    return count[0]


def threads():
    x = np.sin(np.linspace(0.0, 8.0, 40))
    want = FUNCS["kFFT"](x, 100)[0]
    bad = []

    def work():
        for _ in range(3):
            if not np.array_equal(FUNCS["kFFT"](x, 100)[0], want):
                bad.append(1)
            try:
                FUNCS["kFFT"](x)
            except TypeError:
                pass
    ts = [threading.Thread(target=work) for _ in range(4)]
    for t in ts:
        t.start()
    for t in ts:
        t.join(300)
    return bad


def main():
    failed = False
    n, wrong = table()
    print("[workload] table: %d paths x3, %d unexpected" % (n, len(wrong)), wrong[:3])
    failed |= bool(wrong)
    wrong = real()
    print("[workload] real libraries: %d unexpected" % len(wrong), wrong)
    failed |= bool(wrong)
    print("[workload] fuzzed calls: %d" % fuzzed(int(os.environ.get("MODESIFT_FUZZ_EXAMPLES", "50"))))
    bad = threads()
    print("[workload] threads: %d unexpected" % len(bad))
    failed |= bool(bad)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
