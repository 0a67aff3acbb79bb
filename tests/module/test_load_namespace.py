"""What a successful import leaves behind: the namespace, the Matplotlib
settings, the docstrings, the code objects and the interned names."""
import ast
import gc
import sys
import types
from pathlib import Path

import pytest

import modesift
from tracebacks import DEF_LINES

FUNCTIONS = ("kEMD", "kFFT", "pEMD", "pEMDandFFT")
HOST_ATTRS = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}
MODULE_NAMES = {"__builtins__", "EMD", "np", "hilbert", "plt", *FUNCTIONS, "__test__"}


def test_namespace_after_import_holds_exactly_the_module_names(child):
    report = child(
        """
        import builtins, numpy, pylab, scipy.signal, PyEMD
        import modesift
        d = modesift.__dict__
        REPORT["keys"] = sorted(d)
        REPORT["values"] = {
            "EMD": d["EMD"] is PyEMD.EMD,
            "np": d["np"] is numpy,
            "hilbert": d["hilbert"] is scipy.signal.hilbert,
            "plt": d["plt"] is pylab,
            "__builtins__": d["__builtins__"] is builtins,
            "__test__": type(d["__test__"]) is dict and d["__test__"] == {},
            "__doc__": d["__doc__"] is None,
            "__name__": d["__name__"] == "modesift",
            "__spec__": d["__spec__"] is not None and d["__spec__"].name == "modesift",
            "__loader__": d["__loader__"] is d["__spec__"].loader,
            "__file__": d["__file__"] == d["__spec__"].origin,
            "__package__": d["__package__"] == "",
        }
        REPORT["callables"] = {
            n: (type(d[n]).__name__ != "builtin_function_or_method", d[n].__module__)
            for n in ("kEMD", "kFFT", "pEMD", "pEMDandFFT")
        }
        REPORT["in_sys_modules"] = sys.modules.get("modesift") is modesift
        """
    )
    assert set(report["keys"]) == HOST_ATTRS | MODULE_NAMES, "no __path__, nothing extra"
    assert report["values"] == {k: True for k in report["values"]}
    assert report["callables"] == {n: [True, "modesift"] for n in FUNCTIONS}
    assert report["in_sys_modules"]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_the_collector_reaches_the_namespace_through_each_function(name):
    # The namespace holds the functions and each function its globals: a
    # cycle the collector can only break if it sees both edges.
    fn = getattr(modesift, name)
    assert any(r is modesift.__dict__ for r in gc.get_referents(fn))
    assert any(r is fn for r in gc.get_referents(modesift.__dict__))


def test_import_points_matplotlib_at_simhei(child):
    report = child(
        """
        import modesift
        import matplotlib, pylab
        rc = matplotlib.rcParams
        REPORT["same_rc"] = pylab.rcParams is rc
        REPORT["sans"] = list(rc["font.sans-serif"])
        REPORT["minus"] = rc["axes.unicode_minus"]
        REPORT["minus_is_false"] = rc["axes.unicode_minus"] is False
        """
    )
    assert report["same_rc"]
    assert report["sans"] == ["SimHei"]
    assert report["minus"] is False and report["minus_is_false"]


def test_test_dict_is_a_fresh_empty_dict():
    assert type(modesift.__test__) is dict
    assert modesift.__test__ == {}
    assert modesift.__doc__ is None
    assert not hasattr(modesift, "__path__")


ROOT = Path(__file__).resolve().parents[2]

# The functions as plain Python (bench/bodies.py), compiled, not run: their
# parameters and locals in the interpreter's own order.
BODIES_PATH = ROOT / "bench" / "bodies.py"
BODIES_CODE = {const.co_name: const
               for const in compile(BODIES_PATH.read_text(encoding="utf-8"), str(BODIES_PATH), "exec").co_consts
               if isinstance(const, types.CodeType)}

# The stubs, read as source: their docstrings as written (from 3.13 the
# compiler strips the indentation of a compiled one).
STUB_DEFS = {node.name: node
             for node in ast.parse((ROOT / "stubs" / "modesift.pyi").read_text(encoding="utf-8")).body
             if isinstance(node, ast.FunctionDef)}


@pytest.mark.parametrize("name", FUNCTIONS)
def test_docstring_is_the_stubs(name):
    doc = getattr(modesift, name).__doc__
    assert type(doc) is str
    assert doc == ast.get_docstring(STUB_DEFS[name], clean=False)


CO_OPTIMIZED, CO_NEWLOCALS, CO_NOFREE = 0x1, 0x2, 0x40

@pytest.mark.parametrize("name", FUNCTIONS)
def test_code_object(name):
    code = getattr(modesift, name).__code__
    plain = BODIES_CODE[name]
    assert type(code) is type(plain)
    assert (code.co_name, code.co_filename) == (name, "modesift.py")
    # The parameters and locals the Python function has, in its order.
    assert (code.co_argcount, code.co_posonlyargcount, code.co_kwonlyargcount) == (
        plain.co_argcount, plain.co_posonlyargcount, plain.co_kwonlyargcount)
    assert code.co_varnames == plain.co_varnames
    assert code.co_nlocals == plain.co_nlocals
    assert code.co_firstlineno == DEF_LINES[name]
    # 3.13 gives every code object a stack of at least one entry.
    assert code.co_stacksize == (1 if sys.version_info >= (3, 13) else 0)
    # Up to 3.10 the host adds CO_NOFREE by itself to any code object without
    # free or cell variables (3.11 dropped the flag); no other flag (no *args,
    # **kwargs, generator) may be set.
    no_free = CO_NOFREE if sys.version_info < (3, 11) else 0
    assert code.co_flags == CO_OPTIMIZED | CO_NEWLOCALS | no_free
    assert code.co_code == b""
    if sys.version_info >= (3, 11):
        assert code.co_qualname == name
        assert code.co_linetable == b"" and code.co_exceptiontable == b""
    else:
        assert code.co_lnotab == b""
    assert code.co_consts == () and code.co_names == ()
    assert code.co_freevars == () and code.co_cellvars == ()


def test_code_objects_are_made_once():
    for name in FUNCTIONS:
        fn = getattr(modesift, name)
        assert fn.__code__ is fn.__code__
    assert len({id(getattr(modesift, n).__code__) for n in FUNCTIONS}) == 4


@pytest.mark.parametrize("name", FUNCTIONS)
def test_identifiers_are_interned(name):
    code = getattr(modesift, name).__code__
    for var in code.co_varnames:
        assert var is sys.intern(var), var
    assert code.co_name is sys.intern(name)
    key = next(k for k in modesift.__dict__ if k == name)
    assert key is sys.intern(name)


def test_parameter_name_is_the_interned_object():
    assert modesift.kFFT.__code__.co_varnames[0] is sys.intern("data")
    assert modesift.pEMD.__code__.co_varnames[1] is sys.intern("FsOrT")
    for key in ("__test__", "__builtins__", "np", "plt", "EMD", "hilbert"):
        found = next(k for k in modesift.__dict__ if k == key)
        assert found is sys.intern(key), key


def test_simhei_setting_is_the_interned_string(child):
    report = child(
        """
        import modesift, matplotlib
        value = matplotlib.rcParams["font.sans-serif"][0]
        REPORT["interned"] = value is sys.intern("SimHei")
        """
    )
    assert report["interned"]
