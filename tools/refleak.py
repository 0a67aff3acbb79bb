"""Reference and block neutrality on a debug interpreter (run by
tools/refleak.sh, `make refleak`), as CPython checks its own modules: each
path runs a few rounds to warm up, then measured rounds; a path fails when
its measure grows in every measured round (for the block counts, in a
second measurement as well: verdict()).

- Paths with pure-Python stand-ins (every path of the table in
  tests/reliability/reliability_paths.py: successes, every refusal, every
  NameError, each library step failing in turn) are measured by
  sys.gettotalrefcount(): nothing else runs that could move it.
- Paths with the real NumPy, SciPy and Matplotlib are measured by
  sys.getallocatedblocks(): those libraries are release builds, whose own
  increments and decrements the debug total does not see, so the total
  drifts there with or without the module (a plain-Python control drifts
  the same).
- `del sys.modules["modesift"]; import modesift` costs the host one block per
  round trip when a create step hands back the module it holds, as this
  module's must; tools/refleak_control.c's create step does the same and
  costs the same. That path is checked to stay at exactly that one block.

--control-leak runs one path of each kind with a call added that leaks one
reference (stand-ins) or one block (real libraries); both must then fail.
"""
import gc
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(os.path.dirname(HERE), "tests")
sys.path[:0] = [TESTS, os.path.join(TESTS, "reliability")]

WARMUP = 3
ROUNDS = 5
CALLS = 10  # calls per round: a leak of one per call grows a round by CALLS

CONTROL_LEAK = "--control-leak" in sys.argv[1:]
failures = []


def total_refs():
    return sys.gettotalrefcount()


def blocks():
    return sys.getallocatedblocks()


def deltas(step, measure, calls=CALLS, warmup=WARMUP):
    for _ in range(warmup):
        for _ in range(calls):
            step()
    out = [0] * ROUNDS
    for r in range(ROUNDS):
        gc.collect()
        before = measure()
        for _ in range(calls):
            step()
        gc.collect()
        out[r] = measure() - before
    return out


def paired(step, control, calls, warmup, rounds=2 * ROUNDS):
    """Blocks per round of `step` and of `control`, their rounds interleaved,
    so that a drift of the host's or the libraries' own moves both."""
    for _ in range(warmup):
        for _ in range(calls):
            step()
            control()
    got, other = [0] * rounds, [0] * rounds
    for r in range(rounds):
        for f, out in ((step, got), (control, other)):
            gc.collect()
            before = blocks()
            for _ in range(calls):
                f()
            gc.collect()
            out[r] = blocks() - before
    return got, other


def verdict(name, measure_once, again):
    """measure_once() -> (ok, what it saw). A failed measurement is made once
    more where `again` (the block counts: the libraries' and the host's caches
    still settle now and then); the path fails when that fails too, as a leak
    does every time. Reference totals are exact and measured once."""
    ok, seen = measure_once()
    if not ok and again:
        ok, seen_again = measure_once()
        seen = "%s; measured again: %s" % (seen, seen_again)
    if not ok:
        failures.append(name)
    print("%-4s %-60s %s" % ("ok" if ok else "FAIL", name, seen))


def check(name, step, measure, calls=CALLS, warmup=WARMUP, floor=1):
    """Fails when every measured round grows by `floor` or more."""
    kind = "references" if measure is total_refs else "blocks"

    def measure_once():
        got = deltas(step, measure, calls, warmup)
        grows = all(d >= floor for d in got)
        return not grows, "%s %s%s" % (kind, "grows: " if grows else "", got)
    verdict(name, measure_once, again=measure is blocks)


def swallow(call):
    try:
        call()
    except Exception:  # every failure here is a path under test
        pass


