"""Hostile inputs: whatever a caller passes, the call either returns or raises
the exception of the library or interpreter operation that refused it, with
the module's traceback entry at the statement that made that operation.

Each case names the operation that must refuse (run here directly on the same
input to get the expected exception type and message), or None when the
whole call must succeed."""
import math
import re
import warnings

import matplotlib.pyplot as pyplot
import numpy as np
import pytest
from PyEMD import EMD

from standins import FUNCS
from tracebacks import module_entries

W = np.sin(np.linspace(0.0, 12.0, 32)) + np.linspace(0.0, 1.0, 32)
TIMES4 = [0.0, 0.5, 1.0, 1.5]


class Refused(ArithmeticError):
    """Raised by the hostile objects' own methods."""


class LenRaises:
    def __len__(self):
        raise Refused("len")

    def __getitem__(self, i):
        return float(i)


class IterRaises:
    def __len__(self):
        return 4

    def __iter__(self):
        raise Refused("iter")

    def __getitem__(self, i):
        return float(i)


class GetitemRaises:
    def __len__(self):
        return 4

    def __getitem__(self, i):
        raise Refused("getitem")


class _Seq4:
    def __len__(self):
        return 4

    def __getitem__(self, i):
        if not 0 <= i < 4:
            raise IndexError(i)
        return float(i)


class EqRaises(_Seq4):
    def __eq__(self, other):
        raise Refused("eq")

    __hash__ = object.__hash__


class BoolRaises(_Seq4):
    def __bool__(self):
        raise Refused("bool")


class NegativeLen:
    def __len__(self):
        return -1


class HugeLen:
    def __len__(self):
        return 2 ** 70


def _gen():
    yield from (1.0, 2.0, 3.0, 4.0)


# name -> a factory, so that consumable inputs (generators) are fresh per call
HOSTILE = {
    "None": lambda: None,
    "str": lambda: "abcd",
    "bytes": lambda: b"abcd",
    "huge-int": lambda: 10 ** 400,
    "huge-int-list": lambda: [10 ** 400] * 4,
    "nan": lambda: math.nan,
    "inf": lambda: math.inf,
    "-inf": lambda: -math.inf,
    "nan-array": lambda: np.array([math.nan, 1.0, 2.0, 3.0]),
    "inf-array": lambda: np.array([math.inf, 1.0, 2.0, 3.0]),
    "complex": lambda: 1 + 2j,
    "complex-array": lambda: W + 1j * W,
    "2-D": lambda: np.ones((3, 8)),
    "generator": _gen,
    "len-raises": LenRaises,
    "iter-raises": IterRaises,
    "getitem-raises": GetitemRaises,
    "eq-raises": EqRaises,
    "bool-raises": BoolRaises,
    "negative-len": NegativeLen,
    "huge-len": HugeLen,
    "empty": lambda: np.array([]),
    "one-sample": lambda: np.array([1.0]),
}

ADDRESS = re.compile(r" at 0x[0-9a-f]+")


