"""The input checks of the companion functions, in one place.

Each check runs before any work and raises a ValueError or TypeError that
names the argument and says what was wrong with it."""
import math
import numbers

import numpy as np


def components(imf, residue, name="imf"):
    """kEMD's output as a float array of shape (components, N).

    A 2-D input holds one component per row with the residue last; the
    residue row is dropped when `residue` is true. A 1-D input is one
    component (and has no residue to drop)."""
    try:
        arr = np.asarray(imf)
    except Exception as exc:  # an object NumPy cannot turn into an array
        raise TypeError("%s must be an array of real numbers (%s)" % (name, exc)) from None
    if not np.issubdtype(arr.dtype, np.number):
        raise TypeError("%s must be an array of real numbers, not of %s" % (name, arr.dtype))
    if np.iscomplexobj(arr):
        raise TypeError("%s must be real, not complex" % name)
    if arr.ndim == 0 or arr.ndim > 2:
        raise ValueError("%s must have 1 or 2 dimensions (components in rows, the residue "
                         "last), not %d" % (name, arr.ndim))
    if arr.shape[-1] < 2:
        raise ValueError("%s needs at least 2 samples per component, not %d" % (name, arr.shape[-1]))
    arr = np.asarray(arr, dtype=np.float64)
    if not np.isfinite(arr).all():
        bad = np.argwhere(~np.isfinite(arr))[0]
        raise ValueError("%s holds a value that is not finite (%r at index %s)"
                         % (name, float(arr[tuple(bad)]), tuple(int(i) for i in bad)))
    if arr.ndim == 1:
        return arr[np.newaxis, :]
    if residue and len(arr) == 1:
        # kEMD leaves out a residue that vanishes: one row is then IMF 1, and
        # only the caller knows which it is.
        raise ValueError("%s holds 1 row and residue=True leaves it out as the residue, so no component "
                         "is left: pass residue=False if the row is a component (kEMD returns one row, "
                         "IMF 1, for a signal that is one oscillation)" % name)
    if len(arr) == 0:
        raise ValueError("%s holds no components (0 rows)" % name)
    return arr[:-1] if residue else arr


class TimeAxis:
    """The time of every sample and the sampling rate, from `FsOrT`.

    A rate gives 1/fs, 2/fs, ... N/fs, as the module's figures do; a vector
    gives one time per sample, and the rate is the reciprocal of its first
    interval, as for the module's spectra."""

    __slots__ = ("times", "rate", "uniform", "spread")

    def __init__(self, times, rate, uniform, spread=None):
        self.times = times
        self.rate = rate
        # Whether the samples are 1/rate apart by construction.
        self.uniform = uniform
        # (shortest step, longest step) of a vector whose steps differ by
        # more than UNEVEN of their median; else None.
        self.spread = spread


# Steps that differ by more than this share of their median make a time
# vector uneven: the FFT-based Hilbert transform assumes even sampling, and
# its frequencies are then off by about that share.
UNEVEN = 1e-3


def uneven_text(name, axis):
    """The warning for a time vector of uneven steps."""
    short, long = axis.spread
    middle = 1.0 / axis.rate if axis.uniform else float(np.median(np.diff(axis.times)))
    share = (long - short) / middle
    return ("%s is unevenly spaced: its steps range from %.6g s to %.6g s (%.2g %% of their median); the "
            "Hilbert transform assumes even sampling, so instantaneous frequencies can be off by up to about "
            "that share (resample the signal onto an even grid to avoid it)" % (name, short, long, 100 * share))


def time_axis(FsOrT, n, name="FsOrT"):
    if isinstance(FsOrT, (bool, np.bool_)):
        raise TypeError("%s must be a sampling rate in Hz or a time vector, not a bool" % name)
    # A rate: any real scalar, Python's or NumPy's, or a 0-d array.
    if isinstance(FsOrT, numbers.Real) or (isinstance(FsOrT, np.ndarray) and FsOrT.ndim == 0):
        if np.iscomplexobj(FsOrT):
            raise TypeError("%s must be real, not complex" % name)
        fs = float(FsOrT)
        if not math.isfinite(fs) or fs <= 0:
            raise ValueError("%s, a sampling rate, must be finite and > 0, not %r" % (name, fs))
        times = np.arange(1 / fs, (n + 1) / fs, 1 / fs)[:n]
        return TimeAxis(times, fs, True)
    if isinstance(FsOrT, numbers.Complex):
        raise TypeError("%s must be real, not complex" % name)
    if isinstance(FsOrT, (str, bytes)):
        raise TypeError("%s must be a sampling rate in Hz or a time vector, not %s"
                        % (name, type(FsOrT).__name__))
    try:
        times = np.asarray(FsOrT)
    except Exception as exc:
        raise TypeError("%s must be a sampling rate in Hz or a time vector (%s)" % (name, exc)) from None
    if times.dtype == object or not np.issubdtype(times.dtype, np.number) or np.iscomplexobj(times):
        raise TypeError("%s must be a sampling rate in Hz or a vector of real times, not of %s"
                        % (name, times.dtype))
    if times.ndim != 1:
        raise ValueError("%s, a time vector, must have 1 dimension, not %d" % (name, times.ndim))
    if len(times) != n:
        raise ValueError("%s holds %d times for %d samples: it needs one time per sample"
                         % (name, len(times), n))
    times = np.asarray(times, dtype=np.float64)
    if len(times) < 2:
        raise ValueError("%s holds %d time%s: it needs at least 2" % (name, len(times), "" if len(times) == 1 else "s"))
    if not np.isfinite(times).all():
        raise ValueError("%s holds a time that is not finite" % name)
    steps = np.diff(times)
    if not (steps > 0).all():
        at = int(np.argmin(steps > 0))
        raise ValueError("%s must be increasing: time %d (%r) does not follow time %d (%r)%s"
                         % (name, at + 1, float(times[at + 1]), at, float(times[at]),
                            " (a repeated time stamp)" if steps[at] == 0 else ""))
    short, long = float(steps.min()), float(steps.max())
    spread = (short, long) if long - short > UNEVEN * float(np.median(steps)) else None
    # The rate of a vector is the reciprocal of its first step, as for the
    # module's spectra.
    return TimeAxis(times, 1.0 / float(times[1] - times[0]), False, spread)


def whole_number(value, name, least):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError("%s must be a whole number, not %s" % (name, type(value).__name__))
    if value < least:
        raise ValueError("%s must be >= %d, not %d" % (name, least, value))
    return int(value)


def positive_or_none(value, name):
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a real number or None, not %s" % (name, type(value).__name__))
    value = float(value)
    if not math.isfinite(value) or value <= 0:
        raise ValueError("%s must be finite and > 0, not %r" % (name, value))
    return value


def choice(value, name, allowed):
    if not isinstance(value, str) or value not in allowed:
        raise ValueError("%s must be one of %s, not %r"
                         % (name, ", ".join(repr(a) for a in allowed), value))
    return value


def real_number(value, name):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a real number, not %s" % (name, type(value).__name__))
    value = float(value)
    if not math.isfinite(value):
        raise ValueError("%s must be finite, not %r" % (name, value))
    return value
