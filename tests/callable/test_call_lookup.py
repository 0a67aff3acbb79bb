"""Module-level names (`EMD`, `np`, `kEMD`, `kFFT`, `plt`) are looked up
when the statement runs: module namespace first, then the builtins, else
NameError. Rebinding, deleting and re-adding must show at the next use,
however often it happens."""
import sys
import types

import numpy
import pytest

import modesift
from standins import SIGNAL, TIMES, Anything, Reached, kfft_as_written
from tracebacks import module_entries


def _imf(data):
    return numpy.zeros((2, len(data)))


def stop(tag):
    def call(*args, **kwargs):
        raise Reached(tag)

    return call


WAVE = numpy.sin(numpy.linspace(0, 6 * numpy.pi, 64)) + 0.3 * numpy.sin(numpy.linspace(0, 40 * numpy.pi, 64))


def _real_emd(ns):
    out = modesift.kEMD(WAVE)
    assert isinstance(out, numpy.ndarray) and out.ndim == 2 and out.shape[1] == len(WAVE)


def _real_fft(ns):
    amp, fre = modesift.kFFT(SIGNAL, 8)
    want_amp, want_fre = kfft_as_written(SIGNAL, 8)
    assert numpy.array_equal(amp, want_amp) and numpy.array_equal(fre, want_fre)
    assert fre.tolist() == [0, 1, 2, 3]


def _real_pemd(ns):
    out = modesift.pEMD(WAVE, 64)
    assert isinstance(out, numpy.ndarray) and out.shape[1] == len(WAVE)


def _real_pemdandfft(ns):
    ns.kEMD = _imf
    assert modesift.pEMDandFFT(SIGNAL, TIMES).shape == (2, len(SIGNAL))


def _with_imf(ns):
    ns.kEMD = _imf


# name, extra set-up, stand-in that raises Reached(tag) when used, the call,
# the module entries of a failure at that use, a real call after restoring.
NAMES = {
    "EMD": (None, stop, lambda: modesift.kEMD(SIGNAL), [("modesift.kEMD", 35)], _real_emd),
    "np": (None, lambda tag: types.SimpleNamespace(fft=types.SimpleNamespace(fft=stop(tag))),
           lambda: modesift.kFFT(SIGNAL, 1000), [("modesift.kFFT", 50)], _real_fft),
    "kEMD": (None, stop, lambda: modesift.pEMD(SIGNAL, TIMES), [("modesift.pEMD", 79)], _real_pemd),
    "kFFT": (_with_imf, stop, lambda: modesift.pEMDandFFT(SIGNAL, TIMES),
             [("modesift.pEMDandFFT", 137)], _real_pemdandfft),
    "plt": (_with_imf, lambda tag: types.SimpleNamespace(subplots=stop(tag)),
            lambda: modesift.pEMD(SIGNAL, TIMES), [("modesift.pEMD", 83)], _real_pemd),
}


def _outcome(name, call, entries):
    """The tag of the stand-in that `call` reached, or NameError."""
    try:
        call()
    except Reached as e:
        assert module_entries(e) == entries
        return e.args[0]
    except NameError as e:
        assert type(e) is NameError
        assert str(e) == "name '%s' is not defined" % name
        assert e.__context__ is None  # the builtins' AttributeError is gone
        assert module_entries(e) == entries
        return NameError
    raise AssertionError("the call went through")


@pytest.mark.parametrize("name", list(NAMES))
def test_lookup_follows_every_change(ns, builtin_names, name):
    setup, standin, call, entries, real = NAMES[name]
    original = getattr(ns, name)
    if setup:
        setup(ns)

    def outcome():
        return _outcome(name, call, entries)

    # Rebinding, again and again: each call sees the latest value.
    for tag in ["one", "two", "three", "one again"]:
        setattr(ns, name, standin(tag))
        assert outcome() == tag
    delattr(ns, name)
    assert outcome() is NameError
    assert outcome() is NameError
    # Absent from the module: the builtins are read at each call.
    builtin_names.set(name, standin("builtin"))
    assert outcome() == "builtin"
    builtin_names.set(name, standin("builtin 2"))
    assert outcome() == "builtin 2"
    # The module's own binding wins over the builtin.
    setattr(ns, name, standin("module"))
    assert outcome() == "module"
    delattr(ns, name)
    assert outcome() == "builtin 2"
    builtin_names.delete(name)
    assert outcome() is NameError
    # Restored: the real thing works again, and later changes still show.
    setattr(ns, name, original)
    real(ns)
    setattr(ns, name, standin("after"))
    assert outcome() == "after"
    setattr(ns, name, original)
    real(ns)


