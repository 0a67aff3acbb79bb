"""PyEMD's decompositions, computed natively: the same arrays bit for bit,
several times faster, the GIL released, EEMD and CEEMDAN on every core."""
import functools
import numbers
import os
import warnings

import numpy as np

from . import _sift

# PyEMD's EMD settings and defaults.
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
# Accepted for EMD(**settings) to carry over; PyEMD itself ignores them.
IGNORED = ("DTYPE", "scale_factor")

_THRESHOLDS = ("std_thr", "svar_thr", "energy_ratio_thr", "total_power_thr", "range_thr")


def _settings(settings):
    unknown = sorted(set(settings) - set(SETTINGS) - set(IGNORED))
    if unknown:
        raise TypeError("unknown setting %r (PyEMD's EMD settings are %s)" % (unknown[0], ", ".join(SETTINGS)))
    s = dict(SETTINGS, **{k: v for k, v in settings.items() if k not in IGNORED})
    if s["spline_kind"] != "cubic":
        raise ValueError("spline_kind must be 'cubic', the one kind the engine computes, not %r" % (s["spline_kind"],))
    if s["extrema_detection"] != "simple":
        raise ValueError("extrema_detection must be 'simple', the one kind the engine computes, not %r"
                         % (s["extrema_detection"],))
    for name in _THRESHOLDS:
        value = s[name]
        if isinstance(value, bool) or not isinstance(value, numbers.Real) or not np.isfinite(value) or value < 0:
            raise ValueError("%s must be a finite number >= 0, not %r" % (name, value))
    for name, least in (("nbsym", 1), ("FIXE", 0), ("FIXE_H", 0), ("MAX_ITERATION", 1)):
        value = s[name]
        if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < least:
            raise ValueError("%s must be a whole number >= %d, not %r" % (name, least, value))
    return (int(s["nbsym"]), *(float(s[name]) for name in _THRESHOLDS),
            int(s["FIXE"]), int(s["FIXE_H"]), int(s["MAX_ITERATION"]))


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


def _signal(data, name="data", extended=True):
    """`data` as the engine takes it: 1-D, C-contiguous, in native byte
    order, float32, float64 or (with `extended`) long double; integers as
    float64, as PyEMD computes them."""
    arr = _array(data, name)
    if arr.dtype.kind in "iu":
        return np.ascontiguousarray(arr, dtype=np.float64)
    if not extended and arr.dtype.itemsize > 8:
        raise TypeError("%s is %s: this function computes in float64, as PyEMD does; convert it with "
                        ".astype(np.float64)" % (name, arr.dtype))
    return np.ascontiguousarray(arr, dtype=arr.dtype.newbyteorder("="))


def _whole(value, name, least):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < least:
        raise ValueError("%s must be a whole number >= %d, not %r" % (name, least, value))
    return int(value)


def _number(value, name):
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not np.isfinite(value) or value < 0:
        raise ValueError("%s must be a finite number >= 0, not %r" % (name, value))
    return float(value)


def _max_imf(max_imf):
    if isinstance(max_imf, bool) or not isinstance(max_imf, numbers.Integral):
        raise TypeError("max_imf must be a whole number, not %r" % (max_imf,))
    return int(max_imf)


def available_cpus():
    """The CPUs this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not Linux
        return os.cpu_count() or 1


def _threads(threads):
    return available_cpus() if threads is None else _whole(threads, "threads", 1)


def _random_state(seed):
    """NumPy's RandomState(seed), as the engine continues its stream."""
    _, key, pos, has_gauss, gauss = np.random.RandomState(seed).get_state()
    return (np.ascontiguousarray(key, dtype=np.uint32).tobytes(), int(pos), bool(has_gauss), float(gauss))


def _times(T, n):
    if T is None:
        return
    t = np.asarray(T)
    if t.dtype.kind not in "fiu" or t.ndim != 1:
        raise ValueError("T must be a 1-D array of real times")
    if t.size != n:
        raise ValueError("T has %d times for %d samples" % (t.size, n))
    if not np.isfinite(t).all() or not (np.diff(t) > 0).all():
        raise ValueError("T must be finite and strictly increasing")


# -- the host's numerics ---------------------------------------------------------------


def _sum_block():
    """0 where np.sum of a long array is one pairwise sum, else the block
    NumPy sums it in (its buffer, NumPy 2.2 and older)."""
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
    asking it: the first of the engine's ways that gives its every bit."""
    from PyEMD.splines import cubic_spline_3pts

    rng = np.random.RandomState(3)
    cases = []
    for _ in range(40):
        x0 = int(rng.randint(0, 50))
        x1 = x0 + int(rng.randint(1, 200))
        x2 = x1 + int(rng.randint(1, 200))
        y = rng.standard_normal(3) * 10.0 ** rng.randint(-4, 5)
        t = np.arange(x2 + 1, dtype=np.float64)
        _, q = cubic_spline_3pts(np.array([x0, x1, x2], dtype=np.float64), y, t)
        cases.append(((x0, x1, x2), tuple(y), q.tolist()))
    for way in range(3):
        if all(_sift.spline_3pts(x, y, (block, weak, way)) == q for x, y, q in cases):
            return way
    return None


