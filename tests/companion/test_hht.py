"""modesift_tools.hht on signals whose answer is known in closed form: tones
with a whole number of periods (their analytic signal is exact), a chirp, an
envelope; then the spectra's bookkeeping, the memory bound, the refusals and
the picture."""
import logging
import tracemalloc
import warnings

import matplotlib.pyplot as plt
import numpy as np
import pytest
import scipy.sparse
from scipy.signal import hilbert

import modesift
from modesift_tools import hht

FS = 1000.0
N = 4000
T = np.arange(1, N + 1) / FS          # 4 s: every tone below has whole periods


def tone(amplitude, hz, t=T):
    return amplitude * np.cos(2 * np.pi * hz * t + 0.3)


def module_times(fs, n):
    """The time vector the module's figures draw against for a rate."""
    return np.arange(1 / fs, (n + 1) / fs, 1 / fs)[:n]


# -- instantaneous amplitude and frequency ---------------------------------

MIDDLE = slice(N // 10, -N // 10)       # away from the ends' Hilbert effects

CLOSED_FORM = [
    # name, signal, amplitude law, frequency law, samples compared, tolerance
    ("tone", tone(2.0, 50), np.full(N, 2.0), np.full(N, 50.0), slice(None), 1e-9),
    ("chirp 5-45 Hz", np.cos(2 * np.pi * (5 * T + 5 * T ** 2)), np.ones(N), 5 + 10 * T, MIDDLE, 2e-2),
    ("envelope", (1 + 0.5 * np.cos(2 * np.pi * 2 * T)) * np.cos(2 * np.pi * 60 * T),
     1 + 0.5 * np.cos(2 * np.pi * 2 * T), np.full(N, 60.0), slice(None), 1e-9),
]


@pytest.mark.parametrize("name, x, amp_law, freq_law, where, tol", CLOSED_FORM,
                         ids=[c[0] for c in CLOSED_FORM])
def test_instantaneous_follows_the_closed_form(name, x, amp_law, freq_law, where, tol):
    amplitude, frequency = hht.instantaneous(x, FS)
    assert amplitude.shape == frequency.shape == (N,)
    np.testing.assert_allclose(amplitude[where], amp_law[where], rtol=tol, atol=tol)
    np.testing.assert_allclose(frequency[where], freq_law[where], rtol=tol, atol=tol)


def test_components_in_rows_and_the_residue_left_out():
    imf = np.vstack([tone(1.0, 120), tone(3.0, 20), 0.1 * T])   # kEMD's layout
    amplitude, frequency = hht.instantaneous(imf, FS)
    assert amplitude.shape == frequency.shape == (2, N)
    np.testing.assert_allclose(frequency[:, N // 2], [120, 20], rtol=1e-9)
    np.testing.assert_allclose(amplitude[:, N // 2], [1, 3], rtol=1e-9)
    every_row = hht.instantaneous(imf, FS, residue=False)
    assert every_row[0].shape == (3, N)
    np.testing.assert_array_equal(every_row[1][:2], frequency)
    # A 1-D input is one component: nothing is left out.
    np.testing.assert_array_equal(hht.instantaneous(imf[1], FS)[1], frequency[1])


def test_a_time_vector_of_uneven_steps_is_the_unwrapped_phase_derivative():
    rng = np.random.default_rng(7)
    t = np.cumsum(rng.uniform(0.5e-3, 1.5e-3, N))
    x = tone(1.0, 30, t)
    reference = np.gradient(np.unwrap(np.angle(hilbert(x))), t) / (2 * np.pi)
    with pytest.warns(RuntimeWarning, match="unevenly spaced"):
        np.testing.assert_allclose(hht.instantaneous(x, t)[1], reference, rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("func", [hht.instantaneous, hht.hilbert_spectrum, hht.marginal_spectrum,
                                  hht.plot_hilbert_spectrum], ids=lambda f: f.__name__)
def test_an_uneven_time_vector_is_said_with_its_spread(func):
    """A clock's jitter: the FFT's Hilbert transform assumes even steps."""
    jitter = np.random.default_rng(3).uniform(-0.1, 0.1, N) / FS
    with pytest.warns(RuntimeWarning) as caught:
        func(tone(1.0, 30), T + jitter)
    text = str(caught[0].message)
    steps = np.diff(T + jitter)
    assert "steps range from %.6g s to %.6g s" % (steps.min(), steps.max()) in text
    assert "instantaneous frequencies can be off" in text
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        func(tone(1.0, 30), module_times(FS, N))     # even steps, as np.arange gives: quiet


def test_a_time_vector_s_rate_is_its_first_step():
    t = np.concatenate([[0.0], 0.002 + np.arange(N - 1) / FS])   # the first step twice the others
    with pytest.warns(RuntimeWarning, match="unevenly spaced"):
        edges, _ = hht.marginal_spectrum(GOOD, t)
    assert edges[-1] == 0.5 / 0.002


TONE = np.sin(2 * np.pi * 20 * T)


@pytest.mark.parametrize("func", [hht.instantaneous] + [hht.hilbert_spectrum, hht.marginal_spectrum,
                                                        hht.plot_hilbert_spectrum], ids=lambda f: f.__name__)
def test_kemd_of_a_tone_is_one_component_that_residue_true_would_leave_out(func):
    """kEMD leaves out a residue that vanishes: its one row is IMF 1."""
    imf = modesift.kEMD(TONE)
    assert imf.shape == (1, N)
    with pytest.raises(ValueError, match="imf holds 1 row and residue=True leaves it out .* pass residue=False"):
        func(imf, FS)
    result = func(imf, FS, residue=False)
    if func is hht.instantaneous:
        assert result[1].shape == (1, N)
        np.testing.assert_allclose(np.median(result[1]), 20, rtol=1e-3)
    elif func is hht.marginal_spectrum:
        np.testing.assert_allclose(result[1].sum(), hht.instantaneous(imf, FS, residue=False)[0].sum())
    with pytest.raises(ValueError, match="imf holds no components"):
        func(np.empty((0, N)), FS, residue=False)


RATES = [FS, int(FS), np.float32(FS), np.int64(1000), np.float64(FS), np.array(FS)]


@pytest.mark.parametrize("rate", RATES, ids=lambda r: type(r).__name__)
def test_any_real_scalar_is_a_rate_and_equals_its_time_vector(rate):
    imf = np.vstack([tone(1.0, 100), tone(2.0, 10), 0.1 * T])
    vector = module_times(FS, N)
    a1, f1 = hht.instantaneous(imf, rate)
    a2, f2 = hht.instantaneous(imf, vector)
    np.testing.assert_allclose(a1, a2, rtol=1e-12)
    np.testing.assert_allclose(f1, f2, rtol=1e-9)
    e1, t1, H1 = hht.hilbert_spectrum(imf, rate, bins=64)
    e2, t2, H2 = hht.hilbert_spectrum(imf, vector, bins=64)
    np.testing.assert_array_equal(t1, vector)
    np.testing.assert_allclose(e1, e2)
    np.testing.assert_allclose(H1.toarray(), H2.toarray(), rtol=1e-9)


def test_the_analysis_of_a_real_decomposition():
    x = tone(1.0, 80) + tone(0.5, 8) + 0.2 * T
    imf = modesift.kEMD(x)
    amplitude, frequency = hht.instantaneous(imf, FS)
    assert amplitude.shape == (imf.shape[0] - 1, N)
    # The first component is the 80 Hz tone.
    assert abs(np.median(frequency[0]) - 80) < 0.5
    assert abs(np.median(amplitude[0]) - 1.0) < 0.05


# -- the spectra -------------------------------------------------------------

SPECTRUM_CASES = [
    # bins, fmax, weight
    (256, None, "amplitude"),
    (1, None, "amplitude"),
    (2048, 400.0, "energy"),
]


@pytest.mark.parametrize("bins, fmax, weight", SPECTRUM_CASES)
def test_each_instant_keeps_its_total_weight(bins, fmax, weight):
    imf = np.vstack([tone(1.0, 150), tone(2.5, 40), tone(0.5, 3), 0.1 * T])
    edges, times, H = hht.hilbert_spectrum(imf, FS, bins=bins, fmax=fmax, weight=weight)
    assert scipy.sparse.issparse(H) and H.shape == (bins, N)
    assert edges.shape == (bins + 1,) and edges[0] == 0 and edges[-1] == (fmax or FS / 2)
    amplitude, _ = hht.instantaneous(imf, FS)
    per_sample = amplitude ** 2 if weight == "energy" else amplitude
    np.testing.assert_allclose(np.asarray(H.sum(axis=0)).ravel(), per_sample.sum(axis=0), rtol=1e-12)
    assert H.nnz <= 3 * N and H.has_canonical_format


def edge_hit(frequency, bins):
    """An fmax whose bins put an edge exactly on one of `frequency`, where
    the product with count / fmax rounds below that edge."""
    for f in frequency.ravel()[::7]:
        for k in range(1, bins):
            fmax = float(f) * bins / k
            edges = np.linspace(0.0, fmax, bins + 1)
            if edges[k] == f and np.floor(f * (bins / fmax)) != k:
                return fmax
    raise AssertionError("no edge case in these frequencies")


def test_the_bins_are_those_of_np_histogram_over_the_returned_edges():
    """A frequency on an edge goes to the bin that edge starts."""
    imf = np.vstack([np.cos(2 * np.pi * (5 * T + 5 * T ** 2)), tone(2.0, 40), 0.1 * T])
    amplitude, frequency = hht.instantaneous(imf, FS)
    bins = 64
    fmax = edge_hit(frequency, bins)
    edges, h = hht.marginal_spectrum(imf, FS, bins=bins, fmax=fmax)
    inside = (frequency >= 0) & (frequency < fmax)
    counted, _ = np.histogram(frequency[inside], bins=edges, weights=amplitude[inside])
    np.testing.assert_allclose(h, counted, rtol=1e-12, atol=1e-12)
    _, _, H = hht.hilbert_spectrum(imf, FS, bins=bins, fmax=fmax)
    np.testing.assert_allclose(np.asarray(H.sum(axis=1)).ravel(), counted, rtol=1e-12, atol=1e-12)


def test_frequencies_outside_the_range_and_shared_bins():
    imf = np.vstack([tone(1.0, 150), tone(2.0, 140), 0.1 * T])
    # Both tones in the one bin [0, 200): one entry per sample, their sum.
    _, _, H = hht.hilbert_spectrum(imf, FS, bins=1, fmax=200.0)
    assert H.nnz == N
    np.testing.assert_allclose(H.toarray()[0], 3.0, rtol=1e-9)
    # fmax between the tones: the 150 Hz tone is not counted.
    _, _, H = hht.hilbert_spectrum(imf, FS, bins=10, fmax=145.0)
    np.testing.assert_allclose(np.asarray(H.sum(axis=0)).ravel(), 2.0, rtol=1e-9)


def test_the_marginal_spectrum_peaks_at_the_tones_and_sums_the_hilbert_spectrum():
    imf = np.vstack([tone(1.0, 125), tone(2.0, 35), 0.1 * T])
    for weight in ("amplitude", "energy"):
        edges, h = hht.marginal_spectrum(imf, FS, bins=50, weight=weight)
        centres = (edges[:-1] + edges[1:]) / 2
        assert sorted(centres[np.argsort(h)[-2:]]) == [35.0, 125.0]
        _, _, H = hht.hilbert_spectrum(imf, FS, bins=50, weight=weight)
        np.testing.assert_allclose(h, np.asarray(H.sum(axis=1)).ravel(), rtol=1e-12)


def test_memory_grows_with_samples_never_with_bins():
    n, count = 10 ** 6, 3
    t = np.arange(1, n + 1) / FS
    imf = np.vstack([np.cos(2 * np.pi * f * t) for f in (210, 70, 7)] + [0.1 * t])

    def peak(bins):
        tracemalloc.start()
        try:
            _, _, H = hht.hilbert_spectrum(imf, FS, bins=bins)
            return tracemalloc.get_traced_memory()[1], H
        finally:
            tracemalloc.stop()

    small, _ = peak(8)
    large, H = peak(2048)
    assert H.shape == (2048, n) and H.nnz <= count * n
    # A dense 2048 x 10**6 spectrum would be 16 GB; this one stays near the
    # same size whatever the bins, within a few arrays of components x samples.
    assert large < small + 2 ** 20
    assert large < 100 * count * n


# -- refusals ------------------------------------------------------------------

GOOD = np.vstack([tone(1.0, 50), 0.1 * T])

REFUSALS = [
    # function arguments, keywords, exception, words of the message
    ((np.zeros((2, 2, N)), FS), {}, ValueError, "imf must have 1 or 2 dimensions"),
    ((np.float64(1.0), FS), {}, ValueError, "imf must have 1 or 2 dimensions"),
    ((np.where(T > 1, np.nan, 1.0), FS), {}, ValueError, "imf holds a value that is not finite"),
    ((np.full(N, np.inf), FS), {}, ValueError, "not finite"),
    ((np.array(["a", "b"]), FS), {}, TypeError, "imf must be an array of real numbers"),
    ((np.ones(N) * 1j, FS), {}, TypeError, "imf must be real"),
    ((np.ones(1), FS), {}, ValueError, "imf needs at least 2 samples"),
    ((GOOD, 0), {}, ValueError, "FsOrT, a sampling rate, must be finite and > 0, not 0.0"),
    ((GOOD, -5.0), {}, ValueError, "must be finite and > 0"),
    ((GOOD, float("nan")), {}, ValueError, "must be finite and > 0"),
    ((GOOD, np.inf), {}, ValueError, "must be finite and > 0"),
    ((GOOD, True), {}, TypeError, "FsOrT must be a sampling rate in Hz or a time vector, not a bool"),
    ((GOOD, 1000j), {}, TypeError, "FsOrT must be real"),
    ((GOOD, "1000"), {}, TypeError, "FsOrT must be a sampling rate"),
    ((GOOD, T[:-1]), {}, ValueError, "FsOrT holds 3999 times for 4000 samples"),
    ((GOOD, T[::-1]), {}, ValueError, "FsOrT must be increasing: time 1"),
    ((GOOD, np.where(T > 2, T[0], T)), {}, ValueError, "FsOrT must be increasing"),
    ((GOOD, np.where(np.arange(N) == 100, T[99], T)), {}, ValueError,
     "FsOrT must be increasing: time 100 (0.1) does not follow time 99 (0.1) (a repeated time stamp)"),
    ((GOOD, np.where(T > 2, np.nan, T)), {}, ValueError, "FsOrT holds a time that is not finite"),
    ((GOOD, np.vstack([T, T])), {}, ValueError, "FsOrT, a time vector, must have 1 dimension"),
]

SPECTRUM_REFUSALS = [
    ({"bins": 0}, ValueError, "bins must be >= 1, not 0"),
    ({"bins": 2.5}, TypeError, "bins must be a whole number, not float"),
    ({"bins": True}, TypeError, "bins must be a whole number"),
    ({"fmax": 0.0}, ValueError, "fmax must be finite and > 0"),
    ({"fmax": "high"}, TypeError, "fmax must be a real number or None"),
    ({"weight": "power"}, ValueError, "weight must be one of 'amplitude', 'energy', not 'power'"),
]

SPECTRA = [hht.hilbert_spectrum, hht.marginal_spectrum, hht.plot_hilbert_spectrum]


@pytest.mark.parametrize("func", [hht.instantaneous] + SPECTRA, ids=lambda f: f.__name__)
@pytest.mark.parametrize("args, kwargs, error, words", REFUSALS, ids=lambda c: None)
def test_bad_input_is_refused_with_the_argument_named(func, args, kwargs, error, words):
    with pytest.raises(error) as info:
        func(*args, **kwargs)
    assert words in str(info.value)


PICTURE_REFUSALS = [
    ({"lang": "fr"}, ValueError, "lang must be one of 'zh', 'en', not 'fr'"),
    ({"lang": None}, ValueError, "lang must be one of 'zh', 'en', not None"),
]


@pytest.mark.parametrize("func, kwargs, error, words", [
    (func,) + case for func in SPECTRA for case in SPECTRUM_REFUSALS
] + [(hht.plot_hilbert_spectrum,) + case for case in PICTURE_REFUSALS],
    ids=lambda c: c.__name__ if callable(c) else None)
def test_bad_spectrum_arguments_are_refused(func, kwargs, error, words):
    figures = plt.get_fignums()
    with pytest.raises(error) as info:
        func(GOOD, FS, **kwargs)
    assert words in str(info.value)
    assert plt.get_fignums() == figures      # refused before any work


# -- the picture ---------------------------------------------------------------

LABELS = {
    "zh": ("希尔伯特谱", "时间(s)", "频率(Hz)", "幅值"),
    "en": ("Hilbert spectrum", "Time (s)", "Frequency (Hz)", "Amplitude"),
}


@pytest.fixture
def no_show(monkeypatch):
    def refuse(*args, **kwargs):
        raise AssertionError("plt.show was called")

    monkeypatch.setattr(plt, "show", refuse)


@pytest.mark.parametrize("lang", sorted(LABELS))
def test_the_picture_draws_into_the_callers_axes(lang, no_show):
    fig, (left, right) = plt.subplots(1, 2, figsize=(8, 3), dpi=100)
    width = right.get_window_extent().width       # before the colour bar takes its share
    imf = np.vstack([tone(1.0, 155), tone(2.0, 45), 0.1 * T])
    im = hht.plot_hilbert_spectrum(imf, FS, ax=right, lang=lang, bins=50, cmap="magma")
    assert im.axes is right and im in right.images and not left.images
    assert plt.get_fignums() == [fig.number]
    title, xlabel, ylabel, bar = LABELS[lang]
    assert (right.get_title(), right.get_xlabel(), right.get_ylabel()) == (title, xlabel, ylabel)
    assert len(fig.axes) == 3 and fig.axes[2].get_ylabel() == bar      # the colour bar
    assert im.get_cmap().name == "magma"
    # The tones' rows, at each column the mean amplitude of its samples.
    image = im.get_array()
    assert image.shape == (50, int(np.ceil(width)))
    np.testing.assert_allclose(image[15].mean(), 1.0, rtol=1e-2)
    np.testing.assert_allclose(image[4].mean(), 2.0, rtol=1e-2)
    lo, hi, f0, f1 = im.get_extent()
    assert (f0, f1) == (0.0, FS / 2) and lo < T[0] < T[-1] < hi
    fig.canvas.draw()


def test_the_picture_of_a_million_samples_is_reduced_to_the_pixels(no_show):
    n = 10 ** 6
    t = np.arange(1, n + 1) / FS
    imf = np.vstack([np.cos(2 * np.pi * 100 * t), 0.5 * np.cos(2 * np.pi * 10 * t), 0.1 * t])
    im = hht.plot_hilbert_spectrum(imf, t, weight="energy", lang="en", colorbar=False)
    assert im.get_array().shape == (256, int(np.ceil(im.axes.get_window_extent().width)))
    assert len(im.figure.axes) == 1 and im.figure.axes[0].get_ylabel() == "Frequency (Hz)"
    im.figure.canvas.draw()


def test_the_picture_spans_the_samples_edges_and_its_bar_says_what_it_weighs(no_show):
    t = np.arange(10, 10 + N) / FS
    im = hht.plot_hilbert_spectrum(GOOD, t, bins=20, weight="energy", lang="en")
    # Each sample the middle of its column: half a step before the first,
    # half a step after the last.
    lo, hi, f0, f1 = im.get_extent()
    np.testing.assert_allclose([lo, hi], [t[0] - 0.5 / FS, t[-1] + 0.5 / FS], rtol=1e-12)
    assert im.figure.axes[1].get_ylabel() == "Energy"


def test_ax_none_is_a_new_figure_never_the_current_axes(no_show):
    fig, ax = plt.subplots()
    im = hht.plot_hilbert_spectrum(GOOD, FS, bins=20)
    assert im.axes is not ax and im.figure is not fig
    assert not ax.images and len(fig.axes) == 1


SCALES = [
    # scale, weight, what the colour bar says, (vmin, vmax) of the values drawn
    ("log", "amplitude", "Amplitude", (1e-3, 1.0)),
    ("db", "amplitude", "Amplitude (dB)", (-60.0, 0.0)),
    ("db", "energy", "Energy (dB)", (-60.0, 0.0)),
]


@pytest.mark.parametrize("scale, weight, label, limits", SCALES)
def test_log_and_db_scales_show_a_weak_line_beside_a_strong_one(no_show, scale, weight, label, limits):
    """A 250 Hz harmonic of a thousandth of a 50 Hz line's amplitude."""
    imf = np.vstack([tone(1.0, 250) * 0.002, tone(1.0, 50), 0.1 * T])
    im = hht.plot_hilbert_spectrum(imf, FS, bins=100, fmax=300.0, scale=scale, weight=weight, lang="en")
    assert im.figure.axes[1].get_ylabel() == label
    norm = im.norm
    np.testing.assert_allclose([norm.vmin, norm.vmax], limits, rtol=1e-2)
    image = im.get_array()
    weak, strong = image[250 * 100 // 300].mean(), image[50 * 100 // 300].mean()
    # The weak line stands out from the empty bins (drawn at the scale's floor).
    floor = image.min()
    assert floor < weak < strong
    assert norm(weak) > 0.05


def test_the_picture_s_range_of_frequencies_and_times(no_show):
    imf = np.vstack([tone(1.0, 120.5), tone(2.0, 40), 0.1 * T])
    im = hht.plot_hilbert_spectrum(imf, FS, bins=40, fmin=100.0, fmax=140.0, tmin=1.0, tmax=2.0)
    lo, hi, f0, f1 = im.get_extent()
    assert (f0, f1) == (100.0, 140.0)
    np.testing.assert_allclose([lo, hi], [1.0 - 0.5 / FS, 2.0 + 0.5 / FS])
    image = im.get_array()
    assert image.shape[0] == 40
    np.testing.assert_allclose(image[20].mean(), 1.0, rtol=1e-2)   # the 120.5 Hz tone, bin [120, 121)
    assert image[:19].max() == 0                                  # the 40 Hz tone is not in the range


@pytest.mark.parametrize("kwargs, error, words", [
    ({"scale": "loud"}, ValueError, "scale must be one of 'linear', 'log', 'db', not 'loud'"),
    ({"fmin": -1.0}, ValueError, "fmin must be >= 0"),
    ({"fmin": 600.0}, ValueError, "fmin must be below fmax"),
    ({"tmin": 5.0}, ValueError, "no sample lies between tmin (5.0) and tmax (None)"),
    ({"tmax": "end"}, TypeError, "tmax must be a real number"),
])
def test_bad_picture_ranges_are_refused(kwargs, error, words):
    with pytest.raises(error) as info:
        hht.plot_hilbert_spectrum(GOOD, FS, **kwargs)
    assert words in str(info.value)


def test_chinese_labels_get_an_installed_face_when_the_font_lacks_them(no_show):
    from modesift_tools import fonts

    face = fonts.find_cjk_face()
    if face is None:
        pytest.skip("no CJK face installed")
    with plt.rc_context({"font.family": ["sans-serif"], "font.sans-serif": ["DejaVu Sans"]}):
        im = hht.plot_hilbert_spectrum(GOOD, FS)
        assert im.axes.title.get_fontfamily() == [face, "DejaVu Sans"]
        assert im.axes.xaxis.label.get_fontfamily() == [face, "DejaVu Sans"]
        im.figure.canvas.draw()
