"""modesift_tools.figures.decomposition draws what pEMD and pEMDandFFT draw,
row for row, into a figure it returns without showing it."""
import warnings

import matplotlib.pyplot as plt
import numpy as np
import pytest

import modesift
from modesift_tools.figures import decomposition

FS = 500
T = np.arange(1, 1001) / FS
X = np.sin(2 * np.pi * 40 * T) + 0.8 * np.sin(2 * np.pi * 6 * T) + 0.3 * T


def drawn(fig):
    """Everything a reader sees of each axes, row by row."""
    out = []
    for ax in fig.axes:
        lines = [(np.asarray(l.get_xdata(), float), np.asarray(l.get_ydata(), float), l.get_label())
                 for l in ax.get_lines()]
        out.append({"lines": lines, "title": ax.get_title(), "xlabel": ax.get_xlabel(),
                    "ylabel": ax.get_ylabel(), "xticks": len(ax.get_xticks()) > 0,
                    "legend": ax.get_legend() is not None})
    return fig._suptitle.get_text(), out


def module_figure(func, fsort):
    with warnings.catch_warnings():
        # Agg cannot show a window: the blocking display returns at once.
        warnings.filterwarnings("ignore", message=".*non-interactive, and thus cannot be shown")
        imf = func(X, fsort)
    return imf, plt.gcf()


@pytest.fixture
def no_show(monkeypatch):
    def refuse(*args, **kwargs):
        raise AssertionError("plt.show was called")

    monkeypatch.setattr(plt, "show", refuse)


@pytest.mark.parametrize("func, spectrum", [(modesift.pEMD, False), (modesift.pEMDandFFT, True)],
                         ids=["pEMD", "pEMDandFFT"])
@pytest.mark.parametrize("fsort", [FS, T], ids=["rate", "time vector"])
def test_the_rows_are_the_module_s_own(func, spectrum, fsort):
    imf, theirs = module_figure(func, fsort)
    ours = decomposition(imf, fsort, X, spectrum=spectrum)
    assert ours is not theirs
    (title_a, rows_a), (title_b, rows_b) = drawn(theirs), drawn(ours)
    assert title_a == title_b == "EMD分解"
    assert len(rows_a) == len(rows_b) == (imf.shape[0] + 1) * (2 if spectrum else 1)
    for a, b in zip(rows_a, rows_b):
        assert {k: v for k, v in a.items() if k != "lines"} == {k: v for k, v in b.items() if k != "lines"}
        assert len(a["lines"]) == len(b["lines"]) == 1
        (xa, ya, la), (xb, yb, lb) = a["lines"][0], b["lines"][0]
        np.testing.assert_array_equal(xa, xb)
        np.testing.assert_array_equal(ya, yb)
        assert la == lb


def test_the_signal_defaults_to_the_sum_of_the_components(no_show):
    imf = modesift.kEMD(X)
    fig = decomposition(imf, FS, spectrum=False)
    np.testing.assert_allclose(fig.axes[0].get_lines()[0].get_ydata(), X, atol=1e-9)


def test_into_a_figure_of_the_callers_with_its_size_and_never_shown(no_show):
    imf = modesift.kEMD(X)
    fig = plt.figure()
    before = plt.get_fignums()
    assert decomposition(imf, FS, X, fig=fig, figsize=(12, 8), fmax=100) is fig
    assert plt.get_fignums() == before
    assert tuple(fig.get_size_inches()) == (12, 8)
    assert all(ax.get_xlim() == (0, 100) for ax in fig.axes[1::2])
    new = decomposition(imf, FS, X, figsize=(4, 9), lang="en")
    assert tuple(new.get_size_inches()) == (4, 9)
    assert new._suptitle.get_text() == "EMD decomposition"
    assert [new.axes[i].get_ylabel() for i in (0, 2)] == ["Signal", "IMF 1"]
    assert (new.axes[-2].get_xlabel(), new.axes[-1].get_xlabel(), new.axes[1].get_title()) == (
        "Time (s)", "Frequency (Hz)", "Spectrum")
    fig.canvas.draw()
    new.canvas.draw()


IMF = np.vstack([np.sin(2 * np.pi * 40 * T), 0.3 * T])

REFUSALS = [
    ((X, FS), {}, ValueError, "imf must have 2 dimensions"),
    ((IMF, FS, X[:-1]), {}, ValueError, "data holds 999 samples and imf 1000"),
    ((IMF, FS, np.vstack([X, X])), {}, ValueError, "data must be the signal, 1-D"),
    ((IMF, 0), {}, ValueError, "FsOrT, a sampling rate, must be finite and > 0"),
    ((IMF, T[:10]), {}, ValueError, "FsOrT holds 10 times for 1000 samples"),
    ((IMF, FS), {"lang": "de"}, ValueError, "lang must be one of 'zh', 'en', not 'de'"),
    ((IMF, FS), {"spectrum": "yes"}, TypeError, "spectrum must be True or False"),
    ((IMF, FS), {"figsize": 5}, TypeError, "figsize must be (width, height)"),
    ((IMF, FS), {"figsize": (0, 3)}, ValueError, "figsize must be (width, height) > 0"),
    ((IMF, FS), {"fmax": -1.0}, ValueError, "fmax must be finite and > 0"),
]


@pytest.mark.parametrize("args, kwargs, error, words", REFUSALS)
def test_bad_input_is_refused_before_a_figure_is_made(args, kwargs, error, words):
    before = plt.get_fignums()
    with pytest.raises(error) as info:
        decomposition(*args, **kwargs)
    assert words in str(info.value)
    assert plt.get_fignums() == before


def test_a_figure_that_already_holds_axes_is_refused():
    fig, _ = plt.subplots()
    with pytest.raises(ValueError, match="fig must be empty: it already holds 1 axes"):
        decomposition(IMF, FS, fig=fig)


@pytest.mark.parametrize("figsize", [None, (10, 7)], ids=["Matplotlib's default size", "10 x 7"])
def test_no_label_runs_past_the_figure_s_edges(figsize):
    """A sensor's small swings on a large offset: tick labels six digits
    wide, which push the rows' labels ("IMF 1") past the left edge unless
    the layout makes room."""
    import layout

    x = 12345.678 + 0.00037 * X
    fig = decomposition(modesift.kEMD(x), FS, x, figsize=figsize)
    assert layout.clipped(fig) == []
