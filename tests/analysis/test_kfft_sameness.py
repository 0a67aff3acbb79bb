"""kFFT gives, bit for bit, what its statements give when the interpreter
runs them (standins.kfft_as_written), for every kind of input that reaches
it: the same type, dtype, shape, strides and bytes (NaN payloads and the sign
of zero included), two fresh arrays that share memory neither with the input
nor with each other nor with an earlier call's, the input left as it was and
no reference to it kept.

These cases guard any reuse of the call's own temporaries: an array may only
be written over when the call alone holds it, when it is an exact ndarray,
and when the operation keeps its type and shape; everything else (subclasses,
arrays a stand-in keeps, objects that are not arrays, rates that widen or
broadcast the result) must take the ordinary path.
"""
import copy
import fractions
import sys
import weakref

import numpy as np
import pytest

import modesift
from standins import kfft_as_written, numpy_with


def _value_bytes(a):
    """The bytes that hold the values: x87 extended precision (longdouble,
    clongdouble) leaves the padding of each 80-bit number undefined."""
    if a.dtype.kind in "fc" and a.dtype.itemsize in (16, 32) and np.finfo(a.dtype).nmant == 63:
        width = a.dtype.itemsize // (2 if a.dtype.kind == "c" else 1)
        parts = np.ascontiguousarray(a).view(np.uint8).reshape(-1, width)[:, :10]
        return parts.tobytes()
    return a.tobytes()


def _same_array(got, want):
    assert type(got) is type(want)
    if not isinstance(want, np.ndarray):
        assert got == want
        return
    assert got.dtype == want.dtype
    assert got.shape == want.shape
    assert got.strides == want.strides
    for flag in ("C_CONTIGUOUS", "F_CONTIGUOUS", "WRITEABLE", "ALIGNED", "OWNDATA"):
        assert got.flags[flag] == want.flags[flag], flag
    if want.dtype == object:
        assert got.tolist() == want.tolist()
        assert [type(v) for v in got.flat] == [type(v) for v in want.flat]
    else:
        assert _value_bytes(got) == _value_bytes(want)
    # What the result keeps alive: amp is a view of the whole magnitude array.
    assert type(got.base) is type(want.base)
    if want.base is not None:
        assert got.base.shape == want.base.shape and got.base.dtype == want.base.dtype


def assert_same(got, want, inputs=()):
    assert type(got) is tuple and len(got) == 2
    for g, w in zip(got, want):
        _same_array(g, w)
    arrays = [a for a in got if isinstance(a, np.ndarray)]
    if len(arrays) == 2 and arrays[0].size and arrays[1].size:
        assert not np.shares_memory(arrays[0], arrays[1])
    for a in arrays:
        for i in inputs:
            if isinstance(i, np.ndarray) and a.size and i.size:
                assert not np.shares_memory(a, i)


def _signal(n, dtype=np.float64, seed=0):
    rng = np.random.default_rng(seed + n)
    if np.issubdtype(dtype, np.complexfloating):
        return (rng.standard_normal(n) + 1j * rng.standard_normal(n)).astype(dtype)
    if dtype == np.bool_:
        return rng.integers(0, 2, n).astype(bool)
    if np.issubdtype(dtype, np.integer):
        return rng.integers(-1000, 1000, n).astype(dtype)
    return rng.standard_normal(n).astype(dtype)


INPUTS = {
    "float64": _signal(64),
    "float32": _signal(64, np.float32),
    "complex128": _signal(64, np.complex128),
    "complex64": _signal(33, np.complex64),
    "int64": _signal(64, np.int64),
    "int32": _signal(31, np.int32),
    "bool": _signal(16, np.bool_),
    "list of floats": [0.5, -1.25, 3.0, 2.0, -0.0, 7.5, 1e300],
    "list of ints": [3, -1, 4, 1, -5, 9, 2, 6],
    "tuple": (1.0, 2, 3.5, -4.0, 5),
    "1 element": np.array([-2.5]),
    "2 elements": np.array([3.5, -1.25]),
    "odd length": _signal(9),
    "NaN, inf, -0.0": np.array([np.nan, 1.0, np.inf, -np.inf, -0.0, 0.0, 5e-324, 2.0]),
    "2-D rows": _signal(24).reshape(3, 8),
    "non-contiguous": _signal(40)[::3],
    "Fortran 2-D": np.asfortranarray(_signal(24).reshape(4, 6)),
    "read-only": np.frombuffer(_signal(16).tobytes(), dtype=np.float64),
}


