"""The figure as Matplotlib holds it after a call (Agg: the display returns at
once): texts, ticks, lines; and what a failure part-way leaves behind."""
import matplotlib.pyplot as plt
import numpy as np
import pytest

import modesift
from standins import call, fixed_imf
from tracebacks import module_entries

N = 64
FS = 32


def two_tones(n=N, fs=FS):
    t = np.arange(n) / fs
    return np.sin(2 * np.pi * 2 * t) + 0.5 * np.sin(2 * np.pi * 9 * t)


def rate_axis(n=N, fs=FS):
    return np.arange(1 / fs, (n + 1) / fs, 1 / fs)[:n]


def only_figure():
    assert len(plt.get_fignums()) == 1, "exactly one new figure"
    return plt.gcf()


def grid(fig, columns):
    axes = fig.axes
    assert len(axes) % columns == 0
    return [axes[i:i + columns] for i in range(0, len(axes), columns)]


def line_of(ax):
    assert len(ax.lines) == 1, "one line per cell"
    return ax.lines[0]


def check_time_column(rows, data, imf):
    """Column 0, the same in both figures."""
    n = len(imf)
    assert len(rows) == n + 1
    t = rate_axis(len(data))
    first_colour = plt.rcParams["axes.prop_cycle"].by_key()["color"][0]
    for r, ax in enumerate(rows):
        line = line_of(ax)
        assert np.array_equal(line.get_xdata(), t)
        assert np.array_equal(line.get_ydata(), data if r == 0 else imf[r - 1])
        assert line.get_color() == first_colour
        assert ax.get_legend() is None
        last = r == n
        assert (len(ax.get_xticks()) > 0) == last, f"ticks only on the last row (row {r})"
        assert ax.get_xlabel() == ("时间(s)" if last else "")
        assert ax.get_ylabel() == ("原始数据" if r == 0 else "res" if last else f"IMF {r}")
        assert ax.get_title() == ""
        if r == 0:
            assert line.get_label().startswith("_"), "the signal line has no label"
        else:
            assert line.get_label() == f"IMF {r}"


def check_spectrum_column(rows, data, imf):
    """Column 1 of pEMDandFFT: each cell plots kFFT of its row's signal."""
    n = len(imf)
    assert len(rows) == n + 1
    for r, ax in enumerate(rows):
        amp, fre = modesift.kFFT(data if r == 0 else imf[r - 1], FS)
        line = line_of(ax)
        assert np.array_equal(line.get_xdata(), fre)
        assert np.array_equal(line.get_ydata(), amp)
        assert line.get_label().startswith("_")
        assert ax.get_legend() is None
        last = r == n
        assert (len(ax.get_xticks()) > 0) == last
        assert ax.get_title() == ("对应频谱" if r == 0 else "")
        assert ax.get_xlabel() == ("频率(Hz)" if last else "")
        assert ax.get_ylabel() == ""


@pytest.mark.parametrize("rows", [1, 3])
@pytest.mark.parametrize("func,columns", [("pEMD", 1), ("pEMDandFFT", 2)], ids=["pEMD", "pEMDandFFT"])
def test_drawn_figure(ns, func, columns, rows):
    imf = fixed_imf(rows, N)
    ns.kEMD = lambda data: imf
    data = two_tones()
    assert call(func, data, FS) is imf

    fig = only_figure()
    assert fig._suptitle.get_text() == "EMD分解"
    assert fig.legends == []
    cells = grid(fig, columns)
    check_time_column([r[0] for r in cells], data, imf)
    if columns == 2:
        check_spectrum_column([r[1] for r in cells], data, imf)


@pytest.mark.parametrize("func,columns", [("pEMD", 1), ("pEMDandFFT", 2)])
def test_real_decomposition_of_two_tones(func, columns):
    data = two_tones()
    imf = call(func, data, FS)
    assert isinstance(imf, np.ndarray) and imf.ndim == 2 and imf.shape[1] == N
    # PyEMD's rows add back up to the signal.
    np.testing.assert_allclose(imf.sum(axis=0), data, atol=1e-9)
    fig = only_figure()
    cells = grid(fig, columns)
    check_time_column([r[0] for r in cells], data, imf)


def test_each_call_makes_a_new_figure():
    data = two_tones()
    call("pEMD", data, FS)
    call("pEMDandFFT", data, FS)
    assert len(plt.get_fignums()) == 2


class BadRow:
    """Three IMF rows, the second shorter than the signal."""

    def __init__(self):
        rows = fixed_imf(3, N)
        self.rows = [rows[0], rows[1][:-5], rows[2]]
        self.shape = (3, N)

    def __iter__(self):
        return iter(self.rows)


@pytest.mark.parametrize("func,columns,line", [("pEMD", 1, 92), ("pEMDandFFT", 2, 144)])
def test_failure_after_subplots_leaves_the_figure_unshown(ns, monkeypatch, func, columns, line):
    imf = BadRow()
    ns.kEMD = lambda data: imf
    spectra = []
    real_kfft = ns.kFFT
    ns.kFFT = lambda d, fs: spectra.append(d) or real_kfft(d, fs)
    shown = []
    monkeypatch.setattr(modesift.plt, "show", lambda *a, **k: shown.append((a, k)))

    with pytest.raises(ValueError) as info:
        call(func, two_tones(), FS)
    assert module_entries(info.value) == [("modesift." + func, line)]
    assert shown == []
    fig = only_figure()
    assert fig._suptitle.get_text() == "EMD分解"
    cells = grid(fig, columns)
    # Rows 0 and 1 are drawn; the short row's plot failed, nothing after it.
    assert [len(r[0].lines) for r in cells] == [1, 1, 0, 0]
    assert cells[1][0].get_ylabel() == "IMF 1"
    if columns == 2:
        assert [len(r[1].lines) for r in cells] == [1, 1, 0, 0]
        # The short row's spectrum was still computed before its plot failed.
        assert len(spectra) == 3 and spectra[2] is imf.rows[1]


@pytest.mark.parametrize(
    "func,error,line", [("pEMD", TypeError, 87), ("pEMDandFFT", IndexError, 133)]
)
def test_imf_without_rows(ns, monkeypatch, func, error, line):
    # One row of axes only: a lone Axes (pEMD) or a flat pair (pEMDandFFT),
    # which the row-0 lookup cannot index; the title is already set.
    ns.kEMD = lambda data: np.empty((0, N))
    shown = []
    monkeypatch.setattr(modesift.plt, "show", lambda *a, **k: shown.append(a))
    with pytest.raises(error) as info:
        call(func, two_tones(), FS)
    assert type(info.value) is error
    assert module_entries(info.value) == [("modesift." + func, line)]
    fig = only_figure()
    assert fig._suptitle.get_text() == "EMD分解"
    assert all(len(ax.lines) == 0 for ax in fig.axes)
    assert shown == []
