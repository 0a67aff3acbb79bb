"""A real window: under Xvfb with the TkAgg backend, the drawing functions keep
the caller waiting while the figure window is open and return the IMF array
once it is closed. Every wait is bounded."""
import os
import queue
import re
import shutil
import subprocess
import sys
import textwrap
import threading
import time

import pytest

pytestmark = [
    pytest.mark.skipif(shutil.which("Xvfb") is None, reason="Xvfb is not installed"),
    pytest.mark.skipif(shutil.which("xdotool") is None, reason="xdotool is not installed"),
]

CHILD = textwrap.dedent(
    """
    import sys
    import numpy as np
    import matplotlib
    import modesift

    n, fs = 256, 128
    t = np.arange(n) / fs
    x = np.sin(2 * np.pi * 3 * t) + 0.5 * np.sin(2 * np.pi * 20 * t)
    print("backend", matplotlib.get_backend(), flush=True)
    print("calling", flush=True)
    imf = getattr(modesift, sys.argv[1])(x, fs)
    print("returned", type(imf).__name__, tuple(imf.shape), flush=True)
    """
)


def _lines_of(stream, sink):
    for line in stream:
        sink.put(line.rstrip("\n"))
    sink.put(None)


class Child:
    """The child interpreter with its stdout read line by line."""

    def __init__(self, func, env, err_path):
        self._err = open(err_path, "w")
        self.err_path = err_path
        self.proc = subprocess.Popen(
            [sys.executable, "-c", CHILD, func],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self._err,
            text=True, env=env,
        )
        self.lines = []
        self._queue = queue.Queue()
        reader = threading.Thread(target=_lines_of, args=(self.proc.stdout, self._queue))
        reader.daemon = True
        reader.start()

    def drain(self):
        while True:
            try:
                line = self._queue.get_nowait()
            except queue.Empty:
                return
            if line is not None:
                self.lines.append(line)

    def wait_for_line(self, prefix, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self._queue.get(timeout=0.2)
            except queue.Empty:
                continue
            if line is None:
                break
            self.lines.append(line)
            if line.startswith(prefix):
                return line
        pytest.fail(f"child never printed {prefix!r}: {self.report()}")

    def report(self):
        self.drain()
        with open(self.err_path) as f:
            err = f.read()
        err = "\n".join(ln for ln in err.splitlines() if "findfont" not in ln)
        return f"rc={self.proc.poll()} stdout={self.lines} stderr={err[-3000:]}"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)
        self._err.close()


def xdotool(env, *args, timeout=30):
    return subprocess.run(
        ["xdotool", *args], env=env, capture_output=True, text=True, timeout=timeout
    )


def visible_window(env, name, child, timeout):
    """The id of the first visible window called `name`, polled for: Tk maps
    and remaps its windows while it starts, and a search may come back empty
    in between."""
    deadline = time.monotonic() + timeout
    while True:
        found = xdotool(env, "search", "--onlyvisible", "--name", name)
        if found.stdout.split():
            return found.stdout.split()[0]
        if time.monotonic() > deadline:
            pytest.fail(f"no visible window {name!r} ({found.stderr.strip()!r}): " + child.report())
        time.sleep(0.2)


@pytest.mark.parametrize("func", ["pEMD", "pEMDandFFT"])
def test_call_blocks_until_the_window_is_closed(display, tmp_path, func):
    env = dict(os.environ, DISPLAY=display, MPLBACKEND="TkAgg")
    child = Child(func, env, tmp_path / "child.err")
    try:
        assert child.wait_for_line("backend", 120) == "backend TkAgg"
        child.wait_for_line("calling", 10)

        window = visible_window(env, "^Figure 1$", child, timeout=120)

        time.sleep(2)
        child.drain()
        assert child.proc.poll() is None, "returned while the window is open: " + child.report()
        assert not any(ln.startswith("returned") for ln in child.lines)

        # Matplotlib's own quit key (ctrl+w) on the focused figure closes it
        # the way a user does; a destroyed X window would leave the figure
        # registered. Retried in case the key lands before Tk takes focus.
        for _ in range(3):
            xdotool(env, "windowfocus", "--sync", window, "key", "ctrl+w")
            try:
                child.proc.wait(timeout=10)
                break
            except subprocess.TimeoutExpired:
                continue
        else:
            pytest.fail("the window did not close: " + child.report())

        returned = child.wait_for_line("returned", 10)
        assert child.proc.returncode == 0, child.report()
        assert re.fullmatch(r"returned ndarray \((\d+), 256\)", returned), returned
        assert int(returned.split("(")[1].split(",")[0]) >= 1
    finally:
        child.stop()


@pytest.mark.skipif(shutil.which("xprop") is None, reason="xprop (x11-utils) is not installed")
def test_the_display_outlives_its_clients(display):
    # A server that resets when its last client leaves drops the root
    # window's properties, and with them any connection still being set up:
    # a child opening the display while an xdotool poll ends would find no
    # display. Each xprop is a client of its own, the only one while it runs.
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["xprop", "-root", "-f", "MODESIFT_MARK", "8s", "-set", "MODESIFT_MARK", "kept"],
                   env=env, check=True, timeout=30)
    read = subprocess.run(["xprop", "-root", "MODESIFT_MARK"], env=env, capture_output=True,
                          text=True, timeout=30)
    assert read.stdout.strip() == 'MODESIFT_MARK(STRING) = "kept"', read.stdout + read.stderr
