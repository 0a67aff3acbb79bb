"""Fixtures for the load-sequence tests: a fresh interpreter that tries the
import under a prepared condition and reports what it saw as JSON."""
import json
import textwrap

import pytest

from tracebacks import CHILD_IMPORT

# Runs in the child before the case's own code. `attempt()` imports the module
# and describes a failure; `tb_entries()` lists every traceback entry so the
# tests can pick out the module's own ones (file "modesift.py").
_CHILD_HELPERS = CHILD_IMPORT + '''
import json
import sys

REPORT = {}


def tb_entries(exc):
    return [{"name": tb.tb_frame.f_code.co_name, "line": tb.tb_lineno,
             "file": tb.tb_frame.f_code.co_filename,
             "firstlineno": tb.tb_frame.f_code.co_firstlineno}
            for tb in traceback_list(exc)]


def module_frames(exc):
    return [tb.tb_frame for tb in traceback_list(exc)
            if tb.tb_frame.f_code.co_filename == MODULE_FILE]


def describe(exc):
    return {"type": type(exc).__name__, "module": type(exc).__module__,
            "message": str(exc), "entries": tb_entries(exc)}


def attempt():
    """(module, None) on success, (None, exception) on failure."""
    try:
        import modesift
    except BaseException as exc:  # noqa: B902 - the load may raise anything
        return None, exc
    return modesift, None


def works(mod):
    """One small call that needs np through the namespace."""
    amp, fre = mod.kFFT([1.0, 1.0, 1.0, 1.0], 4)
    return [list(map(float, amp)), list(map(float, fre))]
'''

_MARK = "@@REPORT@@"


@pytest.fixture
def child(python, tmp_path):
    """Runs `code` (with the helpers above) in a fresh interpreter; the code
    fills the dict REPORT, which comes back decoded. A child that dies or
    prints no report fails the test with its output."""

    def run(code, *, env=None, timeout=120):
        source = (
            textwrap.dedent(_CHILD_HELPERS)
            + "\n"
            + textwrap.dedent(code)
            + f"\nprint({_MARK!r} + json.dumps(REPORT))\n"
        )
        proc = python(source, env=env, cwd=str(tmp_path), timeout=timeout)
        lines = [ln for ln in proc.stdout.splitlines() if ln.startswith(_MARK)]
        assert proc.returncode == 0 and lines, (
            f"child failed (rc={proc.returncode})\n--- stdout\n{proc.stdout}"
            f"\n--- stderr\n{proc.stderr}"
        )
        report = json.loads(lines[-1][len(_MARK):])
        report["_stderr"] = proc.stderr
        return report

    return run
