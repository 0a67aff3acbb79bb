"""kFFT: the one-sided amplitude spectrum and its frequency axis.

Numbers are checked against kFFT's own statements run by the interpreter
(standins.kfft_as_written), so most comparisons are exact.

The composition (what is called, with what, in which order, where a failure
is reported) is checked by putting stand-ins for `np` into the module
namespace and probes for the intermediate arrays.
"""
import builtins
import sys
import types

import numpy as np
import pytest

import modesift
from standins import kfft_as_written
from tracebacks import MODULE_FILE, frames

ENTRY = "modesift.kFFT"


# --------------------------------------------------------------------------
# helpers

def fail(data, fs):
    """Calls kFFT, which must fail; returns the exception."""
    try:
        modesift.kFFT(data, fs)
    except Exception as exc:
        return exc
    pytest.fail("kFFT returned instead of failing")


def assert_one_entry(exc, line):
    """Exactly one entry of the module, kFFT's, with `line`, directly below
    the caller's frame (frame 0 is `fail`'s own)."""
    chain = frames(exc)
    ours = [f for f in chain if f[1] == MODULE_FILE or f[0].startswith("modesift")]
    assert ours == [(ENTRY, MODULE_FILE, line)], chain
    assert chain[1] == ours[0], chain


class Boom(Exception):
    """Raised by stand-ins; must reach the caller as the very object."""


class Signal:
    """A signal that counts its length queries and can make the k-th one
    raise; its samples are read through __array__. With `lengths` the k-th
    query answers lengths[k - 1] instead of the true length."""

    def __init__(self, values, fail_at=None, lengths=None):
        self.values = np.asarray(values, dtype=float)
        self.len_calls = 0
        self.fail_at = fail_at
        self.lengths = lengths

    def __len__(self):
        self.len_calls += 1
        if self.len_calls == self.fail_at:
            raise Boom(self.len_calls)
        if self.lengths is not None:
            return self.lengths[self.len_calls - 1]
        return self.values.shape[0]

    def __array__(self, dtype=None):
        return self.values


def _fft_without_len(data):
    # Reads the samples through __array__ so that every length query the
    # signal sees comes from kFFT itself.
    if isinstance(data, Signal):
        data = data.__array__()
    return np.fft.fft(data)


class FakeNumpy:
    """Takes the place of `np`: records each fft.fft and linspace call
    (arguments as received) and then does what NumPy does, unless the case
    supplies its own behaviour."""

    def __init__(self, fft=_fft_without_len, linspace=np.linspace):
        self.calls = []

        def record_fft(*args, **kwargs):
            self.calls.append(("fft", args, kwargs))
            return fft(*args, **kwargs)

        def record_linspace(*args, **kwargs):
            self.calls.append(("linspace", args, kwargs))
            return linspace(*args, **kwargs)

        self.fft = types.SimpleNamespace(fft=record_fft)
        self.linspace = record_linspace


def assert_calls(fake, data, ran_linspace):
    """fft.fft once with the very object; linspace, if reached, once with
    (0, H - 1, H) as plain ints."""
    assert [c[0] for c in fake.calls] == (["fft", "linspace"] if ran_linspace else ["fft"])
    name, args, kwargs = fake.calls[0]
    assert len(args) == 1 and args[0] is data and kwargs == {}
    if ran_linspace:
        h = len(data.values) // 2 if isinstance(data, Signal) else len(data) // 2
        name, args, kwargs = fake.calls[1]
        assert args == (0, h - 1, h) and kwargs == {}
        assert [type(a) for a in args] == [int, int, int]


# --------------------------------------------------------------------------
# results

FS = 1000


