"""The native decomposition engine: PyEMD's EMD, EEMD and CEEMDAN computed
in C++ (modesift_tools._sift), the same arrays bit for bit, several times
faster, the interpreter lock released for the work and the ensembles on
every core.

- `emd(data)`: PyEMD's ``EMD()(data)``, so what `modesift.kEMD` returns.
- `emd_many(signals)`: `emd` of each, on threads, in order.
- `eemd(data, seed=...)`, `ceemdan(data, seed=...)`: PyEMD's serial EEMD
  and CEEMDAN after ``noise_seed(seed)``, on any number of threads.

The settings are PyEMD's own (`SETTINGS`). Each function checks its input
before any work and says what is wrong; see docs/companion.md."""
import functools
import numbers
import os
import warnings

import numpy as np

from . import _sift

__all__ = ["Info", "SETTINGS", "available_cpus", "ceemdan", "eemd", "emd", "emd_many", "numerics"]

# PyEMD's EMD settings and their defaults.
SETTINGS = {
    "spline_kind": "cubic",
    "nbsym": 2,
    "extrema_detection": "simple",
    "std_thr": 0.2,
    "svar_thr": 0.001,
    "energy_ratio_thr": 0.2,
    "total_power_thr": 0.005,
    "range_thr": 0.001,
    "FIXE": 0,
    "FIXE_H": 0,
    "MAX_ITERATION": 1000,
}
# Accepted so that EMD(**settings) carries over; PyEMD itself ignores them.
IGNORED = ("DTYPE", "scale_factor")

# The order the engine takes them in.
_THRESHOLDS = ("std_thr", "svar_thr", "energy_ratio_thr", "total_power_thr", "range_thr")
_COUNTS = (("nbsym", 1), ("FIXE", 0), ("FIXE_H", 0), ("MAX_ITERATION", 1))


# -- input checks ----------------------------------------------------------------------


def _whole(value, name, least):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < least:
        raise ValueError("%s must be a whole number >= %d, not %r" % (name, least, value))
    return int(value)


def _number(value, name):
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not np.isfinite(value) or value < 0:
        raise ValueError("%s must be a finite number >= 0, not %r" % (name, value))
    return float(value)


def _settings(settings):
    unknown = sorted(set(settings) - set(SETTINGS) - set(IGNORED))
    if unknown:
        raise TypeError("unknown setting %r (PyEMD's EMD settings are %s)" % (unknown[0], ", ".join(SETTINGS)))
    s = dict(SETTINGS, **{k: v for k, v in settings.items() if k not in IGNORED})
    for name in ("spline_kind", "extrema_detection"):
        if s[name] != SETTINGS[name]:
            raise ValueError("%s must be %r, the one kind the engine computes, not %r"
                             % (name, SETTINGS[name], s[name]))
    numbers_ = tuple(_number(s[name], name) for name in _THRESHOLDS)
    counts = {name: _whole(s[name], name, least) for name, least in _COUNTS}
    return (counts["nbsym"], *numbers_, counts["FIXE"], counts["FIXE_H"], counts["MAX_ITERATION"])


def _array(data, name):
    """`data` as a 1-D array of real numbers, at least 2 of them, all finite."""
    arr = np.asarray(data)
    kind = arr.dtype.kind
    if kind == "b":
        raise TypeError("%s must be numbers, not booleans" % name)
    if kind == "c":
        raise TypeError("%s must be real, not complex" % name)
    if kind not in "fiu":
        raise TypeError("%s must be an array of real numbers, not of %s" % (name, arr.dtype))
    if arr.dtype == np.float16:
        raise TypeError("%s is float16, too coarse for a decomposition: convert it with .astype(np.float32)" % name)
    if arr.ndim != 1:
        raise ValueError("%s must be 1-D (one signal), not %d-D" % (name, arr.ndim))
    if arr.size < 2:
        raise ValueError("%s needs at least 2 samples, not %d" % (name, arr.size))
    if kind == "f" and not np.isfinite(arr).all():
        bad = int(np.argmax(~np.isfinite(arr)))
        raise ValueError("%s holds a value that is not finite (%r at index %d)" % (name, arr[bad].item(), bad))
    return arr


