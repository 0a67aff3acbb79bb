"""The module's figures, drawn without showing them.

`modesift.pEMD` and `pEMDandFFT` decompose, draw and then wait in
`plt.show(block=True)` until the window is closed, with Matplotlib's
default size. `decomposition` draws the same rows from components you
already have into a figure of your choice and returns it: to set its size,
save it, or keep working in a notebook.

Examples
--------
>>> import numpy as np
>>> import modesift
>>> from modesift_tools.figures import decomposition
>>> t = np.arange(1, 1001) / 500.0
>>> x = np.sin(2 * np.pi * 40 * t) + np.sin(2 * np.pi * 3 * t)
>>> fig = decomposition(modesift.kEMD(x), 500, x, figsize=(10, 6), lang="en")
>>> fig.axes[0].get_ylabel(), fig.axes[-1].get_xlabel()
('Signal', 'Frequency (Hz)')
"""
import numpy as np

from . import _checks, _texts

__all__ = ["decomposition"]


def decomposition(imf, FsOrT, data=None, *, spectrum=True, fig=None, figsize=None, fmax=None,
                  lang="zh"):
    """Draw the signal and its components, as `pEMD` (and, with the
    spectrum column, `pEMDandFFT`) does, and return the figure unshown.

    Parameters
    ----------
    imf : array_like, shape (components, N)
        What `modesift.kEMD` returns: one component per row, the residue last.
    FsOrT : float or array_like, shape (N,)
        The sampling rate in Hz (any real scalar; the times are then 1/fs,
        2/fs, ... N/fs, as in the module's figures), or the time of every
        sample (increasing; the spectra's rate is then the reciprocal of its
        first interval, as in `pEMDandFFT`).
    data : array_like, shape (N,), optional
        The signal, drawn in the top row (default: the sum of the
        components, which is the signal for kEMD's output).
    spectrum : bool, optional
        Add the column of amplitude spectra (`modesift.kFFT`) of
        `pEMDandFFT` (default); False gives `pEMD`'s single column.
    fig : matplotlib.figure.Figure, optional
        An empty figure to draw into (default: a new one).
    figsize : (float, float), optional
        The figure's size in inches (default: Matplotlib's).
    fmax : float, optional
        The upper limit of the spectra's frequency axes, in Hz (default: all
        of the one-sided spectrum).
    lang : {"zh", "en"}, optional
        The texts: Chinese as in the module's figures (default), or English.
        Every text gets an installed face, a CJK one for Chinese, whatever
        Matplotlib's settings name.

    Returns
    -------
    matplotlib.figure.Figure
        The figure, one row per component plus the signal's on top, laid
        out by Matplotlib's constrained layout. Nothing is shown: call
        ``plt.show()`` or ``fig.savefig`` as usual.
    """
    texts = _texts.texts(lang)
    if np.ndim(imf) != 2:
        raise ValueError("imf must have 2 dimensions (components in rows, the residue last), "
                         "not %d" % np.ndim(imf))
    comps = _checks.components(imf, residue=False)
    n = comps.shape[1]
    axis = _checks.time_axis(FsOrT, n)
    signal = comps.sum(axis=0) if data is None else _checks.components(data, False, name="data")
    if signal.ndim == 2 and signal.shape[0] != 1:
        raise ValueError("data must be the signal, 1-D, not of shape %s" % (signal.shape,))
    signal = signal.reshape(-1)
    if len(signal) != n:
        raise ValueError("data holds %d samples and imf %d: they must be of one signal" % (len(signal), n))
    if not isinstance(spectrum, (bool, np.bool_)):
        raise TypeError("spectrum must be True or False, not %r" % (spectrum,))
    fmax = _checks.positive_or_none(fmax, "fmax")
    if figsize is not None:
        try:
            width, height = (float(v) for v in figsize)
        except (TypeError, ValueError):
            raise TypeError("figsize must be (width, height) in inches, not %r" % (figsize,)) from None
        if not (width > 0 and height > 0):
            raise ValueError("figsize must be (width, height) > 0, not %r" % (figsize,))
    if fig is None:
        import matplotlib.pyplot as plt

        fig = plt.figure(figsize=figsize)
    else:
        if fig.axes:
            raise ValueError("fig must be empty: it already holds %d axes" % len(fig.axes))
        if figsize is not None:
            fig.set_size_inches(figsize)
    # Labels kept inside the figure, and no blank bands, however many rows.
    fig.set_layout_engine("constrained")
    rows = len(comps) + 1
    axes = fig.subplots(rows, 2 if spectrum else 1, squeeze=False)
    t = axis.times
    fig.suptitle(texts["suptitle"])
    axes[0, 0].plot(t, signal)
    axes[0, 0].set_ylabel(texts["signal"])
    axes[0, 0].set_xticks([])
    if spectrum:
        import modesift

        amp, fre = modesift.kFFT(signal, axis.rate)
        axes[0, 1].plot(fre, amp)
        axes[0, 1].set_xticks([])
        axes[0, 1].set_title(texts["spectrum"])
    for num, imfone in enumerate(comps):
        row = axes[num + 1]
        label = texts["component"] % (num + 1)
        row[0].plot(t, imfone, label=label)
        if spectrum:
            amp, fre = modesift.kFFT(imfone, axis.rate)
            row[1].plot(fre, amp)
        if num == len(comps) - 1:
            row[0].set_xlabel(texts["time"])
            row[0].set_ylabel(texts["residue"])
            if spectrum:
                row[1].set_xlabel(texts["frequency"])
        else:
            row[0].set_xticks([])
            if spectrum:
                row[1].set_xticks([])
            row[0].set_ylabel(label)
    if spectrum and fmax is not None:
        for ax in axes[:, 1]:
            ax.set_xlim(0, fmax)
    _texts.settle_fonts([fig], lang)
    return fig
