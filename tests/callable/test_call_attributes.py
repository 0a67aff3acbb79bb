"""What the callable objects show to scripts: names, docstrings, the host
function attributes and their assignment rules, printing, binding as a
method, weak references, pickling and copying."""
import copy
import pickle
import re
import sys
import types
import weakref

import pytest

import modesift
from standins import FUNCTIONS, SIGNAL, Reached
from tracebacks import DEF_LINES

ARG_COUNTS = {"kEMD": 1, "kFFT": 2, "pEMD": 2, "pEMDandFFT": 2}

pytestmark = pytest.mark.usefixtures("restore_attrs")


@pytest.mark.parametrize("fname", FUNCTIONS)
def test_names_module_and_doc(fname):
    f = getattr(modesift, fname)
    assert f.__name__ == fname and type(f.__name__) is str
    assert f.__name__ is sys.intern(fname)
    assert f.__qualname__ == fname and type(f.__qualname__) is str
    assert f.__module__ == "modesift"
    doc = f.__doc__
    assert type(doc) is str and doc.startswith("\n    ") and doc.endswith("\n    ")
    assert f.__doc__ is doc  # made once, then kept


@pytest.mark.parametrize("fname", FUNCTIONS)
def test_host_function_attributes(fname):
    f = getattr(modesift, fname)
    assert f.__globals__ is modesift.__dict__
    code = f.__code__
    assert isinstance(code, types.CodeType) and f.__code__ is code
    assert code.co_name == fname and code.co_filename == "modesift.py"
    assert code.co_firstlineno == DEF_LINES[fname]
    assert code.co_argcount == ARG_COUNTS[fname]
    assert f.__closure__ is None
    assert f.__self__ is None
    assert f.__defaults__ is None
    assert f.__kwdefaults__ is None
    ann = f.__annotations__
    assert ann == {} and type(ann) is dict and f.__annotations__ is ann
    d = f.__dict__
    assert type(d) is dict and f.__dict__ is d


ALIASES = [
    ("func_doc", "__doc__"),
    ("func_name", "__name__"),
    ("func_dict", "__dict__"),
    ("func_globals", "__globals__"),
    ("func_closure", "__closure__"),
    ("func_code", "__code__"),
    ("func_defaults", "__defaults__"),
]


@pytest.mark.parametrize("alias, attr", ALIASES)
def test_func_aliases(alias, attr):
    f = modesift.kFFT
    assert getattr(f, alias) is getattr(f, attr)
    # The alias follows the attribute when a script changes it.
    new = {"__doc__": "changed", "__name__": "changed", "__dict__": {"a": 1},
           "__defaults__": (1,)}.get(attr)
    if new is not None:
        setattr(f, attr, new)
        assert getattr(f, alias) is new


@pytest.mark.parametrize("attr", ["__name__", "__qualname__"])
@pytest.mark.parametrize("bad", [5, None, b"kFFT", ["kFFT"], "<delete>"])
def test_name_assignment_needs_a_str(attr, bad):
    f = modesift.kFFT
    with pytest.raises(TypeError) as info:
        if bad == "<delete>":
            delattr(f, attr)
        else:
            setattr(f, attr, bad)
    assert str(info.value) == "%s must be set to a string object" % attr
    assert getattr(f, attr) == "kFFT"


def test_names_can_be_reassigned_independently():
    f = modesift.pEMD
    f.__name__ = "first"
    assert f.__name__ == "first" and f.__qualname__ == "pEMD"
    f.__qualname__ = "Outer.second"
    assert f.__name__ == "first" and f.__qualname__ == "Outer.second"
    assert "Outer.second" in repr(f)
    # Binding and traceback texts stay the function's own.
    with pytest.raises(TypeError) as info:
        f(SIGNAL)
    assert str(info.value).startswith("pEMD() ")
    assert info.value.__traceback__.tb_next.tb_frame.f_code.co_name == "modesift.pEMD"