def _signal(arr, name="data", extended=True):
    """A checked array as the engine takes it: C-contiguous, aligned (an
    array Dask received may not be), in native byte order, float32,
    float64 or (`extended`) long double; integers as float64, which is how
    PyEMD computes them."""
    if arr.dtype.kind in "iu":
        dtype = np.float64
    elif not extended and arr.dtype.itemsize > 8:
        raise TypeError("%s is %s: this function computes in float64, as PyEMD does; convert it with "
                        ".astype(np.float64)" % (name, arr.dtype))
    else:
        dtype = arr.dtype.newbyteorder("=")
    return np.require(arr, dtype=dtype, requirements=["C_CONTIGUOUS", "ALIGNED"])


def _times(T, n):
    """T checked, then left aside: with "simple" extrema PyEMD replaces it by
    the sample index, and so does the engine."""
    if T is None:
        return
    t = np.asarray(T)
    if t.dtype.kind not in "fiu" or t.ndim != 1:
        raise ValueError("T must be a 1-D array of real times")
    if t.size != n:
        raise ValueError("T has %d times for %d samples" % (t.size, n))
    if not np.isfinite(t).all() or not (np.diff(t) > 0).all():
        raise ValueError("T must be finite and strictly increasing")


def _max_imf(max_imf):
    if isinstance(max_imf, bool) or not isinstance(max_imf, numbers.Integral):
        raise TypeError("max_imf must be a whole number, not %r" % (max_imf,))
    return int(max_imf)


def available_cpus():
    """The CPUs this process may run on: the default number of threads."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not Linux
        return os.cpu_count() or 1


def _threads(threads):
    return available_cpus() if threads is None else _whole(threads, "threads", 1)


def _random_state(seed):
    """numpy.random.RandomState(seed)'s state, from which the engine draws."""
    _, key, pos, has_gauss, gauss = np.random.RandomState(seed).get_state()
    return np.ascontiguousarray(key, dtype=np.uint32).tobytes(), int(pos), bool(has_gauss), float(gauss)


# -- the host's numerics -------------------------------------------------------------------


def _sum_block():
    """0 where np.sum of a long array is one pairwise sum; NumPy's buffer
    size where it adds the buffer's pairwise sums one after another; None
    where neither."""
    rng = np.random.RandomState(20270104)
    block = np.getbufsize()
    for _ in range(20):
        a = rng.standard_normal(2 * block + 1) * 10.0 ** rng.randint(-8, 9, 2 * block + 1)
        whole, blocks = _sift.pairwise_sum(a, 0), _sift.pairwise_sum(a, block)
        if whole != blocks:
            total = np.sum(a)
            return 0 if total == whole else block if total == blocks else None
    return 0


def _solve3(block, weak):
    """How this host's PyEMD solves cubic_spline_3pts' system, found by
    asking it: the first of the engine's ways that gives its every bit, or
    None."""
    from PyEMD.splines import cubic_spline_3pts

    rng = np.random.RandomState(3)
    cases = []
    for _ in range(40):
        x0 = int(rng.randint(0, 50))
        x1 = x0 + int(rng.randint(1, 200))
        x2 = x1 + int(rng.randint(1, 200))
        y = rng.standard_normal(3) * 10.0 ** rng.randint(-4, 5)
        _, q = cubic_spline_3pts(np.array([x0, x1, x2], dtype=np.float64), y, np.arange(x2 + 1, dtype=np.float64))
        cases.append(((x0, x1, x2), tuple(y), q.tolist()))
    for way in range(3):
        if all(_sift.spline_3pts(x, y, (block, weak, way)) == q for x, y, q in cases):
            return way
    return None


