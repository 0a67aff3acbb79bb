"""Failed loads: the exception that reaches the importer, the one traceback
entry "init modesift" with the failing statement's line, what the failed
namespace holds, and that a later import in the same process starts afresh."""
import os

import pytest

# The statements before the import of PyEMD never touch the namespace but for
# __builtins__; each later statement adds its name.
STORED_BY_LINE = {1: [], 9: [], 12: ["EMD"], 13: ["EMD", "np"], 14: ["EMD", "hilbert", "np"],
                  15: ["EMD", "hilbert", "np", "plt"], 16: ["EMD", "hilbert", "np", "plt"]}

# A stand-in PyEMD lets the load get past line 9 without the real package,
# which itself imports numpy, scipy.signal and pylab.
FAKE_PYEMD = """
import types
fake_pyemd = types.ModuleType("PyEMD")
class EMD:
    pass
fake_pyemd.EMD = EMD
sys.modules["PyEMD"] = fake_pyemd
"""
DROP_FAKE_PYEMD = 'del sys.modules["PyEMD"]\n'

RC_REFUSAL = """
import matplotlib
rc_class = type(matplotlib.rcParams)
real_setitem = rc_class.__setitem__
def refusing_setitem(self, key, value):
    if key == REFUSED:
        raise ValueError("refused: " + key)
    real_setitem(self, key, value)
rc_class.__setitem__ = refusing_setitem
"""
RC_RESTORE = "rc_class.__setitem__ = real_setitem\n"

# Expressions the child evaluates right after the failed import.
RC_STATE = ('[list(matplotlib.rcParams["font.sans-serif"])[:1],'
            ' matplotlib.rcParams["axes.unicode_minus"]]')

# The missing-attribute message fills in the name with %S, i.e. its str():
# no quotes, unlike the interpreter's own from-import message.
#
# id, set-up, undo, exception type, message, line, stored names, probe, probe value
CASES = [
    ("enumerate-missing",
     'import builtins\nsaved_enumerate = builtins.enumerate\ndel builtins.enumerate\n',
     "builtins.enumerate = saved_enumerate\n",
     "NameError", "name 'enumerate' is not defined", 1, None,
     '"numpy" in sys.modules', False),
    ("PyEMD-refused",
     'sys.modules["PyEMD"] = None\n',
     DROP_FAKE_PYEMD,
     "ModuleNotFoundError", "import of PyEMD halted; None in sys.modules", 9, None,
     '"numpy" in sys.modules', False),
    ("PyEMD-without-EMD",
     'import types\nsys.modules["PyEMD"] = types.ModuleType("PyEMD")\n',
     DROP_FAKE_PYEMD,
     "ImportError", "cannot import name EMD", 9, None,
     '"numpy" in sys.modules', False),
    ("numpy-refused",
     FAKE_PYEMD + 'sys.modules["numpy"] = None\n',
     DROP_FAKE_PYEMD + 'del sys.modules["numpy"]\n',
     "ModuleNotFoundError", "import of numpy halted; None in sys.modules", 12, None,
     '"scipy" in sys.modules', False),
    ("scipy.signal-refused",
     FAKE_PYEMD + 'sys.modules["scipy.signal"] = None\n',
     DROP_FAKE_PYEMD + 'del sys.modules["scipy.signal"]\n',
     "ModuleNotFoundError", "import of scipy.signal halted; None in sys.modules", 13, None,
     '"matplotlib" in sys.modules', False),
    ("scipy.signal-without-hilbert",
     FAKE_PYEMD + "import scipy.signal\nsaved_hilbert = scipy.signal.hilbert\n"
     "del scipy.signal.hilbert\n",
     DROP_FAKE_PYEMD + "scipy.signal.hilbert = saved_hilbert\n",
     "ImportError", "cannot import name hilbert", 13, None,
     '"matplotlib" in sys.modules', False),
    ("pylab-refused",
     FAKE_PYEMD + 'sys.modules["pylab"] = None\n',
     DROP_FAKE_PYEMD + 'del sys.modules["pylab"]\n',
     "ModuleNotFoundError", "import of pylab halted; None in sys.modules", 14, None,
     '"matplotlib" in sys.modules', False),
    ("pylab-without-rcParams",
     FAKE_PYEMD + 'import types\nsys.modules["pylab"] = types.ModuleType("pylab")\n',
     DROP_FAKE_PYEMD + 'del sys.modules["pylab"]\n',
     "AttributeError", "module 'pylab' has no attribute 'rcParams'", 15, None,
     None, None),
    # The real rcParams, made to refuse one key: what statement 15 set stays set.
    ("rcParams-refuses-font",
     FAKE_PYEMD + 'REFUSED = "font.sans-serif"\n' + RC_REFUSAL,
     DROP_FAKE_PYEMD + RC_RESTORE,
     "ValueError", "refused: font.sans-serif", 15, None,
     RC_STATE, [["DejaVu Sans"], True]),
    ("rcParams-refuses-minus",
     FAKE_PYEMD + 'REFUSED = "axes.unicode_minus"\n' + RC_REFUSAL,
     DROP_FAKE_PYEMD + RC_RESTORE,
     "ValueError", "refused: axes.unicode_minus", 16, None,
     RC_STATE, [["SimHei"], True]),
    # Statement 16 looks plt up again: a caller that removes it from the
    # namespace in between (here from inside statement 15) gets a NameError.
    ("plt-gone-before-line-16",
     FAKE_PYEMD + """
import types
class TakesPltAway(dict):
    def __setitem__(self, key, value):
        super().__setitem__(key, value)
        del sys.modules["modesift"].__dict__["plt"]
fake_pylab = types.ModuleType("pylab")
fake_pylab.rcParams = TakesPltAway()
sys.modules["pylab"] = fake_pylab
""",
     DROP_FAKE_PYEMD + 'del sys.modules["pylab"]\n',
     "NameError", "name 'plt' is not defined", 16, ["EMD", "hilbert", "np"],
     "dict(fake_pylab.rcParams)", {"font.sans-serif": ["SimHei"]}),
]