def outcome(call):
    """("ok", result) or (type, message with addresses removed, module entries)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            result = call()
        except Exception as exc:
            return type(exc), ADDRESS.sub("", str(exc)), module_entries(exc)
    return "ok", result


def expect(call, direct, entries):
    """The module call fails exactly as `direct` does, with these entries; or,
    when `direct` is None or succeeds, the module call succeeds."""
    got = outcome(call)
    want = outcome(direct) if direct is not None else ("ok", None)
    pyplot.close("all")
    if want[0] == "ok":
        assert got[0] == "ok", got
        return got[1]
    assert got == (want[0], want[1], entries)
    return None


def is_number(x):
    return isinstance(x, (int, float))


# -- the computing functions -------------------------------------------------------

@pytest.mark.parametrize("name", list(HOSTILE))
def test_kEMD_signal(name):
    make = HOSTILE[name]
    result = expect(lambda: FUNCS["kEMD"](make()), lambda: EMD()(make()), [("modesift.kEMD", 36)])
    if result is not None:
        assert np.array_equal(result, EMD()(make()), equal_nan=True)


@pytest.mark.parametrize("name", list(HOSTILE))
def test_kFFT_signal(name):
    make = HOSTILE[name]
    result = expect(lambda: FUNCS["kFFT"](make(), 100), lambda: np.fft.fft(make()), [("modesift.kFFT", 50)])
    if result is not None:
        assert type(result) is tuple and len(result) == 2


@pytest.mark.parametrize("name", list(HOSTILE))
def test_kFFT_rate(name):
    make = HOSTILE[name]
    bins = np.linspace(0, 15, 16)  # fs is used once: label_x / len(data) * fs
    result = expect(lambda: FUNCS["kFFT"](W, make()), lambda: bins / 32 * make(), [("modesift.kFFT", 54)])
    if result is not None:
        assert type(result) is tuple and len(result[0]) == len(result[1]) == 16


# -- the drawing functions -----------------------------------------------------

@pytest.mark.parametrize("fn", ["pEMD", "pEMDandFFT"])
@pytest.mark.parametrize("name", list(HOSTILE))
def test_drawing_signal(fn, name):
    make = HOSTILE[name]
    x = make()
    if fn == "pEMD":
        # number case: len(data) is taken at the time axis, then kEMD runs
        try:
            len(x)
        except Exception:
            expect(lambda: FUNCS[fn](make(), 100), lambda: len(make()), [("modesift.pEMD", 75)])
            return
        call = lambda: FUNCS[fn](make(), 100)  # noqa: E731
    else:
        # vector case: nothing is taken from data before kEMD
        call = lambda: FUNCS[fn](make(), list(TIMES4))  # noqa: E731
    entries = [("modesift." + fn, 79 if fn == "pEMD" else 125), ("modesift.kEMD", 36)]
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            EMD()(make())
    except Exception:
        expect(call, lambda: EMD()(make()), entries)
    else:
        # the decomposition takes it (4 samples, as many as TIMES4): drawn
        got = outcome(call)
        pyplot.close("all")
        assert got[0] == "ok", got


def _plot_first(fn, rows, t):
    def direct():
        fig, axes = pyplot.subplots(rows + 1, *((2,) if fn == "pEMDandFFT" else ()))
        (axes[0, 0] if fn == "pEMDandFFT" else axes[0]).plot(t, W)
    return direct


@pytest.mark.parametrize("fn", ["pEMD", "pEMDandFFT"])
@pytest.mark.parametrize("name", list(HOSTILE))
def test_drawing_rate_or_times(fn, name):
    make = HOSTILE[name]
    F = make()
    two = fn == "pEMDandFFT"
    call = lambda: FUNCS[fn](W, make())  # noqa: E731
    if is_number(F):
        # number case: the time axis is NumPy's arange of the derived bounds
        n = len(W)
        expect(call, lambda: np.arange(1 / make(), (n + 1) / make(), 1 / make()),
               [("modesift." + fn, 119 if two else 75)])
        return
    if two:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                t = make()
                1 / (t[1] - t[0])
        except Exception:
            expect(call, lambda: (lambda t: 1 / (t[1] - t[0]))(make()), [("modesift." + fn, 123)])
            return
    rows = FUNCS["kEMD"](W).shape[0]
    expect(call, _plot_first(fn, rows, F), [("modesift." + fn, 133 if two else 87)])


# -- IMF arrays whose shape lies --------------------------------------------------

class LyingIMF:
    """Rows of real data under a shape of the case's choosing."""

    def __init__(self, shape, rows, iterate=None):
        self.shape = shape
        self._rows = rows
        self._iterate = iterate

    def __iter__(self):
        if self._iterate is not None:
            return self._iterate(self._rows)
        return iter(self._rows)


class MinusOne:
    """imfNum whose `- 1` gives `lands`; `+ 1` gives 3 (a grid of 3 rows)."""

    def __init__(self, lands):
        self.lands = lands

    def __add__(self, other):
        return 3

    def __sub__(self, other):
        return self.lands


class EqRaisesScalar:
    def __eq__(self, other):
        raise Refused("eq")

    __hash__ = None


class EqGivesBoolRaises:
    def __eq__(self, other):
        return BoolRaises()

    __hash__ = None


ROWS2 = [W * 0.5, W * 0.25]
ROWS3 = [W * 0.5, W * 0.25, W * 0.125]


def _one_then_raise(rows):
    yield rows[0]
    raise Refused("next")