class _HookFailed(Exception):
    pass


@pytest.mark.parametrize("name", list(NAMES))
def test_builtins_getattr_supplies_a_missing_name(ns, builtin_names, name):
    """A name in neither the namespace nor the builtins' dict is read as an
    attribute of the builtins module, so a module-level __getattr__ there
    answers it, asked anew at each use; a name either dict holds never
    reaches the hook."""
    setup, standin, call, entries, real = NAMES[name]
    if setup:
        setup(ns)
    delattr(ns, name)
    builtin_names.delete(name)
    asked = []
    tags = iter(["hook", "hook again"])

    def hook(attr):
        asked.append(attr)
        if attr != name:
            raise AttributeError(attr)
        return standin(next(tags))

    builtin_names.set("__getattr__", hook)
    assert _outcome(name, call, entries) == "hook"
    assert _outcome(name, call, entries) == "hook again"
    assert asked.count(name) == 2
    builtin_names.set(name, standin("builtin"))
    assert _outcome(name, call, entries) == "builtin"
    setattr(ns, name, standin("module"))
    assert _outcome(name, call, entries) == "module"
    assert asked.count(name) == 2


@pytest.mark.parametrize("error", [AttributeError("np"), _HookFailed("np")],
                         ids=["AttributeError", "another exception"])
def test_builtins_getattr_that_raises_gives_the_name_error(ns, builtin_names, error):
    # Whatever the hook raises, the caller sees the NameError alone.
    del ns.np
    builtin_names.delete("np")

    def hook(attr):
        raise error

    builtin_names.set("__getattr__", hook)
    assert _outcome("np", lambda: modesift.kFFT(SIGNAL, 1000), [("modesift.kFFT", 50)]) is NameError


# name deleted, extra set-up, call, entries of the NameError
MISSING = [
    ("np", None, lambda: modesift.kFFT(SIGNAL, 1000), [("modesift.kFFT", 50)]),
    ("np", None, lambda: modesift.pEMD(SIGNAL, 1000), [("modesift.pEMD", 75)]),
    ("np", None, lambda: modesift.pEMDandFFT(SIGNAL, 1000), [("modesift.pEMDandFFT", 119)]),
    # With a time vector pEMDandFFT itself needs no np; kFFT does.
    ("np", _with_imf, lambda: modesift.pEMDandFFT(SIGNAL, TIMES),
     [("modesift.pEMDandFFT", 137), ("modesift.kFFT", 50)]),
    ("EMD", None, lambda: modesift.kEMD(SIGNAL), [("modesift.kEMD", 35)]),
    ("EMD", None, lambda: modesift.pEMD(SIGNAL, TIMES), [("modesift.pEMD", 79), ("modesift.kEMD", 35)]),
    ("EMD", None, lambda: modesift.pEMDandFFT(SIGNAL, 1000),
     [("modesift.pEMDandFFT", 125), ("modesift.kEMD", 35)]),
    ("kEMD", None, lambda: modesift.pEMD(SIGNAL, TIMES), [("modesift.pEMD", 79)]),
    ("kEMD", None, lambda: modesift.pEMDandFFT(SIGNAL, TIMES), [("modesift.pEMDandFFT", 125)]),
    ("plt", _with_imf, lambda: modesift.pEMD(SIGNAL, TIMES), [("modesift.pEMD", 83)]),
    ("plt", _with_imf, lambda: modesift.pEMDandFFT(SIGNAL, TIMES), [("modesift.pEMDandFFT", 129)]),
    ("kFFT", _with_imf, lambda: modesift.pEMDandFFT(SIGNAL, TIMES), [("modesift.pEMDandFFT", 137)]),
]


@pytest.mark.parametrize("name, setup, call, entries", MISSING,
                         ids=["%s-%d" % (m[0], i) for i, m in enumerate(MISSING)])
