"""The glue paths: calls whose library work is done by C-level stand-ins, so
what is left is binding, name lookups, argument passing and traceback
entries, the module's own cost, set against the interpreter's cost for the
same call of the Python baseline. Shared by the timing run and the callgrind
driver, which measure exactly the same statements.
"""
from dataclasses import dataclass, field

import standins as S


@dataclass
class Path:
    name: str
    stmt: str            # runs with `f` bound to the function under test
    function: str        # attribute of modesift
    baseline: str        # attribute of bodies (the Python baseline)
    args: dict = field(default_factory=dict)
    binding: dict = field(default_factory=dict)  # stand-ins, see standins.bound
    kind: str = "binding"
    callees: str = "C"   # "C": builtins and C-level objects; "python": Python functions


def refused(call, exc="TypeError"):
    return f"try:\n    {call}\nexcept {exc}:\n    pass"


_x = {"data": S.GLUE_DATA}
_xt = {"data": S.GLUE_DATA, "t": S.GLUE_TIME}
_xfs = {"data": S.GLUE_DATA, "fs": 1000}
_kw_nonstr = {"data": S.GLUE_DATA, "kw": {"fs": 1000, 1: 2}}

_emd = {"EMD": S.glue_EMD}
_draw1 = {"plt": S.glue_plt(1), "kEMD": S.glue_kEMD}
_draw2 = {"plt": S.glue_plt(2), "kEMD": S.glue_kEMD, "kFFT": S.glue_kFFT}
_pydraw1 = {"plt": S.py_plt(1), "kEMD": S.glue_kEMD}
_pydraw2 = {"plt": S.py_plt(2), "kEMD": S.glue_kEMD, "kFFT": S.glue_kFFT}
_fail1 = {"plt": S.glue_plt(1, show=int), "kEMD": S.glue_kEMD}
_fail2 = {"plt": S.glue_plt(2, show=int), "kEMD": S.glue_kEMD, "kFFT": S.glue_kFFT}

PATHS = [
    # Binding, with bodies of stand-ins only.
    Path("kEMD(x)", "f(data)", "kEMD", "kEMD", _x, _emd),
    Path("pEMD(x, t)", "f(data, t)", "pEMD", "pEMD", _xt, _draw1),
    Path("pEMD(x, FsOrT=t)", "f(data, FsOrT=t)", "pEMD", "pEMD", _xt, _draw1),
    Path("pEMD(data=x, FsOrT=t)", "f(data=data, FsOrT=t)", "pEMD", "pEMD", _xt, _draw1),
    Path("pEMD(FsOrT=t, data=x)", "f(FsOrT=t, data=data)", "pEMD", "pEMD", _xt, _draw1),
    Path("pEMDandFFT(x, t)", "f(data, t)", "pEMDandFFT", "pEMDandFFT", _xt, _draw2),
    # The same with Python-level drawing methods (kEMD and kFFT stay C-level).
    Path("pEMD(x, t), Python callees", "f(data, t)", "pEMD", "pEMD", _xt, _pydraw1, callees="python"),
    Path("pEMDandFFT(x, t), Python callees", "f(data, t)", "pEMDandFFT", "pEMDandFFT", _xt, _pydraw2,
         callees="python"),
    # Binding refusals; the two-parameter ones carry their traceback entry.
    Path("kEMD() refused", refused("f()"), "kEMD", "kEMD", {}, kind="refusal"),
    Path("kEMD(x, x) refused", refused("f(data, data)"), "kEMD", "kEMD", _x, kind="refusal"),
    # A plain `def kEMD(data)` accepts data=; the baseline that refuses it is positional-only.
    Path("kEMD(data=x) refused", refused("f(data=data)"), "kEMD", "kEMD_positional", _x, kind="refusal"),
    Path("kFFT() refused", refused("f()"), "kFFT", "kFFT", {}, kind="refusal"),
    Path("kFFT(x) refused", refused("f(data)"), "kFFT", "kFFT", _x, kind="refusal"),
    Path("kFFT(x, fs, fs) refused", refused("f(data, fs, fs)"), "kFFT", "kFFT", _xfs, kind="refusal"),
    Path("kFFT(x, fs=fs, data=x) refused", refused("f(data, fs=fs, data=data)"), "kFFT", "kFFT", _xfs,
         kind="refusal"),
    Path("kFFT(x, fs=fs, block=fs) refused", refused("f(data, fs=fs, block=fs)"), "kFFT", "kFFT", _xfs,
         kind="refusal"),
    Path("kFFT(x, **{'fs': fs, 1: 2}) refused", refused("f(data, **kw)"), "kFFT", "kFFT", _kw_nonstr,
         kind="refusal"),
    Path("pEMD(x) refused", refused("f(data)"), "pEMD", "pEMD", _x, kind="refusal"),
    Path("pEMDandFFT(x, fs=fs) refused", refused("f(data, fs=fs)"), "pEMDandFFT", "pEMDandFFT", _xfs,
         kind="refusal"),
    # Failures in the bodies.
    Path("kFFT NameError (np missing)", refused("f(data, fs)", "NameError"), "kFFT", "kFFT", _xfs,
         {"np": None}, kind="name-error"),
    Path("pEMD fails at plt.show", refused("f(data, t)"), "pEMD", "pEMD", _xt, _fail1, kind="failure"),
    Path("pEMDandFFT fails at plt.show", refused("f(data, t)"), "pEMDandFFT", "pEMDandFFT", _xt, _fail2,
         kind="failure"),
]
