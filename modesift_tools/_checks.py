"""The input checks of the companion functions and of the `modesift`
program, in one place.

Each check runs before any work and raises a ValueError or TypeError that
names the argument and says what was wrong with it: one message for one
mistake, whichever function or option it is made in. With name=None the
message starts at "must" (the program's option parser puts the option's
name in front)."""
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
    return arr[:-1] if residue else arr


class TimeAxis:
    """The time of every sample and the sampling rate, from `FsOrT`.

    A rate gives 1/fs, 2/fs, ... N/fs, as the module's figures do; a vector
    gives one time per sample, and the rate is the reciprocal of its first
    interval, as for the module's spectra."""

    __slots__ = ("times", "rate", "uniform")

    def __init__(self, times, rate, uniform):
        self.times = times
        self.rate = rate
        # Whether the samples are 1/rate apart by construction.
        self.uniform = uniform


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
    if not np.isfinite(times).all():
        raise ValueError("%s holds a time that is not finite" % name)
    steps = np.diff(times)
    if not (steps > 0).all():
        at = int(np.argmin(steps > 0))
        raise ValueError("%s must be increasing: time %d (%r) does not follow time %d (%r)"
                         % (name, at + 1, float(times[at + 1]), at, float(times[at])))
    return TimeAxis(times, 1.0 / float(times[1] - times[0]), False)


def _named(name, text):
    return "%s %s" % (name, text) if name else text


def whole_number(value, name, least):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(_named(name, "must be a whole number, not %s" % type(value).__name__))
    if value < least:
        raise ValueError(_named(name, "must be >= %d, not %d" % (least, value)))
    return int(value)


def positive_or_none(value, name):
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(_named(name, "must be a real number or None, not %s" % type(value).__name__))
    value = float(value)
    if not math.isfinite(value) or value <= 0:
        raise ValueError(_named(name, "must be finite and > 0, not %r" % value))
    return value


def choice(value, name, allowed):
    if not isinstance(value, str) or value not in allowed:
        raise ValueError(_named(name, "must be one of %s, not %r"
                                % (", ".join(repr(a) for a in allowed), value)))
    return value


def samples(value, name):
    """One signal as the analysis needs it: a 1-D array of real, finite
    numbers, at least 2 of them (as for `components`). Returns nothing: the
    caller keeps the object it was given, unconverted."""
    arr = _real_array(value, name)
    if arr.ndim != 1:
        raise ValueError("%s must have 1 dimension, not %d" % (name, arr.ndim))
    if len(arr) < 2:
        raise ValueError("%s needs at least 2 samples, not %d" % (name, len(arr)))
    _finite(arr, name)


def _real_array(value, name):
    try:
        arr = np.asarray(value)
    except Exception as exc:  # an object NumPy cannot turn into an array
        raise TypeError("%s must be an array of real numbers (%s)" % (name, exc)) from None
    if not np.issubdtype(arr.dtype, np.number):
        raise TypeError("%s must be an array of real numbers, not of %s" % (name, arr.dtype))
    if np.iscomplexobj(arr):
        raise TypeError("%s must be real, not complex" % name)
    return arr


def _finite(arr, name):
    finite = np.isfinite(arr)
    if not finite.all():
        bad = np.argwhere(~finite)[0]
        raise ValueError("%s holds a value that is not finite (%r at index %s)"
                         % (name, float(arr[tuple(bad)]), tuple(int(i) for i in bad)))
