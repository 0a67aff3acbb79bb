"""Argument binding of the four callables: what gets bound, what is refused
and with which words.

Every bound case checks that the body received exactly the caller's objects;
every refusal checks the exact TypeError text, that no body code ran and
which traceback entries the refusal carries."""
import functools
import sys

import pytest

import modesift
from standins import SECOND, SIGNAL, Reached
from tracebacks import DEF_LINES, module_entries, traceback_list

TWO_PARAMETER = ("kFFT", "pEMD", "pEMDandFFT")

# Key tokens: "<2>" is the second parameter's name (fs or FsOrT), "<other2>"
# the other functions' one; ("built", text) is a key made at run time (not
# interned), ("sub", text) a str subclass, ("hashsub", text) a str subclass
# with its own hash, so that it sits in the dict next to the plain key of
# the same text. Value tokens "x", "s", "y" are the signal, the second
# argument and another signal.


class _Sub(str):
    pass


class _HashSub(str):
    def __hash__(self):
        return 12345


def _text(token, fname):
    other = "FsOrT" if fname == "kFFT" else "fs"
    return token.replace("<2>", SECOND.get(fname, "")).replace("<other2>", other)


def _key(token, fname):
    if isinstance(token, str):
        return _text(token, fname)
    if isinstance(token, tuple):
        kind, text = token
        text = _text(text, fname)
        if kind == "built":
            key = "".join(list(text))
            assert sys.intern(key) is not key
            return key
        if kind == "upper":
            return text.upper()
        return {"sub": _Sub, "hashsub": _HashSub}[kind](text)
    return token  # not a str at all


def _call(f, args, kwargs, values, fname):
    args = tuple(values.get(a, a) if isinstance(a, str) else a for a in args)
    if kwargs is None:
        return f(*args)
    kw = {_key(k, fname): values.get(v, v) if isinstance(v, str) else v
          for k, v in kwargs}
    if all(isinstance(k, str) for k in kw):
        return f(*args, **kw)
    # The interpreter refuses non-str keys in f(**kw) before any callee
    # sees them; a partial's stored keywords reach tp_call as they are.
    p = functools.partial(f)
    p.__setstate__((f, args, kw, None))
    return p()


BOUND = ("bound",)


def count(n):
    return ("count", n)


def multiple(key):
    return ("multiple", key)


def unexpected(key):
    return ("unexpected", key)


NONSTR = ("nonstr",)

