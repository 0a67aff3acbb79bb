"""Stand-ins and probes shared by the call-interface tests.

The stand-ins replace module-level names (`np`, `plt`, `EMD`, `kEMD`, ...)
through the `ns` fixture, so that a call can be observed without any real
numerics or figures: each one records what it was handed, and most of them
stop the body by raising `Reached` with the objects they saw.
"""
import ctypes
import types

import numpy

FUNCTIONS = ("kEMD", "kFFT", "pEMD", "pEMDandFFT")
SECOND = {"kFFT": "fs", "pEMD": "FsOrT", "pEMDandFFT": "FsOrT"}

# A small signal and a time vector of the same length. Passed as FsOrT the
# list is the vector case: `t` is the list itself and nothing is computed
# from it but, in pEMDandFFT, the rate 1 / (t[1] - t[0]).
SIGNAL = [0.0, 1.0, 0.0, -1.0, 0.0, 1.0, 0.0, -1.0]
TIMES = [0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5]


class Reached(Exception):
    """Raised by a stand-in: the body got there, holding these objects."""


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


class _FirstPlotAxes(Anything):
    def __getitem__(self, key):
        return self

    def plot(self, x, y, *rest, **kwargs):
        # The first plot of both drawing functions is plot(t, data).
        raise Reached(y, x)


class FirstPlotProbe:
    """Stands in for `plt`: the first plot call raises Reached(data, t)."""

    def __init__(self, log):
        self.log = log

    def subplots(self, *args, **kwargs):
        self.log.append(("subplots", args, kwargs))
        return Anything(self.log, "fig"), _FirstPlotAxes(self.log, "axes")

    def show(self, *args, **kwargs):
        self.log.append(("show", args, kwargs))


class _Bins:
    def __init__(self, owner):
        self.owner = owner

    def __truediv__(self, n):
        return self

    def __mul__(self, fs):
        # label_x / len(data) * fs: the one place kFFT uses fs.
        raise Reached(self.owner.transformed[0], fs)


class SpectrumProbe:
    """Stands in for `np` inside kFFT: records the signal handed to the
    transform and raises Reached(data, fs) at the multiplication by fs."""

    def __init__(self):
        self.transformed = []
        self.fft = types.SimpleNamespace(fft=self._fft)

    def _fft(self, data):
        self.transformed.append(data)
        return numpy.zeros(len(data), complex)

    def linspace(self, *args):
        return _Bins(self)


def raiser(exc):
    """A callable that raises `exc` (the very object) whatever it gets."""

    def call(*args, **kwargs):
        raise exc

    return call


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
_template = _TypeTemplate(b"callable_probes.NullResult", object.__basicsize__, 0, 0, _slots)
_new_type = ctypes.pythonapi.PyType_FromSpec
_new_type.restype = ctypes.py_object
_new_type.argtypes = [ctypes.POINTER(_TypeTemplate)]

# Instances of NullResult return NULL without an error when called.
NullResult = _new_type(ctypes.byref(_template))