@pytest.mark.parametrize("x", INPUTS.values(), ids=INPUTS.keys())
def test_every_input_kind_gives_the_plain_result(x):
    assert_same(modesift.kFFT(x, 1000), kfft_as_written(x, 1000), [x])


@pytest.mark.parametrize("n", [1, 2, 3, 8, 4097, 100_000])
@pytest.mark.parametrize("dtype", [np.float64, np.complex128, np.int64])
def test_every_length_gives_the_plain_result(n, dtype):
    x = _signal(n, dtype)
    assert_same(modesift.kFFT(x, 1000), kfft_as_written(x, 1000), [x])


RATES = {
    "int": 1000,
    "negative float (fre[0] is -0.0)": -1000.0,
    "float": 44.1e3,
    "bool": True,
    "zero": 0,
    "numpy float64": np.float64(250.5),
    "numpy float32": np.float32(250.5),
    "numpy int16": np.int16(300),
    "numpy longdouble (widens)": np.longdouble(1000),
    "complex (widens)": 1000 + 1j,
    "Fraction (object result)": fractions.Fraction(1000, 3),
    "0-d array": np.array(1000.0),
    "array, elementwise": np.arange(1.0, 33.0),
    "int array, elementwise": np.arange(1, 33),
    "array (2, 1), broadcasts to 2-D": np.array([[1000.0], [2000.0]]),
    "float32 array (1,)": np.array([1000.0], dtype=np.float32),
}


@pytest.mark.parametrize("fs", RATES.values(), ids=RATES.keys())
def test_every_kind_of_rate_gives_the_plain_result(fs):
    x = _signal(64)
    assert_same(modesift.kFFT(x, fs), kfft_as_written(x, fs), [x, fs])


class RightMultiplied:
    """A rate that NumPy leaves to its own __rmul__: the product must be
    formed by the ordinary operator, not written into an array."""

    __array_ufunc__ = None

    def __rmul__(self, other):
        return ("scaled", other.tobytes())


def test_rate_with_its_own_multiplication():
    x = _signal(16)
    got_amp, got_fre = modesift.kFFT(x, RightMultiplied())
    want_amp, want_fre = kfft_as_written(x, RightMultiplied())
    _same_array(got_amp, want_amp)
    assert got_fre == want_fre


@pytest.mark.parametrize("x", [np.array(3.0), np.float64(3.0), np.array([]), [], 5],
                         ids=["0-d array", "numpy scalar", "empty array", "empty list", "int"])
def test_inputs_the_formula_refuses_are_refused_alike(x):
    with pytest.raises(Exception) as want:
        kfft_as_written(x, 1000)
    with pytest.raises(Exception) as got:
        modesift.kFFT(x, 1000)
    assert type(got.value) is type(want.value)
    assert str(got.value) == str(want.value)


def test_two_calls_give_arrays_of_their_own():
    x = _signal(4096)
    first = modesift.kFFT(x, 1000)
    second = modesift.kFFT(x, 1000)
    for a in first:
        for b in second:
            assert not np.shares_memory(a, b)
    assert_same(second, first, [x])


@pytest.mark.parametrize("x", [INPUTS["float64"], INPUTS["complex128"], INPUTS["int32"],
                               INPUTS["list of floats"], INPUTS["tuple"], _signal(100_000)],
                         ids=["float64", "complex128", "int32", "list", "tuple", "float64 N=100000"])
def test_input_is_neither_written_nor_kept(x):
    before = copy.deepcopy(x)
    items = list(x)
    refs = sys.getrefcount(x)
    result = modesift.kFFT(x, 1000)
    assert sys.getrefcount(x) == refs
    del result
    assert sys.getrefcount(x) == refs
    if isinstance(x, np.ndarray):
        assert x.tobytes() == before.tobytes() and x.flags.writeable
    else:
        assert x == before and all(a is b for a, b in zip(x, items))


# --------------------------------------------------------------------------
# stand-ins for np: what the transform and the axis return is not always a
# fresh exact ndarray that the call alone holds


class Logged(np.ndarray):
    """An ndarray subclass that records every ufunc applied to it, and
    whether the ufunc was told to write into an existing array."""

    log = []

    def __array_ufunc__(self, ufunc, method, *inputs, out=None, **kwargs):
        Logged.log.append((ufunc.__name__, method, [type(i).__name__ for i in inputs], out is not None))
        inputs = [i.view(np.ndarray) if isinstance(i, Logged) else i for i in inputs]
        if out is not None:
            kwargs["out"] = tuple(o.view(np.ndarray) if isinstance(o, Logged) else o for o in out)
        result = getattr(ufunc, method)(*inputs, **kwargs)
        return result.view(Logged) if isinstance(result, np.ndarray) else result


