"""Fuzzing the call contract: generated calls of the four functions, with any
number of positional arguments and any mix of keyword names in any order,
against a small model of the binding rules written here.

Keys are drawn as: the interned name, the same text built at run time, a str
subclass, a str subclass with a hash of its own (the parameter lookups go by
the dict's own lookup, the scan of extra keywords by text), and non-str keys.
A bound call is caught by stand-ins at the first place the body holds both
parameters, so the check is the identity of the objects bound; a refused call
must give the model's exception type and message, the module's traceback
entry (def line of the two-parameter functions, none for kEMD) and must not
have reached any stand-in.

MODESIFT_FUZZ_EXAMPLES sets the examples of a run (300 by default; `make fuzz`
uses 10,000); each example makes one call of each of the four functions.
"""
import sys

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from standins import FUNCS, BindingProbe, Reached
from tracebacks import DEF_LINES, module_entries

PARAMS = {"kEMD": ("data",), "kFFT": ("data", "fs"), "pEMD": ("data", "FsOrT"),
          "pEMDandFFT": ("data", "FsOrT")}
MISSING = object()


# -- the model -------------------------------------------------------------------

def model(fname, args, kwargs):
    """("bound", first, second) or (TypeError, message); kwargs None: no dict."""
    n = len(args)
    if fname == "kEMD":
        if kwargs:
            return TypeError, "kEMD() takes no keyword arguments"
        if n != 1:
            return TypeError, "kEMD() takes exactly one argument (%d given)" % n
        return "bound", args[0], None

    def count(given):
        return TypeError, "%s() takes exactly 2 positional arguments (%d given)" % (fname, given)

    if kwargs is None:
        return ("bound",) + tuple(args) if n == 2 else count(n)
    if n > 2:
        return count(n)
    names = PARAMS[fname]
    bound = list(args) + [MISSING] * (2 - n)
    unmatched = len(kwargs)
    for i in range(n, 2):
        value = kwargs.get(names[i], MISSING)  # the dict's own lookup
        if value is MISSING:
            return count(i)
        bound[i] = value
        unmatched -= 1
    if unmatched:
        for key, value in kwargs.items():
            if not isinstance(key, str):
                return TypeError, "%s() keywords must be strings" % fname
            text = str.__str__(key)
            if text not in names:
                return TypeError, "%s() got an unexpected keyword argument '%s'" % (fname, text)
            i = names.index(text)
            if i < n:
                return TypeError, "%s() got multiple values for keyword argument '%s'" % (fname, text)
            bound[i] = value
    return ("bound",) + tuple(bound)


# -- arguments --------------------------------------------------------------------

class Token:
    """An argument value: has a length, and numbers at positions 0 and 1 (for
    pEMDandFFT's rate from a time vector)."""

    def __init__(self, tag):
        self.tag = tag

    def __len__(self):
        return 4

    def __getitem__(self, i):
        return float(i)

    def __repr__(self):
        return "Token(%r)" % (self.tag,)


def observe(probe, fname, args, kwargs):
    """What a call gave, with the stand-ins of `probe` bound: ("bound", data,
    second) and no entries, or (type, message) and the module's entries."""
    probe.log.clear()
    probe.transformed.clear()
    fn = FUNCS[fname]
    try:
        if kwargs is None:
            fn(*args)
        else:
            fn(*args, **kwargs)
    except Reached as reached:
        return ("bound",) + reached.args, []
    except Exception as exc:
        assert probe.log == [], "the body ran for a refused call"
        return (type(exc), str(exc)), module_entries(exc)
    raise AssertionError("the stand-ins let the call return")


# -- generated calls ----------------------------------------------------------------

class SubStr(str):
    pass


class Rehashed(str):
    """Equal to its text, but hashed apart from it."""

    def __hash__(self):
        return 7


TEXTS = ["data", "fs", "FsOrT", "block", "label", "x", "", "Data", "fs ", "data\x00",
         "\uff44ata", "donn\u00e9es", "\U0001d521ata"]
KEY_KINDS = {
    "literal": sys.intern,
    "runtime": lambda text: "".join([c for c in text]) + "",
    "subclass": SubStr,
    "rehashed": Rehashed,
    "bytes": lambda text: text.encode(),
    "int": len,
    "none": lambda text: None,
    "tuple": lambda text: (text,),
}

# Weighted towards the parameter names and short calls, so that bound calls
# and each kind of refusal all come up often.
_param_keys = st.builds(lambda kind, text: KEY_KINDS[kind](text),
                        st.sampled_from(["literal", "literal", "runtime", "subclass"]),
                        st.sampled_from(["data", "fs", "FsOrT"]))
_any_keys = st.builds(lambda kind, text: KEY_KINDS[kind](text), st.sampled_from(sorted(KEY_KINDS)),
                      st.sampled_from(TEXTS))
_keys = st.one_of(_param_keys, _param_keys, _any_keys)


@st.composite
def calls(draw):
    n = draw(st.sampled_from([0, 1, 1, 1, 2, 2, 2, 3, 4]))
    args = tuple(Token("arg%d" % i) for i in range(n))
    size = draw(st.sampled_from([0, 0, 0, 1, 1, 2, 2, 3, 5]))
    keys = draw(st.lists(_keys, min_size=size, max_size=size))
    if keys:
        kwargs = {}
        for i, key in enumerate(keys):
            kwargs[key] = Token("kw%d" % i)
    else:
        kwargs = draw(st.sampled_from([None, {}]))
    return args, kwargs


def _same(expected, got):
    if expected[0] == "bound":
        return got[0] == "bound" and got[1] is expected[1] and got[2] is expected[2]
    return got == expected


@pytest.mark.fuzz
def test_binding_matches_model(ns, fuzz_examples, capsys):
    probe = BindingProbe()
    probe.install(ns)
    made = [0]

    @settings(max_examples=fuzz_examples, deadline=None, database=None,
              suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much])
    @given(calls())
    def check(call):
        args, kwargs = call
        for fname in FUNCS:
            expected = model(fname, args, kwargs)
            got, entries = observe(probe, fname, args, kwargs)
            made[0] += 1
            assert _same(expected, got), (fname, args, kwargs, expected, got)
            if got[0] != "bound":
                assert entries == ([] if fname == "kEMD" else [("modesift." + fname, DEF_LINES[fname])])

    check()
    with capsys.disabled():
        print("\n[fuzz] %d generated calls checked against the binding model" % made[0])
