"""The build/runtime version test of the exec step, on a variant build whose
compiled-in version text is 3.8 (directory in MODESIFT_VARIANT_DIR)."""
import os
import sys
import sysconfig

import pytest

RUNTIME = "%d.%d" % sys.version_info[:2]
MISMATCH = f"compiletime version 3.8 of module 'modesift' does not match runtime version {RUNTIME}"


@pytest.fixture
def variant_dir():
    path = os.environ.get("MODESIFT_VARIANT_DIR")
    if not path:
        pytest.skip("MODESIFT_VARIANT_DIR is unset: no 3.8-version variant build to load")
    # The variant must be built for this interpreter, or it would not load at all.
    name = "modesift" + sysconfig.get_config_var("EXT_SUFFIX")
    if not os.path.isfile(os.path.join(path, name)):
        pytest.fail(f"MODESIFT_VARIANT_DIR={path} holds no {name}")
    return path


def test_mismatch_warns_once_and_loads(child, variant_dir):
    report = child(
        f"""
        import warnings
        sys.path.insert(0, {variant_dir!r})
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            mod, exc = attempt()
        REPORT["error"] = exc and describe(exc)
        REPORT["from_variant"] = mod is not None and mod.__file__.startswith({variant_dir!r})
        REPORT["ours"] = [(w.category.__name__, str(w.message)) for w in caught
                          if "compiletime version" in str(w.message)]
        REPORT["works"] = mod is not None and works(mod)
        """
    )
    assert report["error"] is None, report["error"]
    assert report["from_variant"]
    assert report["ours"] == [["RuntimeWarning", MISMATCH]]
    assert report["works"] == [[2.0, 0.0], [0.0, 1.0]]


def test_mismatch_is_shown_once_under_default_filters(child, variant_dir):
    report = child(
        f"""
        sys.path.insert(0, {variant_dir!r})
        mod, exc = attempt()
        REPORT["error"] = exc and describe(exc)
        """
    )
    assert report["error"] is None, report["error"]
    lines = [ln for ln in report["_stderr"].splitlines() if "compiletime version" in ln]
    assert len(lines) == 1 and lines[0].endswith("RuntimeWarning: " + MISMATCH), report["_stderr"]


@pytest.mark.parametrize("how", ["PYTHONWARNINGS", "simplefilter"])
def test_mismatch_as_error_fails_the_load(child, variant_dir, how):
    code = f"""
        import warnings
        sys.path.insert(0, {variant_dir!r})
        {'warnings.simplefilter("error")' if how == "simplefilter" else ""}
        mod, exc = attempt()
        REPORT["error"] = exc and describe(exc)
        REPORT["is_warning"] = isinstance(exc, RuntimeWarning) and type(exc) is RuntimeWarning
        REPORT["registered"] = "modesift" in sys.modules
        del exc
        # The refusal came before the module was held: with the filter lifted,
        # the next import goes through (and warns again).
        warnings.resetwarnings()
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            mod, exc = attempt()
        REPORT["retry_error"] = exc and describe(exc)
        REPORT["retry_warned"] = [str(w.message) for w in caught
                                  if "compiletime version" in str(w.message)]
        REPORT["retry_works"] = mod is not None and works(mod)
        """
    env = {"PYTHONWARNINGS": "error::RuntimeWarning"} if how == "PYTHONWARNINGS" else None
    report = child(code, env=env)
    error = report["error"]
    assert error is not None, "the load succeeded despite the error filter"
    assert (error["type"], error["message"]) == ("RuntimeWarning", MISMATCH)
    assert report["is_warning"]
    assert not [e for e in error["entries"] if e["file"] == "modesift.py"]
    assert not report["registered"]
    assert report["retry_error"] is None, report["retry_error"]
    assert report["retry_warned"] == [MISMATCH]
    assert report["retry_works"] == [[2.0, 0.0], [0.0, 1.0]]


def test_matching_build_does_not_warn(child):
    report = child(
        """
        import warnings
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            mod, exc = attempt()
        REPORT["error"] = exc and describe(exc)
        REPORT["ours"] = [str(w.message) for w in caught if "compiletime" in str(w.message)]
        """
    )
    assert report["error"] is None
    assert report["ours"] == []