class Magnitude:
    """What `abs` of a stand-in spectrum returns: not an array at all, with
    its own division, multiplication and slicing, each recorded."""

    def __init__(self, values, log):
        self.values, self.log = values, log

    def __truediv__(self, other):
        self.log.append(("/", type(other), other))
        return Magnitude(self.values / other, self.log)

    def __mul__(self, other):
        self.log.append(("*", type(other), other))
        return Magnitude(self.values * other, self.log)

    def __getitem__(self, index):
        self.log.append(("[]", index))
        return self.values[index]


class Spectrum:
    """A stand-in transform result whose absolute value is a Magnitude."""

    def __init__(self, values, log):
        self.values, self.log = values, log

    def __abs__(self):
        self.log.append(("abs",))
        return Magnitude(np.abs(self.values), self.log)


class Sized:
    """A signal that is not an array: it has a length and nothing else."""

    def __init__(self, values):
        self.values = np.asarray(values)

    def __len__(self):
        return len(self.values)


def _values(x):
    return x.values if isinstance(x, Sized) else x


def run_both(ns, stand_in, x, fs=1000):
    """kFFT with `stand_in` bound as the module's np, and its statements
    with the same stand-in."""
    ns.np = stand_in
    got = modesift.kFFT(x, fs)
    want = kfft_as_written(x, fs, stand_in)
    return got, want


def test_subclass_spectrum_takes_the_ordinary_path(ns):
    stand_in = numpy_with(lambda x: np.fft.fft(_values(x)).view(Logged))
    x = Sized(_signal(64))
    Logged.log = []
    ns.np = stand_in
    got = modesift.kFFT(x, 1000)
    got_log, Logged.log = Logged.log, []
    want = kfft_as_written(x, 1000, stand_in)
    assert got_log == Logged.log
    assert all(not wrote for *_, wrote in got_log)
    assert [name for name, *_ in got_log] == ["absolute", "divide", "multiply"]
    assert_same(got, want)
    assert type(got[0]) is Logged


def test_subclass_axis_takes_the_ordinary_path(ns):
    stand_in = numpy_with(np.fft.fft, lambda *a: np.linspace(*a).view(Logged))
    x = _signal(32)
    Logged.log = []
    ns.np = stand_in
    got = modesift.kFFT(x, np.float64(500))
    got_log, Logged.log = Logged.log, []
    want = kfft_as_written(x, np.float64(500), stand_in)
    assert got_log == Logged.log and [name for name, *_ in got_log] == ["divide", "multiply"]
    assert all(not wrote for *_, wrote in got_log)
    assert_same(got, want, [x])


def test_magnitude_that_is_not_an_array(ns):
    log = []
    stand_in = numpy_with(lambda x: Spectrum(np.fft.fft(_values(x)), log))
    x = Sized(_signal(10))
    ns.np = stand_in
    got = modesift.kFFT(x, 1000)
    got_log = log[:]
    log.clear()
    want = kfft_as_written(x, 1000, stand_in)
    assert got_log == log == [("abs",), ("/", int, 10), ("*", int, 2), ("[]", slice(0, 5, None))]
    assert_same(got, want)


def _kept(values):
    """Arrays a stand-in hands out and still holds: never to be written."""
    kept = np.array(values)
    return kept, kept.copy()


@pytest.mark.parametrize("which", ["transform returns the input", "transform returns a kept array",
                                   "transform returns a kept complex array", "axis is a kept array"])
def test_arrays_a_stand_in_keeps_are_not_written(ns, which):
    x = _signal(32)
    x_before = x.copy()
    if which == "transform returns the input":
        kept, before = x, x_before
        stand_in = numpy_with(lambda data: data)
    elif which == "transform returns a kept array":
        kept, before = _kept(_signal(32, seed=1))
        stand_in = numpy_with(lambda data: kept)
    elif which == "transform returns a kept complex array":
        kept, before = _kept(np.fft.fft(x))
        stand_in = numpy_with(lambda data: kept)
    else:
        kept, before = _kept(np.linspace(0, 15, 16))
        stand_in = numpy_with(np.fft.fft, lambda *a: kept)
    got, want = run_both(ns, stand_in, x)
    assert kept.tobytes() == before.tobytes()
    assert x.tobytes() == x_before.tobytes()
    assert_same(got, want, [x, kept])