@pytest.mark.parametrize("attr", ["__module__", "__doc__"])
@pytest.mark.parametrize("value", [5, None, "other", b"bytes", ("a",)])
def test_module_and_doc_take_anything(attr, value):
    f = modesift.kEMD
    setattr(f, attr, value)
    assert getattr(f, attr) is value
    delattr(f, attr)
    assert getattr(f, attr) is None
    delattr(f, attr)  # deleting again is as harmless
    assert getattr(f, attr) is None


def test_attribute_dict():
    f = modesift.kFFT
    f.note = 1
    assert f.__dict__ == {"note": 1} and f.note == 1
    replacement = {"other": 2}
    f.__dict__ = replacement
    assert f.__dict__ is replacement and f.other == 2
    assert not hasattr(f, "note")
    for bad in ([], None, 5, types.MappingProxyType({})):
        with pytest.raises(TypeError):
            f.__dict__ = bad
    with pytest.raises(TypeError):
        del f.__dict__
    assert f.__dict__ is replacement
    del f.other
    assert f.__dict__ == {}
    with pytest.raises(AttributeError):
        f.missing


def test_defaults_are_assignable_but_do_not_bind(bind_probe):
    f = modesift.kFFT
    f.__defaults__ = (1000,)
    f.__kwdefaults__ = {"fs": 1000}
    assert f.__defaults__ == (1000,) and f.__kwdefaults__ == {"fs": 1000}
    with pytest.raises(TypeError) as info:
        f(SIGNAL)
    assert str(info.value) == "kFFT() takes exactly 2 positional arguments (1 given)"
    second, _ = bind_probe("kFFT")
    with pytest.raises(Reached) as info:
        f(SIGNAL, second)
    assert info.value.args[1] is second
    with pytest.raises(TypeError):
        f.__defaults__ = [1000]
    with pytest.raises(TypeError):
        f.__kwdefaults__ = [("fs", 1000)]
    f.__defaults__ = None
    f.__kwdefaults__ = None
    assert f.__defaults__ is None and f.__kwdefaults__ is None
    assert modesift.kEMD.__defaults__ is None  # each callable has its own


@pytest.mark.parametrize("fname", FUNCTIONS)
def test_repr_shows_qualified_name_and_address(fname):
    f = getattr(modesift, fname)
    text = repr(f)
    assert fname in text
    addresses = [int(a, 16) for a in re.findall(r"0x([0-9a-fA-F]+)", text)]
    assert id(f) in addresses
    assert str(f) == text


def test_the_type_is_closed():
    T = type(modesift.kFFT)
    assert all(type(getattr(modesift, n)) is T for n in FUNCTIONS)
    with pytest.raises(TypeError):
        class Sub(T):
            pass
    with pytest.raises(TypeError):
        T()
    with pytest.raises(TypeError):
        T("kFFT")
    with pytest.raises(TypeError):
        T.__new__(T)


@pytest.mark.parametrize("fname", FUNCTIONS)
def test_weak_references(fname):
    f = getattr(modesift, fname)
    fired = []
    r = weakref.ref(f, fired.append)
    assert r() is f
    assert weakref.getweakrefcount(f) >= 1
    assert f in weakref.WeakSet([f])
    del r
    assert fired == []
    assert weakref.ref(f) is weakref.ref(f)


@pytest.mark.parametrize("fname", FUNCTIONS)
@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickle_gives_the_same_object(fname, protocol):
    f = getattr(modesift, fname)
    assert pickle.loads(pickle.dumps(f, protocol)) is f
    data = pickle.loads(pickle.dumps({"f": f, "again": [f]}, protocol))
    assert data["f"] is f and data["again"][0] is f
    assert b"modesift" in pickle.dumps(f, protocol)


@pytest.mark.parametrize("fname", FUNCTIONS)
def test_reduce_and_copies(fname):
    f = getattr(modesift, fname)
    assert f.__reduce__() == fname
    assert copy.copy(f) is f
    assert copy.deepcopy(f) is f
    nested = copy.deepcopy({"k": [f, (f,)]})
    assert nested["k"][0] is f and nested["k"][1][0] is f
