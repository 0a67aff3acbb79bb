"""How the second argument becomes the time axis of every time plot and, for
pEMDandFFT, the sampling rate handed to kFFT; and what fails before the
decomposition runs."""
import numpy as np
import pytest

import modesift
from standins import call, fixed_imf
from tracebacks import module_entries

FUNCS = ["pEMD", "pEMDandFFT"]


def signal(n):
    return np.cos(np.arange(n) * 0.7) + 0.1 * np.arange(n)


def time_plot_axes(log):
    """The x data of every time plot, row 0 first."""
    return [c.args[0] for c in log
            if c.name == "plot" and (c.where in (0, (0, 0)) or "label" in c.kwargs)]


def kfft_rates(log):
    return [c.args[1] for c in log if c.name == "kFFT"]


# (rate, samples, explicit leading values or None)
RATES = [
    (1, 5, [1.0, 2.0, 3.0, 4.0, 5.0]),
    (1000, 1001, [0.001, 0.002]),  # np.arange alone would give 1002 entries
    (10, 3, [0.1, 0.2, 0.3]),  # likewise 4
    (2.5, 6, [0.4, 0.8, 1.2]),
    (True, 5, [1.0, 2.0, 3.0, 4.0, 5.0]),
    (-100, 7, [-0.01, -0.02, -0.03]),
    (np.float64(250.0), 8, [0.004, 0.008]),
]


@pytest.mark.parametrize("func", FUNCS)
@pytest.mark.parametrize("rate,n,leading", RATES, ids=lambda v: repr(v)[:20])
def test_rate_gives_one_time_entry_per_sample(drawing_rig, func, rate, n, leading):
    drawing_rig.kemd.imf = fixed_imf(2, n)
    call(func, signal(n), rate)

    expected = np.arange(1 / rate, (n + 1) / rate, 1 / rate)[:n]
    axes_given = time_plot_axes(drawing_rig.rec.log)
    assert len(axes_given) == 3
    t = axes_given[0]
    assert all(x is t for x in axes_given), "one time vector for every row"
    assert type(t) is np.ndarray and t.dtype == np.float64 and t.shape == (n,)
    assert np.array_equal(t, expected)
    np.testing.assert_allclose(t[: len(leading)], leading, rtol=1e-12)
    if n == 1001:
        assert t[-1] == pytest.approx(1.001)
    if func == "pEMDandFFT":
        # The rate reaches kFFT as the caller's very object: an int stays an
        # int, True stays True.
        assert all(fs is rate for fs in kfft_rates(drawing_rig.rec.log))
        assert len(kfft_rates(drawing_rig.rec.log)) == 3


@pytest.mark.parametrize("func", FUNCS)
@pytest.mark.parametrize(
    "make",
    [lambda n: [0.5 * i for i in range(n)], lambda n: tuple(range(n)),
     lambda n: np.linspace(3.0, 4.0, n), lambda n: [0, 1, 3, 7, 8, 20, 21, 30][:n]],
    ids=["list", "tuple", "array", "uneven"],
)
def test_time_vector_is_used_as_given(drawing_rig, func, make):
    tvec = make(8)
    before = list(tvec)
    call(func, signal(8), tvec)
    axes_given = time_plot_axes(drawing_rig.rec.log)
    assert len(axes_given) == 4 and all(x is tvec for x in axes_given)
    assert list(tvec) == before


# (time vector, expected rate): the first interval alone decides.
VECTOR_RATES = [
    ([0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5], 2.0),
    ([0, 1, 3, 7, 8, 20, 21, 30], 1.0),
    ([5, 9, 10, 11], 0.25),
    ((0.0, 0.1, 0.15), 1 / 0.1),
    (np.array([0.0, 0.25, 0.3, 2.0]), np.float64(4.0)),
    (np.array([10, 12, 13]), np.float64(0.5)),
]


@pytest.mark.parametrize("tvec,rate", VECTOR_RATES, ids=lambda v: repr(v)[:24])
def test_rate_from_first_interval_of_time_vector(drawing_rig, tvec, rate):
    call("pEMDandFFT", signal(8), tvec)
    rates = kfft_rates(drawing_rig.rec.log)
    assert len(rates) == 4
    assert all(fs is rates[0] for fs in rates), "one rate object for every spectrum"
    assert type(rates[0]) is type(rate) and rates[0] == rate


class NoLength:
    """A signal without a length."""


# (func, FsOrT, data, error, message or None, line): all fail before kEMD.
EARLY_FAILURES = [
    ("pEMD", 0, signal(8), ZeroDivisionError, None, 75),
    ("pEMD", 0.0, signal(8), ZeroDivisionError, None, 75),
    ("pEMD", False, signal(8), ZeroDivisionError, None, 75),
    ("pEMD", 100, NoLength(), TypeError, None, 75),
    ("pEMD", 0, NoLength(), ZeroDivisionError, None, 75),  # the division comes first
    ("pEMDandFFT", 0, signal(8), ZeroDivisionError, None, 119),
    ("pEMDandFFT", False, signal(8), ZeroDivisionError, None, 119),
    ("pEMDandFFT", 100, NoLength(), TypeError, None, 119),
    ("pEMDandFFT", 0, NoLength(), ZeroDivisionError, None, 119),
    ("pEMDandFFT", [0.5], signal(8), IndexError, "list index out of range", 123),
    ("pEMDandFFT", [], signal(8), IndexError, "list index out of range", 123),
    ("pEMDandFFT", np.int64(5), signal(8), IndexError, "invalid index to scalar variable.", 123),
    ("pEMDandFFT", [1, 1, 2], signal(3), ZeroDivisionError, None, 123),
    ("pEMDandFFT", "abc", signal(3), TypeError, None, 123),
]


@pytest.mark.parametrize(
    "func,fsort,data,error,message,line", EARLY_FAILURES, ids=lambda v: repr(v)[:16]
)
def test_time_axis_failures_come_before_the_decomposition(
    kemd_spy, func, fsort, data, error, message, line
):
    import matplotlib.pyplot as plt

    with pytest.raises(error) as info:
        call(func, data, fsort)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message
    assert module_entries(info.value) == [("modesift." + func, line)]
    assert kemd_spy.calls == [], "kEMD must not run"
    assert plt.get_fignums() == [], "no figure"


# A time vector that does not fit the signal: only the first plot notices,
# after the decomposition and after the titled figure exists.
@pytest.mark.parametrize(
    "func,fsort,line",
    [("pEMD", [0.5], 87), ("pEMD", [0.1, 0.2, 0.3], 87), ("pEMD", np.int64(5), 87),
     ("pEMDandFFT", [0.1, 0.2, 0.3], 133)],
    ids=lambda v: repr(v)[:16],
)
def test_time_vector_of_wrong_length_fails_at_the_first_plot(
    kemd_spy, monkeypatch, func, fsort, line
):
    import matplotlib.pyplot as plt

    shown = []
    monkeypatch.setattr(modesift.plt, "show", lambda *a, **k: shown.append(a))
    with pytest.raises(ValueError) as info:
        call(func, signal(8), fsort)
    assert module_entries(info.value) == [("modesift." + func, line)]
    assert len(kemd_spy.calls) == 1
    assert len(plt.get_fignums()) == 1
    assert plt.gcf()._suptitle.get_text() == "EMD分解"
    assert shown == []