@functools.lru_cache(maxsize=None)
def numerics():
    """(sum_block, weak_scalars, solve3): how this host's NumPy sums, casts
    and solves where the engine must do the same to give PyEMD's bits."""
    weak = type(np.float32(1) * 1.0) is np.float32
    block = _sum_block()
    solve3 = _solve3(block or 0, weak)
    if block is None or solve3 is None:
        warnings.warn("this host's NumPy sums or solves in an order the engine does not know: its results may "
                      "differ from PyEMD's in the last bits", RuntimeWarning, stacklevel=3)
    return (block or 0, weak, solve3 or 0)


# -- the decompositions ----------------------------------------------------------------


def _reporter(progress, total=None):
    """(a callable of the count done, the bar to close at the end) from
    `progress`: None or False, True (a tqdm bar on stderr), a callable, or
    a tqdm-like bar (anything with update())."""
    if progress is None or progress is False:
        return None, None
    bar = None
    if progress is True:
        from tqdm import tqdm

        progress = bar = tqdm(total=total)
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


def _reported(progress, total, call, *args):
    """call(*args, report), with the progress reported and a bar of our
    own closed however the call ends."""
    report, bar = _reporter(progress, total)
    try:
        result = call(*args, report)
        if report is not None and total is not None:
            report(total)
        return result
    finally:
        if bar is not None:
            bar.close()


class Info:
    """What a decomposition did, one entry per row of its result:
    `siftings`, `extrema` and `zero_crossings` of each row, `stopped_by`
    (the test that ended the row's sifting: "svar_thr", "std_thr",
    "energy_ratio_thr", "FIXE", "FIXE_H" or "MAX_ITERATION"; "residue" for
    the residue), `reason` (what ended the decomposition: "trend",
    "range_thr", "total_power_thr" or "max_imf") and `has_residue` (whether
    the last row is the residue)."""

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
    """The same array as ``PyEMD.EMD(**settings)(data, T, max_imf)``."""
    s = _signal(data)
    _times(T, s.size)
    rows, reason, components = _reported(progress, None, _sift.emd, s, _max_imf(max_imf), _settings(settings),
                                         numerics())
    imfs = np.asarray(rows)
    return (imfs, Info(reason, components)) if info else imfs


def emd_many(signals, *, max_imf=-1, threads=None, progress=None, **settings):
    """``[emd(s, max_imf=max_imf, **settings) for s in signals]``, on threads."""
    arrays = [_signal(s, "signal %d" % i, extended=False) for i, s in enumerate(signals)]
    results = _reported(progress, len(arrays), _sift.emd_many, arrays, _max_imf(max_imf), _settings(settings),
                        numerics(), _threads(threads))
    return [np.asarray(rows) for rows, _, _ in results]


def _noise_range(arr):
    """|max(S) - min(S)| as PyEMD computes it; for integers, without the
    wrap-around of their own arithmetic."""
    if arr.dtype.kind in "iu":
        return float(int(arr.max()) - int(arr.min()))
    return np.abs(np.max(arr) - np.min(arr))


def eemd(data, T=None, *, trials=100, noise_width=0.05, noise_kind="normal", seed=None, max_imf=-1, threads=None,
         progress=None, **settings):
    """The same array as ``PyEMD.EEMD(trials=trials, noise_width=noise_width,
    noise_kind=noise_kind, parallel=False, **settings)`` after
    ``noise_seed(seed)``, on any number of threads."""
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
    rows = _reported(progress, trials, _sift.eemd, np.asarray(s, dtype=np.float64), trials, noise,
                     _random_state(seed), _max_imf(max_imf), _settings(settings), numerics(), _threads(threads))
    return np.asarray(rows)


def ceemdan(data, T=None, *, trials=100, epsilon=0.005, seed=None, max_imf=-1, threads=None, progress=None,
            **settings):
    """The same array as ``PyEMD.CEEMDAN(trials=trials, epsilon=epsilon,
    parallel=False, **settings)`` after ``noise_seed(seed)``, on any number
    of threads."""
    arr = _array(data, "data")
    s = _signal(arr, extended=False)
    _times(T, s.size)
    trials = _whole(trials, "trials", 1)
    epsilon = _number(epsilon, "epsilon")
    # CEEMDAN hands its settings to its EMD too: range_thr and
    # total_power_thr are both, with CEEMDAN's own defaults for itself.
    emd_settings = _settings(settings)
    own = (epsilon, 1.0, float(settings.get("range_thr", 0.01)), float(settings.get("total_power_thr", 0.05)),
           _max_imf(max_imf))
    scale = np.std(arr)
    if scale == 0:
        raise ValueError("data is constant: CEEMDAN divides by its standard deviation, which is 0")
    normalised = np.ascontiguousarray(arr / scale, dtype=np.float64)
    rows = _reported(progress, None, _sift.ceemdan, normalised, float(scale), trials, own, _random_state(seed),
                     emd_settings, numerics(), _threads(threads))
    return np.asarray(rows)
