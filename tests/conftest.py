"""Shared fixtures: a headless Matplotlib, a restorable module namespace and
fresh interpreters for the cases that must load the module from scratch."""
import os
import subprocess
import sys
import textwrap

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib  # noqa: E402

matplotlib.use("Agg")

import pytest  # noqa: E402

import modesift  # noqa: E402


@pytest.fixture
def ns():
    """The module namespace, put back as it was after the test."""
    saved = dict(modesift.__dict__)
    yield modesift
    for name in list(modesift.__dict__):
        if name not in saved:
            delattr(modesift, name)
    for name, value in saved.items():
        if modesift.__dict__.get(name, object()) is not value:
            setattr(modesift, name, value)


@pytest.fixture(autouse=True)
def _close_figures():
    yield
    import matplotlib.pyplot as plt

    plt.close("all")


def run_python(code, *, env=None, cwd=None, timeout=120):
    """Runs `code` in a fresh interpreter of this environment; returns the
    completed process (stdout, stderr as text)."""
    full_env = dict(os.environ)
    full_env.setdefault("MPLBACKEND", "Agg")
    if env:
        full_env.update(env)
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=full_env,
        cwd=cwd,
        timeout=timeout,
    )


@pytest.fixture
def python():
    return run_python