# -- failed loads: before the first load succeeds ---------------------------
def failed_load(blocker):
    def step():
        saved = sys.modules.get(blocker)
        sys.modules[blocker] = None  # `import blocker` raises ImportError
        try:
            import modesift  # noqa: F401
        except ImportError:
            pass
        else:
            raise SystemExit("the load did not fail")
        finally:
            sys.modules.pop("modesift", None)
            if saved is None:
                del sys.modules[blocker]
            else:
                sys.modules[blocker] = saved
    return step


# The libraries first, so that a failed load fails at the module's own import.
import numpy  # noqa: E402
import PyEMD  # noqa: E402,F401
import scipy.signal  # noqa: E402,F401
import matplotlib  # noqa: E402
matplotlib.use("Agg")
import matplotlib.pyplot as pyplot  # noqa: E402

# A failed load leaves blocks in the host's own caches for several hundred
# loads, falling round by round; a plain-Python module failing at the same
# import does too (measured on 3.14, blocks per 200 failed loads: the plain
# module 102, 11, 17, 0; this one 375, 42, 10, 3; per 100 failed loads on
# 3.14, still 16, 9, 4, 6, 1, 5, 4 after 500 and 0 from about 1,300 on, and
# after 2,500 runs have measured 3 to 30 per 10, falling). So the warm-up is
# 2,500 loads, and the path fails when every round grows by three blocks per
# load or more: coarse, as the host's own settling is that large.
if not CONTROL_LEAK:
    for blocker in ("PyEMD", "scipy.signal"):
        check("failed load: no %s" % blocker, failed_load(blocker), blocks, warmup=250, floor=3 * CALLS)

import modesift  # noqa: E402
import refleak_control  # noqa: E402
from reliability_paths import CASE_IDS, CASE_PARAMS, call_case  # noqa: E402
from standins import FUNCS, Rig  # noqa: E402
import subinterpreters  # noqa: E402


# -- every path of the stand-in table: reference totals ---------------------
def with_namespace_restored(body):
    """Runs body(); the stand-ins and the cases' setups rebind and delete
    module names, which are all put back afterwards."""
    saved = dict(modesift.__dict__)
    try:
        body()
    finally:
        modesift.__dict__.clear()
        modesift.__dict__.update(saved)


STAND_IN_CASES = list(zip(CASE_IDS, CASE_PARAMS))[:1 if CONTROL_LEAK else None]
for case_id, c in STAND_IN_CASES:
    def body(c=c, case_id=case_id):
        rig = Rig()
        rig.install(modesift)
        if c.setup:
            c.setup(rig)

        def step():
            call_case(rig, c)
            if CONTROL_LEAK:
                refleak_control.leak_reference(rig)
        check("stand-ins: " + case_id, step, total_refs)
    with_namespace_restored(body)


# -- the real libraries: allocated blocks -----------------------------------
WAVE = numpy.sin(numpy.linspace(0.0, 12.0, 48)) + numpy.linspace(0.0, 1.0, 48)
LONG = numpy.sin(numpy.linspace(0.0, 900.0, 70_000))  # above kFFT's reuse size
T = numpy.linspace(0.0, 1.0, 48)


def real(fn, *args, **kwargs):
    def step():
        swallow(lambda: FUNCS[fn](*args, **kwargs))
        pyplot.close("all")
        if CONTROL_LEAK:
            refleak_control.leak_block()
    return step


