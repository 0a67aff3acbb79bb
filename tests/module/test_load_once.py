"""The module-level statements run once per process: every later load hands
back the module that the first successful load made, untouched."""
import textwrap

import pytest

from subinterpreters import CHILD_IMPORT as SUBINTERPRETERS, KINDS, refusal_in

# Ways a script can ask for the module again after it has been loaded. Each
# yields the module object it got (or None where the call returns nothing).
AGAIN = {
    "del-sys-modules-then-import": """
        del sys.modules["modesift"]
        import modesift as again
    """,
    "import_module-after-del": """
        del sys.modules["modesift"]
        again = importlib.import_module("modesift")
    """,
    "reload": """
        again = importlib.reload(first)
    """,
    "module_from_spec-then-exec": """
        again = importlib.util.module_from_spec(first.__spec__)
        first.__spec__.loader.exec_module(again)
    """,
    "exec_dynamic-on-loaded-module": """
        _imp.exec_dynamic(first)
        again = first
    """,
}


@pytest.mark.parametrize("how", sorted(AGAIN))
def test_loading_again_returns_the_same_untouched_module(child, how):
    report = child(
        """
        import _imp, importlib, importlib.util
        import matplotlib
        import modesift as first

        before = dict(first.__dict__)
        # Caller's changes between the loads: none of them may be undone.
        first.added_by_caller = 1
        first.np = "rebound"
        del first.hilbert
        matplotlib.rcParams["font.sans-serif"] = ["DejaVu Sans"]
        matplotlib.rcParams["axes.unicode_minus"] = True
        """
        + AGAIN[how]
        + """
        d = again.__dict__
        REPORT["same"] = again is first
        REPORT["in_sys_modules"] = sys.modules.get("modesift") is first
        REPORT["added"] = d.get("added_by_caller")
        REPORT["np"] = d.get("np")
        REPORT["hilbert_gone"] = "hilbert" not in d
        # The host itself rebinds some dunder attributes (__spec__ on every
        # import); what the load stored must be the very same objects.
        REPORT["others_identical"] = all(
            d.get(k) is before[k]
            for k in ("__builtins__", "EMD", "plt", "kEMD", "kFFT", "pEMD", "pEMDandFFT",
                      "__test__", "__doc__"))
        REPORT["sans"] = list(matplotlib.rcParams["font.sans-serif"])
        REPORT["minus"] = matplotlib.rcParams["axes.unicode_minus"]
        first.np = before["np"]
        REPORT["works"] = works(again)
        """
    )
    assert report["same"]
    assert report["in_sys_modules"]
    assert report["added"] == 1
    assert report["np"] == "rebound"
    assert report["hilbert_gone"]
    assert report["others_identical"]
    assert (report["sans"], report["minus"]) == (["DejaVu Sans"], True)
    assert report["works"] == [[2.0, 0.0], [0.0, 1.0]]


def test_create_step_hands_back_the_held_module(child):
    report = child(
        """
        import importlib.util, _imp
        import modesift
        spec = importlib.util.find_spec("modesift")
        REPORT["module_from_spec"] = importlib.util.module_from_spec(modesift.__spec__) is modesift
        REPORT["fresh_spec"] = importlib.util.module_from_spec(spec) is modesift
        REPORT["create_dynamic"] = _imp.create_dynamic(spec) is modesift
        """
    )
    assert (report["module_from_spec"], report["fresh_spec"], report["create_dynamic"]) == (
        True, True, True)


REINIT = "Module 'modesift' has already been imported. Re-initialisation is not supported."


def test_exec_step_refuses_a_second_module_object(child):
    # The host runs the exec step only for module objects made from this
    # module's definition and not yet executed (a plain types.ModuleType, or an
    # already executed module, never reaches it). Such a second object is one
    # the create step made before any load held a module.
    report = child(
        """
        import _imp, importlib.util
        spec = importlib.util.find_spec("modesift")
        spare = _imp.create_dynamic(spec)
        spare_keys = sorted(spare.__dict__)

        held, exc = attempt()
        REPORT["second_ok"] = exc is None and held is not spare
        try:
            _imp.exec_dynamic(spare)
        except BaseException as e:
            REPORT["refusal"] = describe(e)
        else:
            REPORT["refusal"] = None
        REPORT["spare_untouched"] = sorted(spare.__dict__) == spare_keys
        REPORT["held_still_registered"] = sys.modules.get("modesift") is held
        REPORT["works"] = works(held)
        """
    )
    assert report["second_ok"]
    refusal = report["refusal"]
    assert refusal is not None, "exec step ran again for another module object"
    assert (refusal["type"], refusal["message"]) == ("RuntimeError", REINIT)
    assert not [e for e in refusal["entries"] if e["file"] == "modesift.py"]
    assert report["spare_untouched"]
    assert report["held_still_registered"]
    assert report["works"] == [[2.0, 0.0], [0.0, 1.0]]


@pytest.mark.parametrize("kind", KINDS)
def test_second_interpreter_is_refused(child, kind):
    report = child(
        SUBINTERPRETERS
        + textwrap.dedent(f"""
        import modesift
        # Refused again on a second try, and nothing registered there.
        REPORT["outcomes"], REPORT["registered_there"] = import_in_subinterpreter({kind!r}, attempts=2)
        REPORT["works"] = works(modesift)
        REPORT["registered"] = sys.modules.get("modesift") is modesift
        """)
    )
    assert report["outcomes"] == [refusal_in(kind)] * 2
    assert not report["registered_there"]
    assert report["works"] == [[2.0, 0.0], [0.0, 1.0]]
    assert report["registered"]