@pytest.mark.parametrize(
    "x, fre",
    [
        pytest.param(np.arange(8.0) ** 2 - 3, [0.0, 125.0, 250.0, 375.0], id="N=8"),
        pytest.param(np.array([1.5, -2.0, 0.25, 4.0, -1.0]), [0.0, 200.0], id="N=5"),
        pytest.param(np.array([0.5, 0.75, -3.0, 2.0, 1.0, 0.0, 9.0]), [0.0, FS / 7, 2 * FS / 7], id="N=7"),
        pytest.param(np.array([3.5, -1.25]), [0.0], id="N=2"),
        pytest.param(np.array([4.0]), [], id="N=1"),
        pytest.param(np.sin(np.arange(64) * 0.37) + 0.1, np.arange(32) / 64 * FS, id="N=64"),
    ],
)
def test_spectrum_matches_numpy(x, fre):
    amp_got, fre_got = modesift.kFFT(x, FS)
    amp_ref, fre_ref = kfft_as_written(x, FS)
    assert np.array_equal(amp_got, amp_ref)
    assert np.array_equal(fre_got, fre_ref)
    assert np.array_equal(fre_got, np.array(fre))
    assert amp_got.dtype == fre_got.dtype == np.float64


@pytest.mark.parametrize("x", [[3.5, -1.25], [-2.0, -2.0], [1.0, -1.0]])
def test_two_samples_give_the_modulus_of_their_sum(x):
    amp, fre = modesift.kFFT(np.array(x), 7)
    assert amp.tolist() == [abs(x[0] + x[1])]
    assert fre.tolist() == [0.0]


