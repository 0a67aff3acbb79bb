"""Hilbert-Huang analysis of kEMD's components.

`modesift.kEMD` splits a signal into components (one per row, the residue
last); these functions ask what each component does over time:

- `instantaneous`: the amplitude and frequency of every component at every
  sample, from its analytic signal (`scipy.signal.hilbert`);
- `hilbert_spectrum`: the Hilbert spectrum, a sparse (frequency bins x
  samples) matrix in which, at each sample, each component adds its
  amplitude (or energy) to the bin of its instantaneous frequency;
- `marginal_spectrum`: that spectrum summed over time;
- `plot_hilbert_spectrum`: its picture, drawn on Matplotlib axes.

Everything is vectorised over the components and works in blocks of rows,
so memory grows with components x samples, never with bins x samples.

Examples
--------
>>> import numpy as np
>>> from modesift_tools import hht
>>> fs = 1000.0
>>> t = np.arange(1, 2001) / fs
>>> tone = 2.0 * np.sin(2 * np.pi * 50 * t)
>>> amplitude, frequency = hht.instantaneous(tone, fs)
>>> round(float(np.median(amplitude)), 3), round(float(np.median(frequency)), 3)
(2.0, 50.0)
>>> edges, h = hht.marginal_spectrum(tone, fs, bins=100)
>>> edges[np.argmax(h):][:2].tolist()
[50.0, 55.0]
"""
import math
import warnings

import numpy as np
import scipy.sparse
from scipy.signal import hilbert

from . import _checks, _texts

__all__ = ["instantaneous", "hilbert_spectrum", "marginal_spectrum", "plot_hilbert_spectrum"]

WEIGHTS = ("amplitude", "energy")

# Samples (components x samples) worked on at once: large enough that the
# per-block overhead vanishes, small enough that the block's complex
# temporaries stay a fraction of the results. Measured at 10**6 samples:
# blocks of one row are as fast as blocks of four, and blocks of two rows
# 1.3 x slower on NumPy 1.26.
BLOCK = 1 << 20


