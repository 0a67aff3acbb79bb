"""kEMD: one fresh decomposer per call, the signal handed on untouched and
the decomposer's result handed back untouched."""
import weakref

import numpy
import pytest
from PyEMD import EMD as PyEMD_EMD

import modesift
from standins import SIGNAL, failing_decomposer
from tracebacks import module_entries


@pytest.mark.parametrize("result", [[1.0, 2.0], None, "imf", (), object()],
                         ids=["list", "None", "str", "tuple", "object"])
def test_decomposer_protocol(decomposer, result):
    decomposer.result = result
    x = list(SIGNAL)
    assert modesift.kEMD(x) is result
    [(made, made_args, made_kwargs)] = decomposer.made
    assert made_args == () and made_kwargs == {}
    [(called, call_args, call_kwargs)] = decomposer.calls
    assert called is made
    assert len(call_args) == 1 and call_args[0] is x and call_kwargs == {}
    assert x == SIGNAL  # neither converted nor touched


def test_each_call_has_its_own_decomposer(decomposer):
    signals = [list(SIGNAL), numpy.array(SIGNAL), "any object at all"]
    for s in signals:
        modesift.kEMD(s)
    made = [m[0] for m in decomposer.made]
    assert len(made) == 3 and len({id(m) for m in made}) == 3
    assert [c[0] for c in decomposer.calls] == made
    assert [c[1][0] for c in decomposer.calls] == signals


def test_the_decomposer_is_not_kept(decomposer):
    modesift.kEMD(SIGNAL)
    instance = weakref.ref(decomposer.made[0][0])
    decomposer.made.clear()
    decomposer.calls.clear()
    assert instance() is None


def test_rebinding_between_calls(ns, decomposer):
    assert modesift.kEMD(SIGNAL) is decomposer.result
    ns.EMD = lambda: (lambda data: ("second", data))
    assert modesift.kEMD(SIGNAL) == ("second", SIGNAL)
    assert len(decomposer.made) == 1


class _Failure(Exception):
    pass


FAILURES = [
    ("constructor-raises", True, 35),
    ("call-raises", False, 36),
]


@pytest.mark.parametrize("in_constructor, line", [f[1:] for f in FAILURES], ids=[f[0] for f in FAILURES])
def test_decomposer_failures(ns, in_constructor, line):
    err = _Failure("decomposer says no")
    ns.EMD = failing_decomposer(err, in_constructor)
    with pytest.raises(_Failure) as info:
        modesift.kEMD(SIGNAL)
    assert info.value is err
    assert module_entries(err) == [("modesift.kEMD", line)]


@pytest.mark.parametrize("emd, line, message", [
    (5, 35, "'int' object is not callable"),
    (lambda: 5, 36, "'int' object is not callable"),
    (lambda *a: None, 36, "'NoneType' object is not callable"),
], ids=["EMD-not-callable", "instance-not-callable", "instance-None"])
def test_host_errors_pass_through(ns, emd, line, message):
    ns.EMD = emd
    with pytest.raises(TypeError) as info:
        modesift.kEMD(SIGNAL)
    assert str(info.value) == message
    assert module_entries(info.value) == [("modesift.kEMD", line)]


def test_real_decomposition():
    n = 200
    t = numpy.linspace(0, 1, n)
    x = numpy.sin(2 * numpy.pi * 5 * t) + 0.5 * numpy.sin(2 * numpy.pi * 40 * t) + t
    imf = modesift.kEMD(x)
    assert isinstance(imf, numpy.ndarray)
    assert imf.ndim == 2 and imf.shape[1] == n and imf.shape[0] >= 2
    # The very decomposition PyEMD gives, and the rows add up to the signal.
    assert numpy.allclose(imf, PyEMD_EMD()(x))
    assert numpy.allclose(imf.sum(axis=0), x)
    assert len(list(imf)) == imf.shape[0]
