"""The engine gives PyEMD's arrays bit for bit: EMD on signals of every
kind, with each setting changed, in every dtype and layout, and EEMD and
CEEMDAN seeded, on any number of threads."""
import warnings

import numpy as np
import pytest

from sift_cases import assert_same, pyemd, signals
from modesift_tools import sift

SIGNALS = signals()


@pytest.mark.parametrize("name, x", SIGNALS, ids=[name for name, _ in SIGNALS])
def test_emd_is_pyemds(name, x):
    assert_same(pyemd(x), sift.emd(x), name)


def test_a_noisy_hundred_thousand_samples():
    rng = np.random.RandomState(5)
    t = np.arange(100_000) / 10_000
    x = np.sin(2 * np.pi * 50 * t) + np.sin(2 * np.pi * 3 * t) + rng.standard_normal(t.size)
    assert_same(pyemd(x), sift.emd(x), "noisy 1e5")


# Each setting once away from its default, on signals where it changes the result.
SETTINGS = [
    {"nbsym": 1}, {"nbsym": 3}, {"nbsym": 5},
    {"std_thr": 0.05}, {"svar_thr": 0.1}, {"energy_ratio_thr": 0.02},
    {"total_power_thr": 0.5}, {"range_thr": 0.3},
    {"FIXE": 3}, {"FIXE_H": 2}, {"MAX_ITERATION": 4}, {"MAX_ITERATION": 1},
]


@pytest.mark.parametrize("settings", SETTINGS, ids=[repr(s) for s in SETTINGS])
def test_each_setting_is_pyemds(settings):
    rng = np.random.RandomState(11)
    t = np.arange(1500) / 1500
    for x in (np.sin(2 * np.pi * 8 * t) + 0.3 * rng.standard_normal(t.size), np.cumsum(rng.standard_normal(400))):
        assert_same(pyemd(x, **settings), sift.emd(x, **settings), repr(settings))


def test_max_imf_is_pyemds():
    rng = np.random.RandomState(12)
    x = rng.standard_normal(800)
    for max_imf in (1, 2, 3, 0, -1):
        from PyEMD import EMD

        assert_same(EMD()(x, max_imf=max_imf), sift.emd(x, max_imf=max_imf), "max_imf=%d" % max_imf)


def layouts():
    rng = np.random.RandomState(13)
    base = rng.standard_normal(3000).cumsum()
    return [
        ("float32", base.astype(np.float32)),
        ("float32 noise", rng.standard_normal(2000).astype(np.float32)),
        ("float32 steps", np.round(base * 2).astype(np.float32)),
        ("big-endian float64", base.astype(">f8")),
        ("big-endian float32", base.astype(">f4")),
        ("int16", np.round(base * 100).astype(np.int16)),
        ("uint8", np.round(base - base.min()).astype(np.uint8)),
        ("every other sample", base[::2]),
        # as an array may come from a buffer (Dask hands its workers such)
        ("unaligned", np.frombuffer(b"\0" + base.tobytes(), dtype=np.float64, offset=1)),
        ("long double", base.astype(np.longdouble)),
    ]


@pytest.mark.parametrize("name, x", layouts(), ids=[name for name, _ in layouts()])
def test_every_real_dtype_and_layout_is_pyemds(name, x):
    assert_same(pyemd(x), sift.emd(x), name)


def test_float32_three_knot_envelopes_are_pyemds():
    """Few extrema make three-knot envelopes, where PyEMD computes in the
    mix of float32 and float64 that NumPy's promotion rules give."""
    rng = np.random.RandomState(14)
    for i in range(60):
        x = (np.sin(np.linspace(0, rng.uniform(2, 9), int(rng.randint(20, 200)))) + 0.05 * rng.standard_normal(1))
        x = (x * 10.0 ** rng.randint(-3, 4)).astype(np.float32)
        assert_same(pyemd(x), sift.emd(x), "case %d" % i)


# -- the ensembles ---------------------------------------------------------------


def eemd_signal():
    rng = np.random.RandomState(15)
    t = np.arange(400) / 400
    return np.sin(2 * np.pi * 9 * t) + 0.4 * np.sin(2 * np.pi * 40 * t) + 0.1 * rng.standard_normal(t.size)