# (name, imf, {fn: (exception type, line) or None for success})
LIES = [
    ("more-rows-claimed", LyingIMF((5, 32), ROWS2), {"pEMD": None, "pEMDandFFT": None}),
    ("numpy-int-count", LyingIMF((np.int64(2), 32), ROWS2), {"pEMD": None, "pEMDandFFT": None}),
    ("fewer-rows-claimed", LyingIMF((1, 32), ROWS3), {"pEMD": (IndexError, 92), "pEMDandFFT": (IndexError, 144)}),
    ("no-rows-claimed", LyingIMF((0, 32), ROWS2), {"pEMD": (TypeError, 87), "pEMDandFFT": (IndexError, 133)}),
    ("negative-count", LyingIMF((-1, 32), ROWS2), {"pEMD": (ValueError, 83), "pEMDandFFT": (ValueError, 129)}),
    ("float-count", LyingIMF((2.0, 32), ROWS2), {"pEMD": (ValueError, 83), "pEMDandFFT": (ValueError, 129)}),
    ("str-count", LyingIMF(("2", 32), ROWS2), {"pEMD": (TypeError, 83), "pEMDandFFT": (TypeError, 129)}),
    ("huge-count", LyingIMF((10 ** 30, 32), ROWS2),
     {"pEMD": (OverflowError, 83), "pEMDandFFT": (OverflowError, 129)}),
    ("empty-shape", LyingIMF((), ROWS2), {"pEMD": (IndexError, 82), "pEMDandFFT": (IndexError, 128)}),
    ("shape-None", LyingIMF(None, ROWS2), {"pEMD": (TypeError, 82), "pEMDandFFT": (TypeError, 128)}),
    ("short-rows", LyingIMF((2, 32), [W[:5], W[:5]]), {"pEMD": (ValueError, 92), "pEMDandFFT": (ValueError, 144)}),
    ("iteration-raises", LyingIMF((2, 32), ROWS2, _one_then_raise),
     {"pEMD": (Refused, 91), "pEMDandFFT": (Refused, 142)}),
    ("iter-not-iterator", LyingIMF((2, 32), ROWS2, list),
     {"pEMD": (TypeError, 91), "pEMDandFFT": (TypeError, 142)}),
    ("last-test-eq-raises", LyingIMF((MinusOne(EqRaisesScalar()), 32), ROWS2),
     {"pEMD": (Refused, 93), "pEMDandFFT": (Refused, 146)}),
    ("last-test-bool-raises", LyingIMF((MinusOne(EqGivesBoolRaises()), 32), ROWS2),
     {"pEMD": (Refused, 93), "pEMDandFFT": (Refused, 146)}),
]


@pytest.mark.parametrize("fn", ["pEMD", "pEMDandFFT"])
@pytest.mark.parametrize("name, imf, want", LIES, ids=[c[0] for c in LIES])
def test_lying_imf(ns, fn, name, imf, want):
    ns.kEMD = lambda data: imf
    got = outcome(lambda: FUNCS[fn](W, 100))
    pyplot.close("all")
    if want[fn] is None:
        assert got[0] == "ok" and got[1] is imf
    else:
        kind, line = want[fn]
        assert (got[0], got[2]) == (kind, [("modesift." + fn, line)]), got


# -- hostile keyword names -------------------------------------------------------

class KeyEqRaises(str):
    """Hashes as its text, but refuses to be compared."""

    def __eq__(self, other):
        raise Refused("key eq")

    __hash__ = str.__hash__


class KeyStrRaises(str):
    """A str whose conversions raise: the refusal texts use its characters."""

    def __str__(self):
        raise Refused("key str")

    __repr__ = __format__ = __str__