@pytest.mark.parametrize("n", [1, 2, 5, 8])
def test_result_is_a_new_pair_of_arrays_of_half_length(n):
    x = np.linspace(-1.0, 2.0, n)
    before = x.copy()
    first = modesift.kFFT(x, FS)
    second = modesift.kFFT(x, FS)
    for result in (first, second):
        assert type(result) is tuple and len(result) == 2
        for part in result:
            assert type(part) is np.ndarray and part.shape == (n // 2,)
    assert first is not second
    assert first[0] is not second[0] and first[1] is not second[1]
    assert np.array_equal(x, before)


def test_one_sample_gives_two_empty_arrays():
    amp, fre = modesift.kFFT([2.5], FS)
    assert type(amp) is np.ndarray and type(fre) is np.ndarray
    assert amp.shape == (0,) and fre.shape == (0,)


@pytest.mark.parametrize("c, n", [(-3.0, 8), (0.5, 5), (7, 5), (1.25, 16)])
def test_constant_signal_doubles_the_zero_bin(c, n):
    amp, _ = modesift.kFFT([c] * n, FS)
    # The factor 2/N applies to the zero-frequency bin as well.
    assert amp[0] == 2 * abs(c)
    assert np.all(np.abs(amp[1:]) < 1e-12)


@pytest.mark.parametrize(
    "n, k0, a, phase", [(64, 5, 2.5, 0.3), (45, 7, 0.75, -1.1), (8, 3, 4.0, 0.0), (9, 1, 1.0, 2.0)]
)
def test_cosine_on_a_bin_has_its_amplitude(n, k0, a, phase):
    fs = 250
    t = np.arange(n)
    x = a * np.cos(2 * np.pi * k0 * t / n + phase)
    amp, fre = modesift.kFFT(x, fs)
    assert amp[k0] == pytest.approx(a, rel=1e-12)
    others = np.delete(amp, k0)
    assert np.all(others < 1e-12 * a)
    assert fre[k0] == pytest.approx(k0 * fs / n, rel=1e-15)


X8 = np.array([0.5, -1.0, 2.0, 3.0, -0.25, 1.0, 0.0, 4.5])


@pytest.mark.parametrize(
    "fs, expected",
    [
        pytest.param(1000, np.arange(4) / 8 * 1000.0, id="int"),
        pytest.param(1000.0, np.arange(4) / 8 * 1000.0, id="float"),
        pytest.param(np.int64(1000), np.arange(4) / 8 * 1000.0, id="np.int64"),
        pytest.param(np.float32(1000), np.arange(4) / 8 * 1000.0, id="np.float32"),
        pytest.param(1, np.arange(4) / 8, id="one"),
        pytest.param(0, np.zeros(4), id="zero"),
        pytest.param(333.3, np.linspace(0, 3, 4) / 8 * 333.3, id="division-first"),
    ],
)
def test_frequency_axis_for_each_kind_of_rate(fs, expected):
    amp, fre = modesift.kFFT(X8, fs)
    assert fre.dtype == np.float64
    assert np.array_equal(fre, expected)
    # The rate never touches the amplitudes.
    assert np.array_equal(amp, kfft_as_written(X8, 1)[0])


def test_division_comes_before_the_multiplication():
    # 3/7 * 0.7 and 3 * 0.7 / 7 differ in the last bit.
    amp, fre = modesift.kFFT(np.ones(14), 0.7)
    assert fre[3] == 3.0 / 14 * 0.7
    assert 3.0 / 14 * 0.7 != 3.0 * 0.7 / 14


def test_list_and_array_give_identical_results():
    values = [0.5, -1.0, 2.0, 3.0, -0.25, 1.0, 0.0]
    from_list = modesift.kFFT(values, 50)
    from_array = modesift.kFFT(np.array(values), 50)
    assert np.array_equal(from_list[0], from_array[0])
    assert np.array_equal(from_list[1], from_array[1])


# --------------------------------------------------------------------------
# what the body calls, and how often it measures the signal


@pytest.mark.parametrize("n", [1, 2, 5, 8])
def test_calls_in_order_and_five_length_queries(ns, n):
    fake = ns.np = FakeNumpy()
    data = Signal(np.arange(n) * 1.5 - 2)
    amp, fre = modesift.kFFT(data, FS)
    assert_calls(fake, data, ran_linspace=True)
    assert data.len_calls == 5
    amp_ref, fre_ref = kfft_as_written(data.values, FS)
    assert np.array_equal(amp, amp_ref) and np.array_equal(fre, fre_ref)


class Probe:
    """One intermediate value of the body. Logs every operation applied to
    it with the signal's length-query count at that moment, then hands back
    the next value (or raises). No reflected operators: `2 * y` or `fs * q`
    instead of `y * 2`, `q * fs` would fail."""

    def __init__(self, log, signal, name, op, result, raise_it=False):
        self.log, self.signal, self.name = log, signal, name
        self.op, self.result, self.raise_it = op, result, raise_it

    def _apply(self, op, arg=None):
        self.log.append((self.name, op, arg, self.signal.len_calls))
        assert op == self.op, (self.name, op)
        if self.raise_it:
            raise Boom(self.name)
        return self.result

    def __abs__(self):
        return self._apply("abs")

    def __truediv__(self, other):
        return self._apply("/", other)

    def __mul__(self, other):
        return self._apply("*", other)

    def __getitem__(self, key):
        return self._apply("[]", key)


AMP, FRE, RATE = object(), object(), object()

# (name, operation, what it yields) in the order the body reaches them.
CHAIN = [
    ("fft_x", "abs", "|fft_x|"),
    ("|fft_x|", "/", "|fft_x|/N"),
    ("|fft_x|/N", "*", "y"),
    ("y", "[]", AMP),
    ("label_x", "/", "label_x/N"),
    ("label_x/N", "*", FRE),
]


def probe_chain(signal, failing=None):
    """A stand-in for `np` whose fft and linspace return probes. `failing`
    names the probe (or "fft", "linspace") that raises Boom."""
    log = []
    probes = {}
    for name, op, result in reversed(CHAIN):
        probes[name] = Probe(log, signal, name, op,
                             probes.get(result, result), raise_it=(name == failing))

    def fft(*args, **kwargs):
        log.append(("np.fft.fft", args, kwargs, signal.len_calls))
        if failing == "fft":
            raise Boom("fft")
        return probes["fft_x"]

    def linspace(*args, **kwargs):
        log.append(("np.linspace", args, kwargs, signal.len_calls))
        if failing == "linspace":
            raise Boom("linspace")
        return probes["label_x"]

    fake = types.SimpleNamespace(fft=types.SimpleNamespace(fft=fft), linspace=linspace)
    return fake, log, probes


def expected_log(signal, n):
    """The log of a call whose five length queries answer `n` (one length for
    all, or the five answers in order), each consumed by its own operand."""
    n1, n2, n3, n4, n5 = [n] * 5 if isinstance(n, int) else n
    return [
        ("np.fft.fft", (signal,), {}, 0),
        ("fft_x", "abs", None, 0),
        ("|fft_x|", "/", n1, 1),
        ("|fft_x|/N", "*", 2, 1),
        ("np.linspace", (0, n2 // 2 - 1, n3 // 2), {}, 3),
        ("y", "[]", slice(0, n4 // 2, None), 4),
        ("label_x", "/", n5, 5),
        ("label_x/N", "*", RATE, 5),
    ]


@pytest.mark.parametrize("n", [1, 8, 9])
def test_composition_order_and_operands(ns, n):
    signal = Signal(np.zeros(n))
    ns.np, log, probes = probe_chain(signal)
    held = [signal, RATE, AMP, FRE, *probes.values()]
    counts = [sys.getrefcount(o) for o in held]

    result = modesift.kFFT(signal, RATE)

    assert type(result) is tuple and len(result) == 2
    assert result[0] is AMP and result[1] is FRE
    assert log == expected_log(signal, n)
    # Every number the body passes is a plain int; the slice has an explicit
    # start of 0 and no step.
    ints = [log[2][2], log[3][2], *log[4][1], log[5][2].start, log[5][2].stop, log[6][2]]
    assert all(type(v) is int for v in ints)
    assert log[5][2].step is None
    del result
    log.clear()
    assert [sys.getrefcount(o) for o in held] == counts


@pytest.mark.parametrize(
    "lengths, bins",
    [
        pytest.param((8, 10, 13, 16, 20), (4, 6), id="rising"),
        pytest.param((9, 14, 11, 7, 5), (6, 5), id="mixed"),
    ],
)
def test_each_length_query_feeds_its_own_operand(ns, lengths, bins):
    # Five length queries answering five different lengths: the division at
    # 51 takes the first, linspace's H - 1 the second and its H the third (so
    # the stop is measured before the count), the slice stop at 53 the fourth
    # and the division at 54 the fifth. Measuring in another order, or
    # measuring once and reusing it, hands some call another number.
    signal = Signal(np.zeros(8), lengths=lengths)
    ns.np, log, probes = probe_chain(signal)

    result = modesift.kFFT(signal, RATE)

    assert result[0] is AMP and result[1] is FRE
    assert signal.len_calls == 5
    assert log == expected_log(signal, lengths)
    assert log[4] == ("np.linspace", (0, *bins), {}, 3)


@pytest.mark.parametrize(
    "failing, line, steps",
    [
        ("fft", 50, 1),
        ("fft_x", 51, 2),
        ("|fft_x|", 51, 3),
        ("|fft_x|/N", 51, 4),
        ("linspace", 52, 5),
        ("y", 53, 6),
        ("label_x", 54, 7),
        ("label_x/N", 54, 8),
    ],
)
def test_failure_in_each_step_stops_there(ns, failing, line, steps):
    signal = Signal(np.zeros(8))
    ns.np, log, probes = probe_chain(signal, failing)
    held = [signal, RATE, *probes.values()]
    counts = [sys.getrefcount(o) for o in held]

    exc = fail(signal, RATE)

    assert type(exc) is Boom and exc.args == (failing,)
    assert_one_entry(exc, line)
    assert log == expected_log(signal, 8)[:steps]
    del exc
    log.clear()
    assert [sys.getrefcount(o) for o in held] == counts


@pytest.mark.parametrize(
    "k, line, ran_linspace",
    [(1, 51, False), (2, 52, False), (3, 52, False), (4, 53, True), (5, 54, True)],
)
def test_failing_length_query_reports_its_statement(ns, k, line, ran_linspace):
    fake = ns.np = FakeNumpy()
    data = Signal(np.arange(8.0), fail_at=k)
    exc = fail(data, FS)
    assert type(exc) is Boom and exc.args == (k,)
    assert_one_entry(exc, line)
    assert data.len_calls == k
    assert_calls(fake, data, ran_linspace)


# --------------------------------------------------------------------------
# failures: the library's or the interpreter's own exception, one entry


def test_empty_signal_is_refused_by_the_transform(ns):
    fake = ns.np = FakeNumpy()
    data = Signal([])
    exc = fail(data, FS)
    assert type(exc) is ValueError
    assert_one_entry(exc, 50)
    assert data.len_calls == 0
    assert_calls(fake, data, ran_linspace=False)


def test_empty_list_with_numpy_itself():
    exc = fail([], FS)
    assert type(exc) is ValueError
    assert_one_entry(exc, 50)
    # The frames below the entry are NumPy's: the refusal is the transform's.
    below = frames(exc)[2:]
    assert below and all("numpy" in f[1] for f in below)


class RefusesProduct:
    """A rate that NumPy hands the whole quotient to, and that refuses it."""

    __array_ufunc__ = None

    def __init__(self):
        self.seen = []
        self.error = Boom("rate")

    def __rmul__(self, other):
        self.seen.append(other)
        raise self.error


@pytest.mark.parametrize("fs", ["abc", None, RefusesProduct()], ids=["str", "None", "rmul-raises"])
def test_bad_rate_is_found_only_at_the_last_statement(ns, fs):
    fake = ns.np = FakeNumpy()
    data = Signal(np.arange(8.0))
    exc = fail(data, fs)
    assert isinstance(exc, TypeError) or exc is getattr(fs, "error", None)
    assert_one_entry(exc, 54)
    # The transform, both length-dependent statements and the slice ran.
    assert data.len_calls == 5
    assert_calls(fake, data, ran_linspace=True)
    if isinstance(fs, RefusesProduct):
        assert len(fs.seen) == 1
        assert np.array_equal(fs.seen[0], np.linspace(0, 3, 4) / 8)


class NoLen:
    def __array__(self, dtype=None):
        return np.arange(8.0)


class Opaque:
    pass


class Flat:
    pass


def _np_module(**attrs):
    mod = types.ModuleType("fakenp")
    mod.__dict__.update(attrs)
    return mod


def _y_without_subscription(data):
    # fft_x -> |fft_x| -> quotient -> a plain object as y
    class Quotient:
        def __mul__(self, other):
            return Flat()

    class Magnitude:
        def __truediv__(self, other):
            return Quotient()

    class Spectrum:
        def __abs__(self):
            return Magnitude()

    return Spectrum()


@pytest.mark.parametrize(
    "np_, data, line, exc_type, message",
    [
        pytest.param(
            None, NoLen(), 51, TypeError, "object of type 'NoLen' has no len()", id="no-len"
        ),
        pytest.param(
            _np_module(), np.ones(8), 50, AttributeError,
            "module 'fakenp' has no attribute 'fft'", id="np-without-fft",
        ),
        pytest.param(
            _np_module(fft=_np_module()), np.ones(8), 50, AttributeError,
            "module 'fakenp' has no attribute 'fft'", id="np.fft-without-fft",
        ),
        pytest.param(
            _np_module(fft=_np_module(fft=np.fft.fft)), np.ones(8), 52, AttributeError,
            "module 'fakenp' has no attribute 'linspace'", id="np-without-linspace",
        ),
        pytest.param(
            FakeNumpy(fft=lambda d: Opaque()), np.ones(8), 51, TypeError,
            "bad operand type for abs(): 'Opaque'", id="fft-result-without-abs",
        ),
        pytest.param(
            FakeNumpy(fft=_y_without_subscription), np.ones(8), 53, TypeError,
            "'Flat' object is unsliceable", id="y-unsliceable",
        ),
        pytest.param(
            FakeNumpy(linspace=lambda *a: Opaque()), np.ones(8), 54, TypeError,
            "unsupported operand type(s) for /: 'Opaque' and 'int'", id="axis-without-division",
        ),
    ],
)
def test_host_errors_propagate_with_their_statement(ns, np_, data, line, exc_type, message):
    if np_ is not None:
        ns.np = np_
    exc = fail(data, FS)
    assert type(exc) is exc_type
    assert str(exc) == message
    assert_one_entry(exc, line)


def test_raising_linspace_is_reported_at_its_statement(ns):
    error = Boom("linspace")

    def linspace(*args):
        raise error

    fake = ns.np = FakeNumpy(linspace=linspace)
    data = Signal(np.arange(6.0))
    exc = fail(data, FS)
    assert exc is error
    assert_one_entry(exc, 52)
    assert data.len_calls == 3
    assert_calls(fake, data, ran_linspace=True)


# --------------------------------------------------------------------------
# names: `np` is looked up at every call; abs, len and int never are


def test_np_is_looked_up_anew_at_every_call(ns):
    x = np.arange(8.0)
    expected = kfft_as_written(x, FS)
    # Warm up whatever the lookup keeps between calls.
    for _ in range(3):
        modesift.kFFT(x, FS)

    first = ns.np = FakeNumpy()
    modesift.kFFT(x, FS)
    second = ns.np = FakeNumpy()
    modesift.kFFT(x, FS)
    assert len(first.calls) == 2 and len(second.calls) == 2

    ns.np = np
    amp, fre = modesift.kFFT(x, FS)
    assert np.array_equal(amp, expected[0]) and np.array_equal(fre, expected[1])
    assert len(first.calls) == len(second.calls) == 2

    assert not hasattr(builtins, "np")
    del ns.np
    exc = fail(x, FS)
    assert type(exc) is NameError and str(exc) == "name 'np' is not defined"
    assert_one_entry(exc, 50)

    # Missing from the module, the name is found among the builtins.
    fallback = FakeNumpy()
    builtins.np = fallback
    try:
        modesift.kFFT(x, FS)
    finally:
        del builtins.np
    assert [c[0] for c in fallback.calls] == ["fft", "linspace"]

    ns.np = np
    amp, fre = modesift.kFFT(x, FS)
    assert np.array_equal(amp, expected[0]) and np.array_equal(fre, expected[1])


@pytest.mark.parametrize("where", ["module", "builtins"])
def test_abs_len_int_are_the_interpreters_own(ns, where):
    x = np.array([0.5, -1.0, 2.0, 3.0, -0.25, 1.0, 0.0, 4.5, 2.0])
    expected = kfft_as_written(x, FS)
    spectrum = np.fft.fft(x)
    axis = np.linspace(0, 3, 4)
    # A stand-in that runs no Python code of its own beyond returning the
    # arrays, so any call of the replacements below can only come from kFFT.
    ns.np = types.SimpleNamespace(
        fft=types.SimpleNamespace(fft=lambda data: spectrum),
        linspace=lambda start, stop, num: axis,
    )
    used = []

    def replacement(name, original):
        def stand_in(*args):
            used.append(name)
            return original(*args)
        return stand_in

    names = ("abs", "len", "int")
    originals = {name: getattr(builtins, name) for name in names}
    if where == "module":
        for name in names:
            setattr(ns, name, replacement(name, originals[name]))
        amp, fre = modesift.kFFT(x, FS)
    else:
        try:
            for name in names:
                setattr(builtins, name, replacement(name, originals[name]))
            amp, fre = modesift.kFFT(x, FS)
        finally:
            for name in names:
                setattr(builtins, name, originals[name])
    assert used == []
    assert np.array_equal(amp, expected[0]) and np.array_equal(fre, expected[1])
