"""What a successful import leaves behind: the namespace, the Matplotlib
settings, the docstrings, the code objects and the interned names."""
import gc
import sys

import pytest

import modesift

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


# Docstrings: (function, lines, line feeds, characters, UTF-8 bytes).
KEMD_DOC = (
    "\n"
    "    用于计算EMD分解得到imf分量的函数\n"
    "\n"
    "    输入：\n"
    "    data - 待分解数据，需要是一维数据，array类型\n"
    "    输出：\n"
    "    imf - 分解后的imf分量\n"
    "    "
)
KFFT_DOC = (
    "\n"
    "    用于计算快速傅里叶变换结果的函数\n"
    "\n"
    "    输入：\n"
    "    data - 待分解数据，需要是一维数据，array类型\n"
    "    fs - 采样频率，即每秒钟的数据点数\n"
    "    输出：\n"
    "    amp - 幅值数据\n"
    "    fre - 频率轴数据\n"
    "    "
)
PEMD_DOC = (
    "\n"
    "    用于计算EMD分解得到imf分量的函数，同时绘制imf分量时域图\n"
    "\n"
    "    输入：\n"
    "    data - 待分解数据，需要是一维数据，array类型\n"
    "    FsOrT - 采样频率或采样时间向量:\n"
    "            如果为采样频率，该变量输入单个值；\n"
    "            如果为时间向量，该变量为与data相同长度的一维向量。\n"
    "            如果未知采样频率，可设置为1\n"
    "    输出：\n"
    "    imf - 分解后的imf分量\n"
    "    \n"
    "    "
)

DOCS = [
    ("kEMD", KEMD_DOC, 8, 7, 99, 181),
    ("kFFT", KFFT_DOC, 10, 9, 131, 253),
    ("pEMD", PEMD_DOC, 13, 12, 239, 469),
    ("pEMDandFFT", PEMD_DOC, 13, 12, 239, 469),
]


@pytest.mark.parametrize("name, text, lines, feeds, chars, nbytes", DOCS, ids=[d[0] for d in DOCS])
def test_docstring_text(name, text, lines, feeds, chars, nbytes):
    # The expected texts themselves must match the stated sizes, so a typo in
    # this file cannot pass silently.
    assert (len(text.split("\n")), text.count("\n"), len(text), len(text.encode("utf-8"))) == (
        lines, feeds, chars, nbytes)
    doc = getattr(modesift, name).__doc__
    assert type(doc) is str
    assert doc.encode("utf-8") == text.encode("utf-8")
    assert doc == text


def test_docstring_punctuation_is_full_width():
    doc = modesift.pEMD.__doc__
    assert "\uff1a" in doc and "\uff0c" in doc and "\uff1b" in doc and "\u3002" in doc
    assert "向量:\n" in doc, "the FsOrT line ends in an ASCII colon"
    assert modesift.pEMD.__doc__ == modesift.pEMDandFFT.__doc__


CO_OPTIMIZED, CO_NEWLOCALS, CO_NOFREE = 0x1, 0x2, 0x40

CODES = [
    ("kEMD", 1, ("data", "emd", "imf"), 19),
    ("kFFT", 2, ("data", "fs", "fft_x", "y", "label_x", "amp", "fre"), 39),
    ("pEMD", 2, ("data", "FsOrT", "t", "imf", "imfNum", "fig", "axes", "num", "imfone"), 59),
    ("pEMDandFFT", 2, ("data", "FsOrT", "t", "fs", "imf", "imfNum", "fig", "axes", "amp", "fre",
                       "num", "imfone"), 103),
]


@pytest.mark.parametrize("name, argcount, varnames, firstlineno", CODES, ids=[c[0] for c in CODES])
def test_code_object(name, argcount, varnames, firstlineno):
    code = getattr(modesift, name).__code__
    assert type(code) is type(test_code_object.__code__)
    assert (code.co_name, code.co_filename) == (name, "modesift.py")
    assert (code.co_argcount, code.co_posonlyargcount, code.co_kwonlyargcount) == (argcount, 0, 0)
    assert code.co_varnames == varnames
    assert code.co_nlocals == len(varnames)
    assert code.co_firstlineno == firstlineno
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


@pytest.mark.parametrize("name, argcount, varnames, firstlineno", CODES, ids=[c[0] for c in CODES])
def test_identifiers_are_interned(name, argcount, varnames, firstlineno):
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