@functools.lru_cache(maxsize=None)
def numerics():
    """(sum_block, weak_scalars, solve3): how this host's NumPy sums long
    arrays, promotes a Python float meeting a float32 value, and (through
    PyEMD) solves a three-knot spline's system, where the engine must do the
    same to give PyEMD's bits. Found out once, at the first call."""
    weak = type(np.float32(1) * 1.0) is np.float32
    block = _sum_block()
    solve3 = _solve3(block or 0, weak)
    if block is None or solve3 is None:
        warnings.warn("this host's NumPy sums or solves in an order the engine does not know: its results may "
                      "differ from PyEMD's in the last bits", RuntimeWarning, stacklevel=3)
    return block or 0, weak, solve3 or 0


# -- progress --------------------------------------------------------------------------


def _reporter(progress, total, unit):
    """(a callable of the count done, the bar to close at the end), from
    `progress`: None or False, True (a tqdm bar on stderr), a callable, or a
    tqdm-like bar (anything with update())."""
    if progress is None or progress is False:
        return None, None
    bar = None
    if progress is True:
        from tqdm import tqdm

        progress = bar = tqdm(total=total, unit=unit)
    if hasattr(progress, "update"):
        last = [0]

        def update(done):
            if done > last[0]:
                progress.update(done - last[0])
                last[0] = done

        return update, bar
    if callable(progress):
        return progress, None
    raise TypeError("progress must be None, True, a callable or a tqdm bar, not %s" % type(progress).__name__)


def _reported(progress, total, unit, call, *args):
    """call(*args, report), the progress reported in `unit`s and a bar of
    our own closed however the call ends."""
    report, bar = _reporter(progress, total, unit)
    try:
        return call(*args, report)
    finally:
        if bar is not None:
            bar.close()


# -- the decompositions ------------------------------------------------------------------


class Info:
    """What a decomposition did, one entry per row of its result.

    Attributes
    ----------
    siftings, extrema, zero_crossings : ndarray of int
        The siftings that made each row (0 for the residue), and the row's
        extrema and zero crossings.
    stopped_by : tuple of str
        The test that ended each row's sifting: "svar_thr", "std_thr",
        "energy_ratio_thr", "FIXE", "FIXE_H" or "MAX_ITERATION"; "residue"
        for the residue.
    reason : str
        What ended the decomposition: "trend" (2 extrema or fewer left),
        "range_thr", "total_power_thr" or "max_imf".
    has_residue : bool
        Whether the last row is the residue (left out where it is within
        1e-8 of zero, as PyEMD does).
    """

    __slots__ = ("siftings", "extrema", "zero_crossings", "stopped_by", "reason", "has_residue")

    def __init__(self, reason, components):
        self.siftings = np.array([c[0] for c in components], dtype=np.intp)
        self.extrema = np.array([c[1] for c in components], dtype=np.intp)
        self.zero_crossings = np.array([c[2] for c in components], dtype=np.intp)
        self.stopped_by = tuple(c[3] for c in components)
        self.reason = reason
        self.has_residue = bool(components) and components[-1][3] == "residue"

    def __repr__(self):
        return "Info(reason=%r, has_residue=%r, siftings=%r, stopped_by=%r)" % (
            self.reason, self.has_residue, self.siftings.tolist(), self.stopped_by)


