"""The table of paths through the four functions that the reference, leak
and memory-checker runs walk, each on a fresh Rig of stand-ins (standins):
which operation fails, at which occurrence, and what the caller must get.
"""
import collections

from standins import FUNCS, Fault, Stub
from tracebacks import DEF_LINES, module_entries


Case = collections.namedtuple("Case", "id fn args kwargs fail setup each exc entries msg")


def case(id, fn, args, kwargs=None, fail=None, setup=None, each=None, exc=Fault, entries=None, msg=None):
    """args: names of made objects (or literal values wrapped in a 1-tuple);
    setup bends the rig once, `each` before every call; entries: the module's
    traceback entries, outermost first (an int: one entry of `fn` at that
    line), None when the call succeeds; msg: the exception's text, by default
    the failing operation's name for a Fault."""
    if isinstance(entries, int):
        entries = [("modesift." + fn, entries)]
    if msg is None and exc is Fault and fail is not None:
        msg = fail[0]
    return Case(id, fn, args, kwargs or {}, fail, setup, each, exc, entries, msg)


def resolve(rig, item):
    """A made object by name, or the value itself when wrapped in a 1-tuple."""
    return item[0] if isinstance(item, tuple) else rig.made[item]


def call_case(rig, c):
    """Runs one case; returns ("returned", result is expected) or
    (exception type, message, module entries). No exception object survives."""
    rig.counts.clear()
    rig.hooks.clear()
    rig.fail = c.fail
    rig.install(rig.ns)
    if c.each:
        c.each(rig)
    args = [resolve(rig, a) for a in c.args]
    kwargs = {k: resolve(rig, v) for k, v in c.kwargs.items()}
    try:
        result = FUNCS[c.fn](*args, **kwargs)
    except BaseException as exc:  # noqa: B036 - every failure is an outcome here
        return type(exc), str(exc), module_entries(exc)
    return "returned", result


# -- setups that bend one stand-in --------------------------------------------

def _drop(*names):
    def setup(rig):
        for name in names:
            delattr(rig.ns, name)
    return setup


def _made(**values):
    def setup(rig):
        for name, value in values.items():
            rig.made[name] = value(rig) if callable(value) else value
    return setup


def _real(*names):
    def setup(rig):
        for name in names:
            setattr(rig.ns, name, FUNCS[name])
    return setup


def _delete_on(op, k, name):
    """At the k-th `op`, the module name `name` disappears."""
    def setup(rig):
        rig.hooks[op, k] = lambda: delattr(rig.ns, name)
    return setup


class _TupleCall:
    """A callee without vectorcall: the host calls it with a tuple and, for
    keywords, a dict."""

    def __init__(self, call):
        self._call = call

    def __call__(self, *args, **kwargs):
        return self._call(*args, **kwargs)


def _tuple_calls(rig):
    """Every drawing call, keyword calls included, goes to a callee without
    vectorcall."""
    for cell in rig.cells.values():
        for name in ("plot", "set_xticks", "set_xlabel", "set_ylabel", "set_title"):
            setattr(cell, name, _TupleCall(getattr(cell, name)))
    rig.made["plt"].show = _TupleCall(rig.made["plt"].show)


class RaisingKey(str):
    """A keyword name hashed as its text that refuses to be compared."""

    def __eq__(self, other):
        raise Fault("key")

    __hash__ = str.__hash__


class _Strict:
    """An object without the attribute a statement reads from it."""

    __slots__ = ()


def _pair_iter(n, fault_at=None):
    """An iterable (not a tuple or list) yielding fig, axes, ... n items."""
    def make(rig):
        class Pairs:
            def __iter__(self):
                items = [rig.made["fig"], rig.made["axes"], rig.made["drawn"]][:n]
                for i, item in enumerate(items):
                    if fault_at == i:
                        raise Fault("pairs")
                    yield item
                if fault_at == n:
                    raise Fault("pairs")
        return Pairs()
    return make


# -- the paths ---------------------------------------------------------------
# Line numbers are the statement lines carried by the traceback entries.

