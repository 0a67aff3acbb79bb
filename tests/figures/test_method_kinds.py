"""`fig.suptitle(...)`, `axes[k].plot(...)` and the other drawing calls are
method calls: whatever kind of attribute the drawing objects carry (plain
functions of the class, attributes of the instance that shadow them, static
and class methods, callable objects, properties, a class that answers every
attribute itself, a class with slots), each call reaches the same callable
with the same arguments, and a plain function gets the very object as its
first argument."""
import numpy as np
import pytest

from standins import DATA, N_SAMPLES, Array, Recorder, assert_calls, call, fixed_imf
from test_call_order import RATE, expected_pemd, expected_pemdandfft, rate_axis
from tracebacks import module_entries

METHODS = ("suptitle", "plot", "set_xticks", "set_xlabel", "set_ylabel", "set_title")


def _recording(name):
    def method(self, *args, **kwargs):
        assert self._rec.cells.get(self._where, self) is self, f"{name} called on another object"
        self._rec.record(self._where, name, args, kwargs)

    return method


class Plain:
    def __init__(self, rec, where):
        self._rec, self._where = rec, where


for _name in METHODS:
    setattr(Plain, _name, _recording(_name))


class Slotted:
    __slots__ = ("_rec", "_where")

    def __init__(self, rec, where):
        self._rec, self._where = rec, where


for _name in METHODS:
    setattr(Slotted, _name, _recording(_name))


class Shadowed(Plain):
    """The class's functions refuse; the instance's own attributes answer."""

    def __init__(self, rec, where):
        super().__init__(rec, where)
        for name in METHODS:
            self.__dict__[name] = self._bound_by_hand(name)

    def _bound_by_hand(self, name):
        def method(*args, **kwargs):
            self._rec.record(self._where, name, args, kwargs)

        return method


def _refuse(self, *args, **kwargs):
    raise AssertionError("the class's function was called past the instance's attribute")


for _name in METHODS:
    setattr(Shadowed, _name, _refuse)


# The drawing object last handed out (by `subplots` or by `axes[key]`): a
# static or class method cannot see the object it is called through.
_current = [None]


class _Callable:
    """A class attribute that is called but is no descriptor: no object goes first."""

    def __init__(self, body):
        self.body = body

    def __call__(self, *args, **kwargs):
        self.body(*args, **kwargs)


def _kinds_of_descriptors(kind):
    class Cell:
        def __init__(self, rec, where):
            self._rec, self._where = rec, where

    for name in METHODS:
        def record(name=name):
            def body(*args, **kwargs):
                cell = _current[0]
                cell._rec.record(cell._where, name, args, kwargs)

            return body

        if kind == "staticmethod":
            setattr(Cell, name, staticmethod(record()))
        elif kind == "classmethod":
            def with_class(cls, *args, _body=record(), **kwargs):
                assert cls is Cell
                _body(*args, **kwargs)

            setattr(Cell, name, classmethod(with_class))
        elif kind == "callable object":
            setattr(Cell, name, _Callable(record()))
        elif kind == "property":
            setattr(Cell, name, property(lambda self, body=record(): body))
    Cell.__name__ = kind.replace(" ", "_")
    return Cell


class Answering:
    """No drawing attribute of its own: `__getattr__` makes each one."""

    def __init__(self, rec, where):
        self._rec, self._where = rec, where

    def __getattr__(self, name):
        if name not in METHODS:
            raise AttributeError(name)

        def method(*args, **kwargs):
            self._rec.record(self._where, name, args, kwargs)

        return method


KINDS = {
    "plain functions": Plain,
    "slots": Slotted,
    "instance attributes": Shadowed,
    "staticmethod": _kinds_of_descriptors("staticmethod"),
    "classmethod": _kinds_of_descriptors("classmethod"),
    "callable object": _kinds_of_descriptors("callable object"),
    "property": _kinds_of_descriptors("property"),
    "__getattr__": Answering,
}


class _Rec(Recorder):
    def __init__(self):
        super().__init__()
        self.cells = {}


class _Axes:
    def __init__(self, rec, cell_type):
        self._rec, self._cell_type = rec, cell_type

    def __getitem__(self, key):
        cell = self._cell_type(self._rec, key)
        self._rec.cells[key] = cell
        _current[0] = cell
        return cell


class _Plt:
    def __init__(self, rec, cell_type):
        self._rec = rec
        self.fig = cell_type(rec, "fig")
        rec.cells["fig"] = self.fig
        self.axes = _Axes(rec, cell_type)

    def subplots(self, *args, **kwargs):
        self._rec.record("plt", "subplots", args, kwargs)
        _current[0] = self.fig
        return self.fig, self.axes

    def show(self, *args, **kwargs):
        self._rec.record("plt", "show", args, kwargs)


@pytest.mark.parametrize("func", ["pEMD", "pEMDandFFT"])
@pytest.mark.parametrize("kind", list(KINDS))
def test_every_kind_of_method_gets_the_same_calls(ns, kind, func):
    rec = _Rec()
    imf = fixed_imf(2)
    spectra = []
    real_kfft = ns.kFFT

    def kfft(*args, **kwargs):
        rec.record("kFFT", "kFFT", args, kwargs)
        spectra.append(real_kfft(*args, **kwargs))
        return spectra[-1]

    def kemd(*args, **kwargs):
        rec.record("kEMD", "kEMD", args, kwargs)
        return imf

    ns.plt, ns.kFFT, ns.kEMD = _Plt(rec, KINDS[kind]), kfft, kemd
    data = DATA.copy()

    assert call(func, data, RATE) is imf

    t = Array(rate_axis(RATE, N_SAMPLES))
    if func == "pEMD":
        expected = expected_pemd(2, data, t, imf)
    else:
        expected = expected_pemdandfft(2, data, t, RATE, imf, rec.log, spectra)
    got = [(c.where, c.name) for c in rec.log]
    assert got == [(e[0], e[1]) for e in expected]
    assert_calls(rec.log, expected)


def test_a_failing_attribute_lookup_carries_the_statement_line(ns):
    class NoPlot(Plain):
        def __getattribute__(self, name):
            if name == "plot" and object.__getattribute__(self, "_where") == 1:
                raise LookupError("no plot here")
            return object.__getattribute__(self, name)

    rec = _Rec()
    ns.plt, ns.kEMD = _Plt(rec, NoPlot), lambda data: fixed_imf(2)
    with pytest.raises(LookupError) as info:
        call("pEMD", DATA.copy(), RATE)
    assert module_entries(info.value) == [("modesift.pEMD", 92)]
    # The label of that row was never made: the lookup came first.
    assert [c.name for c in rec.log][-1] == "set_xticks"


def test_the_time_axis_and_the_spectrum_call_numpy_through_any_namespace(ns):
    """`np.arange`, `np.fft.fft` and `np.linspace` with `np` a plain object
    whose class carries the functions: called without the object."""

    class NumpyLike:
        arange = staticmethod(np.arange)
        linspace = staticmethod(np.linspace)

        class fft:
            fft = staticmethod(np.fft.fft)

    ns.np = NumpyLike()
    amp, fre = ns.kFFT(DATA.copy(), RATE)
    ns.np = np
    want_amp, want_fre = ns.kFFT(DATA.copy(), RATE)
    assert np.array_equal(amp, want_amp) and np.array_equal(fre, want_fre)
