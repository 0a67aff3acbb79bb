"""What the engine's tests share: signals of every kind PyEMD meets, and
the comparison that holds the engine to PyEMD's bits."""
import warnings

import numpy as np
import pytest


def assert_same(expected, got, what=""):
    """The same array to the bit: dtype, shape and every byte (signed
    zeros included); else the first row that differs, and by how much."""
    expected, got = np.asarray(expected), np.asarray(got)
    assert got.dtype == expected.dtype, "%s: dtype %s, PyEMD's %s" % (what, got.dtype, expected.dtype)
    assert got.shape == expected.shape, "%s: shape %s, PyEMD's %s" % (what, got.shape, expected.shape)
    # Bytes, unless long double, whose padding bytes hold anything.
    def same(a, b):
        if a.dtype == np.longdouble and a.dtype.itemsize > 10:
            return np.array_equal(a, b) and np.array_equal(np.signbit(a), np.signbit(b))
        return a.tobytes() == b.tobytes()

    if not same(got, expected):
        rows = [i for i in range(len(got)) if not same(got[i], expected[i])]
        worst = np.max(np.abs(got[rows[0]] - expected[rows[0]]))
        pytest.fail("%s: rows %s differ from PyEMD's, the first by up to %g" % (what, rows, worst))


def pyemd(x, **settings):
    from PyEMD import EMD

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # PyEMD's own divisions by zero
        warnings.simplefilter("ignore", DeprecationWarning)  # its np.find_common_type, on NumPy 1
        return EMD(**settings)(x)


def signals():
    """(name, signal): tones, AM-FM, chirps, white and coloured noise,
    steps, plateaus at either end, exact zeros, integer values, short
    signals, constant and linear ones."""
    rng = np.random.RandomState(20270104)
    out = []
    for n in (3, 4, 5, 7, 9, 13, 21, 34, 50):
        out.append(("noise %d" % n, rng.standard_normal(n)))
        out.append(("integers %d" % n, rng.randint(-3, 4, n).astype(float)))
    for n in (300, 2000):
        t = np.arange(n) / n
        out += [
            ("tone %d" % n, np.sin(2 * np.pi * 7 * t)),
            ("tones %d" % n, np.sin(2 * np.pi * 7 * t) + 0.5 * np.cos(2 * np.pi * 31 * t) + 0.2 * t),
            ("AM-FM %d" % n, (1 + 0.5 * np.sin(2 * np.pi * 2 * t)) * np.sin(2 * np.pi * (20 * t + 3 * np.sin(2 * np.pi * t)))),
            ("chirp %d" % n, np.sin(2 * np.pi * (5 + 60 * t) * t)),
            ("white %d" % n, rng.standard_normal(n)),
            ("brown %d" % n, np.cumsum(rng.standard_normal(n))),
            ("pink %d" % n, np.fft.irfft(np.fft.rfft(rng.standard_normal(n)) / np.sqrt(np.arange(1, n // 2 + 2)), n)),
            ("steps %d" % n, np.repeat(rng.standard_normal(n // 20 + 1), 20)[:n]),
            ("plateaus at the ends %d" % n,
             np.concatenate([np.zeros(7), np.sin(2 * np.pi * 9 * t[: n - 14]), np.ones(7)])),
            ("exact zeros %d" % n, np.where(rng.random_sample(n) < 0.3, 0.0, rng.standard_normal(n))),
            ("integer values %d" % n, np.round(10 * np.sin(2 * np.pi * 13 * t) + rng.randint(-2, 3, n))),
            ("tiny %d" % n, rng.standard_normal(n) * 1e-160),
            ("large %d" % n, 1e8 * (rng.standard_normal(n) + np.sin(2 * np.pi * 3 * t))),
            ("linear %d" % n, 3 * t + 1),
            ("constant %d" % n, np.full(n, 2.5)),
            ("zero %d" % n, np.zeros(n)),
        ]
    t = np.arange(20000) / 20000
    out.append(("noisy tones 20000", np.sin(2 * np.pi * 50 * t) + 0.3 * np.sin(2 * np.pi * 7 * t)
                + 0.5 * rng.standard_normal(t.size)))
    return out