KEMD_CASES = [
    case("refuse-keyword", "kEMD", ["data"], {"data": "data"}, exc=TypeError, entries=[]),
    case("refuse-none", "kEMD", [], exc=TypeError, entries=[]),
    case("refuse-two", "kEMD", ["data", "rate"], exc=TypeError, entries=[]),
    case("refuse-keyword-count", "kEMD", ["data", "rate"], {"label": "fs"}, exc=TypeError, entries=[]),
    case("EMD-missing", "kEMD", ["data"], each=_drop("EMD"), exc=NameError, entries=35),
    case("EMD-raises", "kEMD", ["data"], fail=("EMD", 1), entries=35),
    case("decompose-raises", "kEMD", ["data"], fail=("decompose", 1), entries=36),
    case("ok", "kEMD", ["data"]),
]

KFFT_CASES = [
    case("refuse-none", "kFFT", [], exc=TypeError, entries=39),
    case("refuse-one", "kFFT", ["data"], exc=TypeError, entries=39),
    case("refuse-three", "kFFT", ["data", "rate", "fs"], exc=TypeError, entries=39),
    case("refuse-missing-data", "kFFT", [], {"fs": "rate"}, exc=TypeError, entries=39),
    case("refuse-missing-fs", "kFFT", ["data"], {"data": "fs"}, exc=TypeError, entries=39),
    case("refuse-multiple", "kFFT", ["data"], {"fs": "rate", "data": "fs"}, exc=TypeError, entries=39),
    case("refuse-unexpected", "kFFT", ["data"], {"fs": "rate", "block": "fs"}, exc=TypeError, entries=39),
    case("refuse-raising-key", "kFFT", ["data"], {RaisingKey("fs"): "rate"}, entries=39, msg="key"),
    case("np-missing", "kFFT", ["data", "rate"], each=_drop("np"), exc=NameError, entries=50),
    case("np-fft-missing", "kFFT", ["data", "rate"], setup=_made(np=_Strict()), exc=AttributeError,
         entries=50),
    case("fft-raises", "kFFT", ["data", "rate"], fail=("fft", 1), entries=50),
    case("abs-raises", "kFFT", ["data", "rate"], fail=("abs", 1), entries=51),
    case("len-51", "kFFT", ["data", "rate"], fail=("len", 1), entries=51),
    case("divide-51", "kFFT", ["data", "rate"], fail=("magnitude_div", 1), entries=51),
    case("times-two-51", "kFFT", ["data", "rate"], fail=("ratio_mul", 1), entries=51),
    case("len-52-first", "kFFT", ["data", "rate"], fail=("len", 2), entries=52),
    case("len-52-second", "kFFT", ["data", "rate"], fail=("len", 3), entries=52),
    case("linspace-raises", "kFFT", ["data", "rate"], fail=("linspace", 1), entries=52),
    case("len-53", "kFFT", ["data", "rate"], fail=("len", 4), entries=53),
    case("slice-raises", "kFFT", ["data", "rate"], fail=("y_slice", 1), entries=53),
    case("unsliceable", "kFFT", ["data", "rate"],
         setup=_made(ratio=lambda r: Stub(r, "ratio", mul=("ratio_mul", "bare"))), exc=TypeError,
         entries=53),
    case("len-54", "kFFT", ["data", "rate"], fail=("len", 5), entries=54),
    case("divide-54", "kFFT", ["data", "rate"], fail=("label_div", 1), entries=54),
    case("times-fs-54", "kFFT", ["data", "rate"], fail=("fre_mul", 1), entries=54),
    case("ok", "kFFT", ["data", "rate"]),
    case("ok-keywords", "kFFT", [], {"fs": "rate", "data": "data"}),
]


