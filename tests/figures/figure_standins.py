"""Stand-ins for the drawing tests: a recording `plt` whose figure and axes log
every method call, a recording `kFFT` that delegates to the real one, a fixed
decomposition, and matchers for the logged arguments."""
import collections

import numpy as np

import modesift

N_SAMPLES = 8
DATA = np.array([0.5, 1.0, -0.25, 2.0, 0.0, -1.5, 0.75, 1.25])


def fixed_imf(rows, n=N_SAMPLES):
    """A deterministic IMF array: `rows` components of `n` samples each."""
    k = np.arange(n, dtype=float)
    return np.array([np.cos((r + 1) * k) * (r + 1) for r in range(rows)])


Call = collections.namedtuple("Call", "where name args kwargs")


class Injected(Exception):
    """Raised by a stand-in at the call chosen by the test."""


class Recorder:
    """One log shared by every stand-in of a test, in call order.

    `fail_at` = (name, k) makes the k-th call (1-based) of `name`, counted over
    every object, raise `self.raised`; the failing call is logged first.
    `where` is "plt", "fig", "kEMD", "kFFT" or the key used on the axes."""

    def __init__(self):
        self.log = []
        self.keys = []
        self.fail_at = None
        self.raised = None
        self._counts = collections.Counter()

    def record(self, where, name, args, kwargs):
        self.log.append(Call(where, name, args, kwargs))
        self._counts[name] += 1
        if self.fail_at == (name, self._counts[name]):
            self.raised = Injected(f"{name} #{self._counts[name]}")
            raise self.raised

    def names(self):
        return [c.name for c in self.log]


class _Recording:
    """Any public method call is logged on the recorder under `where`."""

    def __init__(self, rec, where):
        self._rec = rec
        self._where = where

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)

        def method(*args, **kwargs):
            self._rec.record(self._where, name, args, kwargs)

        return method


class RecordingAxes:
    """The axes container: any key gives a recording cell named by that key."""

    def __init__(self, rec):
        self._rec = rec

    def __getitem__(self, key):
        self._rec.keys.append(key)
        return _Recording(self._rec, key)


class RecordingPlt:
    """Bound as the module's `plt`. `subplots_result`, when set, is called to
    make what `subplots` returns (to hand back malformed pairs)."""

    def __init__(self, rec):
        self._rec = rec
        self.fig = _Recording(rec, "fig")
        self.axes = RecordingAxes(rec)
        self.subplots_result = None

    def subplots(self, *args, **kwargs):
        self._rec.record("plt", "subplots", args, kwargs)
        if self.subplots_result is not None:
            return self.subplots_result(self.fig, self.axes)
        return self.fig, self.axes

    def show(self, *args, **kwargs):
        self._rec.record("plt", "show", args, kwargs)


class KFFTSpy:
    """Bound as the module's `kFFT`: logs, then returns the real result (kept
    in `results`) unless `replace` gives another value for that call."""

    def __init__(self, rec, real):
        self._rec = rec
        self._real = real
        self.results = []
        self.replace = None

    def __call__(self, *args, **kwargs):
        self._rec.record("kFFT", "kFFT", args, kwargs)
        index = len(self.results)
        result = self._real(*args, **kwargs)
        if self.replace is not None:
            result = self.replace(index, result)
        self.results.append(result)
        return result


class KEMDStandIn:
    """Bound as the module's `kEMD`: logs the call and returns `imf` itself."""

    def __init__(self, rec, imf=None):
        self._rec = rec
        self.imf = imf

    def __call__(self, *args, **kwargs):
        self._rec.record("kEMD", "kEMD", args, kwargs)
        return self.imf

    @property
    def calls(self):
        return [c for c in self._rec.log if c.name == "kEMD"]


Rig = collections.namedtuple("Rig", "rec plt kfft kemd real_kemd")


def call(func, *args, **kwargs):
    return getattr(modesift, func)(*args, **kwargs)


class Is:
    """Matches the very object."""

    def __init__(self, obj):
        self.obj = obj

    def match(self, actual):
        return actual is self.obj

    def __repr__(self):
        return f"Is({type(self.obj).__name__} at {id(self.obj):#x})"


class Array:
    """Matches a NumPy array of exactly these values (and dtype)."""

    def __init__(self, values):
        self.values = np.asarray(values)

    def match(self, actual):
        return (
            isinstance(actual, np.ndarray)
            and actual.dtype == self.values.dtype
            and np.array_equal(actual, self.values)
        )

    def __repr__(self):
        return f"Array({self.values!r})"


class EmptyList:
    """Matches a plain empty list."""

    def match(self, actual):
        return type(actual) is list and actual == []

    def __repr__(self):
        return "[]"


def _matches(expected, actual):
    if hasattr(expected, "match"):
        return expected.match(actual)
    if isinstance(expected, tuple):
        return (
            type(actual) is tuple
            and len(actual) == len(expected)
            and all(_matches(e, a) for e, a in zip(expected, actual))
        )
    if isinstance(expected, dict):
        return (
            type(actual) is dict
            and list(actual) == list(expected)
            and all(_matches(expected[k], actual[k]) for k in expected)
        )
    return type(actual) is type(expected) and actual == expected


def assert_calls(log, expected):
    """`log` holds exactly the calls of `expected`, in order; each expected
    entry is (where, name, args, kwargs) with matchers or plain values (plain
    values must agree in type as well)."""
    for i, (got, want) in enumerate(zip(log, expected)):
        ok = all(_matches(w, g) for w, g in zip(want, got))
        assert ok, f"call {i}: got {got}, expected {Call(*want)}"
    assert len(log) == len(expected), (
        f"{len(log)} calls, expected {len(expected)}; "
        f"extra/missing: {log[len(expected):] or expected[len(log):]}"
    )