@pytest.mark.parametrize("noise_kind", ["normal", "uniform"])
def test_eemd_is_pyemds_serial_eemd_on_any_number_of_threads(noise_kind):
    from PyEMD import EEMD

    x = eemd_signal()
    reference = EEMD(trials=12, noise_width=0.1, noise_kind=noise_kind, parallel=False)
    reference.noise_seed(42)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        expected = reference(x)
    for threads in (1, 2, 5):
        got = sift.eemd(x, trials=12, noise_width=0.1, noise_kind=noise_kind, seed=42, threads=threads)
        assert_same(expected, got, "%d threads" % threads)


def test_eemd_of_float32_and_integers_is_pyemds():
    from PyEMD import EEMD

    for x in (eemd_signal().astype(np.float32), np.round(eemd_signal() * 50).astype(np.int32)):
        reference = EEMD(trials=5, parallel=False)
        reference.noise_seed(3)
        assert_same(reference(x), sift.eemd(x, trials=5, seed=3), str(x.dtype))


def test_ceemdan_is_pyemds_serial_ceemdan_on_any_number_of_threads():
    from PyEMD import CEEMDAN

    x = eemd_signal()
    reference = CEEMDAN(trials=8, epsilon=0.01, parallel=False)
    reference.noise_seed(7)
    expected = reference(x)
    for threads in (1, 3):
        assert_same(expected, sift.ceemdan(x, trials=8, epsilon=0.01, seed=7, threads=threads), "%d threads" % threads)


def test_ceemdan_settings_reach_both_its_emd_and_itself():
    from PyEMD import CEEMDAN

    x = eemd_signal()
    reference = CEEMDAN(trials=6, parallel=False, range_thr=0.05, MAX_ITERATION=50)
    reference.noise_seed(8)
    assert_same(reference(x), sift.ceemdan(x, trials=6, seed=8, range_thr=0.05, MAX_ITERATION=50))


def test_emd_many_is_emd_of_each_in_order():
    rng = np.random.RandomState(16)
    xs = [rng.standard_normal(int(rng.randint(50, 600))) for _ in range(40)]
    xs[7] = xs[7].astype(np.float32)
    got = sift.emd_many(xs, threads=4)
    assert len(got) == len(xs)
    for i, (x, rows) in enumerate(zip(xs, got)):
        assert_same(pyemd(x), rows, "signal %d" % i)


def test_every_short_signal_of_three_levels_is_pyemds():
    """Every signal of 3 to 7 samples taking the values -1, 0 and 1: every
    arrangement of plateaus, exact zeros and extrema at the ends that PyEMD's
    rules for flat runs and mirrored ends tell apart."""
    import itertools

    for n in range(3, 8):
        for x in itertools.product((-1.0, 0.0, 1.0), repeat=n):
            x = np.array(x)
            assert_same(pyemd(x), sift.emd(x), str(x))


def test_the_engine_sums_as_numpy_sums():
    """np.sum of every length up to 300 and around NumPy's buffer, as the
    host sums (sift.numerics() found how): a threshold test on a sum one
    ulp off decides otherwise."""
    from modesift_tools import _sift

    block = sift.numerics()[0]
    rng = np.random.RandomState(18)
    buffer = np.getbufsize()
    for n in [*range(1, 300), buffer - 1, buffer, buffer + 1, 2 * buffer + 5, 100_003]:
        a = rng.standard_normal(n) * 10.0 ** rng.randint(-6, 7, n)
        assert _sift.pairwise_sum(a, block) == np.sum(a), n


def test_three_knot_splines_are_pyemds():
    """PyEMD's cubic_spline_3pts, whose 3 x 3 solve the host's BLAS does
    its own way (the engine asked it how), against the engine's."""
    from PyEMD.splines import cubic_spline_3pts

    from modesift_tools import _sift

    rng = np.random.RandomState(19)
    for _ in range(500):
        x0 = int(rng.randint(0, 40))
        x1 = x0 + int(rng.randint(1, 300))
        x2 = x1 + int(rng.randint(1, 300))
        y = rng.standard_normal(3) * 10.0 ** rng.randint(-5, 6)
        _, q = cubic_spline_3pts(np.array([x0, x1, x2], dtype=np.float64), y, np.arange(x2 + 1, dtype=np.float64))
        assert _sift.spline_3pts((x0, x1, x2), tuple(y), sift.numerics()) == q.tolist()


def test_the_host_s_numerics_are_ones_the_engine_knows():
    import warnings

    sift.numerics.cache_clear()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        sift.numerics()