TWO_PARAMETER_CASES = [
    # id, positional, keywords (None: no keyword dict at all), outcome
    ("positional", ("x", "s"), None, BOUND),
    ("positional-empty-kwargs", ("x", "s"), [], BOUND),
    ("second-by-name", ("x",), [("<2>", "s")], BOUND),
    ("both-by-name", (), [("data", "x"), ("<2>", "s")], BOUND),
    ("both-by-name-reversed", (), [("<2>", "s"), ("data", "x")], BOUND),
    ("names-built-at-run-time", (), [(("built", "data"), "x"), (("built", "<2>"), "s")], BOUND),
    ("second-built-at-run-time", ("x",), [(("built", "<2>"), "s")], BOUND),
    ("str-subclass-keys", (), [(("sub", "<2>"), "s"), (("sub", "data"), "x")], BOUND),
    # Two keys spelling `data`: the lookup takes the plain one, the scan
    # binds `data` again from the later key.
    ("same-text-twice-last-wins", (), [("data", "y"), (("hashsub", "data"), "x"), ("<2>", "s")], BOUND),
    ("nothing", (), None, count(0)),
    ("nothing-empty-kwargs", (), [], count(0)),
    ("one-positional", ("x",), None, count(1)),
    ("one-positional-empty-kwargs", ("x",), [], count(1)),
    ("three-positional", ("x", "s", "y"), None, count(3)),
    ("three-positional-and-keyword", ("x", "s", "y"), [("<2>", "s")], count(3)),
    ("three-positional-and-unknown-keyword", ("x", "s", "y"), [("block", 1)], count(3)),
    ("second-by-name-only", (), [("<2>", "s")], count(0)),
    ("first-by-name-only", (), [("data", "x")], count(1)),
    ("missing-second-before-double-data", ("x",), [("data", "y")], count(1)),
    ("other-functions-second-name", ("x",), [("<other2>", "s")], count(1)),
    ("second-name-wrong-case", ("x",), [(("upper", "<2>"), "s")], count(1)),
    ("missing-second-before-non-str-key", ("x",), [(1, 2)], count(1)),
    ("missing-first-before-non-str-key", (), [(1, 2)], count(0)),
    ("data-by-position-and-name", ("x",), [("<2>", "s"), ("data", "y")], multiple("data")),
    ("second-by-position-and-name", ("x", "s"), [("<2>", "y")], multiple("<2>")),
    ("first-by-position-and-name", ("x", "s"), [("data", "y")], multiple("data")),
    ("double-name-built-at-run-time", ("x", "s"), [(("built", "<2>"), "y")], multiple("<2>")),
    ("double-before-unknown", ("x", "s"), [("data", "y"), ("block", 1)], multiple("data")),
    ("unknown-keyword", ("x",), [("<2>", "s"), ("block", True)], unexpected("block")),
    ("first-extra-key-in-caller-order", (), [("data", "x"), ("<2>", "s"), ("label", 2), ("block", 3)],
     unexpected("label")),
    ("unknown-before-double", ("x", "s"), [("block", 1), ("data", "y")], unexpected("block")),
    ("unknown-after-both-positional", ("x", "s"), [("label", 1)], unexpected("label")),
    ("unknown-name-built-at-run-time", ("x",), [("<2>", "s"), (("built", "block"), 1)], unexpected("block")),
    ("unknown-str-subclass-key", ("x",), [("<2>", "s"), (("sub", "label"), 1)], unexpected("label")),
    ("double-name-str-subclass-key", ("x", "s"), [(("sub", "data"), "y")], multiple("data")),
    ("unknown-non-ascii-key", ("x",), [("<2>", "s"), ("标签", 1)], unexpected("标签")),
    ("unknown-astral-key", ("x",), [("<2>", "s"), ("\U0001F3B5x", 1)], unexpected("\U0001F3B5x")),
    ("names-are-case-sensitive", ("x",), [("<2>", "s"), ("Data", "y")], unexpected("Data")),
    ("non-str-key", ("x",), [("<2>", "s"), (1, 2)], NONSTR),
    ("non-str-key-first", ("x",), [(1, 2), ("<2>", "s")], NONSTR),
    ("bytes-key", ("x", "s"), [(b"data", "y")], NONSTR),
    ("non-str-key-before-unknown", ("x", "s"), [(1, 2), ("block", 1)], NONSTR),
    ("unknown-before-non-str-key", ("x", "s"), [("block", 1), (1, 2)], unexpected("block")),
]


def _message(fname, outcome):
    kind = outcome[0]
    if kind == "count":
        return "%s() takes exactly 2 positional arguments (%d given)" % (fname, outcome[1])
    if kind == "multiple":
        return "%s() got multiple values for keyword argument '%s'" % (fname, _text(outcome[1], fname))
    if kind == "unexpected":
        return "%s() got an unexpected keyword argument '%s'" % (fname, _text(outcome[1], fname))
    return "%s() keywords must be strings" % fname


@pytest.mark.parametrize("fname", TWO_PARAMETER)
@pytest.mark.parametrize("args, kwargs, outcome",
                         [c[1:] for c in TWO_PARAMETER_CASES],
                         ids=[c[0] for c in TWO_PARAMETER_CASES])
def test_two_parameter_binding(fname, args, kwargs, outcome, bind_probe):
    second, log = bind_probe(fname)
    x, y = list(SIGNAL), list(SIGNAL)
    values = {"x": x, "s": second, "y": y}
    f = getattr(modesift, fname)
    if outcome == BOUND:
        with pytest.raises(Reached) as info:
            _call(f, args, kwargs, values, fname)
        data, got_second = info.value.args
        assert data is x
        assert got_second is second
        return
    with pytest.raises(TypeError) as info:
        _call(f, args, kwargs, values, fname)
    assert str(info.value) == _message(fname, outcome)
    assert type(info.value) is TypeError
    assert log == []  # the body never started
    # One entry, at the def line, innermost; nothing else from the module.
    assert module_entries(info.value) == [("modesift." + fname, DEF_LINES[fname])]
    inner = traceback_list(info.value)
    assert inner[-1].tb_frame.f_code.co_filename == "modesift.py"
    assert inner[-2].tb_frame.f_code is _call.__code__


