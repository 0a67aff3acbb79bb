"""Fixtures for the user-facing checks: the examples, the typing files, the
wheel and batch processing. Everything that runs a program does so in a child
process with a timeout."""
import os
import select
import shutil
import subprocess
import sys

import pytest


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "slow: builds or installs things, or starts a cluster (tens of seconds)")


@pytest.fixture(scope="session")
def tk_usable():
    proc = subprocess.run(
        [sys.executable, "-c", "import tkinter, matplotlib.backends.backend_tkagg"],
        capture_output=True, text=True, timeout=60)
    if proc.returncode != 0:
        pytest.skip("this Python has no usable tkinter: " + proc.stderr.strip()[-200:])


@pytest.fixture
def display(tmp_path, tk_usable):
    """A private Xvfb server; yields its DISPLAY value."""
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            pytest.skip(tool + " is not installed")
    read_end, write_end = os.pipe()
    log = open(tmp_path / "xvfb.log", "w")
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    os.close(write_end)
    try:
        ready, _, _ = select.select([read_end], [], [], 30)
        number = os.read(read_end, 32).decode().strip() if ready else ""
        if not number:
            pytest.fail("Xvfb did not start: " + (tmp_path / "xvfb.log").read_text()[-2000:])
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