def test_missing_name(ns, name, setup, call, entries):
    if setup:
        setup(ns)
    delattr(ns, name)
    with pytest.raises(NameError) as info:
        call()
    assert type(info.value) is NameError
    assert str(info.value) == "name '%s' is not defined" % name
    assert module_entries(info.value) == entries
    # From 3.10 the host's own NameError names the missing name (its "Did you
    # mean" hint reads it); 3.9's has no such attribute.
    if sys.version_info >= (3, 10):
        assert info.value.name == name
    else:
        assert not hasattr(info.value, "name")


def _np_deleting_itself():
    def fft(data):
        del modesift.np
        return numpy.fft.fft(data)

    return types.SimpleNamespace(fft=types.SimpleNamespace(fft=fft))


def _np_replacing_itself():
    def fft(data):
        modesift.np = types.SimpleNamespace(linspace=stop("replacement"))
        return numpy.fft.fft(data)

    return types.SimpleNamespace(fft=types.SimpleNamespace(fft=fft))


def _np_handing_over_to_builtins(builtin_names):
    def fft(data):
        del modesift.np
        builtin_names.set("np", types.SimpleNamespace(linspace=stop("builtin")))
        return numpy.fft.fft(data)

    return types.SimpleNamespace(fft=types.SimpleNamespace(fft=fft))


def _plt_deleting_itself():
    log = []

    def subplots(*args):
        del modesift.plt
        return Anything(log, "fig"), Anything(log, "axes")

    return types.SimpleNamespace(subplots=subplots)


def _kfft_replacing_itself(data, fs):
    modesift.kFFT = stop("rows")
    return numpy.zeros(4), numpy.zeros(4)


# Two uses of a name in one body are two lookups: a change made by the
# first statement shows at the next one.
DURING_A_CALL = [
    ("np-deleted", lambda ns, b: setattr(ns, "np", _np_deleting_itself()),
     lambda: modesift.kFFT(SIGNAL, 1000), NameError, [("modesift.kFFT", 52)]),
    ("np-replaced", lambda ns, b: setattr(ns, "np", _np_replacing_itself()),
     lambda: modesift.kFFT(SIGNAL, 1000), "replacement", [("modesift.kFFT", 52)]),
    ("np-from-builtins", lambda ns, b: setattr(ns, "np", _np_handing_over_to_builtins(b)),
     lambda: modesift.kFFT(SIGNAL, 1000), "builtin", [("modesift.kFFT", 52)]),
    ("plt-deleted", lambda ns, b: (_with_imf(ns), setattr(ns, "plt", _plt_deleting_itself())),
     lambda: modesift.pEMD(SIGNAL, TIMES), NameError, [("modesift.pEMD", 100)]),
    ("kFFT-replaced", lambda ns, b: (_with_imf(ns), setattr(ns, "kFFT", _kfft_replacing_itself)),
     lambda: modesift.pEMDandFFT(SIGNAL, TIMES), "rows", [("modesift.pEMDandFFT", 143)]),
]


@pytest.mark.parametrize("setup, call, outcome, entries", [c[1:] for c in DURING_A_CALL],
                         ids=[c[0] for c in DURING_A_CALL])
def test_change_during_a_call(ns, builtin_names, setup, call, outcome, entries):
    setup(ns, builtin_names)
    with pytest.raises(Exception) as info:
        call()
    if outcome is NameError:
        assert type(info.value) is NameError
        assert str(info.value).startswith("name '") and str(info.value).endswith("' is not defined")
    else:
        assert type(info.value) is Reached and info.value.args == (outcome,)
    assert module_entries(info.value) == entries


class _Sentinel(Exception):
    pass


def test_failing_namespace_lookup_is_not_a_missing_name(ns, builtin_names):
    """When looking the name up in the namespace raises, that exception
    propagates; the builtins are not consulted."""
    err = _Sentinel("comparison failed")

    class Collider:
        # Same hash as "np", so a lookup of "np" has to compare with it.
        def __hash__(self):
            return hash("np")

        def __eq__(self, other):
            raise err

    builtin_names.set("np", types.SimpleNamespace(fft=types.SimpleNamespace(fft=stop("builtin"))))
    key = Collider()
    del ns.np
    modesift.__dict__[key] = None
    try:
        with pytest.raises(_Sentinel) as info:
            modesift.kFFT(SIGNAL, 1000)
    finally:
        # Gone before anything else reads the namespace.
        del modesift.__dict__[key]
    assert info.value is err
    assert module_entries(err) == [("modesift.kFFT", 50)]
    with pytest.raises(Reached):
        modesift.kFFT(SIGNAL, 1000)