class _HandsOut:
    """A stand-in's intermediate value: its absolute value, and its quotient
    by anything, is the array it holds, or the one `source()` finds."""

    def __init__(self, value=None, source=None):
        self.value, self.source = value, source

    def _out(self):
        return self.value if self.source is None else self.source()

    def __abs__(self):
        return self._out()

    def __truediv__(self, other):
        return self._out()


# Nothing is computed in place below 32,768 entries, so these cases run above
# it: |fft_x| and |fft_x|/N have N entries, label_x/N has N // 2.
REUSE_N = 80_000


@pytest.mark.parametrize("holder, dtype", [("stand-in", np.float64), ("stand-in", np.float32),
                                           ("caller", np.float64)],
                         ids=["kept by the stand-in", "float32 kept by the stand-in",
                              "the caller's own"])
@pytest.mark.parametrize("operand", ["|fft_x|", "|fft_x|/N", "label_x/N"])
def test_operands_held_elsewhere_are_not_written_at_reuse_sizes(ns, operand, holder, dtype):
    # Each operand the call may compute into is here an exact, owning float
    # array that one other reference holds (the stand-in's attribute, or the
    # caller's variable that the stand-in reaches through a weak reference):
    # the call holds it, but not alone.
    x = _signal(REUSE_N)
    x_before = x.copy()
    size = REUSE_N // 2 if operand == "label_x/N" else REUSE_N
    mine = None
    if holder == "stand-in":
        inner = _HandsOut(value=_signal(size, dtype, seed=2))
        before = inner.value.copy()
    else:
        mine = _signal(size, dtype, seed=2)
        before = mine.copy()
        inner = _HandsOut(source=weakref.ref(mine))
    if operand == "label_x/N":
        stand_in = numpy_with(np.fft.fft, lambda *a: inner)
    else:
        outer = inner if operand == "|fft_x|" else _HandsOut(value=inner)
        stand_in = numpy_with(lambda data: outer)
    got, want = run_both(ns, stand_in, x)
    held = inner.value if mine is None else mine
    assert held.tobytes() == before.tobytes()
    assert x.tobytes() == x_before.tobytes()
    assert_same(got, want, [x, held])


class _Logged(np.ndarray):
    """An ndarray subclass with an operator of its own."""

    log = []

    def __truediv__(self, other):
        _Logged.log.append("/")
        return super().__truediv__(other)


def _owning(n, dtype=np.float64, cls=np.ndarray):
    """A fresh array that owns its data (no base)."""
    a = np.ndarray.__new__(cls, n, dtype)
    a[...] = _signal(n, dtype, seed=3)
    return a


def _watched(watch, a, held=None):
    """`a`, with what must stay as it was: `held`, or `a` itself through a
    weak reference (a strong one would be a second holder)."""
    watch.append((weakref.ref(a) if held is None else (lambda: held),
                  (a if held is None else held).tobytes()))
    return a


def _view_of_a_held_array(watch):
    held = _owning(REUSE_N)
    return _watched(watch, held[:], held)


def _base_of_a_held_view(watch):
    base = _owning(REUSE_N)
    _watched(watch, base, base[:])
    return base


def _read_only(watch):
    a = _owning(REUSE_N)
    a.flags.writeable = False
    return _watched(watch, a)


# Each row hands the call, as |fft_x|, an array that passes every test of
# the reuse but one; that one alone must keep it from being computed into.
REUSE_GUARDS = {
    "a view of an array held elsewhere": _view_of_a_held_array,
    "the base of a view held elsewhere": _base_of_a_held_view,
    "not an exact ndarray": lambda watch: _watched(watch, _owning(REUSE_N, cls=_Logged)),
    "too small": lambda watch: _watched(watch, _owning(32_767)),
    "another dtype": lambda watch: _watched(watch, _owning(REUSE_N, np.int64)),
    "read-only": _read_only,
}


@pytest.mark.parametrize("hand_out", REUSE_GUARDS.values(), ids=REUSE_GUARDS.keys())
def test_each_reuse_guard_keeps_its_operand_unwritten(ns, hand_out):
    watch = []
    _Logged.log = []
    stand_in = numpy_with(lambda data: _HandsOut(source=lambda: hand_out(watch)))
    x = _signal(REUSE_N)
    got, want = run_both(ns, stand_in, x)
    assert len(watch) == 2
    for get, before in watch:
        a = get()
        assert a is None or a.tobytes() == before
    assert_same(got, want, [x])
    assert _Logged.log in ([], ["/", "/"])