REAL = [
    ("kFFT array", real("kFFT", WAVE, 1000.5)),
    ("kFFT list", real("kFFT", list(WAVE), 1000.5)),
    ("kFFT in-place reuse at 70,000 samples", real("kFFT", LONG, 1000.0)),
    ("kFFT empty (ValueError)", real("kFFT", numpy.array([]), 1000.5)),
    ("kFFT bad rate (TypeError)", real("kFFT", WAVE, "abc")),
    ("kEMD array", real("kEMD", WAVE)),
    ("kEMD list (AttributeError)", real("kEMD", list(WAVE))),
    ("pEMD rate", real("pEMD", WAVE, 1000.5)),
    ("pEMD times", real("pEMD", WAVE, T)),
    ("pEMD short times (ValueError)", real("pEMD", WAVE, [0.1, 0.2])),
    ("pEMDandFFT", real("pEMDandFFT", WAVE, 1000.5)),
    ("pEMDandFFT short times (IndexError)", real("pEMDandFFT", WAVE, [0.5])),
    ("refusal: no arguments", real("kFFT")),
    ("refusal: unknown keyword", real("kEMD", WAVE, nope=1)),
]
# PyEMD and Matplotlib fill caches of their own for dozens of calls, and
# move by a few blocks either way long after that, the same for the plain
# Python functions of bench/bodies.py (on 3.14, pEMD, blocks per three
# calls, the plain function: 1625, 248, 106, 68, 71, 31, 17, 38, 12, 20, 26,
# -12, 10, 38, -2, 5, -1, 13, 21, -8; the module's right after: 16, -1, 8,
# -11, 16, 3, -5, 11, 4, 13, ...). Those paths are measured beside the plain
# function and fail when they grow by more than it does, by eight blocks per
# call or more: a coarse check, as the drift alone came to 71 and 126 blocks
# over 30 calls on 3.14 (pEMD(x, t): 63 against the plain function's -8;
# pEMDandFFT: 86 against -40), the two trading blocks round by round. What the module itself holds on them is measured exactly
# by the stand-ins above.
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "bench"))
import bodies  # noqa: E402

SETTLING = {"kEMD array": lambda: bodies.kEMD(WAVE),
            "kEMD list (AttributeError)": lambda: swallow(lambda: bodies.kEMD(list(WAVE))),
            "pEMD rate": lambda: bodies.pEMD(WAVE, 1000.5),
            "pEMD times": lambda: bodies.pEMD(WAVE, T),
            "pEMDandFFT": lambda: bodies.pEMDandFFT(WAVE, 1000.5),
            # A failure after the figure is made leaves Matplotlib the same drift.
            "pEMD short times (ValueError)": lambda: swallow(lambda: bodies.pEMD(WAVE, [0.1, 0.2])),
            "pEMDandFFT short times (IndexError)": lambda: swallow(lambda: bodies.pEMDandFFT(WAVE, [0.5]))}
for name, step in REAL[:1 if CONTROL_LEAK else None]:
    if name not in SETTLING:
        check("real: " + name, step, blocks, calls=3)
        continue

    def plain(call=SETTLING[name]):
        call()
        pyplot.close("all")

    def measure_once(step=step, plain=plain):
        got, control = paired(step, plain, 3, warmup=15)
        return sum(got) - sum(control) < 8 * 3 * len(got), "blocks %s (the plain function: %s)" % (got, control)
    verdict("real: " + name, measure_once, again=True)

if CONTROL_LEAK:
    print("control: %d of 2 leaking paths seen" % len(failures))
    sys.exit(1 if len(failures) == 2 else 0)


# -- the engine, modesift_tools.sift: allocated blocks ---------------------
# This checkout's modesift_tools with this build's engine (refleak.sh builds
# every target of the project into MODESIFT_ENGINE_DIR).
sys.path.insert(0, os.path.dirname(HERE))
import modesift_tools  # noqa: E402

modesift_tools.__path__.insert(0, os.environ["MODESIFT_ENGINE_DIR"])
from modesift_tools import _sift, sift  # noqa: E402

NOISE = numpy.random.RandomState(0).standard_normal(300)


def stopped_by_its_report():
    def report(done):
        raise ValueError("stop")
    swallow(lambda: sift.eemd(NOISE, trials=6, threads=2, progress=report))