def emd(data, T=None, *, max_imf=-1, info=False, progress=None, **settings):
    """Empirical mode decomposition, bit for bit PyEMD's.

    Parameters
    ----------
    data : array_like, shape (N,)
        The signal: float64, float32, long double or integers, finite, at
        least 2 samples.
    T : array_like, shape (N,), optional
        Checked (finite, increasing, one per sample) and, as in PyEMD with
        its "simple" extrema, not used: the time axis is the sample index.
    max_imf : int, optional
        Stop after this many components; 0 or less: no limit.
    info : bool, optional
        Also return an `Info` of what each row is and why the
        decomposition ended.
    progress : None, True, callable or tqdm bar, optional
        Report the components done: True draws a bar on stderr.
    **settings
        PyEMD's EMD settings (`SETTINGS`): nbsym, std_thr, svar_thr,
        energy_ratio_thr, total_power_thr, range_thr, FIXE, FIXE_H,
        MAX_ITERATION; spline_kind "cubic" and extrema_detection "simple".

    Returns
    -------
    imfs : ndarray, shape (components, N)
        ``PyEMD.EMD(**settings)(data, T, max_imf)``: the IMFs, then the
        residue unless it is within 1e-8 of zero; float64 (long double for
        a long double signal). With the default settings, `modesift.kEMD`'s
        result.
    info : Info
        With ``info=True``.

    Examples
    --------
    >>> import numpy as np
    >>> from modesift_tools import sift
    >>> t = np.arange(1000) / 1000
    >>> imfs, info = sift.emd(np.sin(2 * np.pi * 40 * t) + np.sin(2 * np.pi * 3 * t), info=True)
    >>> imfs.shape, info.reason, info.has_residue
    ((3, 1000), 'trend', True)
    """
    s = _signal(_array(data, "data"))
    _times(T, s.size)
    rows, reason, components = _reported(progress, None, "component", _sift.emd, s, _max_imf(max_imf),
                                         _settings(settings), numerics())
    imfs = np.asarray(rows)
    return (imfs, Info(reason, components)) if info else imfs


def emd_many(signals, *, max_imf=-1, threads=None, progress=None, **settings):
    """`emd` of many signals on threads: ``[emd(s, max_imf=max_imf,
    **settings) for s in signals]``, in the order of `signals`.

    Parameters
    ----------
    signals : iterable of array_like
        float64, float32 or integer signals, of any lengths.
    threads : int, optional
        Threads to use; default `available_cpus()`. The results are the
        same on any number.
    progress : None, True, callable or tqdm bar, optional
        Report the signals done.

    Examples
    --------
    >>> import numpy as np
    >>> from modesift_tools import sift
    >>> t = np.arange(2000) / 1000
    >>> rows = sift.emd_many([np.sin(2 * np.pi * f * t) + t for f in (5, 9, 13)], threads=2)
    >>> [r.shape[1] for r in rows]
    [2000, 2000, 2000]
    """
    arrays = [_signal(_array(s, "signal %d" % i), "signal %d" % i, extended=False) for i, s in enumerate(signals)]
    results = _reported(progress, len(arrays), "signal", _sift.emd_many, arrays, _max_imf(max_imf),
                        _settings(settings), numerics(), _threads(threads))
    return [np.asarray(rows) for rows, _, _ in results]


def _noise_range(arr):
    """|max(S) - min(S)| as PyEMD computes it; for integers, without the
    wrap-around of their own arithmetic."""
    if arr.dtype.kind in "iu":
        return float(int(arr.max()) - int(arr.min()))
    return np.abs(np.max(arr) - np.min(arr))