def _row_blocks(rows, n):
    step = max(1, BLOCK // n)
    for start in range(0, rows, step):
        yield slice(start, min(rows, start + step))


class _Derivative:
    """Weights of the phase derivative at every sample, from the phase steps
    between samples: the second-order central difference inside (for uneven
    spacing too), one-sided first-order at both ends, as `numpy.gradient`
    does; divided by 2 pi, so that the result is in Hz."""

    def __init__(self, axis):
        self.uniform = axis.uniform
        if axis.uniform:
            dt = 1.0 / axis.rate
            self.ends = (1.0 / (2 * np.pi * dt), 1.0 / (2 * np.pi * dt))
            self.after = 1.0 / (4 * np.pi * dt)
        else:
            h = np.diff(axis.times)
            hs, hd = h[:-1], h[1:]
            self.ends = (1.0 / (2 * np.pi * h[0]), 1.0 / (2 * np.pi * h[-1]))
            # f'(n) = (hs^2 d[n] + hd^2 d[n-1]) / (hs hd (hs + hd)), d[n] = f[n+1] - f[n]
            self.after = hs / (hd * (hs + hd) * 2 * np.pi)
            self.before = hd / (hs * (hs + hd) * 2 * np.pi)

    def __call__(self, steps, out):
        inner = out[:, 1:-1]
        if self.uniform:                    # one sum, one product
            np.add(steps[:, 1:], steps[:, :-1], out=inner)
            inner *= self.after
        else:
            np.multiply(steps[:, 1:], self.after, out=inner)
            inner += steps[:, :-1] * self.before
        np.multiply(steps[:, 0], self.ends[0], out=out[:, 0])
        np.multiply(steps[:, -1], self.ends[1], out=out[:, -1])
        return out


def _analytic_blocks(comps, axis, amplitude=None, frequency=None):
    """(rows, amplitude, frequency) for each block of rows: written into
    the given arrays' rows, else into arrays of the block's own."""
    derivative = _Derivative(axis)
    for rows in _row_blocks(*comps.shape):
        z = hilbert(comps[rows], axis=-1)
        amp = np.abs(z, out=None if amplitude is None else amplitude[rows])
        # The phase step between neighbouring samples, in (-pi, pi]: what the
        # unwrapped phase gains from one sample to the next.
        steps = np.angle(z[:, 1:] * np.conj(z[:, :-1]))
        del z
        freq = np.empty_like(amp) if frequency is None else frequency[rows]
        yield rows, amp, derivative(steps, freq)


def _inputs(imf, FsOrT, residue):
    comps = _checks.components(imf, residue)
    axis = _checks.time_axis(FsOrT, comps.shape[1])
    if axis.spread:
        warnings.warn(_checks.uneven_text("FsOrT", axis), RuntimeWarning, stacklevel=3)
    return comps, axis


def instantaneous(imf, FsOrT, *, residue=True):
    """Instantaneous amplitude and frequency of each component.

    Parameters
    ----------
    imf : array_like, shape (components, N) or (N,)
        What `modesift.kEMD` returns: one component per row, the residue
        last. A 1-D array is one component.
    FsOrT : float or array_like, shape (N,)
        The sampling rate in Hz (any real scalar), or the time of every
        sample in seconds (increasing).
    residue : bool, optional
        Leave out the last row of a 2-D `imf`, the residue (default). With
        ``residue=False`` every row is analysed.

    Returns
    -------
    amplitude, frequency : ndarray
        The modulus of each component's analytic signal, and the derivative
        of its unwrapped phase over 2 pi, in Hz: one value per sample, in
        the shape of the components analysed ((components - 1, N) for
        kEMD's output by default, (N,) for a 1-D input).

    Examples
    --------
    >>> import numpy as np
    >>> from modesift_tools.hht import instantaneous
    >>> t = np.arange(1, 1001) / 1000.0
    >>> amplitude, frequency = instantaneous(np.cos(2 * np.pi * 40 * t), 1000)
    >>> amplitude.shape, round(float(frequency[500]), 6)
    ((1000,), 40.0)
    """
    comps, axis = _inputs(imf, FsOrT, residue)
    amplitude = np.empty_like(comps)
    frequency = np.empty_like(comps)
    for _ in _analytic_blocks(comps, axis, amplitude, frequency):
        pass
    if np.ndim(imf) == 1:
        return amplitude[0], frequency[0]
    return amplitude, frequency


class _Bins:
    """The checked binning arguments: `bins` equal bins from `fmin` (0 but
    for the picture) to `fmax`."""

    def __init__(self, axis, bins, fmax, weight, fmin=None):
        self.count = _checks.whole_number(bins, "bins", 1)
        fmax = _checks.positive_or_none(fmax, "fmax")
        self.fmax = axis.rate / 2 if fmax is None else fmax
        self.fmin = 0.0 if fmin is None else _checks.real_number(fmin, "fmin")
        if self.fmin < 0:
            raise ValueError("fmin must be >= 0, not %r" % self.fmin)
        if not self.fmin < self.fmax:
            raise ValueError("fmin must be below fmax (%r Hz), not %r" % (self.fmax, self.fmin))
        self.energy = _checks.choice(weight, "weight", WEIGHTS) == "energy"
        self.edges = np.linspace(self.fmin, self.fmax, self.count + 1)
        self.scale = self.count / (self.fmax - self.fmin)
        self.dtype = np.int32 if self.count < 2 ** 31 else np.int64

    def place(self, amplitude, frequency):
        """The bin of every sample (-1 outside [fmin, fmax)) and its weight:
        bin k holds edges[k] <= f < edges[k + 1], as np.histogram counts."""
        outside = ~((frequency >= self.fmin) & (frequency < self.fmax))
        index = np.floor((frequency - self.fmin) * self.scale)
        np.clip(index, 0, self.count - 1, out=index)
        index[outside] = 0
        k = index.astype(np.intp)
        # The product rounds: within an ulp of an edge it can name the bin
        # beside the right one. The edges themselves decide.
        k -= frequency < self.edges[k]
        k += frequency >= self.edges[k + 1]
        k[outside] = -1
        weight = amplitude * amplitude if self.energy else amplitude
        return k.astype(self.dtype), weight


def _binned(imf, FsOrT, bins, fmax, weight, residue):
    comps, axis = _inputs(imf, FsOrT, residue)
    binning = _Bins(axis, bins, fmax, weight)
    return comps, axis, binning


def hilbert_spectrum(imf, FsOrT, *, bins=256, fmax=None, weight="amplitude", residue=True):
    """The Hilbert spectrum: weight over frequency and time.

    At each sample, each component adds its instantaneous amplitude (or,
    with ``weight="energy"``, its square) to the frequency bin of its
    instantaneous frequency. Frequencies outside ``[0, fmax)`` are not
    counted.

    Parameters
    ----------
    imf, FsOrT, residue
        As for `instantaneous`.
    bins : int, optional
        The number of equal frequency bins from 0 to `fmax` (default 256).
    fmax : float, optional
        The upper edge of the last bin, in Hz (default: half the sampling
        rate; for a time vector, the rate is the reciprocal of its first
        interval).
    weight : {"amplitude", "energy"}, optional
        What each component adds at each sample.

    Returns
    -------
    edges : ndarray, shape (bins + 1,)
        The bin edges, in Hz.
    times : ndarray, shape (N,)
        The time of each sample, in seconds (1/fs ... N/fs for a rate).
    H : scipy.sparse.csc_matrix, shape (bins, N)
        ``H[k, n]``: the weight in bin k at sample n. It stores one entry
        per component and sample at most, never a dense bins x N array.

    Examples
    --------
    >>> import numpy as np
    >>> from modesift_tools.hht import hilbert_spectrum
    >>> t = np.arange(1, 1001) / 1000.0
    >>> edges, times, H = hilbert_spectrum(np.cos(2 * np.pi * 45 * t), 1000, bins=50)
    >>> H.shape, int(np.argmax(H[:, 500].toarray())), edges[4:6].tolist()
    ((50, 1000), 4, [40.0, 50.0])
    """
    comps, axis, binning = _binned(imf, FsOrT, bins, fmax, weight, residue)
    count, n = len(comps), comps.shape[1]
    # Sample-major, so that the entries of one column (one sample) are
    # contiguous, as a CSC matrix stores them.
    # The components go in last to first: kEMD's components fall in
    # frequency, so each column's bins are then already in the ascending
    # order that the canonical form needs, and making it costs one check.
    index = np.empty((n, count), dtype=binning.dtype)
    data = np.empty((n, count))
    last_first = index[:, ::-1], data[:, ::-1]
    for rows, amplitude, frequency in _analytic_blocks(comps, axis):
        last_first[0][:, rows], last_first[1][:, rows] = (a.T for a in binning.place(amplitude, frequency))
        del amplitude, frequency
    kept = index >= 0
    if kept.all():
        indptr = np.arange(0, count * n + 1, count, dtype=index.dtype if count * n < 2 ** 31 else np.int64)
        index, data = index.reshape(-1), data.reshape(-1)
    else:
        indptr = np.zeros(n + 1, dtype=np.int64)
        np.cumsum(kept.sum(axis=1), out=indptr[1:])
        index, data = index[kept], data[kept]
    del kept
    H = scipy.sparse.csc_matrix((data, index, indptr), shape=(binning.count, n))
    # Two components in one bin at one sample are one entry.
    H.sum_duplicates()
    return binning.edges, axis.times, H


def marginal_spectrum(imf, FsOrT, *, bins=256, fmax=None, weight="amplitude", residue=True):
    """The marginal spectrum: the Hilbert spectrum summed over time.

    Takes the arguments of `hilbert_spectrum`.

    Returns
    -------
    edges : ndarray, shape (bins + 1,)
        The bin edges, in Hz.
    h : ndarray, shape (bins,)
        The weight of each bin, summed over every sample and component.

    Examples
    --------
    >>> import numpy as np
    >>> from modesift_tools.hht import marginal_spectrum
    >>> t = np.arange(1, 2001) / 1000.0
    >>> x = np.vstack([np.sin(2 * np.pi * 125 * t), np.sin(2 * np.pi * 35 * t)])
    >>> edges, h = marginal_spectrum(x, 1000, bins=50, residue=False)
    >>> centres = (edges[:-1] + edges[1:]) / 2
    >>> sorted(float(centres[k]) for k in np.argsort(h)[-2:])
    [35.0, 125.0]
    """
    comps, axis, binning = _binned(imf, FsOrT, bins, fmax, weight, residue)
    h = np.zeros(binning.count)
    for _, amplitude, frequency in _analytic_blocks(comps, axis):
        index, data = binning.place(amplitude, frequency)
        kept = index >= 0
        h += np.bincount(index[kept], weights=data[kept], minlength=binning.count)
    return binning.edges, h


def _pixel_columns(ax, n):
    """As many image columns as the axes are wide in pixels, at most one per
    sample."""
    width = ax.get_window_extent().width
    return int(max(1, min(n, math.ceil(width))))


SCALES = ("linear", "log", "db")
# The range of the log and dB pictures below their largest value: 60 dB,
# a thousandth of the amplitude (a millionth of the energy).
DYNAMIC_RANGE_DB = 60.0


def _time_range(times, tmin, tmax):
    """The samples from tmin to tmax (both included), as a slice."""
    tmin = None if tmin is None else _checks.real_number(tmin, "tmin")
    tmax = None if tmax is None else _checks.real_number(tmax, "tmax")
    start = 0 if tmin is None else int(np.searchsorted(times, tmin, side="left"))
    stop = len(times) if tmax is None else int(np.searchsorted(times, tmax, side="right"))
    if stop - start < 1:
        raise ValueError("no sample lies between tmin (%r) and tmax (%r): the samples run from %r to %r s"
                         % (tmin, tmax, float(times[0]), float(times[-1])))
    return slice(start, stop)


def plot_hilbert_spectrum(imf, FsOrT, *, ax=None, bins=256, fmax=None, weight="amplitude",
                          residue=True, lang="zh", colorbar=True, scale="linear", fmin=None,
                          tmin=None, tmax=None, **kwargs):
    """Draw the Hilbert spectrum as a time-frequency image.

    Takes the arguments of `hilbert_spectrum`, and:

    Parameters
    ----------
    ax : matplotlib.axes.Axes, optional
        Where to draw (default: the axes of a new figure; never the current
        axes).
    lang : {"zh", "en"}, optional
        The language of the title and labels: Chinese (default), as the
        module's figures, or English. Every text gets an installed face,
        a CJK one for Chinese, whatever Matplotlib's settings name.
    colorbar : bool, optional
        Add a colour bar beside `ax` (default).
    scale : {"linear", "log", "db"}, optional
        The colour scale: linear (default); logarithmic; or decibels below
        the largest value (20 log10 of amplitudes, 10 log10 of energies).
        "log" and "db" show the 60 dB below the largest value, so that a
        weak line beside a strong one is seen.
    fmin : float, optional
        The lower edge of the first bin, in Hz (default 0): `bins` bins
        from `fmin` to `fmax`.
    tmin, tmax : float, optional
        The time range drawn, in seconds (default: every sample). The
        analysis is of the whole signal, so the edges of the range show no
        end effects of their own.
    **kwargs
        Passed to `Axes.imshow` (``cmap``, ``norm``, ``vmin``, ``vmax``, ...).

    Returns
    -------
    matplotlib.image.AxesImage
        The image. Each column is as wide as one pixel of `ax` (or one
        sample, if there are fewer samples) and holds the mean over its
        samples, so that a long signal draws in the time of a short one.
        Its extent runs from half a step before the first sample drawn to
        half a step after the last. Nothing is shown: call ``plt.show()``
        or ``savefig`` as usual.
    """
    texts = _texts.texts(lang)
    scale = _checks.choice(scale, "scale", SCALES)
    comps, axis = _inputs(imf, FsOrT, residue)
    binning = _Bins(axis, bins, fmax, weight, fmin)
    span = _time_range(axis.times, tmin, tmax)
    if ax is None:
        import matplotlib.pyplot as plt

        ax = plt.figure().add_subplot()
    all_times = axis.times
    times = all_times[span]
    n = len(times)
    columns = _pixel_columns(ax, n)
    # Uniform image columns over the time axis, from half a step before the
    # first sample to half a step after the last.
    step = (all_times[-1] - all_times[0]) / (len(all_times) - 1)
    lo, hi = times[0] - step / 2, times[-1] + step / 2
    column = np.floor((times - lo) * (columns / (hi - lo))).astype(np.int64)
    np.clip(column, 0, columns - 1, out=column)
    per_column = np.bincount(column, minlength=columns)
    image = np.zeros(binning.count * columns)
    for _, amplitude, frequency in _analytic_blocks(comps, axis):
        index, data = binning.place(amplitude[:, span], frequency[:, span])
        kept = index >= 0
        flat = index.astype(np.int64) * columns + column
        image += np.bincount(flat[kept], weights=data[kept], minlength=image.size)
    image = image.reshape(binning.count, columns)
    np.divide(image, per_column, out=image, where=per_column > 0)

    bar_label = texts["energy" if binning.energy else "amplitude"]
    options = {"aspect": "auto", "interpolation": "nearest"}
    if scale != "linear":
        top = float(image.max())
        ratio = 10 ** (-DYNAMIC_RANGE_DB / (10 if binning.energy else 20))
        floor = top * ratio if top > 0 else 1.0
        if scale == "log":
            from matplotlib.colors import LogNorm

            image = np.maximum(image, floor)
            if "norm" not in kwargs and "vmin" not in kwargs and "vmax" not in kwargs:
                options["norm"] = LogNorm(vmin=floor, vmax=max(top, floor * 10))
        else:
            image = (10 if binning.energy else 20) * np.log10(np.maximum(image, floor) / (top if top > 0 else 1.0))
            options.update(vmin=-DYNAMIC_RANGE_DB, vmax=0.0)
            bar_label = texts["db"] % bar_label
    options.update(kwargs)
    im = ax.imshow(image, origin="lower", extent=(lo, hi, binning.fmin, binning.fmax), **options)
    ax.set_title(texts["hilbert"])
    ax.set_xlabel(texts["time"])
    ax.set_ylabel(texts["frequency"])
    drawn = [ax]
    if colorbar:
        bar = ax.figure.colorbar(im, ax=ax)
        bar.set_label(bar_label)
        drawn.append(bar.ax)
    _texts.settle_fonts(drawn, lang)
    return im
