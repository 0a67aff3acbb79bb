"""The stand-ins of every test folder: objects bound in the module namespace
in place of `np`, `plt`, `EMD`, `kEMD` and `kFFT` (through the `ns` fixture,
which puts the real ones back), so that a call can be observed and steered.

- Reached, Fault, raiser, NullResult, null_result, Anything, numpy_with: what a stand-in
  raises or hands back;
- kfft_as_written: kFFT's statements as a Python function, the reference of
  every kFFT result;
- failing_decomposer: an `EMD` whose construction or call raises;
- BindingProbe: stops a bound call with the objects its body received;
- Recorder and its RecordingPlt, KFFTSpy, KEMDStandIn: log every drawing call
  in order, with matchers for the logged arguments;
- Rig: every object a body reaches made once and kept, so that reference
  counts can be compared, and any operation made to fail by its occurrence.
"""
import collections
import ctypes
import sys
import types

import numpy

import modesift

FUNCTIONS = ("kEMD", "kFFT", "pEMD", "pEMDandFFT")
FUNCS = {name: getattr(modesift, name) for name in FUNCTIONS}
SECOND = {"kFFT": "fs", "pEMD": "FsOrT", "pEMDandFFT": "FsOrT"}

# A small signal and a time vector of the same length. Passed as FsOrT the
# list is the vector case: `t` is the list itself and nothing is computed
# from it but, in pEMDandFFT, the rate 1 / (t[1] - t[0]).
SIGNAL = [0.0, 1.0, 0.0, -1.0, 0.0, 1.0, 0.0, -1.0]
TIMES = [0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5]


# ---------------------------------------------------------------------------
# what stand-ins raise and hand back

class Reached(Exception):
    """Raised by a stand-in: the body got there, holding these objects."""


class Fault(Exception):
    """Raised by a stand-in at the operation a case picked. It holds only a
    text: once caught and dropped it keeps no object of the call alive."""


def raiser(exc):
    """A callable that raises `exc` (the very object) whatever it gets."""

    def call(*args, **kwargs):
        raise exc

    return call


def numpy_with(fft=None, linspace=None):
    """A stand-in `np`: NumPy's fft.fft, linspace and arange, but for the
    replacements given."""
    return types.SimpleNamespace(
        fft=types.SimpleNamespace(fft=numpy.fft.fft if fft is None else fft),
        linspace=numpy.linspace if linspace is None else linspace, arange=numpy.arange)


class Anything:
    """Accepts every attribute, call and index; records the calls."""

    def __init__(self, log, name="obj"):
        self._log = log
        self._name = name

    def __getattr__(self, attr):
        return Anything(self._log, self._name + "." + attr)

    def __getitem__(self, key):
        return Anything(self._log, "%s[%r]" % (self._name, key))

    def __call__(self, *args, **kwargs):
        self._log.append((self._name, args, kwargs))

# --- A callable whose call returns NULL without setting an exception. ---
# No pure-Python object can do that; ctypes can build a heap type whose
# tp_call slot is a C callback returning NULL.

class _Slot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("pfunc", ctypes.c_void_p)]


class _TypeTemplate(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("basicsize", ctypes.c_int),
                ("itemsize", ctypes.c_int), ("flags", ctypes.c_uint),
                ("slots", ctypes.POINTER(_Slot))]


_TERNARY = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p,
                            ctypes.c_void_p, ctypes.c_void_p)


@_TERNARY
def _null_call(self, args, kwargs):
    return None  # NULL, and no exception set


_Py_tp_call = 50  # from CPython's typeslots.h
_slots = (_Slot * 2)(_Slot(_Py_tp_call, ctypes.cast(_null_call, ctypes.c_void_p)),
                     _Slot(0, None))
_template = _TypeTemplate(b"standins.NullResult", object.__basicsize__, 0, 0, _slots)
_new_type = ctypes.pythonapi.PyType_FromSpec
_new_type.restype = ctypes.py_object
_new_type.argtypes = [ctypes.POINTER(_TypeTemplate)]

# Instances of NullResult return NULL without an error when called.
NullResult = _new_type(ctypes.byref(_template))


# A built-in function that does the same through vectorcall, the path a C
# callee of the host's own types takes: a METH_O function, whose vectorcall
# hands back what its C function returned, unchecked.
class _MethodDef(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("meth", ctypes.c_void_p),
                ("flags", ctypes.c_int), ("doc", ctypes.c_char_p)]


@ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
def _null_one_argument(self, arg):
    return None  # NULL, and no exception set