KEMD_CASES = [
    ("one-positional", ("x",), None, None),
    ("one-positional-empty-kwargs", ("x",), [], None),
    ("nothing", (), None, "kEMD() takes exactly one argument (0 given)"),
    ("nothing-empty-kwargs", (), [], "kEMD() takes exactly one argument (0 given)"),
    ("two", ("x", "y"), None, "kEMD() takes exactly one argument (2 given)"),
    ("three", ("x", "y", "y"), None, "kEMD() takes exactly one argument (3 given)"),
    ("by-name", (), [("data", "x")], "kEMD() takes no keyword arguments"),
    ("positional-and-name", ("x",), [("data", "y")], "kEMD() takes no keyword arguments"),
    # The keyword test comes before the count.
    ("two-and-keyword", ("x", "y"), [("label", 1)], "kEMD() takes no keyword arguments"),
    ("keyword-only", (), [("block", 1)], "kEMD() takes no keyword arguments"),
    ("built-name", (), [(("built", "data"), "x")], "kEMD() takes no keyword arguments"),
    ("non-str-key", ("x",), [(1, 2)], "kEMD() takes no keyword arguments"),
]


@pytest.mark.parametrize("args, kwargs, message", [c[1:] for c in KEMD_CASES],
                         ids=[c[0] for c in KEMD_CASES])
def test_one_argument_binding(args, kwargs, message, decomposer):
    x, y = list(SIGNAL), list(SIGNAL)
    values = {"x": x, "y": y}
    if message is None:
        assert _call(modesift.kEMD, args, kwargs, values, "kEMD") is decomposer.result
        [(instance, call_args, call_kwargs)] = decomposer.calls
        assert call_args[0] is x and len(call_args) == 1 and call_kwargs == {}
        return
    with pytest.raises(TypeError) as info:
        _call(modesift.kEMD, args, kwargs, values, "kEMD")
    assert str(info.value) == message
    assert type(info.value) is TypeError
    assert decomposer.made == [] and decomposer.calls == []
    # Refused before any module code: the innermost entry is the caller's.
    assert module_entries(info.value) == []
    assert traceback_list(info.value)[-1].tb_frame.f_code is _call.__code__


def test_refusal_uses_the_record_name_not_the_current_name(restore_attrs):
    """The texts are filled with the function's own name even after a
    script renamed the callable."""
    modesift.kFFT.__name__ = "renamed"
    modesift.kFFT.__qualname__ = "renamed"
    modesift.kEMD.__name__ = "renamed"
    with pytest.raises(TypeError, match=r"^kFFT\(\) takes exactly 2 positional arguments \(1 given\)$"):
        modesift.kFFT(SIGNAL)
    with pytest.raises(TypeError, match=r"^kEMD\(\) takes no keyword arguments$"):
        modesift.kEMD(data=SIGNAL)


def test_binding_through_a_bound_method(decomposer, bind_probe):
    """A callable stored on a class binds the instance as `data`."""

    class Holder:
        decompose = modesift.kEMD
        spectrum = modesift.kFFT

        def __len__(self):  # kFFT measures its data
            return 8

    h = Holder()
    assert Holder.decompose is modesift.kEMD
    assert type(modesift.kEMD).__get__(modesift.kEMD, None, Holder) is modesift.kEMD
    m = h.decompose
    assert m.__self__ is h and m.__func__ is modesift.kEMD
    assert m() is decomposer.result
    [(_, args, kwargs)] = decomposer.calls
    assert len(args) == 1 and args[0] is h and kwargs == {}
    with pytest.raises(TypeError) as info:
        h.decompose(SIGNAL)
    assert str(info.value) == "kEMD() takes exactly one argument (2 given)"

    second, _ = bind_probe("kFFT")
    with pytest.raises(Reached) as info:
        h.spectrum(second)
    assert info.value.args[0] is h and info.value.args[1] is second
    with pytest.raises(Reached) as info:
        h.spectrum(fs=second)
    assert info.value.args[0] is h
    with pytest.raises(TypeError) as info:
        h.spectrum(second, data=SIGNAL)
    assert str(info.value) == "kFFT() got multiple values for keyword argument 'data'"