def _drawing_cases(fn):
    """The paths shared by pEMD and pEMDandFFT; `L` maps pEMD's lines to fn's."""
    two = fn == "pEMDandFFT"
    L = {75: 119, 79: 125, 82: 128, 83: 129, 84: 130, 87: 133, 88: 134, 89: 135, 91: 142,
         92: 144, 93: 146, 94: 147, 95: 148, 97: 151, 98: 153, 100: 155} if two else \
        {n: n for n in (75, 79, 82, 83, 84, 87, 88, 89, 91, 92, 93, 94, 95, 97, 98, 100)}
    d = DEF_LINES[fn]
    # Occurrences along a call with ROWS = 2. pEMD: plot #1 row 0, #2 row 1;
    # set_ylabel #1 row 0, #2 "IMF 1", #3 "res". pEMDandFFT: plot #1, #2 on
    # row 0 (time, spectrum), #3, #4 on row 1; set_xticks #1, #2 on row 0,
    # #3, #4 on row 1; axes_item #7 is the first index inside the loop.
    if two:
        plot_row = ("plot", 3)
        xticks_row, ylabel_row = ("set_xticks", 3), ("set_ylabel", 2)
        xlabel_last, ylabel_last = ("set_xlabel", 1), ("set_ylabel", 3)
        axes_in_loop = ("axes_item", 7)
    else:
        plot_row = ("plot", 2)
        xticks_row, ylabel_row = ("set_xticks", 2), ("set_ylabel", 2)
        xlabel_last, ylabel_last = ("set_xlabel", 1), ("set_ylabel", 3)
        axes_in_loop = ("axes_item", 4)
    r = ["data", "rate"]
    v = ["data", "times"]
    cases = [
        case("refuse-one", fn, ["data"], exc=TypeError, entries=d),
        case("refuse-fs-keyword", fn, ["data"], {"fs": "rate"}, exc=TypeError, entries=d),
        case("refuse-multiple", fn, ["data"], {"FsOrT": "rate", "data": "times"}, exc=TypeError,
             entries=d),
        case("refuse-non-str-key", fn, [], {"data": "data", "FsOrT": "rate", 1: "times"},
             exc=TypeError, entries=d),
        case("refuse-raising-key", fn, [], {RaisingKey("data"): "data", "FsOrT": "rate"}, entries=d,
             msg="key"),
        case("rate-zero", fn, ["data", (0,)], exc=ZeroDivisionError, entries=L[75]),
        case("np-missing", fn, r, each=_drop("np"), exc=NameError, entries=L[75]),
        case("arange-missing", fn, r, setup=_made(np=_Strict()), exc=AttributeError, entries=L[75]),
        case("start-raises", fn, r, fail=("rdiv", 1), entries=L[75]),
        case("len-raises", fn, r, fail=("len", 1), entries=L[75]),
        case("stop-raises", fn, r, fail=("rdiv", 2), entries=L[75]),
        case("step-raises", fn, r, fail=("rdiv", 3), entries=L[75]),
        case("arange-raises", fn, r, fail=("arange", 1), entries=L[75]),
        case("cut-raises", fn, r, fail=("ramp_slice", 1), entries=L[75]),
        case("kEMD-missing", fn, r, each=_drop("kEMD"), exc=NameError, entries=L[79]),
        case("kEMD-raises", fn, v, fail=("kEMD", 1), entries=L[79]),
        case("kEMD-inside", fn, v, each=_real("kEMD"), fail=("decompose", 1),
             entries=[("modesift." + fn, L[79]), ("modesift.kEMD", 36)]),
        case("shape-missing", fn, v, setup=_made(imf=_Strict()), exc=AttributeError, entries=L[82]),
        case("shape-item-raises", fn, v, fail=("shape_item", 1), entries=L[82]),
        case("plt-missing", fn, v, each=_drop("plt"), exc=NameError, entries=L[83]),
        case("rows-plus-one-raises", fn, v, fail=("rows_add", 1), entries=L[83]),
        case("subplots-raises", fn, v, fail=("subplots", 1), entries=L[83]),
        case("subplots-three", fn, v, setup=_made(grid=lambda r: (r.made["fig"], r.made["axes"], r.made["drawn"])),
             exc=ValueError, entries=L[83]),
        case("subplots-one", fn, v, setup=_made(grid=lambda r: [r.made["fig"]]), exc=ValueError,
             entries=L[83]),
        case("subplots-iter-one", fn, v, setup=_made(grid=_pair_iter(1)), exc=ValueError, entries=L[83]),
        case("subplots-iter-three", fn, v, setup=_made(grid=_pair_iter(3)), exc=ValueError,
             entries=L[83]),
        case("subplots-iter-raises", fn, v, setup=_made(grid=_pair_iter(2, fault_at=1)), entries=L[83],
             msg="pairs"),
        case("subplots-iter-raises-at-end", fn, v, setup=_made(grid=_pair_iter(2, fault_at=2)),
             entries=L[83], msg="pairs"),
        case("suptitle-raises", fn, v, fail=("suptitle", 1), entries=L[84]),
        case("first-axes-raises", fn, v, fail=("axes_item", 1), entries=L[87]),
        case("first-plot-raises", fn, v, fail=("plot", 1), entries=L[87]),
        case("first-ylabel-raises", fn, v, fail=("set_ylabel", 1), entries=L[88]),
        case("first-xticks-raises", fn, v, fail=("set_xticks", 1), entries=L[89]),
        case("iter-raises", fn, v, fail=("iter", 1), entries=L[91]),
        case("next-raises", fn, v, fail=("next", 2), entries=L[91]),
        case("row-axes-raises", fn, v, fail=axes_in_loop, entries=L[92]),
        case("row-plot-raises", fn, v, fail=plot_row, entries=L[92]),
        case("last-test-raises", fn, v, fail=("rows_sub", 1), entries=L[93]),
        case("last-truth-raises", fn, v, setup=_made(last_index=lambda r: r.made["judge"]),
             fail=("bool", 1), entries=L[93]),
        case("last-xlabel-raises", fn, v, fail=xlabel_last, entries=L[94]),
        case("last-ylabel-raises", fn, v, fail=ylabel_last, entries=L[95]),
        case("row-xticks-raises", fn, v, fail=xticks_row, entries=L[97]),
        case("row-ylabel-raises", fn, v, fail=ylabel_row, entries=L[98]),
        case("show-raises", fn, v, fail=("show", 1), entries=L[100]),
        case("plt-gone-before-show", fn, v, each=_delete_on("suptitle", 1, "plt"), exc=NameError,
             entries=L[100]),
        case("ok-rate", fn, r),
        case("ok-times", fn, v),
        case("ok-keywords", fn, [], {"FsOrT": "rate", "data": "data"}),
        case("ok-callees-without-vectorcall", fn, v, setup=_tuple_calls),
    ]
    if two:
        cases += [
            case("t1-raises", fn, v, fail=("t_item", 1), entries=123),
            case("t0-raises", fn, v, fail=("t_item", 2), entries=123),
            case("interval-raises", fn, v, fail=("t_sub", 1), entries=123),
            case("rate-raises", fn, v, fail=("t_div", 1), entries=123),
            case("times-too-short", fn, ["data", ([0.5],)], exc=IndexError, entries=123),
            case("kFFT-missing", fn, v, each=_drop("kFFT"), exc=NameError, entries=137),
            case("kFFT-raises", fn, v, fail=("kFFT", 1), entries=137),
            case("kFFT-three", fn, v,
                 setup=_made(spectrum=lambda r: (r.made["amp"], r.made["fre"], r.made["drawn"])),
                 exc=ValueError, entries=137),
            case("kFFT-inside", fn, v, each=_real("kFFT"), fail=("fft", 1),
                 entries=[("modesift." + fn, 137), ("modesift.kFFT", 50)]),
            case("spectrum-plot-raises", fn, v, fail=("plot", 2), entries=138),
            case("spectrum-xticks-raises", fn, v, fail=("set_xticks", 2), entries=139),
            case("spectrum-title-raises", fn, v, fail=("set_title", 1), entries=140),
            case("row-kFFT-raises", fn, v, fail=("kFFT", 2), entries=143),
            case("row-kFFT-one", fn, v, setup=_made(row_spectrum=lambda r: (r.made["amp"],)),
                 exc=ValueError, entries=143),
            case("row-spectrum-plot-raises", fn, v, fail=("plot", 4), entries=145),
            case("last-spectrum-xlabel-raises", fn, v, fail=("set_xlabel", 2), entries=149),
            case("row-spectrum-xticks-raises", fn, v, fail=("set_xticks", 4), entries=152),
        ]
    return cases


CASES = ([("kEMD", c) for c in KEMD_CASES] + [("kFFT", c) for c in KFFT_CASES]
         + [(fn, c) for fn in ("pEMD", "pEMDandFFT") for c in _drawing_cases(fn)])
CASE_PARAMS = [c for _, c in CASES]
CASE_IDS = ["%s-%s" % (c.fn, c.id) for c in CASE_PARAMS]

# What a successful call hands back.
EXPECTED_RESULT = {"kEMD": "imf", "pEMD": "imf", "pEMDandFFT": "imf"}
