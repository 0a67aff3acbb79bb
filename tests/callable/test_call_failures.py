"""How failures leave the module: the traceback entries added on the way
out, the exception object itself, and a callee that returns no result."""
import sys
import traceback
import types

import numpy
import pytest

import modesift
from standins import SIGNAL, TIMES, NullResult, failing_decomposer, null_result, numpy_with, raiser
from tracebacks import DEF_LINES, MODULE_FILE, module_entries, traceback_list

REAL_NP = numpy
import pylab as REAL_PLT  # noqa: E402  (what the module imported as plt)


def _imf(data):
    return numpy.zeros((2, len(data)))


@pytest.mark.parametrize("fname", ["kFFT", "pEMD", "pEMDandFFT"])
def test_refusal_entry(fname):
    with pytest.raises(TypeError) as info:
        getattr(modesift, fname)(SIGNAL)
    chain = traceback_list(info.value)
    # This test's frame, then the one entry of the refusal.
    assert len(chain) == 2
    entry = chain[-1]
    code = entry.tb_frame.f_code
    assert code.co_name == "modesift." + fname
    assert code.co_filename == MODULE_FILE
    assert entry.tb_lineno == DEF_LINES[fname]
    assert entry.tb_frame.f_lineno == DEF_LINES[fname]
    assert entry.tb_frame.f_globals is modesift.__dict__
    text = "".join(traceback.format_exception(type(info.value), info.value, info.value.__traceback__))
    assert 'File "modesift.py", line %d, in modesift.%s\n' % (DEF_LINES[fname], fname) in text


def test_one_argument_refusal_adds_no_entry():
    for call in (lambda: modesift.kEMD(), lambda: modesift.kEMD(data=SIGNAL)):
        with pytest.raises(TypeError) as info:
            call()
        chain = traceback_list(info.value)
        assert len(chain) == 2  # this test's frame and the lambda's
        assert all(tb.tb_frame.f_code.co_filename != MODULE_FILE for tb in chain)


class _Boom(Exception):
    pass


def _fft_failing_on_rows(err):
    def fft(data):
        if data is SIGNAL:
            return REAL_NP.fft.fft(data)
        raise err

    return fft


# id, set-up (ns, err) -> call, module entries outermost first
BODY_FAILURES = [
    ("decomposer-call", lambda ns, err: (
        setattr(ns, "EMD", failing_decomposer(err, False)),
        lambda: modesift.kEMD(SIGNAL)),
     [("modesift.kEMD", 36)]),
    ("decomposer-constructor", lambda ns, err: (
        setattr(ns, "EMD", failing_decomposer(err, True)),
        lambda: modesift.kEMD(SIGNAL)),
     [("modesift.kEMD", 35)]),
    ("kEMD-inside-pEMD", lambda ns, err: (
        setattr(ns, "EMD", failing_decomposer(err, False)),
        lambda: modesift.pEMD(SIGNAL, TIMES)),
     [("modesift.pEMD", 79), ("modesift.kEMD", 36)]),
    ("kEMD-inside-pEMDandFFT", lambda ns, err: (
        setattr(ns, "EMD", failing_decomposer(err, False)),
        lambda: modesift.pEMDandFFT(SIGNAL, 1000)),
     [("modesift.pEMDandFFT", 125), ("modesift.kEMD", 36)]),
    ("constructor-inside-pEMDandFFT", lambda ns, err: (
        setattr(ns, "EMD", failing_decomposer(err, True)),
        lambda: modesift.pEMDandFFT(SIGNAL, TIMES)),
     [("modesift.pEMDandFFT", 125), ("modesift.kEMD", 35)]),
    ("transform-in-kFFT", lambda ns, err: (
        setattr(ns, "np", numpy_with(fft=raiser(err))),
        lambda: modesift.kFFT(SIGNAL, 1000)),
     [("modesift.kFFT", 50)]),
    ("linspace-in-kFFT", lambda ns, err: (
        setattr(ns, "np", numpy_with(linspace=raiser(err))),
        lambda: modesift.kFFT(SIGNAL, 1000)),
     [("modesift.kFFT", 52)]),
    ("kFFT-of-signal-inside-pEMDandFFT", lambda ns, err: (
        setattr(ns, "kEMD", _imf),
        setattr(ns, "np", numpy_with(fft=raiser(err))),
        lambda: modesift.pEMDandFFT(SIGNAL, TIMES)),
     [("modesift.pEMDandFFT", 137), ("modesift.kFFT", 50)]),
    ("kFFT-of-component-inside-pEMDandFFT", lambda ns, err: (
        setattr(ns, "kEMD", _imf),
        setattr(ns, "np", numpy_with(fft=_fft_failing_on_rows(err))),
        lambda: modesift.pEMDandFFT(SIGNAL, TIMES)),
     [("modesift.pEMDandFFT", 143), ("modesift.kFFT", 50)]),
    ("subplots-in-pEMD", lambda ns, err: (
        setattr(ns, "kEMD", _imf),
        setattr(ns, "plt", types.SimpleNamespace(subplots=raiser(err))),
        lambda: modesift.pEMD(SIGNAL, TIMES)),
     [("modesift.pEMD", 83)]),
    ("show-in-pEMD", lambda ns, err: (
        setattr(ns, "kEMD", _imf),
        setattr(ns, "plt", types.SimpleNamespace(subplots=REAL_PLT.subplots, show=raiser(err))),
        lambda: modesift.pEMD(SIGNAL, TIMES)),
     [("modesift.pEMD", 100)]),
    ("show-in-pEMDandFFT", lambda ns, err: (
        setattr(ns, "kEMD", _imf),
        setattr(ns, "plt", types.SimpleNamespace(subplots=REAL_PLT.subplots, show=raiser(err))),
        lambda: modesift.pEMDandFFT(SIGNAL, 1000)),
     [("modesift.pEMDandFFT", 155)]),
]