def eemd(data, T=None, *, trials=100, noise_width=0.05, noise_kind="normal", seed=None, max_imf=-1, threads=None,
         progress=None, **settings):
    """Ensemble EMD, bit for bit PyEMD's serial EEMD, on threads.

    The result is ``PyEMD.EEMD(trials=trials, noise_width=noise_width,
    noise_kind=noise_kind, parallel=False, **settings)(data, T, max_imf)``
    after ``noise_seed(seed)``, on any number of threads: each trial's noise
    is drawn in trial order, and the trials are averaged in trial order.

    Parameters
    ----------
    data, T, max_imf, **settings
        As for `emd` (long double is refused: EEMD computes in float64).
    trials : int, optional
        Decompositions of the signal plus noise.
    noise_width : float, optional
        The noise's standard deviation ("normal"), or the width of its
        range ("uniform"), relative to the signal's range.
    noise_kind : {"normal", "uniform"}, optional
    seed : optional
        Anything numpy.random.RandomState takes; None: fresh noise.
    threads : int, optional
        Default `available_cpus()`; the result does not depend on it.
    progress : None, True, callable or tqdm bar, optional
        Report the trials done.

    Returns
    -------
    ndarray, shape (components, N)
        The mean of each component over the trials that have it.

    Examples
    --------
    >>> import numpy as np
    >>> from modesift_tools import sift
    >>> x = np.sin(np.arange(500) / 9.0) + np.random.default_rng(0).standard_normal(500) * 0.1
    >>> a = sift.eemd(x, trials=10, seed=4, threads=1)
    >>> bool((a == sift.eemd(x, trials=10, seed=4, threads=3)).all())
    True
    """
    arr = _array(data, "data")
    s = _signal(arr, extended=False)
    _times(T, s.size)
    trials = _whole(trials, "trials", 1)
    scale = _number(noise_width, "noise_width") * _noise_range(arr)
    if noise_kind == "normal":
        noise = (0, float(scale), 0.0, 0.0)
    elif noise_kind == "uniform":
        noise = (1, 0.0, float(-scale / 2), float(scale / 2))
    else:
        raise ValueError("noise_kind must be 'normal' or 'uniform', not %r" % (noise_kind,))
    rows = _reported(progress, trials, "trial", _sift.eemd, np.asarray(s, dtype=np.float64), trials, noise,
                     _random_state(seed), _max_imf(max_imf), _settings(settings), numerics(), _threads(threads))
    return np.asarray(rows)


def ceemdan(data, T=None, *, trials=100, epsilon=0.005, seed=None, max_imf=-1, threads=None, progress=None,
            **settings):
    """Complete ensemble EMD with adaptive noise, bit for bit PyEMD's serial
    CEEMDAN, on threads.

    The result is ``PyEMD.CEEMDAN(trials=trials, epsilon=epsilon,
    parallel=False, **settings)(data, T, max_imf)`` after
    ``noise_seed(seed)``, on any number of threads. As in PyEMD, range_thr
    and total_power_thr are both its EMD's settings and CEEMDAN's own end
    tests (CEEMDAN's defaults: 0.01 and 0.05).

    Parameters
    ----------
    data, T, max_imf, **settings
        As for `emd` (long double is refused; a constant signal too, as
        CEEMDAN divides by its standard deviation).
    trials : int, optional
        Noise realisations.
    epsilon : float, optional
        The noise's scale at each stage.
    seed, threads : optional
        As for `eemd`.
    progress : None, True, callable or tqdm bar, optional
        Report the EMDs done: the noises', then 1 + `trials` per component.

    Returns
    -------
    ndarray, shape (components, N)
        The components, the residue last.

    Examples
    --------
    >>> import numpy as np
    >>> from modesift_tools import sift
    >>> x = np.sin(np.arange(400) / 7.0) + np.sin(np.arange(400) / 40.0)
    >>> c = sift.ceemdan(x, trials=5, seed=2)
    >>> bool(np.allclose(c.sum(axis=0), x))
    True
    """
    arr = _array(data, "data")
    s = _signal(arr, extended=False)
    _times(T, s.size)
    trials = _whole(trials, "trials", 1)
    own = (_number(epsilon, "epsilon"), 1.0, _number(settings.get("range_thr", 0.01), "range_thr"),
           _number(settings.get("total_power_thr", 0.05), "total_power_thr"), _max_imf(max_imf))
    emd_settings = _settings(settings)
    # NumPy's own std and division of the signal as given: how NumPy sums
    # depends on its dtype, byte order and layout.
    scale = np.std(arr)
    if scale == 0:
        raise ValueError("data is constant: CEEMDAN divides by its standard deviation, which is 0")
    normalised = np.ascontiguousarray(arr / scale, dtype=np.float64)
    rows = _reported(progress, None, "EMD", _sift.ceemdan, normalised, float(scale), trials, own, _random_state(seed),
                     emd_settings, numerics(), _threads(threads))
    return np.asarray(rows)
