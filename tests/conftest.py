"""Shared fixtures: a headless Matplotlib, a restorable module namespace, a
recording stand-in for PyEMD's EMD and fresh interpreters for the cases that
must load the module from scratch."""
import os
import select
import shutil
import subprocess
import sys
import textwrap
import types

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib  # noqa: E402

matplotlib.use("Agg")

import pytest  # noqa: E402

import modesift  # noqa: E402

# A sanitizer or debug build of the engine (tools/run-asan.sh) goes ahead of
# the one linked into this checkout's modesift_tools.
if os.environ.get("MODESIFT_ENGINE_DIR"):
    import modesift_tools  # noqa: E402

    modesift_tools.__path__.insert(0, os.environ["MODESIFT_ENGINE_DIR"])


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


@pytest.fixture
def decomposer(ns):
    """Rebinds modesift.EMD to a recording class; returns its record:
    `made` and `calls` hold (instance, args, kwargs) of every construction
    and every instance call, `result` is what an instance call returns."""
    rec = types.SimpleNamespace(made=[], calls=[], result=["imf rows"])

    class Decomposer:
        def __init__(self, *args, **kwargs):
            rec.made.append((self, args, kwargs))

        def __call__(self, *args, **kwargs):
            rec.calls.append((self, args, kwargs))
            return rec.result

    rec.cls = Decomposer
    ns.EMD = Decomposer
    return rec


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


@pytest.fixture(scope="session")
def tk_usable():
    proc = subprocess.run(
        [sys.executable, "-c", "import tkinter, matplotlib.backends.backend_tkagg"],
        capture_output=True, text=True, timeout=60)
    if proc.returncode != 0:
        pytest.skip("this Python has no usable tkinter: " + proc.stderr.strip()[-200:])


@pytest.fixture
def display(tmp_path, tk_usable):
    """A private Xvfb server; yields its DISPLAY value.

    The server picks a free display number itself (`-displayfd`: it claims
    the abstract socket, which the chroot's servers share, before the
    filesystem one) and writes it once it accepts clients. `-noreset`: by
    default an X server resets when its last client leaves, and a reset
    closes every connection still being set up, so a child's XOpenDisplay
    racing an xdotool poll that just ended fails (Matplotlib then finds the
    display invalid and calls itself headless)."""
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            pytest.skip(tool + " is not installed")
    read_end, write_end = os.pipe()
    log_path = tmp_path / "xvfb.log"
    log = open(log_path, "w")
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0", "1280x1024x24",
         "-nolisten", "tcp"],
        pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    os.close(write_end)
    try:
        ready, _, _ = select.select([read_end], [], [], 30)
        number = os.read(read_end, 32).decode().strip() if ready else ""
        if not number:
            pytest.fail("Xvfb did not start: " + log_path.read_text()[-2000:])
        # It has said it is ready; a display that does not answer now is a
        # fault of the server, named here rather than as the child's.
        probe = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True,
                               env=dict(os.environ, DISPLAY=":" + number), timeout=30)
        if probe.returncode != 0:
            pytest.fail(f"display :{number} does not answer ({probe.stderr.strip()!r}): "
                        + log_path.read_text()[-2000:])
        yield ":" + number
    finally:
        os.close(read_end)
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(timeout=10)
        log.close()
