"""Stand-ins the benchmark binds in place of the libraries, and the helper
that binds them in `modesift` and in the Python baseline alike.

Two kinds:

* `fixed_kEMD(imf)`: a decomposer that returns a fixed IMF array, so that the
  drawing comparisons measure drawing, not EMD (which would swamp it);
* the glue stand-ins (`glue_plt_*`, `glue_EMD`, `glue_kEMD`, `glue_kFFT`):
  C-level callables and objects that accept the calls the bodies make and do
  next to nothing, so that what remains of a call is the module's own glue
  (binding, lookups, argument passing, traceback entries) or, for the
  baseline, the interpreter's.

The glue stand-ins are builtins or C-level objects (`"".format` takes any
arguments and returns "", a dict's `get` answers a fixed key, ...), so no
Python frame of the stand-in's own enters either side.

* the Python-level drawing stand-ins (`py_plt`): the same `plt`, figure and
  axes, but every drawing method is a Python function doing nothing, as
  Matplotlib's methods are Python functions: `plt.subplots` and `plt.show`
  module-level functions, `plot`, `set_xticks`, ... methods of a class, so
  each call enters a Python frame, and the cost of the glue is measured
  with the interpreter's own frames between its steps.
"""
import contextlib
import functools
import itertools
import types

import modesift

import bodies

_MISSING = object()

# Swallows any positional and keyword arguments, in C.
noop = "".format


def fixed_kEMD(imf):
    """kEMD(data) -> imf, whatever data is (a builtin call, no Python frame)."""
    holder = types.SimpleNamespace(imf=imf)
    return functools.partial(getattr, holder, "imf")


class FixedIMF(tuple):
    """The IMF array of the glue paths: rows are small ints, `shape` is fixed."""

    __slots__ = ()
    shape = (3,)


GLUE_IMF = FixedIMF((1, 2, 3))
GLUE_DATA = 0                      # a signal the glue stand-ins accept
GLUE_TIME = (0.0, 0.5, 1.0, 1.5)   # FsOrT as a time vector: no np.arange, fs = 2.0

# EMD() -> abs, and abs(data) -> data: the decomposer of the kEMD glue path.
glue_EMD = itertools.repeat(abs).__next__
# kEMD(data) -> GLUE_IMF for the drawing glue paths.
glue_kEMD = {GLUE_DATA: GLUE_IMF}.get
# kFFT(data, fs) -> a pair: divmod of the row (an int) by fs (a float).
glue_kFFT = divmod


def _axes():
    return types.SimpleNamespace(plot=noop, set_xticks=noop, set_xlabel=noop, set_ylabel=noop,
                                 set_title=noop)


def glue_plt(columns, show=noop):
    """A `plt` whose subplots(rows[, 2]) returns (fig, axes) for the glue IMF.

    `show` replaces plt.show: `int` makes `show(block=True)` raise a TypeError
    at the last statement of a drawing body, the deepest failure there is.
    """
    rows = GLUE_IMF.shape[0] + 1
    fig = types.SimpleNamespace(suptitle=noop)
    if columns == 1:
        axes = tuple(_axes() for _ in range(rows))
    else:
        axes = {(r, c): _axes() for r in range(rows) for c in range(2)}
    return types.SimpleNamespace(subplots={rows: (fig, axes)}.get, show=show)


@contextlib.contextmanager
def bound(**names):
    """Binds `names` in both `modesift` and the baseline for the duration;
    a value of None deletes the name. Everything is put back afterwards."""
    saved = []
    try:
        for target in (modesift, bodies):
            for name, value in names.items():
                saved.append((target, name, target.__dict__.get(name, _MISSING)))
                if value is None:
                    target.__dict__.pop(name, None)
                else:
                    setattr(target, name, value)
        yield
    finally:
        for target, name, old in reversed(saved):
            if old is _MISSING:
                target.__dict__.pop(name, None)
            else:
                setattr(target, name, old)


# -- Python-level callees --------------------------------------------------------

class PyAxes:
    """Axes whose drawing methods are Python methods, as Matplotlib's are."""

    def plot(self, *args, **kwargs):
        return None

    def set_xticks(self, ticks, labels=None, **kwargs):
        return None

    def set_xlabel(self, xlabel, fontdict=None, labelpad=None, **kwargs):
        return None

    def set_ylabel(self, ylabel, fontdict=None, labelpad=None, **kwargs):
        return None

    def set_title(self, label, fontdict=None, loc=None, pad=None, **kwargs):
        return None


class PyFigure:
    def suptitle(self, t, **kwargs):
        return None


def py_plt(columns, show=None):
    """A `plt` of Python functions: subplots(rows[, 2]) returns (fig, axes)
    for the glue IMF; `show` as in glue_plt (None: a Python function that
    does nothing)."""
    rows = GLUE_IMF.shape[0] + 1
    fig = PyFigure()
    if columns == 1:
        axes = tuple(PyAxes() for _ in range(rows))
    else:
        axes = {(r, c): PyAxes() for r in range(rows) for c in range(2)}
    result = {rows: (fig, axes)}

    def subplots(nrows=1, ncols=1, **kwargs):
        return result[nrows]

    def py_show(*, block=None):
        return None

    return types.SimpleNamespace(subplots=subplots, show=show or py_show)