@pytest.mark.parametrize("setup, expected", [c[1:] for c in BODY_FAILURES],
                         ids=[c[0] for c in BODY_FAILURES])
def test_body_failure_entries(ns, setup, expected):
    err = _Boom("from the callee")
    call = setup(ns, err)[-1]
    with pytest.raises(_Boom) as info:
        call()
    assert info.value is err  # nothing replaced or wrapped
    assert info.value.__context__ is None and info.value.__cause__ is None
    assert module_entries(info.value) == expected
    chain = traceback_list(info.value)
    where = [i for i, tb in enumerate(chain) if tb.tb_frame.f_code.co_filename == MODULE_FILE]
    # The module's entries sit together between the caller's frames and the
    # frame that raised; each carries the module namespace as globals.
    assert where == list(range(where[0], where[0] + len(expected)))
    assert chain[where[0] - 1].tb_frame.f_code is call.__code__
    assert where[-1] < len(chain) - 1
    assert chain[-1].tb_frame.f_code.co_filename != MODULE_FILE
    assert all(chain[i].tb_frame.f_globals is modesift.__dict__ for i in where)


def test_repeated_failures_at_one_statement_get_their_own_entries(ns):
    errors = []
    for i in range(4):
        err = _Boom(i)
        ns.np = numpy_with(fft=raiser(err))
        with pytest.raises(_Boom) as info:
            modesift.kFFT(SIGNAL, 1000)
        assert info.value is err
        assert module_entries(err) == [("modesift.kFFT", 50)]
        errors.append(err)
    # Also the refusals: one entry each, however often they happen.
    for _ in range(3):
        with pytest.raises(TypeError) as info:
            modesift.pEMD(SIGNAL)
        assert module_entries(info.value) == [("modesift.pEMD", 59)]
    assert [module_entries(e) for e in errors] == [[("modesift.kFFT", 50)]] * 4


def test_failure_while_another_exception_is_handled(ns):
    """Adding the entry leaves the handled exception and the chaining alone."""
    err = _Boom("inner")
    ns.EMD = raiser(err)
    try:
        raise KeyError("outer")
    except KeyError as handled:
        outer = handled
        with pytest.raises(_Boom) as info:
            modesift.kEMD(SIGNAL)
        with pytest.raises(TypeError) as refusal:
            modesift.kFFT(SIGNAL)
        assert sys.exc_info()[1] is outer
    assert info.value is err and info.value.__context__ is outer
    assert refusal.value.__context__ is outer
    assert module_entries(err) == [("modesift.kEMD", 35)]


# Callees returning NULL without an exception, by the tuple-and-dict call
# (NullResult) and by vectorcall (null_result): the module reports it itself.
NULL_RESULTS = [
    ("decomposer-call", lambda ns: setattr(ns, "EMD", NullResult),
     lambda: modesift.kEMD(SIGNAL), [("modesift.kEMD", 36)]),
    ("decomposer-constructor", lambda ns: setattr(ns, "EMD", NullResult()),
     lambda: modesift.kEMD(SIGNAL), [("modesift.kEMD", 35)]),
    ("transform-in-kFFT", lambda ns: setattr(ns, "np", numpy_with(fft=NullResult())),
     lambda: modesift.kFFT(SIGNAL, 1000), [("modesift.kFFT", 50)]),
    ("vectorcall-transform-in-kFFT", lambda ns: setattr(ns, "np", numpy_with(fft=null_result)),
     lambda: modesift.kFFT(SIGNAL, 1000), [("modesift.kFFT", 50)]),
    ("kEMD-inside-pEMD", lambda ns: setattr(ns, "kEMD", NullResult()),
     lambda: modesift.pEMD(SIGNAL, TIMES), [("modesift.pEMD", 79)]),
    ("kEMD-inside-pEMDandFFT", lambda ns: setattr(ns, "EMD", NullResult),
     lambda: modesift.pEMDandFFT(SIGNAL, TIMES), [("modesift.pEMDandFFT", 125), ("modesift.kEMD", 36)]),
    ("keyword-call-in-pEMD", lambda ns: (
        setattr(ns, "kEMD", _imf),
        setattr(ns, "plt", types.SimpleNamespace(subplots=REAL_PLT.subplots, show=NullResult()))),
     lambda: modesift.pEMD(SIGNAL, TIMES), [("modesift.pEMD", 100)]),
]


@pytest.mark.parametrize("setup, call, expected", [c[1:] for c in NULL_RESULTS],
                         ids=[c[0] for c in NULL_RESULTS])
def test_null_result_without_error(ns, setup, call, expected):
    setup(ns)
    with pytest.raises(SystemError) as info:
        call()
    assert str(info.value) == "NULL result without error in PyObject_Call"
    assert module_entries(info.value) == expected