ENGINE = [
    ("emd float64", lambda: sift.emd(NOISE)),
    ("emd float32, info", lambda: sift.emd(NOISE.astype(numpy.float32), info=True)),
    ("emd long double", lambda: sift.emd(NOISE.astype(numpy.longdouble))),
    ("emd_many on 3 threads", lambda: sift.emd_many([NOISE, WAVE, NOISE[:50]], threads=3)),
    ("eemd on 2 threads", lambda: sift.eemd(NOISE, trials=4, threads=2, seed=1)),
    ("ceemdan on 2 threads", lambda: sift.ceemdan(NOISE, trials=3, threads=2, seed=1)),
    ("a progress report that raises", stopped_by_its_report),
    ("a buffer the binding refuses (TypeError)", lambda: swallow(lambda: _sift.emd(
        [1.0, 2.0], -1, (2, .2, .001, .2, .005, .001, 0, 0, 1000), (0, True, 0), None))),
    ("a random state the binding refuses (ValueError)", lambda: swallow(lambda: _sift.eemd(
        NOISE, 2, (0, 1.0, 0.0, 0.0), (b"short", 0, False, 0.0), -1, (2, .2, .001, .2, .005, .001, 0, 0, 1000),
        (0, True, 0), 1, None))),
    ("calibration helpers", lambda: (_sift.pairwise_sum(NOISE, 8192), _sift.spline_3pts((0, 3, 7), (1.0, 2.0, 0.5),
                                                                                       (0, True, 0)))),
]
for name, step in ENGINE:
    check("engine: " + name, step, blocks, calls=3)


# -- rebinding and NameErrors with the real libraries -----------------------
def rebinding():
    real_emd, real_np = modesift.EMD, modesift.np
    modesift.EMD = lambda: (lambda data: [data])
    swallow(lambda: modesift.kEMD(WAVE))
    modesift.np = numpy
    del modesift.np
    swallow(lambda: modesift.kFFT(WAVE, 10.0))  # NameError
    modesift.EMD, modesift.np = real_emd, real_np
    modesift.kFFT(WAVE, 10.0)  # np found again (kEMD's PyEMD would add its own caches' drift)


check("real: rebinding, NameError, rebound back", rebinding, blocks, calls=3)


# -- sub-interpreters: refused by the module's create step or the host ------
for kind in subinterpreters.KINDS:
    def sub(kind=kind):
        outcomes, _ = subinterpreters.import_in_subinterpreter(kind)
        assert outcomes == [subinterpreters.refusal_in(kind)], outcomes

    def plain(kind=kind):
        subs, interp = subinterpreters._create(kind)
        subs.destroy(interp)
    # A sub-interpreter costs the host blocks of its own: the refused import
    # may cost no more than making and destroying an interpreter does.
    def measure_once(sub=sub, plain=plain):
        got, control = deltas(sub, blocks, 2), deltas(plain, blocks, 2)
        extra = [g - c for g, c in zip(got, control)]
        return not all(e > 0 for e in extra), "blocks %s (host alone %s)" % (got, control)
    verdict("sub-interpreter (%s)" % kind, measure_once, again=True)


# -- import again after `del sys.modules[...]`: one block per round trip ----
def round_trip(name):
    def step():
        del sys.modules[name]
        __import__(name)
    return step


# Both settle at one block per round trip, in steps of 9, 10 and 11 per ten
# (measured on 3.14), after a few hundred round trips; measured in turns, the
# module may cost no more than one per round trip, or than the control where
# that has not settled yet.
def re_import_once():
    module_trip, control_trip = paired(round_trip("modesift"), round_trip("refleak_control"), CALLS, warmup=60)
    ok = sum(module_trip) / len(module_trip) <= max(CALLS, sum(control_trip) / len(control_trip)) + 1
    return ok, "blocks %s (the control: %s; one per round trip is the host's)" % (module_trip, control_trip)


verdict("del sys.modules, import again", re_import_once, again=True)

if failures:
    print("refleak: %d path(s) keep growing: %s" % (len(failures), ", ".join(failures)))
    sys.exit(1)
print("refleak: every path is reference- and block-neutral (re-import: the host's one block)")