def _innermost_module_entry(entries):
    ours = [e for e in entries if e["file"] == "modesift.py"]
    assert len(ours) == 1, f"expected one module entry, got {entries}"
    return ours[0]


@pytest.mark.parametrize(
    "setup, undo, exc_type, message, line, stored, probe, probe_value",
    [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_failed_load(child, setup, undo, exc_type, message, line, stored, probe, probe_value):
    report = child(
        setup
        + """
mod, exc = attempt()
REPORT["error"] = exc and describe(exc)
frames = exc and module_frames(exc)
failed_ns = frames[0].f_globals if frames else None
REPORT["stored"] = failed_ns is not None and sorted(
    k for k in failed_ns if not k.startswith("__"))
REPORT["has_builtins"] = failed_ns is not None and failed_ns.get("__builtins__") is sys.modules["builtins"]
REPORT["registered"] = "modesift" in sys.modules
"""
        + (f"REPORT['probe'] = {probe}\n" if probe else "")
        + undo
        + """
again, exc2 = attempt()
REPORT["retry_error"] = exc2 and describe(exc2)
if again is not None:
    REPORT["retry_fresh"] = again.__dict__ is not failed_ns
    REPORT["retry_works"] = works(again)
    import matplotlib
    REPORT["retry_rc"] = [list(matplotlib.rcParams["font.sans-serif"]),
                          matplotlib.rcParams["axes.unicode_minus"]]
    REPORT["retry_registered"] = sys.modules.get("modesift") is again
"""
    )
    error = report["error"]
    assert error is not None, "the load succeeded"
    assert (error["type"], error["message"]) == (exc_type, message)
    assert error["module"] == "builtins"
    entry = _innermost_module_entry(error["entries"])
    assert (entry["name"], entry["line"], entry["file"]) == ("init modesift", line, "modesift.py")
    assert report["stored"] == (STORED_BY_LINE[line] if stored is None else stored)
    assert report["has_builtins"]
    assert not report["registered"], "the host must drop the failed module"
    if probe:
        assert report["probe"] == probe_value

    assert report["retry_error"] is None, report["retry_error"]
    assert report["retry_fresh"], "a failed load must not leave its module held"
    assert report["retry_works"] == [[2.0, 0.0], [0.0, 1.0]]
    assert report["retry_rc"] == [["SimHei"], False]
    assert report["retry_registered"]


def test_load_without_pyemd_installed_then_installed(child, tmp_path):
    """PyEMD really absent: a copy of site-packages (as links) without it.
    Installing it later (a link into that directory) makes the next import
    load normally."""
    import PyEMD

    site = os.path.dirname(os.path.dirname(PyEMD.__file__))
    farm = tmp_path / "site"
    farm.mkdir()
    for entry in os.listdir(site):
        if entry == "PyEMD" or entry.lower().startswith("emd_signal"):
            continue
        (farm / entry).symlink_to(os.path.join(site, entry))

    report = child(
        f"""
        import importlib, os
        SITE, FARM = {site!r}, {str(farm)!r}
        sys.path[:] = [FARM if p == SITE else p for p in sys.path]
        importlib.invalidate_caches()
        mod, exc = attempt()
        REPORT["error"] = exc and describe(exc)
        REPORT["exc_name"] = exc and getattr(exc, "name", None)
        REPORT["numpy"] = "numpy" in sys.modules
        REPORT["registered"] = "modesift" in sys.modules
        del exc

        os.symlink(os.path.join(SITE, "PyEMD"), os.path.join(FARM, "PyEMD"))
        importlib.invalidate_caches()
        mod, exc = attempt()
        REPORT["retry_error"] = exc and describe(exc)
        REPORT["retry_emd_from_farm"] = mod is not None and mod.EMD.__module__ == "PyEMD.EMD"
        REPORT["retry_works"] = mod is not None and works(mod)
        """
    )
    error = report["error"]
    assert (error["type"], error["message"]) == ("ModuleNotFoundError", "No module named 'PyEMD'")
    assert report["exc_name"] == "PyEMD"
    entry = _innermost_module_entry(error["entries"])
    assert (entry["name"], entry["line"], entry["file"]) == ("init modesift", 9, "modesift.py")
    assert error["entries"][-1] == entry, "nothing below the module's entry"
    assert not report["numpy"], "numpy must not be imported before PyEMD"
    assert not report["registered"]
    assert report["retry_error"] is None, report["retry_error"]
    assert report["retry_emd_from_farm"]
    assert report["retry_works"] == [[2.0, 0.0], [0.0, 1.0]]


def test_traceback_entry_prints_like_a_source_frame(child):
    report = child(
        """
        import traceback
        sys.modules["PyEMD"] = None
        mod, exc = attempt()
        REPORT["text"] = "".join(traceback.format_exception(type(exc), exc, exc.__traceback__))
        """
    )
    assert '  File "modesift.py", line 9, in init modesift\n' in report["text"]
    assert report["text"].endswith(
        "ModuleNotFoundError: import of PyEMD halted; None in sys.modules\n")