_METH_O = 0x0008  # from CPython's methodobject.h
_method_def = _MethodDef(b"null_result", ctypes.cast(_null_one_argument, ctypes.c_void_p), _METH_O, None)
_new_function = ctypes.pythonapi.PyCFunction_NewEx
_new_function.restype = ctypes.py_object
_new_function.argtypes = [ctypes.POINTER(_MethodDef), ctypes.py_object, ctypes.py_object]

# Calling null_result(x) returns NULL without an error, through vectorcall.
null_result = _new_function(ctypes.byref(_method_def), None, None)


# ---------------------------------------------------------------------------
# kFFT's statements

def kfft_as_written(data, fs, np=numpy):
    """kFFT as a Python function, statement for statement, with `np` for the
    module's `np`: its results, exceptions and (locals held to the end) its
    peak memory are what kFFT's must be."""
    fft_x = np.fft.fft(data)
    y = abs(fft_x)/len(data)*2
    label_x = np.linspace(0, int(len(data)//2)-1, int(len(data)//2))
    amp = y[0:int(len(data)//2)]
    fre = label_x/len(data)*fs
    return amp, fre


# ---------------------------------------------------------------------------
# decomposers

def failing_decomposer(err, in_constructor):
    """An `EMD` class whose construction (in_constructor) or whose instances'
    call raises `err`, the very object."""

    class Decomposer:
        def __init__(self):
            if in_constructor:
                raise err

        def __call__(self, data):
            raise err

    return Decomposer


# ---------------------------------------------------------------------------
# BindingProbe: where a bound call's body first holds both parameters

class _Magnitudes:
    """kFFT's fft_x and what statement 51 makes of it: every step gives itself."""

    def __abs__(self):
        return self

    def __truediv__(self, other):
        return self

    def __mul__(self, other):
        return self

    def __getitem__(self, key):
        return self


class _Bins:
    """kFFT's label_x: `label_x / len(data) * fs` is the one place fs is used."""

    def __init__(self, probe):
        self.probe = probe

    def __truediv__(self, n):
        return self

    def __mul__(self, fs):
        raise Reached(self.probe.transformed[-1], fs)


class _Decomposer:
    def __call__(self, data):
        raise Reached(data, None)


class _FirstPlotAxes(Anything):
    def __getitem__(self, key):
        return self

    def plot(self, x, y, *rest, **kwargs):
        # The first plot of both drawing functions is plot(t, data).
        raise Reached(y, x)


class BindingProbe:
    """Stand-ins for `np`, `EMD`, `kEMD` and `plt` that stop a bound call
    where its body first holds both parameters and raise Reached(data,
    second) with the very objects (kEMD: Reached(data, None), from the
    decomposer). `log` has an entry for each stand-in the body reached, so
    it stays empty as long as no body ran; `transformed` holds what kFFT
    handed to the transform."""

    def __init__(self):
        self.log = []
        self.transformed = []
        self.np = types.SimpleNamespace(fft=types.SimpleNamespace(fft=self._fft),
                                        linspace=self._linspace)
        self.plt = types.SimpleNamespace(subplots=self._subplots, show=self._show)

    def install(self, ns):
        ns.np, ns.plt, ns.EMD, ns.kEMD = self.np, self.plt, self._EMD, self._kEMD

    def _fft(self, data):
        self.log.append(("fft", data))
        self.transformed.append(data)
        return _Magnitudes()

    def _linspace(self, *args):
        self.log.append(("linspace", args))
        return _Bins(self)

    def _EMD(self):
        self.log.append(("EMD",))
        return _Decomposer()

    def _kEMD(self, data):
        self.log.append(("kEMD", data))
        return numpy.zeros((2, len(data)))

    def _subplots(self, *args, **kwargs):
        self.log.append(("subplots", args, kwargs))
        return Anything(self.log, "fig"), _FirstPlotAxes(self.log, "axes")

    def _show(self, *args, **kwargs):
        self.log.append(("show", args, kwargs))


# ---------------------------------------------------------------------------
# Recorder: every drawing call, in order, on a fixed signal and decomposition

N_SAMPLES = 8
DATA = numpy.array([0.5, 1.0, -0.25, 2.0, 0.0, -1.5, 0.75, 1.25])


def fixed_imf(rows, n=N_SAMPLES):
    """A deterministic IMF array: `rows` components of `n` samples each."""
    k = numpy.arange(n, dtype=float)
    return numpy.array([numpy.cos((r + 1) * k) * (r + 1) for r in range(rows)])


Call = collections.namedtuple("Call", "where name args kwargs")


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
            self.raised = Fault(f"{name} #{self._counts[name]}")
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


DrawingRig = collections.namedtuple("DrawingRig", "rec plt kfft kemd real_kemd")


def call(func, *args, **kwargs):
    return FUNCS[func](*args, **kwargs)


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
        self.values = numpy.asarray(values)

    def match(self, actual):
        return (
            isinstance(actual, numpy.ndarray)
            and actual.dtype == self.values.dtype
            and numpy.array_equal(actual, self.values)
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


# ---------------------------------------------------------------------------
# Rig: every object a body reaches, made once
#
# Every object a stand-in hands to the module is made once, in `Rig.__init__`,
# and kept in `Rig.made`, so that its reference count can be read before and
# after a call. A case makes one chosen operation fail by naming it and its
# occurrence in the call (`fail=("plot", 2)`: the second `plot` raises Fault).

N = 8      # samples of the stand-in signal
ROWS = 2   # components of the stand-in IMF array


class Stub:
    """A made object whose listed operations report to the rig and hand back
    other made objects: ops maps an operation ("abs", "truediv", ...) to
    (the name the rig counts it under, the name of the made result)."""

    def __init__(self, rig, name, **ops):
        self._rig, self._name, self._ops = rig, name, ops

    def _do(self, what):
        op, result = self._ops[what]
        self._rig.hit(op)
        return self._rig.made[result]

    def __abs__(self):
        return self._do("abs")

    def __truediv__(self, other):
        return self._do("truediv")

    def __rtruediv__(self, other):
        return self._do("rtruediv")

    def __mul__(self, other):
        return self._do("mul")

    def __sub__(self, other):
        return self._do("sub")

    def __getitem__(self, key):
        return self._do("getitem")

    def __call__(self, *args, **kwargs):
        return self._do("call")

    def __repr__(self):
        return "<%s>" % self._name


class Bare:
    """A result with no subscription at all."""


class Signal:
    """The signal: only its length is ever asked for by the bodies."""

    def __init__(self, rig):
        self._rig = rig

    def __len__(self):
        self._rig.hit("len")
        return N


class Rate(float):
    """A sampling rate (a float, so the number case) that reports each `1 / rate`."""

    def __rtruediv__(self, other):
        self._rig.hit("rdiv")
        return float.__rtruediv__(self, other)


class Rows(int):
    """imfNum: an int that reports `imfNum + 1` and `imfNum - 1`."""

    def __add__(self, other):
        self._rig.hit("rows_add")
        return int(self) + other

    def __sub__(self, other):
        self._rig.hit("rows_sub")
        return self._rig.made["last_index"]


class Judge:
    """Stands for `imfNum - 1` where the last-row test must fail at its truth value."""

    def __init__(self, rig):
        self._rig = rig

    def __eq__(self, other):
        self._rig.hit("eq")
        return self._rig.made["verdict"]

    __hash__ = None


class Verdict:
    def __init__(self, rig):
        self._rig = rig

    def __bool__(self):
        self._rig.hit("bool")
        return False


class IMF:
    """The decomposition: a shape and an iteration over the made rows."""

    def __init__(self, rig):
        self._rig = rig

    @property
    def shape(self):
        self._rig.hit("shape")
        return self._rig.made["shape"]

    def __iter__(self):
        self._rig.hit("iter")
        rows = self._rig.made["row_iter"]
        rows.position = 0
        return rows


class RowIter:
    def __init__(self, rig):
        self._rig = rig
        self.position = 0

    def __iter__(self):
        return self

    def __next__(self):
        self._rig.hit("next")
        rows = self._rig.made["rows"]
        if self.position >= len(rows):
            raise StopIteration
        self.position += 1
        return rows[self.position - 1]


class Cell:
    """One axes of the grid: every drawing call reports and returns `drawn`."""

    def __init__(self, rig):
        self._rig = rig

    def _draw(self, op):
        self._rig.hit(op)
        return self._rig.made["drawn"]

    def plot(self, *args, **kwargs):
        return self._draw("plot")

    def set_xticks(self, ticks):
        return self._draw("set_xticks")

    def set_xlabel(self, text):
        return self._draw("set_xlabel")

    def set_ylabel(self, text):
        return self._draw("set_ylabel")

    def set_title(self, text):
        return self._draw("set_title")


class Grid:
    """The axes container: a made Cell for every key the bodies use."""

    def __init__(self, rig):
        self._rig = rig

    def __getitem__(self, key):
        self._rig.hit("axes_item")
        return self._rig.cells[key]


class Figure:
    def __init__(self, rig):
        self._rig = rig

    def suptitle(self, text):
        self._rig.hit("suptitle")
        return self._rig.made["titled"]


class Numpy:
    """`np`: fft.fft, linspace and arange, each returning made objects."""

    def __init__(self, rig):
        self._rig = rig
        self.fft = types.SimpleNamespace(fft=self._fft)

    def _fft(self, data):
        self._rig.hit("fft")
        return self._rig.made["fft_x"]

    def linspace(self, start, stop, num):
        self._rig.hit("linspace")
        return self._rig.made["label_x"]

    def arange(self, start, stop, step):
        self._rig.hit("arange")
        return self._rig.made["ramp"]


class Pylab:
    """`plt`: subplots and show."""

    def __init__(self, rig):
        self._rig = rig

    def subplots(self, *args):
        self._rig.hit("subplots")
        return self._rig.made["grid"]

    def show(self, **kwargs):
        self._rig.hit("show")
        return self._rig.made["shown"]


class SpectrumMaker:
    """`kFFT`: the signal's spectrum first, then `row_spectrum` for every row."""

    def __init__(self, rig):
        self._rig = rig

    def __call__(self, data, fs):
        self._rig.hit("kFFT")
        return self._rig.made["spectrum" if self._rig.counts["kFFT"] == 1 else "row_spectrum"]


class Rig:
    def __init__(self):
        self.fail = None
        self.hooks = {}
        self.counts = collections.Counter()
        m = self.made = {}
        m["data"] = Signal(self)
        m["rate"] = Rate(1000.0)
        m["rate"]._rig = self
        m["times"] = Stub(self, "times", getitem=("t_item", "t_entry"))
        m["t_entry"] = Stub(self, "t_entry", sub=("t_sub", "interval"))
        m["interval"] = Stub(self, "interval", rtruediv=("t_div", "fs"))
        m["fs"] = Stub(self, "fs")
        # kEMD's decomposer
        m["decomposer"] = Stub(self, "decomposer", call=("decompose", "imf"))
        m["EMD"] = Stub(self, "EMD", call=("EMD", "decomposer"))
        # kFFT's chain of array results
        m["np"] = Numpy(self)
        m["fft_x"] = Stub(self, "fft_x", abs=("abs", "magnitude"))
        m["magnitude"] = Stub(self, "magnitude", truediv=("magnitude_div", "ratio"))
        m["ratio"] = Stub(self, "ratio", mul=("ratio_mul", "y"))
        m["y"] = Stub(self, "y", getitem=("y_slice", "amp"))
        m["label_x"] = Stub(self, "label_x", truediv=("label_div", "fraction"))
        m["fraction"] = Stub(self, "fraction", mul=("fre_mul", "fre"))
        m["amp"] = Stub(self, "amp")
        m["fre"] = Stub(self, "fre")
        m["bare"] = Bare()
        # the drawing functions
        m["ramp"] = Stub(self, "ramp", getitem=("ramp_slice", "t"))
        m["t"] = Stub(self, "t")
        m["imf"] = IMF(self)
        m["imfNum"] = Rows(ROWS)
        m["imfNum"]._rig = self
        m["last_index"] = ROWS - 1
        m["shape"] = Stub(self, "shape", getitem=("shape_item", "imfNum"))
        m["rows"] = [Stub(self, "row%d" % i) for i in range(ROWS)]
        m["row_iter"] = RowIter(self)
        m["plt"] = Pylab(self)
        m["fig"] = Figure(self)
        m["axes"] = Grid(self)
        m["grid"] = (m["fig"], m["axes"])
        m["titled"] = Stub(self, "titled")
        m["drawn"] = Stub(self, "drawn")
        m["shown"] = Stub(self, "shown")
        m["spectrum"] = (m["amp"], m["fre"])
        m["kEMD"] = Stub(self, "kEMD", call=("kEMD", "imf"))
        m["kFFT"] = SpectrumMaker(self)
        m["row_spectrum"] = m["spectrum"]
        m["judge"] = Judge(self)
        m["verdict"] = Verdict(self)
        self.cells = {}
        for row in range(ROWS + 1):
            self.cells[row] = Cell(self)
            for col in (0, 1):
                self.cells[row, col] = Cell(self)
        m["cells"] = self.cells

    def hit(self, op):
        self.counts[op] += 1
        at = (op, self.counts[op])
        if self.fail == at:
            raise Fault(op)
        hook = self.hooks.get(at)
        if hook is not None:
            hook()

    def install(self, ns):
        """Binds the stand-ins in the module namespace (the `ns` fixture undoes it)."""
        self.ns = ns
        for name in ("np", "plt", "EMD", "kEMD", "kFFT"):
            setattr(ns, name, self.made[name])

    def tracked(self):
        """Every made object, and the cells, by name."""
        out = dict(self.made)
        out.pop("cells")
        out.pop("last_index")  # a small int by default: shared, its count says nothing
        for key, cell in self.cells.items():
            out["cell%r" % (key,)] = cell
        out["rows_list"] = self.made["rows"]
        for i, row in enumerate(self.made["rows"]):
            out["row%d" % i] = row
        return out

    def refcounts(self):
        return {name: sys.getrefcount(obj) for name, obj in self.tracked().items()}