def test_integer_and_single_precision_spectra(ns):
    # abs keeps the integer dtype and the division widens it; a complex64
    # spectrum gives a float32 magnitude: each result type as NumPy makes it.
    x = _signal(32)
    for fft in (lambda d: np.rint(d * 10).astype(np.int64),
                lambda d: np.fft.fft(d).astype(np.complex64),
                lambda d: (d > 0)):
        got, want = run_both(ns, numpy_with(fft), x)
        assert_same(got, want, [x])


def _peak_bytes(f, x, fs):
    import tracemalloc
    f(x, fs)
    tracemalloc.start()
    try:
        result = f(x, fs)
        return tracemalloc.get_traced_memory()[1], result
    finally:
        tracemalloc.stop()


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.complex128])
@pytest.mark.parametrize("fs", [1000, 1000.0])
def test_large_signal_needs_no_more_memory_than_the_function_as_written(dtype, fs):
    # At this size NumPy reuses the interpreter's temporaries; kFFT does the
    # same, so its peak stays that of the Python function: one array more
    # would be 512 KiB at least, a few small integers held a little longer
    # are the only difference allowed.
    x = _signal(1 << 17, dtype)
    module_peak, got = _peak_bytes(modesift.kFFT, x, fs)
    plain_peak, want = _peak_bytes(kfft_as_written, x, fs)
    assert_same(got, want, [x])
    assert module_peak <= plain_peak + 4096, (module_peak, plain_peak)


# Whether a temporary is reused is decided once per process from what NumPy
# is, so each case runs in a fresh interpreter: there the first kFFT call
# meets whatever sys.modules["numpy"] holds.
_PROBE_SCRIPT = r'''
import sys, types
import numpy as np
import modesift

log = []

class Tripwire:
    """sys.modules["numpy"]: reading any attribute of it is a fault."""
    def __getattribute__(self, name):
        log.append(("numpy." + name,))
        raise RuntimeError("sys.modules['numpy'] was read")

class Magnitude:
    """An array look-alike whose len() and attributes raise."""
    def __init__(self, values):
        object.__setattr__(self, "values", values)
    def __len__(self):
        log.append(("len",))
        raise RuntimeError("len() of the magnitude")
    def __getattr__(self, name):
        log.append(("." + name,))
        raise RuntimeError("attribute of the magnitude")
    def __truediv__(self, other):
        log.append(("/", other))
        return Magnitude(self.values / other)
    def __mul__(self, other):
        log.append(("*", other))
        return Magnitude(self.values * other)
    def __getitem__(self, index):
        return self.values[index]

class Spectrum:
    def __init__(self, values):
        self.values = values
    def __abs__(self):
        return Magnitude(abs(self.values))

fake = types.SimpleNamespace(fft=types.SimpleNamespace(fft=lambda x: Spectrum(np.fft.fft(x))),
                             linspace=np.linspace)
CASE
x = np.sin(np.arange(40000) / 7.0)
modesift.np = fake
try:
    amp, fre = modesift.kFFT(x, 1000)
    got = ("ok", amp.tobytes(), fre.tobytes())
except Exception as e:
    got = (type(e).__name__, str(e))
got_log = log[:]
log.clear()
def plain(x, fs, np_):
    y = abs(np_.fft.fft(x))/len(x)*2
    amp = y[0:len(x)//2]
    fre = np_.linspace(0, len(x)//2-1, len(x)//2)/len(x)*fs
    return amp, fre
amp, fre = plain(x, 1000, fake)
want = ("ok", amp.tobytes(), fre.tobytes())
assert got_log == log == [("/", 40000), ("*", 2)], (got_log, log)
assert got == want, got[:1]
print("same")
'''


@pytest.mark.parametrize("numpy_entry", [
    # a module stand-in whose every read raises
    'sys.modules["numpy"] = Tripwire()',
    # one that names the look-alike as its array type
    'sys.modules["numpy"] = types.SimpleNamespace(ndarray=Magnitude, dtype=lambda code: np.dtype(code))',
])
def test_reuse_is_decided_without_running_anyones_code(numpy_entry):
    # At 40,000 samples the temporaries are large enough to reuse; the
    # decision must neither read sys.modules["numpy"] nor call the look-alike
    # magnitude, whose errors would otherwise be swallowed.
    import subprocess
    script = _PROBE_SCRIPT.replace("CASE", numpy_entry)
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0 and proc.stdout.strip() == "same", proc.stderr[-2000:]