class _ComparisonFails(Exception):
    pass


class _Shadow:
    """A namespace key that hashes like `name` and sits in front of it, so
    that every lookup of `name` compares with it first; once armed, that
    comparison raises `error`. Arming changes nothing in the namespace: only a
    lookup that is really done again sees it."""

    def __init__(self, name):
        self.name = name
        self.armed = False
        self.error = _ComparisonFails("comparing with " + name)

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        # "np" == key asks str.__eq__ first (NotImplemented for a non-str),
        # then this method; the namespace lookup may ask this one directly.
        if self.armed:
            raise self.error
        return NotImplemented


@pytest.fixture
def shadow(ns):
    """shadow(name) puts a _Shadow in front of `name` in the module namespace
    (delete the name, add the key, add the name again); taken out afterwards,
    before the `ns` fixture restores the namespace."""
    keys = []

    def install(name):
        key = _Shadow(name)
        value = getattr(ns, name)
        delattr(ns, name)
        modesift.__dict__[key] = None
        setattr(ns, name, value)
        keys.append(key)
        return key

    yield install
    for key in keys:
        key.armed = False
        del modesift.__dict__[key]


class _ArmsThenStops:
    """Stands in for a callable name: its first call arms `key` and returns
    `result`; a second call, which a reused lookup would reach, raises
    Reached("second use")."""

    def __init__(self, key, result):
        self.key, self.result, self.calls = key, result, 0

    def __call__(self, *args, **kwargs):
        self.calls += 1
        if self.calls > 1:
            raise Reached("second use")
        self.key.armed = True
        return self.result


def _np_armed_by_the_transform(ns, key):
    arm = _ArmsThenStops(key, numpy.zeros(len(SIGNAL), complex))
    ns.np = types.SimpleNamespace(fft=types.SimpleNamespace(fft=arm), linspace=stop("second use"))
    return lambda: modesift.kFFT(SIGNAL, 1000)


def _kfft_armed_by_its_first_call(ns, key):
    _with_imf(ns)
    ns.plt = types.SimpleNamespace(subplots=lambda *a: (Anything([], "fig"), Anything([], "axes")),
                                   show=stop("show"))
    ns.kFFT = _ArmsThenStops(key, (numpy.zeros(4), numpy.zeros(4)))
    return lambda: modesift.pEMDandFFT(SIGNAL, TIMES)


def _plt_armed_by_subplots(ns, key):
    _with_imf(ns)
    ns.kFFT = lambda data, fs: (numpy.zeros(4), numpy.zeros(4))
    ns.plt = types.SimpleNamespace(
        subplots=_ArmsThenStops(key, (Anything([], "fig"), Anything([], "axes"))),
        show=stop("second use"))
    return lambda: modesift.pEMDandFFT(SIGNAL, TIMES)


# name, set-up (arms the key at the first use, returns the call), the entry of
# the second use, where the armed comparison must fail.
SECOND_USE = [
    ("np", _np_armed_by_the_transform, ("modesift.kFFT", 52)),
    ("kFFT", _kfft_armed_by_its_first_call, ("modesift.pEMDandFFT", 143)),
    ("plt", _plt_armed_by_subplots, ("modesift.pEMDandFFT", 155)),
]


@pytest.mark.parametrize("name, setup, entry", SECOND_USE, ids=[c[0] for c in SECOND_USE])
def test_every_use_looks_the_name_up_again(ns, shadow, name, setup, entry):
    """A name used by two statements is looked up by each of them: nothing
    learnt at the first use (kFFT line 50, pEMDandFFT lines 137 and 129)
    stands in for the lookup at the second."""
    key = shadow(name)
    call = setup(ns, key)
    with pytest.raises(Exception) as info:
        call()
    assert info.value is key.error, "the second use did not look %r up: %r" % (name, info.value)
    assert module_entries(info.value) == [entry]