@pytest.mark.parametrize("fn, second", [("kFFT", "fs"), ("pEMD", "FsOrT"), ("pEMDandFFT", "FsOrT")])
def test_hostile_keyword_names(fn, second):
    f = FUNCS[fn]
    entry = [("modesift." + fn, {"kFFT": 39, "pEMD": 59, "pEMDandFFT": 103}[fn])]
    # the parameter lookup compares the stored key with the name: its error propagates
    assert outcome(lambda: f(W, **{KeyEqRaises(second): 1})) == (Refused, "key eq", entry)
    assert outcome(lambda: f(**{KeyEqRaises("data"): W, second: 1})) == (Refused, "key eq", entry)
    # the refusal message takes the key's characters, not its str()
    assert outcome(lambda: f(W, **{second: 100, KeyStrRaises("block"): 1})) == (
        TypeError, "%s() got an unexpected keyword argument 'block'" % fn, entry)
    assert outcome(lambda: f(W, 100, **{KeyStrRaises("data"): 1})) == (
        TypeError, "%s() got multiple values for keyword argument 'data'" % fn, entry)
    # a subclass key equal to the name binds like the name itself
    got = outcome(lambda: f(W, **{KeyStrRaises(second): 100}))
    pyplot.close("all")
    assert got[0] == "ok", got


def test_kEMD_refuses_hostile_keys_without_looking_at_them():
    got = outcome(lambda: FUNCS["kEMD"](W, **{KeyEqRaises("data"): 1}))
    assert got == (TypeError, "kEMD() takes no keyword arguments", [])


# -- hostile namespaces ------------------------------------------------------------

class CollidingKey:
    """A non-str key of the module namespace hashed like `np`: a lookup of
    `np` that meets it must compare with it."""

    def __init__(self, on_compare):
        self.on_compare = on_compare

    def __hash__(self):
        return hash("np")

    def __eq__(self, other):
        return self.on_compare()


def test_namespace_key_that_raises_on_comparison():
    import modesift

    real_np = modesift.np
    armed = [True]

    def compare():
        if armed[0]:
            raise Refused("compare")
        return False

    key = CollidingKey(compare)
    try:
        del modesift.np
        modesift.__dict__[key] = None
        # the namespace lookup itself raised: that error, not a NameError
        for _ in range(2):
            assert outcome(lambda: FUNCS["kFFT"](W, 100))[:3] == (Refused, "compare", [("modesift.kFFT", 50)])
    finally:
        armed[0] = False
        modesift.__dict__.pop(key, None)
        modesift.np = real_np
    assert outcome(lambda: FUNCS["kFFT"](W, 100))[0] == "ok"


def test_namespace_changed_by_the_lookup_itself():
    import modesift

    real_np = modesift.np

    def compare():
        # once: the comparison removes its own key and puts np back; the
        # lookup must not keep the outcome it computed while the dict changed
        key.on_compare = lambda: False
        modesift.__dict__.pop(key, None)
        modesift.np = real_np
        return False

    key = CollidingKey(compare)
    try:
        del modesift.np
        modesift.__dict__[key] = None
        first = outcome(lambda: FUNCS["kFFT"](W, 100))
        second = outcome(lambda: FUNCS["kFFT"](W, 100))
    finally:
        key.on_compare = lambda: False
        modesift.__dict__.pop(key, None)
        modesift.np = real_np
    # the dict's own lookup starts again after the change and finds np
    assert first[0] == "ok" and second[0] == "ok", (first, second)


def test_builtins_lookup_that_raises_is_a_NameError():
    import builtins

    import modesift

    real_np = modesift.np
    key = CollidingKey(lambda: (_ for _ in ()).throw(Refused("compare")))
    try:
        del modesift.np
        builtins.__dict__[key] = None
        assert outcome(lambda: FUNCS["kFFT"](W, 100)) == (
            NameError, "name 'np' is not defined", [("modesift.kFFT", 50)])
    finally:
        key.on_compare = lambda: False
        builtins.__dict__.pop(key, None)
        modesift.np = real_np


CALLABLE_DIES = r"""
import gc, weakref
import numpy as np
import modesift

x = np.sin(np.linspace(0.0, 8.0, 40))
f = modesift.kEMD
del modesift.kEMD
f.__dict__["me"] = f           # only a cycle keeps it now
gone = []
watch = weakref.ref(f, lambda ref: gone.append(True))
del f
gc.collect()
try:
    modesift.pEMD(x, 100)
except NameError as exc:
    print("pEMD:", exc)
print("collected:", gone == [True] and watch() is None)
print("kFFT:", len(modesift.kFFT(x, 100)[0]))
"""


def test_a_callable_that_dies_in_a_cycle(python):
    done = python(CALLABLE_DIES, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["pEMD: name 'kEMD' is not defined", "collected: True", "kFFT: 20"]
